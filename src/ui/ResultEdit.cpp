#include "ResultEdit.h"

#include "PanelCacheStyle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleFactory>

namespace chromule::ui {

ResultEdit::ResultEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    // A reading is a few Latin letters and digits, which need no shaping:
    // laid out from the font's own advances, a new text costs a fraction.
    // Only this strategy is set; the rest of the font comes from the form.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
    // The application's own style underneath, so the field looks as any
    // other. Owned by the application object, which outlives every window:
    // a widget's style must outlive the widget.
    static QPointer<PanelCacheStyle> style;
    if (style == nullptr) {
        if (QStyle* base = QStyleFactory::create(QApplication::style()->name()); base != nullptr) {
            style = new PanelCacheStyle(base);
            style->setParent(QCoreApplication::instance());
        }
    }
    if (style != nullptr) {
        setStyle(style);
    }
}

void ResultEdit::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    emit KeyDown(key, event->modifiers());
    QLineEdit::keyPressEvent(event);
}

void ResultEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    focusingClick_ = event->reason() == Qt::MouseFocusReason;
    emit Entered();
}

void ResultEdit::mousePressEvent(QMouseEvent* event)
{
    if (focusingClick_ && event->button() == Qt::LeftButton) {
        return;
    }
    focusingClick_ = false;
    QLineEdit::mousePressEvent(event);
}

void ResultEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (focusingClick_ && event->button() == Qt::LeftButton) {
        focusingClick_ = false;
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

} // namespace chromule::ui
