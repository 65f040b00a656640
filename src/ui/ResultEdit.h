#pragma once

#include <QLineEdit>

namespace chromule::ui {

// A read-only single-line field that reports key-downs and focus entries to
// its form. Tab never reaches it as a key: the window's focus handling takes it.
class ResultEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit ResultEdit(QWidget* parent);

signals:
    void KeyDown(int& key, Qt::KeyboardModifiers modifiers);
    void Entered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // The click that brings the focus in keeps the whole text selected, as
    // an address bar does; later clicks place the caret as usual.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool focusingClick_ = false;
};

} // namespace chromule::ui
