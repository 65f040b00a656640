#pragma once

#include <QAccessibleWidget>

namespace chromule::ui {

class Panel;

// The swatch's description is the colour it shows, made when a screen
// reader asks for it rather than for every new reading.
class SwatchAccessible final : public QAccessibleWidget {
public:
    explicit SwatchAccessible(Panel* panel);

    [[nodiscard]] QString text(QAccessible::Text t) const override;
};

} // namespace chromule::ui
