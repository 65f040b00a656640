#include "Program.h"

#include "Application.h"
#include "ChildEnvironment.h"
#include "TMain.h"
#include "Version.h"

#include <platform/Loader.h>
#include <platform/palette/PaletteColors.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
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
// program's own message and code. The server closes its connections one
// after another as it dies, so this one may hear of it a moment after Qt's;
// a server that hangs rather than goes holds the exit no longer than that.
void EndIfDisplayLost()
{
    // Long enough for a server that is going to close this connection too,
    // short for a user waiting on a dead display; tst_faults'
    // endsPromptlyWhenTheDisplayGoesAway prints how long the end takes.
    constexpr std::chrono::milliseconds kLossHeardWithin{500};
    if (runningOn != nullptr && runningOn->ConnectionLost(kLossHeardWithin)) {
        ReportDisplayLost();
        std::_Exit(kExitDisplayLost);
    }
}

// Qt's platform plugins end the process themselves when their connection
// breaks: the X11 one with exit(1), which runs EndIfDisplayLost, but the
// Wayland one with _exit, which runs nothing (tst_waylandgone). Each says so
// first, in these words; the program then ends there, with its own.
QtMessageHandler qtMessages = nullptr;

void EndWhereQtSaysTheConnectionBroke(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (qtMessages != nullptr) {
        qtMessages(type, context, message);
    }
    static constexpr std::array kBroke{"The Wayland connection broke",
                                       "The Wayland connection experienced a fatal error", "The X11 connection broke"};
    if (type == QtWarningMsg && std::any_of(kBroke.begin(), kBroke.end(), [&](const char* broke) {
            return message.startsWith(QLatin1String(broke));
        })) {
        ReportDisplayLost();
        std::_Exit(kExitDisplayLost);
    }
}

// A request written in the instant after the server has gone, before its
// connection has read the end of the stream, raises SIGPIPE, which would end
// the process by a signal. Caught, the write fails instead and the connection
// reports the loss like any other. A handler rather than SIG_IGN: programs
// started from here get the default back when they start.
void CatchBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

// Sets a variable for this process alone, unless the user has set it.
void SetForThisProcess(const char* name, const char* value)
{
    if (!qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
        KeepFromChildren(name);
    }
}

// --help and --version, which need no display; nothing when the program is
// to start. Qt's own options (-display, -platform ...) are left to Qt.
std::optional<int> AnswerCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    // -reverse or -visual, Qt's own, are not -r -e -v ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Shows the colour of the screen pixel under the mouse pointer."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    (void)parser.parse(arguments);
    if (!parser.isSet(help) && !parser.isSet(version)) {
        return std::nullopt;
    }
    // Only names the program in the usage line; no display is opened.
    const QCoreApplication app(argc, argv);
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
    } else {
        std::printf("chromule %s\n", kVersion);
    }
    return kExitOk;
}

// What is left once Qt has taken its own options: nothing, or a mistake.
bool ArgumentsAccepted(const QStringList& arguments)
{
    if (arguments.size() <= 1) {
        return true;
    }
    std::fprintf(stderr, "chromule: unknown argument \"%s\"\nTry \"chromule --help\".\n", qPrintable(arguments.at(1)));
    return false;
}

// The backend for this session; nullptr, said why, for a choice that names none.
const platform::Backend* ChosenBackend()
{
    try {
        return &platform::ChooseBackend(platform::SessionFromEnvironment());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "chromule: %s\n", e.what());
        return nullptr;
    }
}

// Opens `backend` into `windowSystem`, or says why there will be no
// reading: in `unreadable` where the user gets a box, else on standard
// error, returning the exit code.
std::optional<int> OpenBackend(const platform::Backend& backend, std::unique_ptr<platform::WindowSystem>& windowSystem,
                               std::optional<std::string>& unreadable)
{
    try {
        windowSystem = backend.open();
    } catch (const platform::DisplayError& e) {
        std::fprintf(stderr, "chromule: %s\n", e.what());
        if (backend.whyOpenFailed != nullptr) {
            std::fprintf(stderr, "%s\n", backend.whyOpenFailed().c_str());
        }
        return kExitUnreadable;
    } catch (const platform::ScreenUnreadableError& e) {
        unreadable = e.what();
    }
    return std::nullopt;
}

// How Qt draws here, set before the application object exists.
void SetQtDrawing()
{
    // The window repaints two small areas on every new reading. Through
    // shared memory Qt must first wait for the server to finish with the
    // last repaint (a round trip through its reader thread); sending the few
    // kilobytes costs less: live_bench's rows "CPU, pointer moving" and
    // "repaint to new reading" hold the figures.
    SetForThisProcess("QT_XCB_NO_MITSHM", "1");
    // Qt's own event loop rather than GLib's: the program sleeps and wakes
    // 40 times a second, and GLib's loop spends more on each wake (prepare,
    // query, check and dispatch over all its sources, under its lock) than
    // the still tick's own work, as live_bench's row "CPU, pointer still"
    // shows. Nothing here needs GLib's loop: D-Bus and the screen cast
    // stream run their own.
    SetForThisProcess("QT_NO_GLIB", "1");
}

// The application's name, version and icon, as windows and --version show them.
void NameApplication()
{
    QApplication::setApplicationName(QStringLiteral("chromule"));
    // No display name: Qt would append it to every other window's title
    // (the link's dialog must be titled "Error" alone).
    QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/chromule-32.png")));
}

// Asks the desktop for the screen, which may show its dialog and so needs
// the application object. As OpenBackend.
std::optional<int> StartWindowSystem(platform::WindowSystem& windowSystem, std::optional<std::string>& unreadable)
{
    try {
        windowSystem.Start();
    } catch (const platform::SharingDeclinedError& e) {
        // The user has just said no: no box to say it back.
        std::fprintf(stderr, "chromule: %s\n", e.what());
        return kExitUnreadable;
    } catch (const platform::ScreenUnreadableError& e) {
        unreadable = e.what();
    } catch (const platform::DisplayError& e) {
        std::fprintf(stderr, "chromule: %s\n", e.what());
        return kExitUnreadable;
    }
    return std::nullopt;
}

// Never a black reading: says why there will be none.
void SayUnreadable(const std::string& why)
{
    std::fprintf(stderr, "chromule: %s\n", why.c_str());
    // Qt cannot paint on a palette screen; there the message above is all.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr && screen->depth() >= 15) {
        ShowStartFailure(QString::fromUtf8(kApplicationTitle), QString::fromStdString(why));
    }
}

// Shows the main window and runs the loop until it closes.
int RunMainWindow(platform::WindowSystem& windowSystem)
{
    // The desktop's colours are Qt's, whichever window system reads the screen.
    const platform::PaletteColors desktopColors;
    std::unique_ptr<TMain> main;
    try {
        main = std::make_unique<TMain>(windowSystem, desktopColors);
        main->ShowAtStart();
    } catch (const std::exception& e) {
        const QString text = ExceptionMessageText(e.what());
        std::fprintf(stderr, "chromule: %s\n", qPrintable(text));
        ShowStartFailure(QStringLiteral("Application Error"), text);
        return kExitStartFailed;
    }
    // Placing the window lets Qt take what the window system sent meanwhile
    // (QGuiApplication::sync). A close among it came before the loop, and Qt
    // quits on the last window closed only once the loop runs.
    if (!main->isVisible()) {
        return kExitOk;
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
    windowSystem.Stop();
    return code;
}

// What EndIfDisplayLost reads from, from before the application object is
// made until after it is gone, and never while the window system is not.
class ReadingFrom {
public:
    explicit ReadingFrom(platform::WindowSystem* windowSystem) { runningOn = windowSystem; }
    ~ReadingFrom() { runningOn = nullptr; }
    ReadingFrom(const ReadingFrom&) = delete;
    ReadingFrom& operator=(const ReadingFrom&) = delete;
};

// Everything the program does with the application object; its exit code.
int RunInApplication(platform::WindowSystem* windowSystem, std::optional<std::string>& unreadable)
{
    if (!ArgumentsAccepted(QApplication::arguments())) {
        return kExitStartFailed;
    }
    NameApplication();
    if (!unreadable) {
        if (const std::optional<int> failed = StartWindowSystem(*windowSystem, unreadable)) {
            return *failed;
        }
    }
    if (unreadable) {
        SayUnreadable(*unreadable);
        return kExitUnreadable;
    }
    return RunMainWindow(*windowSystem);
}

} // namespace

int RunProgram(int argc, char** argv)
{
    if (const std::optional<int> answered = AnswerCommandLine(argc, argv)) {
        return *answered;
    }
    CatchBrokenPipes();

    const platform::Backend* backend = ChosenBackend();
    if (backend == nullptr) {
        return kExitStartFailed;
    }
    // Set while no other thread runs (Qt starts its own with the application
    // object), and never changed again. The backend finds the window through
    // its own connection, so Qt must draw it through the same window system,
    // even where it would pick another by itself.
    if (backend->qtPlatform != nullptr) {
        SetForThisProcess("QT_QPA_PLATFORM", backend->qtPlatform);
    }
    std::unique_ptr<platform::WindowSystem> windowSystem;
    std::optional<std::string> unreadable;
    if (const std::optional<int> failed = OpenBackend(*backend, windowSystem, unreadable)) {
        return *failed;
    }
    SetQtDrawing();

    const ReadingFrom reading(windowSystem.get());
    if (windowSystem != nullptr) {
        NameTheConnection(windowSystem->ConnectionName());
    }
    qtMessages = qInstallMessageHandler(EndWhereQtSaysTheConnectionBroke);
    Application app(argc, argv);
    const int code = RunInApplication(windowSystem.get(), unreadable);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Qt's Wayland plugin can hang in its display's destructor: it waits
        // for its frame-queue thread, which a read prepared for it as it quit
        // leaves in wl_display_read_events for ever (Qt 6.4 and 6.8; one exit
        // in eight on a loaded machine, tst_waylandportal). The program's own
        // teardown done, with the application still there, the process ends
        // before Qt's.
        runningOn = nullptr;
        windowSystem.reset();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace chromule::ui
