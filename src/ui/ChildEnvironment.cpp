/*
 * Names gathered in one shared list are removed from a fresh copy of this process's environment on
 * each request.
 */
#include "ChildEnvironment.h"

#include <QStringList>

namespace chromule::ui {
namespace {

QStringList& KeptFromChildren()
{
    static QStringList names;
    return names;
}

} // namespace

void KeepFromChildren(const char* name)
{
    KeptFromChildren().append(QString::fromUtf8(name));
}

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : KeptFromChildren()) {
        // Removing a name that is not set does nothing, so duplicates are harmless.
        env.remove(name);
    }
    return env;
}

} // namespace chromule::ui
