#pragma once

#include <QCheckBox>

namespace chromule::ui {

// Qt's check box never wraps its text; this one does, and the whole control
// (caption included) takes the click.
class WrappingCheckBox final : public QCheckBox {
public:
    WrappingCheckBox(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
};

} // namespace chromule::ui
