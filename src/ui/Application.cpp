#include "Application.h"

#include <sampling/CanvasError.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

namespace chromule::ui {

QString ExceptionMessageText(std::string_view message)
{
    QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    // Compares character codes: 'd' (100) is above '.' (46) and gets a full stop, '!' (33) does
    // not. The cast keeps UTF-8 bytes from 128 up from comparing as negative.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        text += QLatin1Char('.');
    }
    return text;
}

namespace {
// A literal of the window system's, set before the loop runs.
std::atomic<const char*> lostConnection{"the display"};
} // namespace

void NameTheConnection(const char* name)
{
    lostConnection = name;
}

void ReportDisplayLost()
{
    // Threads that find out together (Qt's reader and its main thread) each
    // end the process once this returns: the second waits until the first
    // has said it.
    static std::once_flag reported;
    std::call_once(reported,
                   [] { std::fprintf(stderr, "chromule: the connection to %s was lost\n", lostConnection.load()); });
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

ErrorReporter* Application::Reporter()
{
    auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    return app != nullptr ? &app->errors_ : nullptr;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
    }
    return true;
}

void ReportCurrentException()
{
    const auto report = [](const QString& text) {
        if (ErrorReporter* reporter = Application::Reporter(); reporter != nullptr) {
            reporter->Report(text);
        } else {
            std::fprintf(stderr, "chromule: %s\n", qPrintable(text));
        }
    };
    try {
        // Rethrows the exception being handled, so this function may only be called from within a
        // catch block.
        throw;
    } catch (const sampling::DisplayLostError&) {
        // No box can be shown on a display that is gone.
        ReportDisplayLost();
        QCoreApplication::exit(kExitDisplayLost);
    } catch (const std::exception& e) {
        report(ExceptionMessageText(e.what()));
    } catch (...) {
        report(ExceptionMessageText("Unknown failure"));
    }
}

} // namespace chromule::ui
