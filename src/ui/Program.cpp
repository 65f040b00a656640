#include "Program.h"

#include "Application.h"
#include "TMain.h"
#include "Version.h"

#include <platform/Loader.h>

#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace chromule::ui {
namespace {

void ShowStartFailure(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

// What the window reads from, while the application object lives.
platform::WindowSystem* runningOn = nullptr;

// Qt's X plugin ends the process with exit(1) when its own connection breaks,
// from inside the event loop, and mostly hears of it before the next tick.
// That exit would run the static destructors under a live application
// object; when the display is gone the process ends here instead, with the
// program's own message and code.
void EndIfDisplayLost()
{
    if (runningOn == nullptr) {
        return;
    }
    platform::Point ignored;
    if (runningOn->GetCursorPos(ignored) == platform::ReadStatus::ConnectionLost) {
        ReportDisplayLost();
        std::_Exit(kExitDisplayLost);
    }
}

} // namespace

int RunProgram(int argc, char** argv)
{
    std::unique_ptr<platform::WindowSystem> windowSystem;
    std::optional<std::string> unreadable;
    try {
        windowSystem = platform::OpenWindowSystem();
    } catch (const platform::DisplayError& e) {
        const char* why = "Chromule needs an X11 display to read the screen from.";
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            why = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                      ? "Chromule needs an X11 display to read the screen from, and DISPLAY is not set."
                      : "Chromule needs an X11 session: this is a Wayland session, where no program can "
                        "read other programs' pixels through X.";
        }
        std::fprintf(stderr, "chromule: %s\n%s\n", e.what(), why);
        return kExitNoX11;
    } catch (const platform::ScreenUnreadableError& e) {
        unreadable = e.what();
    }
    // The reading works in X's own pixels and window ids, so Qt must draw
    // through X as well, even where it would pick Wayland by itself.
    if (windowSystem == nullptr || windowSystem->Name() == "x11") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }

    // Cleared once the application object is gone, before the window system.
    const struct Running {
        explicit Running(platform::WindowSystem* ws) { runningOn = ws; }
        ~Running() { runningOn = nullptr; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(windowSystem.get());
    // The window repaints two small areas on every new reading. Through
    // shared memory Qt must first wait for the server to finish with the last
    // repaint (a round trip through its reader thread); sending the few
    // kilobytes costs less (about 13 % less CPU with a moving pointer). Only
    // for this process: programs it starts (the browser) keep the default.
    const bool noSharedMemory = qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM");
    if (noSharedMemory) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    Application app(argc, argv);
    if (noSharedMemory) {
        qunsetenv("QT_XCB_NO_MITSHM");
    }
    QApplication::setApplicationName(QStringLiteral("chromule"));
    // No display name: Qt would append it to every other window's title
    // (the link's dialog must be titled "Error" alone).
    QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/chromule-32.png")));

    if (unreadable) {
        // Never a black reading: say why there will be none, and stop.
        std::fprintf(stderr, "chromule: %s\n", unreadable->c_str());
        // Qt cannot paint on a palette screen; there the message above is all.
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr && screen->depth() >= 15) {
            ShowStartFailure(QString::fromUtf8(kApplicationTitle), QString::fromStdString(*unreadable));
        }
        return kExitNoX11;
    }

    std::unique_ptr<TMain> main;
    try {
        main = std::make_unique<TMain>(*windowSystem);
        main->ShowAtStart();
    } catch (const std::exception& e) {
        const QString text = ExceptionMessageText(e.what());
        std::fprintf(stderr, "chromule: %s\n", qPrintable(text));
        ShowStartFailure(QStringLiteral("Application Error"), text);
        return kExitStartFailed;
    }
    // Exit handlers run last registered first: this one goes in once the loop
    // runs, after those of what Qt starts on the way (its D-Bus thread), which
    // must not be torn down under a live application object.
    QTimer::singleShot(0, [] {
        static const bool registered = std::atexit(EndIfDisplayLost) == 0;
        (void)registered;
    });
    const int code = QApplication::exec();
    main.reset();
    return code;
}

} // namespace chromule::ui
