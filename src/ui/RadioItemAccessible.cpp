/*
 * Reports a radio button's live checked state to assistive tools and turns their press action into
 * a click; the rest is left to QAccessibleWidget.
 */
#include "RadioItemAccessible.h"

#include <QRadioButton>

namespace chromule::ui {

RadioItemAccessible::RadioItemAccessible(QRadioButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

QAccessible::State RadioItemAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Button()->isChecked();
    return s;
}

QStringList RadioItemAccessible::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void RadioItemAccessible::doAction(const QString& actionName)
{
    if (actionName == pressAction()) {
        // A click emits clicked(), through which the group selects this item and unchecks the
        // others.
        Button()->click();
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QRadioButton* RadioItemAccessible::Button() const
{
    return static_cast<QRadioButton*>(widget());
}

} // namespace chromule::ui
