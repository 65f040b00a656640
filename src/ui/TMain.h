#pragma once

// The main window: every control of the form, the timer, and the handlers
// that the controls' events call.

#include "FormPlacement.h"
#include "InvalidCastError.h"
#include "LinkLabel.h"
#include "Panel.h"
#include "RadioGroup.h"
#include "ResultEdit.h"
#include "Shell.h"
#include "ShownReading.h"
#include "WrappingCheckBox.h"

#include <platform/SystemColors.h>
#include <platform/WindowSystem.h>
#include <sampling/Tick.h>

#include <QMargins>
#include <QWidget>

#include <optional>

class QTimer;

namespace chromule::ui {

class ErrorReporter;

inline constexpr auto kHomePage = "https://chromule.org/index.html";
inline constexpr auto kWebSiteNotFound = "Web-site not found";

// What a test may put in place of the running system.
struct FormOptions {
    // The measured text height of the form's font; nothing: measure it.
    std::optional<int> textHeight;
    DefaultHandler* defaultHandler = nullptr;
};

class TMain final : public QWidget {
    Q_OBJECT
public:
    // `colors`: the desktop's, for the swatch, the link and the readings.
    TMain(platform::WindowSystem& windowSystem, const platform::SystemColors& colors, FormOptions options = {});
    ~TMain() override;

    // Tells the window system which window is the program's own and shows
    // it: centred on the primary screen where the program places its window,
    // where the desktop puts it otherwise.
    void ShowAtStart();
    // The desktop's frame round the window as far as it is known, in Qt's
    // pixels (FormPlacement::FrameMargins).
    [[nodiscard]] QMargins FrameMargins() const { return placement_.FrameMargins(); }

    // The form's components, in declaration order.
    Panel* Panel1 = nullptr;
    ResultEdit* t_Result = nullptr;
    LinkLabel* Label3 = nullptr;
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

private:
    void CreateControls();
    void ApplyLayout();

    platform::WindowSystem& windowSystem_;
    const platform::SystemColors& colors_;
    DefaultHandler& defaultHandler_;
    sampling::Sampler sampler_;
    FormPlacement placement_;
    // Made with the field and the swatch.
    std::optional<ShownReading> shown_;
    // The application's box for failures; none under another QApplication.
    ErrorReporter* errors_ = nullptr;
    int textHeight_ = 0;
    bool openingLink_ = false;
    bool started_ = false;
    bool ticking_ = false;
};

// The one main window, once it is shown.
extern TMain* Main;

} // namespace chromule::ui
