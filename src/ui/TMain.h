#pragma once

// The main window: every control of the form, the timer, and the handlers
// that the controls' events call.

#include "Controls.h"
#include "Shell.h"

#include <platform/SystemColors.h>
#include <platform/WindowSystem.h>
#include <sampling/Tick.h>

#include <QMargins>
#include <QWidget>

#include <optional>
#include <stdexcept>
#include <string>

class QLabel;
class QTimer;

namespace chromule::ui {

class ErrorReporter;

inline constexpr auto kHomePage = "https://chromule.org/index.html";
inline constexpr auto kWebSiteNotFound = "Web-site not found";

// A handler was given a sender of the wrong kind.
class InvalidCastError final : public std::runtime_error {
public:
    InvalidCastError() : std::runtime_error("Invalid class typecast") {}
};

// What a test may put in place of the running system.
struct FormOptions {
    // The measured text height of the form's font; nothing: measure it.
    std::optional<int> textHeight;
    DefaultHandler* defaultHandler = nullptr;
};

class TMain final : public QWidget, public sampling::TickView {
    Q_OBJECT
public:
    // `colors`: the desktop's, for the swatch, the link and the readings.
    TMain(platform::WindowSystem& windowSystem, const platform::SystemColors& colors, FormOptions options = {});
    ~TMain() override;

    // Tells the window system which window is the program's own and shows
    // it: centred on the primary screen where the program places its window,
    // where the desktop puts it otherwise.
    void ShowAtStart();
    // The desktop's frame round the window as far as it is known (none
    // without a window manager, or where the desktop places the window), in
    // Qt's pixels. Qt itself learns it only some time after the window is up.
    [[nodiscard]] QMargins FrameMargins() const;

    // The form's components, in declaration order.
    Panel* Panel1 = nullptr;
    ResultEdit* t_Result = nullptr;
    QLabel* Label3 = nullptr;
    QTimer* Timer1 = nullptr;
    QWidget* Image1 = nullptr;
    WrappingCheckBox* CheckBox1 = nullptr;
    RadioGroup* RadioGroup1 = nullptr;

    // The handlers.
    void Timer1Timer(QObject* Sender);
    void FormCreate(QObject* Sender);
    void RadioGroup1Click(QObject* Sender);
    void t_ResultKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void t_ResultEnter(QObject* Sender);
    void Label3Click(QObject* Sender);
    void Label3MouseEnter(QObject* Sender);
    void Label3MouseLeave(QObject* Sender);

    // sampling::TickView
    [[nodiscard]] bool Held() const override;
    [[nodiscard]] int NotationIndex() const override;
    [[nodiscard]] platform::Size ImageSize() const override;
    [[nodiscard]] std::string ResultText() const override { return resultText_; }
    void SetResultText(const std::string& text) override;
    [[nodiscard]] notation::TColor SwatchColor() const override;
    void SetSwatchColor(notation::TColor color) override;
    void ProcessPendingMessages() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    // The link's mouse events, as the label's handlers take them.
    void Label3Event(QEvent* event);
    void ApplyLayout();
    // Shows the window with its outer bounds centred, once the frame the
    // window manager will put round it is known.
    void ShowCentred(platform::WindowPlacement& placement);
    // Moves the window so that its outer bounds, with `frame` round the
    // client area, are centred on the primary screen.
    void PlaceCentred(const platform::FrameExtents& frame, platform::WindowPlacement& placement);

    platform::WindowSystem& windowSystem_;
    const platform::SystemColors& colors_;
    DefaultHandler& defaultHandler_;
    sampling::Sampler sampler_;
    // The application's box for failures; none under another QApplication.
    ErrorReporter* errors_ = nullptr;
    std::string resultText_;
    platform::FrameExtents frame_;
    int textHeight_ = 0;
    bool label3Pressed_ = false;
    bool openingLink_ = false;
    bool started_ = false;
};

// The one main window; the tick's own-window test and the dialogs read it.
extern TMain* Main;

} // namespace chromule::ui
