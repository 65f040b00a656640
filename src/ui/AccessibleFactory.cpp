/*
 * Registers a factory with Qt that gives swatch panels and the radio group's buttons their own
 * accessible interfaces, and returns null for other objects so that Qt looks further.
 */
#include "AccessibleFactory.h"

#include "Panel.h"
#include "RadioGroup.h"
#include "RadioItemAccessible.h"
#include "SwatchAccessible.h"

#include <QAccessible>
#include <QRadioButton>

namespace chromule::ui {
namespace {

QAccessibleInterface* ControlsFactory(const QString& className, QObject* object)
{
    if (auto* panel = qobject_cast<Panel*>(object); panel != nullptr) {
        return new SwatchAccessible(panel);
    }
    auto* button = qobject_cast<QRadioButton*>(object);
    if (className != QLatin1String("QRadioButton") || button == nullptr ||
        qobject_cast<RadioGroup*>(button->parentWidget()) == nullptr) {
        return nullptr;
    }
    return new RadioItemAccessible(button);
}

} // namespace

void InstallAccessibleFactory()
{
    // The static's initialiser runs on the first call alone, so later controls do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(ControlsFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace chromule::ui
