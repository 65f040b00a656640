#pragma once

#include <QAccessibleWidget>

class QRadioButton;

namespace chromule::ui {

// The group keeps its items exclusive itself, so Qt sees check boxes and a
// screen reader would announce them so; this presents them as the radio
// buttons they are.
class RadioItemAccessible final : public QAccessibleWidget {
public:
    explicit RadioItemAccessible(QRadioButton* button);

    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    [[nodiscard]] QRadioButton* Button() const;
};

} // namespace chromule::ui
