#include "Shell.h"

#include "TMain.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSet>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstring>

namespace chromule::ui {
namespace {

// How long the handler gets to say it failed. xdg-open hands the address to
// a browser and returns at once; one that keeps running (a browser started
// in the foreground) has found a handler.
constexpr int kVerdictTimeoutMs = 5000;

using Slot = std::array<char, kShellSlotSize>;

bool CopyToSlot(std::string_view text, Slot& slot)
{
    if (text.size() >= slot.size() || text.find('\0') != std::string_view::npos) {
        return false;
    }
    std::memcpy(slot.data(), text.data(), text.size());
    slot[text.size()] = '\0';
    return true;
}

ShellResult FromExitCode(int code)
{
    switch (code) {
    case 0:
        return kShellOk;
    case 2: // the file does not exist
        return kShellFileNotFound;
    default: // 3: no tool for it; 4: the action failed; others: a syntax error
        return kShellNoAssociation;
    }
}

// Centred on the screen that shows the main window, as the shell's own
// dialogs are.
class ErrorDialog final : public QMessageBox {
public:
    ErrorDialog(const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, owner)
    {
        setDefaultButton(QMessageBox::Ok);
        setEscapeButton(QMessageBox::Ok);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event); // sizes the box
        const QWidget* owner = parentWidget();
        QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            return;
        }
        // A new window's frame is unknown until it is mapped; the main
        // window's, from the same manager, stands in for it. Placed by the
        // client area, which the manager keeps where it is put.
        const QMargins frame = Main != nullptr ? Main->FrameMargins() : QMargins();
        QRect outer(QPoint(), size().grownBy(frame));
        outer.moveCenter(screen->geometry().center());
        setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size()));
    }
};

// The handlers whose processes still run; reachable from here, so that one
// left running at exit is not taken for a leak.
QSet<QProcess*>& RunningHandlers()
{
    static auto* const handlers = new QSet<QProcess*>;
    return *handlers;
}

QStringList& KeptFromChildren()
{
    static QStringList names;
    return names;
}

} // namespace

void KeepFromChildren(const char* name)
{
    KeptFromChildren().append(QString::fromUtf8(name));
}

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : KeptFromChildren()) {
        env.remove(name);
    }
    return env;
}

ShellResult DesktopHandler::Open(const char* file, const char* parameters, const char* directory)
{
    if (*parameters != '\0') {
        return kShellRefused; // a default handler takes the address alone
    }
    // Owned by no one: a handler that outlives the wait (a browser that
    // xdg-open runs in the foreground) must outlive the program too, and a
    // QProcess destroyed while its process runs kills it. It goes once its
    // process has ended; one still running at exit is left to run on.
    auto* process = new QProcess;
    RunningHandlers().insert(process);
    const auto release = [process] {
        RunningHandlers().remove(process);
        process->deleteLater();
    };
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({QString::fromUtf8(file)});
    if (*directory != '\0') {
        process->setWorkingDirectory(QString::fromUtf8(directory));
    }
    process->setProcessEnvironment(ChildEnvironment());
    // Nothing it prints is kept in this process's memory: its output is
    // not wanted, its complaints go where the program's own go.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process, &QProcess::finished, process, release);
    QObject::connect(process, &QProcess::errorOccurred, process, [release](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            release();
        }
    });

    // The verdict is taken from the signals, as the process may be gone by
    // the time the wait ends; the loop is their context, so nothing reaches
    // this frame once it has returned.
    struct Verdict {
        bool known = false;
        bool started = true;
        bool normalExit = true;
        int exitCode = 0;
    } verdict;
    QEventLoop loop;
    QObject::connect(process, &QProcess::finished, &loop, [&](int code, QProcess::ExitStatus status) {
        verdict = {true, true, status == QProcess::NormalExit, code};
        loop.quit();
    });
    QObject::connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            verdict = {true, false, false, 0};
            loop.quit();
        }
    });
    QTimer::singleShot(kVerdictTimeoutMs, &loop, &QEventLoop::quit);
    process->start();
    if (!verdict.known) {
        // The window stays live meanwhile: ticks, input and repaints go on.
        loop.exec();
    }

    if (!verdict.known) {
        return kShellOk; // still running: it has found something to open the address with
    }
    if (!verdict.started || !verdict.normalExit) {
        return kShellNoAssociation;
    }
    return FromExitCode(verdict.exitCode);
}

DefaultHandler& SystemDefaultHandler()
{
    static DesktopHandler handler;
    return handler;
}

ShellResult ShellRun(std::string_view fileName, std::string_view parameters, std::string_view directory,
                     int /*showCommand*/, DefaultHandler& handler)
{
    Slot file;
    Slot params;
    Slot dir;
    if (!CopyToSlot(fileName, file) || !CopyToSlot(parameters, params) || !CopyToSlot(directory, dir)) {
        return kShellRefused;
    }
    return handler.Open(file.data(), params.data(), dir.data());
}

std::string WebPageFailureText(std::string_view address, std::string_view failureText)
{
    std::string text(failureText);
    text += "\r\n";
    text += address;
    return text;
}

void OpenWebPage(std::string_view address, std::string_view failureText, DefaultHandler& handler)
{
    if (ShellSucceeded(ShellRun(address, "", "", kSwShow, handler))) {
        return;
    }
    ErrorDialog dialog(QString::fromStdString(WebPageFailureText(address, failureText)), Main);
    dialog.exec();
}

} // namespace chromule::ui
