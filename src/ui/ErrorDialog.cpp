#include "ErrorDialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

namespace chromule::ui {

ErrorDialog::ErrorDialog(const QString& text, QWidget* owner, QMargins ownerFrame)
    : QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, owner), ownerFrame_(ownerFrame)
{
    setDefaultButton(QMessageBox::Ok);
    setEscapeButton(QMessageBox::Ok);
}

void ErrorDialog::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event); // sizes the box
    const QWidget* owner = parentWidget();
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // A new window's frame is unknown until it is mapped; the owner's, from
    // the same manager, stands in for it. Placed by the client area, which
    // the manager keeps where it is put.
    const QMargins frame = ownerFrame_;
    QRect outer(QPoint(), size().grownBy(frame));
    outer.moveCenter(screen->geometry().center());
    setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size()));
}

} // namespace chromule::ui
