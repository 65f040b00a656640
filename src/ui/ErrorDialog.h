#pragma once

#include <QMargins>
#include <QMessageBox>

namespace chromule::ui {

// The error box of a failed open, centred on the screen that shows its
// owner, as the shell's own dialogs are.
class ErrorDialog final : public QMessageBox {
public:
    // `ownerFrame`: the frame the desktop puts round the owner, in Qt's pixels.
    ErrorDialog(const QString& text, QWidget* owner, QMargins ownerFrame);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QMargins ownerFrame_;
};

} // namespace chromule::ui
