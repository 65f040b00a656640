/*
 * Asks the panel for its colour description at each request; other texts come from the base class.
 */
#include "SwatchAccessible.h"

#include "Panel.h"

namespace chromule::ui {

SwatchAccessible::SwatchAccessible(Panel* panel) : QAccessibleWidget(panel) {}

QString SwatchAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Description) {
        return static_cast<const Panel*>(widget())->ColorDescription();
    }
    return QAccessibleWidget::text(t);
}

} // namespace chromule::ui
