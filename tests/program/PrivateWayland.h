#pragma once

// A headless weston of one test's own, in a private runtime directory, with
// Xwayland on the X display that weston picks (it starts Xwayland when the
// first X client connects). Xwayland and weston's helper clients share
// weston's process group, so they end with the object; weston also ends with
// the test when the test dies without unwinding.

#include "BlackBox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace chromule::test {

class PrivateWayland {
public:
    PrivateWayland()
    {
        // Weston starts it only once an X client connects: say up front what
        // is missing.
        if (QStandardPaths::findExecutable("Xwayland").isEmpty()) {
            error_ = QStringLiteral("Xwayland is not installed; scripts/deps.sh installs the package xwayland");
            return;
        }
        if (!runtimeDir_.isValid()) {
            error_ = QStringLiteral("no private runtime directory: ") + runtimeDir_.errorString();
            return;
        }
        // The user's alone, as a session's runtime directory is.
        QFile::setPermissions(runtimeDir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir_.path());
        // Neither weston nor what it starts may reach the developer's own
        // session.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("WAYLAND_SOCKET");
        weston_.setProcessEnvironment(env);
        weston_.setChildProcessModifier([] {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        weston_.setStandardOutputFile(runtimeDir_.filePath("weston.out"));
        weston_.setProcessChannelMode(QProcess::MergedChannels);
        // No configuration: the user's weston.ini must not change the test.
        weston_.start("weston", {"--backend=headless-backend.so", "--xwayland", "--no-config", "--socket=" + Socket(),
                                 "--width=1280", "--height=800", "--log=" + LogPath()});
        if (!weston_.waitForStarted()) {
            error_ = "weston could not be started (" + weston_.errorString() +
                     "); scripts/deps.sh installs the packages weston and xwayland";
            return;
        }
        group_ = static_cast<pid_t>(weston_.processId());
        // Weston names the display once it listens there on Xwayland's behalf.
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        blackbox::PollUntil([&] {
            QFile log(LogPath());
            if (log.open(QIODevice::ReadOnly)) {
                if (const auto match = listening.match(QString::fromUtf8(log.readAll())); match.hasMatch()) {
                    display_ = match.captured(1);
                }
            }
            return !display_.isEmpty() || weston_.state() == QProcess::NotRunning;
        });
        if (display_.isEmpty()) {
            error_ = "weston gave no Xwayland display; its log:\n" + Log();
        }
    }

    ~PrivateWayland()
    {
        if (group_ <= 0) {
            return;
        }
        kill(-group_, SIGTERM);
        if (!weston_.waitForFinished(blackbox::kDeadlineMs)) {
            kill(-group_, SIGKILL);
            weston_.waitForFinished();
        }
        // What weston started may outlive it by a moment. The group's id stays
        // theirs while any of them is left, even unreaped.
        kill(-group_, SIGKILL);
    }

    PrivateWayland(const PrivateWayland&) = delete;
    PrivateWayland& operator=(const PrivateWayland&) = delete;

    [[nodiscard]] bool IsRunning() const { return !display_.isEmpty(); }
    // Why it is not running.
    [[nodiscard]] QString Error() const { return error_; }
    // Xwayland's X display, ":N".
    [[nodiscard]] QString Display() const { return display_; }
    // What WAYLAND_DISPLAY names in the session, inside RuntimeDir().
    [[nodiscard]] static QString Socket() { return QStringLiteral("wayland-chromule"); }
    [[nodiscard]] QString RuntimeDir() const { return runtimeDir_.path(); }

private:
    [[nodiscard]] QString LogPath() const { return runtimeDir_.filePath("weston.log"); }
    [[nodiscard]] QString Log() const
    {
        QString text;
        for (const QString& name : {LogPath(), runtimeDir_.filePath("weston.out")}) {
            QFile file(name);
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    QTemporaryDir runtimeDir_;
    QProcess weston_;
    pid_t group_ = -1; // weston's pid, and its process group's id
    QString display_;
    QString error_;
};

} // namespace chromule::test
