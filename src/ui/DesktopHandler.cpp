#include "DesktopHandler.h"

#include "ChildEnvironment.h"
#include "Shell.h"

#include <QEventLoop>
#include <QProcess>
#include <QSet>
#include <QTimer>

namespace chromule::ui {
namespace {

// How long the handler gets to say it failed. xdg-open hands the address to
// a browser and returns at once; one that keeps running (a browser started
// in the foreground) has found a handler.
constexpr int kVerdictTimeoutMs = 5000;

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

// The handlers whose processes still run; reachable from here, so that one
// left running at exit is not taken for a leak.
QSet<QProcess*>& RunningHandlers()
{
    static auto* const handlers = new QSet<QProcess*>;
    return *handlers;
}

} // namespace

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

} // namespace chromule::ui
