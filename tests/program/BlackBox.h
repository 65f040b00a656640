#pragma once

// What the black-box tests share: starting the built program on a private
// server as a user's session would, asking the X server about it (its window
// found by name, the frame around it, pixels read back from the root),
// waiting with a deadline for any of these, and closing the window the way
// its close button does.

#include "PrivateXServer.h"

#include <measure/XReply.h>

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

using measure::Reply;

template <typename T> Reply<T> Own(T* reply)
{
    return Reply<T>(reply);
}

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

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
// What RootPixel gives when the server would not say.
inline constexpr std::uint32_t kNoPixel = 0xFFFFFFFF;
// Exit code of a process that a sanitizer stopped (tests/sanitize/run.sh).
inline constexpr int kSanitizerExitCode = 99;

inline xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto reply = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

inline QByteArray Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    auto reply = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply) {
        return {};
    }
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

inline std::uint32_t Card32(const QByteArray& value, int index)
{
    std::uint32_t v = 0;
    if (value.size() >= (index + 1) * 4) {
        std::memcpy(&v, value.constData() + index * 4, 4);
    }
    return v;
}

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

template <typename Condition> bool PollUntil(Condition condition, int timeoutMs = kDeadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// A viewable window named `name`, at most `depth` levels below `parent`.
inline xcb_window_t FindWindow(xcb_connection_t* c, xcb_window_t parent, int depth, const QByteArray& name = "Chromule")
{
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) {
        return XCB_WINDOW_NONE;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        if (Property(c, children[i], XCB_ATOM_WM_NAME) == name) {
            return children[i];
        }
        if (depth > 1) {
            if (const xcb_window_t found = FindWindow(c, children[i], depth - 1, name); found != XCB_WINDOW_NONE) {
                return found;
            }
        }
    }
    return XCB_WINDOW_NONE;
}

// Framed and in the normal state: the manager has taken it over.
inline bool IsManaged(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    return tree && tree->parent != root && Card32(Property(c, window, Atom(c, "WM_STATE")), 0) == 1;
}

// The top-level ancestor: the frame, borders included.
inline std::optional<Box> OuterBounds(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    xcb_window_t w = window;
    for (;;) {
        auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        if (tree->parent == root) {
            break;
        }
        w = tree->parent;
    }
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g) {
        return std::nullopt;
    }
    return Box{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
}

// The client area in root coordinates.
inline Box ClientBox(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!g || !origin) {
        return {};
    }
    return {origin->dst_x, origin->dst_y, g->width, g->height};
}

// One pixel of a window or pixmap, in its own coordinates.
inline std::uint32_t DrawablePixel(xcb_connection_t* c, xcb_drawable_t drawable, int x, int y)
{
    auto image =
        Own(xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                                              static_cast<std::int16_t>(y), 1, 1, ~0U),
                                nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) {
        return kNoPixel;
    }
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
    return pixel & 0x00FFFFFF;
}

// Read from the root, whose format is the one PixelOf speaks, whatever
// visual the window has.
inline std::uint32_t RootPixel(xcb_connection_t* c, xcb_window_t root, int x, int y)
{
    return DrawablePixel(c, root, x, y);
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
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kFrozenMs) {
        if (SwatchPixel(c, root, window) != pixel) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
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

// Asks the window to close, as its close button does (WM_DELETE_WINDOW).
inline void RequestClose(xcb_connection_t* c, xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(c, "WM_PROTOCOLS");
    message.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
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

    bool Keys(const QStringList& keys) const
    {
        return server.Run("xdotool", {"windowactivate", "--sync", QString::number(window)}) &&
               server.Run("xdotool", QStringList{"key"} + keys);
    }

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
