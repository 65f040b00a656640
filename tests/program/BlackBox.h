#pragma once

// What the black-box tests share: starting the built program on a private
// server as a user's session would, reading its swatch, typing into it,
// waiting with a deadline, and closing it the way its close button does. The
// X queries beneath come from the harness (harness/x11/XQueries.h).

#include <harness/qt/Waits.h>
#include <harness/x11/PrivateXServer.h>
#include <harness/x11/XQueries.h>

#include <xcb/xcb.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace chromule::test::blackbox {

// The harness's X queries (FindWindow, ClientBox, RootPixel, ...), as the
// tests name them.
using namespace chromule::test::x11;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// A root pixel to paint and to read back.
struct Spot {
    int x;
    int y;
    Rgb colour;
};

inline constexpr int kDeadlineMs = 10000;
// How long a reading must stay put to count as frozen: a reading that should
// not change gives no event to wait for, so the program gets many ticks.
inline constexpr int kFrozenMs = 1000;
// Exit code of a process that a sanitizer stopped (tests/sanitize/run.sh).
inline constexpr int kSanitizerExitCode = 99;

// Runs an X client against the private display and returns what it printed.
inline QByteArray Output(const PrivateXServer& server, const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.Display()));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

// The environment of an X11 session on `server`, with `handlerDir` (if any)
// ahead on PATH so that its stand-in xdg-open answers instead of a browser.
inline QProcessEnvironment SessionEnvironment(const PrivateXServer& server, const QString& handlerDir = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (!handlerDir.isEmpty()) {
        env.insert("PATH", handlerDir + ":" + env.value("PATH"));
    }
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_SESSION_TYPE");
    return env;
}

// Pixels as hex in failure messages.
inline QString Hex(std::uint32_t pixel)
{
    return QStringLiteral("0x%1").arg(pixel, 6, 16, QLatin1Char('0'));
}

// The harness's wait for what comes, looking every 20 ms.
template <typename Condition> bool PollUntil(Condition condition, int timeoutMs = kDeadlineMs)
{
    return EventuallyWithin([&] { return static_cast<bool>(condition()); }, timeoutMs);
}

// Inside the swatch, above its centred caption, at any size of the window.
inline std::uint32_t SwatchPixel(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    const Box client = ClientBox(c, root, window);
    return RootPixel(c, root, client.x + client.width / 2, client.y + client.height * 10 / 146);
}

// True when the swatch shows `pixel` throughout kFrozenMs.
inline bool SwatchStays(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, std::uint32_t pixel)
{
    return ThroughoutFor([&] { return SwatchPixel(c, root, window) == pixel; }, kFrozenMs);
}

// Types `keys` into `window`, once it has the focus.
inline bool Keys(const PrivateXServer& server, xcb_window_t window, const QStringList& keys)
{
    return server.Run("xdotool", {"windowactivate", "--sync", QString::number(window)}) &&
           server.Run("xdotool", QStringList{"key"} + keys);
}

// Writes a stand-in xdg-open into `dir` that notes its arguments in
// "args", its environment in "env" and where its standard output and error
// go in "fds", and exits with the code in the file "exit-code" (0 without
// it); while the file "linger" exists it runs on instead, as a browser in
// the foreground would, its process id in "pid". The exit code is read
// first and "args" appears whole and last, so that a test that has seen
// "args" finds the rest written and may set the next run's code: a code
// read after "args" could be the next run's.
inline bool WriteStandInHandler(const QString& dir)
{
    QFile script(dir + "/xdg-open");
    if (!script.open(QIODevice::WriteOnly)) {
        return false;
    }
    script.write("#!/bin/sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "code=$(cat \"$dir/exit-code\" 2>/dev/null || echo 0)\n"
                 "env > \"$dir/env\"\n"
                 "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                 "printf '%s\\n' \"$out\" \"$err\" > \"$dir/fds\"\n"
                 "printf '%s\\n' \"$@\" > \"$dir/args.tmp\"; mv \"$dir/args.tmp\" \"$dir/args\"\n"
                 "if [ -e \"$dir/linger\" ]; then echo $$ > \"$dir/pid.tmp\"; mv \"$dir/pid.tmp\" \"$dir/pid\"; "
                 "exec sleep 60; fi\n"
                 "exit \"$code\"\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Closes the program's window and waits for it to end, so that whatever the
// program reports on its way out (a sanitizer's leak check) counts; the
// exit code, or -1 when it did not end by itself.
inline int CloseAndWait(QProcess& program, xcb_connection_t* c, xcb_window_t window)
{
    if (program.state() != QProcess::NotRunning && window != XCB_WINDOW_NONE) {
        RequestClose(c, window);
        program.waitForFinished(kDeadlineMs);
    }
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
        return -1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

// The program on its own server with a window manager, its window managed;
// Up() says whether it got that far.
class RunningProgram {
public:
    // `wrapper`: a command that runs the program; `extra`: variables set on
    // top of the session's.
    // `windowManager` as PrivateXServer takes it.
    explicit RunningProgram(const QStringList& screens, const QStringList& wrapper = {},
                            const QProcessEnvironment& extra = {}, const QString& windowManager = "openbox")
        : server(screens, windowManager)
    {
        if (!server.IsRunning()) {
            return;
        }
        server.FillRoot(server.PixelOf(0x40, 0x40, 0x40));
        server.Apply();
        server.Warp(10, 10);
        QProcessEnvironment env = SessionEnvironment(server);
        for (const QString& key : extra.keys()) {
            env.insert(key, extra.value(key));
        }
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        if (wrapper.isEmpty()) {
            program.start(CHROMULE_BINARY, QStringList{});
        } else {
            program.start(wrapper.front(), wrapper.mid(1) + QStringList{CHROMULE_BINARY});
        }
        if (!program.waitForStarted()) {
            return;
        }
        const xcb_window_t root = Root();
        PollUntil([&] {
            window = FindWindow(C(), root, 3);
            return window != XCB_WINDOW_NONE && IsManaged(C(), root, window);
        });
    }
    ~RunningProgram()
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] bool Up() const { return window != XCB_WINDOW_NONE; }
    [[nodiscard]] xcb_connection_t* C() const { return server.Connection(); }
    [[nodiscard]] xcb_window_t Root() const { return server.Screen()->root; }
    [[nodiscard]] std::uint32_t Swatch() const { return SwatchPixel(C(), Root(), window); }
    [[nodiscard]] int Close() { return CloseAndWait(program, C(), window); }

    bool Keys(const QStringList& keys) const { return blackbox::Keys(server, window, keys); }

    // Paints `pixel` at (x, y), puts the pointer there and waits for the
    // swatch to show it.
    bool ReadsAt(int x, int y, std::uint32_t pixel)
    {
        server.SetPixel(x, y, pixel);
        server.Apply();
        server.Warp(x, y);
        return PollUntil([&] { return Swatch() == pixel; });
    }

    PrivateXServer server;
    QProcess program;
    xcb_window_t window = XCB_WINDOW_NONE;
};

} // namespace chromule::test::blackbox
