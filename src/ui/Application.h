#pragma once

// The application object and its default exception handler: an exception
// that escapes an event handler is shown in a modal message box, and the
// loop goes on. Handlers that Qt calls through signals report their own
// (RunGuarded); the handler here is the backstop for the rest.

#include "ErrorReporter.h"

#include <QApplication>
#include <QString>

#include <string_view>

namespace chromule::ui {

inline constexpr auto kApplicationTitle = "Chromule";

// The message as the box shows it: a full stop is added when the text does
// not already end in punctuation that sorts at or before '.'.
[[nodiscard]] QString ExceptionMessageText(std::string_view message);

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitUnreadable = 2;
inline constexpr int kExitDisplayLost = 3;

// Says once on standard error that the display (X or Wayland) has gone, however many
// parts of the program find out.
void ReportDisplayLost();
// Which connection ReportDisplayLost names ("the X display"): a string that
// lives as long as the program.
void NameTheConnection(const char* name);

// Hands the exception being handled (call it inside a catch block) to the
// one reporter: the display's loss ends the loop with its own exit code,
// anything else opens the box.
void ReportCurrentException();

// Runs a handler that Qt calls through a signal, so that an exception from
// it is reported where it is raised and never unwinds through Qt's own
// frames, which do not expect it.
template <typename Handler> void RunGuarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        ReportCurrentException();
    }
}

class Application final : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    [[nodiscard]] ErrorReporter& Errors() { return errors_; }
    // The running application's reporter; nothing under another QApplication.
    [[nodiscard]] static ErrorReporter* Reporter();

private:
    ErrorReporter errors_;
};

} // namespace chromule::ui
