#pragma once

// The application object and its default exception handler: an exception
// that escapes an event handler is shown in a modal message box, and the
// loop goes on. Handlers that Qt calls through signals report their own
// (RunGuarded); the handler here is the backstop for the rest.

#include <QApplication>
#include <QString>

#include <string_view>

namespace chromule::ui {

inline constexpr auto kApplicationTitle = "Chromule";

// The message as the box shows it: a full stop is added when the text does
// not already end in punctuation that sorts at or before '.'.
[[nodiscard]] QString ExceptionMessageText(std::string_view message);

// Shows failures one box at a time. The box opens from the event loop, not
// from inside the handler that failed, so the timer that failed keeps
// ticking while the box is open. A failure that repeats opens no further
// box: not while one is open, and not again after the user has dismissed it
// until something has worked in between (Cleared).
class ErrorReporter final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void Report(const QString& message);
    // The operation that failed has succeeded since.
    void Cleared() { dismissed_.clear(); }

    [[nodiscard]] bool BoxOpen() const { return boxOpen_; }
    [[nodiscard]] int BoxesShown() const { return boxesShown_; }

private:
    void ShowPending();

    QString pending_;
    QString dismissed_;
    bool showQueued_ = false;
    bool boxOpen_ = false;
    int boxesShown_ = 0;
};

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitUnreadable = 2;
inline constexpr int kExitDisplayLost = 3;

// Says once on standard error that the X display has gone, however many
// parts of the program find out.
void ReportDisplayLost();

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
