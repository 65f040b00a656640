/*
 * Report stores the message and queues ShowPending, which blocks in the box's nested event loop
 * until the user closes it.
 */
#include "ErrorReporter.h"

#include "Application.h"

#include <QMessageBox>
#include <QMetaObject>

#include <cstdio>

namespace chromule::ui {

void ErrorReporter::Report(const QString& message)
{
    if (boxOpen_ || message == dismissed_) {
        return;
    }
    // The latest message wins: A then B before the queued call runs shows B alone.
    pending_ = message;
    if (!showQueued_) {
        showQueued_ = true;
        QMetaObject::invokeMethod(this, &ErrorReporter::ShowPending, Qt::QueuedConnection);
    }
}

void ErrorReporter::ShowPending()
{
    showQueued_ = false;
    const QString message = pending_;
    // Set before exec, whose loop lets timers call Report again.
    boxOpen_ = true;
    ++boxesShown_;
    // Kept where the user may look later, or report it from.
    std::fprintf(stderr, "chromule: %s\n", qPrintable(message));
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), message, QMessageBox::Ok, owner_);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    boxOpen_ = false;
    dismissed_ = message;
}

} // namespace chromule::ui
