#pragma once

#include <QLabel>

namespace chromule::ui {

// A label that is a link: it tells its form when the mouse comes and goes,
// and of a click (the left button pressed and released over it).
class LinkLabel final : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, QWidget* parent);

signals:
    void MouseEnter();
    void MouseLeave();
    void Click();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace chromule::ui
