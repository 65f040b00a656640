/*
 * Runs an Xvfb for a test, with openbox, fluxbox or no window manager on it, and drives it over
 * one xcb connection. The constructor starts the server, reads its display number from a pipe,
 * connects, and only then starts the window manager. Painting goes into a pixmap per screen,
 * created on first use, which Apply then hands over as the root's background. Teardown runs the
 * other way round: window manager, connection, server.
 */
#include "PrivateXServer.h"

#include "XCalls.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace chromule::test {
namespace {

// Counts the zero bits below the mask's lowest set bit: 0xFF0000 gives 16. An empty mask gives 0
// rather than looping forever.
int Shift(std::uint32_t mask)
{
    int s = 0;
    while (mask != 0 && (mask & 1U) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Length of the run of ones that starts at the lowest set bit: 0xF800 is shifted down to 0x1F and
// gives 5.
int Bits(std::uint32_t mask)
{
    mask >>= Shift(mask);
    int n = 0;
    while ((mask & 1U) != 0) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// Scales an 8-bit channel to the mask's width, keeping the high bits, and moves it into place.
// With mask 0xF800, 200 becomes 200 >> 3 = 25, then 25 << 11 = 0xC800; a 10-bit mask shifts left
// by 2 instead. An empty mask gives 0.
std::uint32_t Place(std::uint8_t value, std::uint32_t mask)
{
    const int bits = Bits(mask);
    const std::uint32_t v = bits >= 8 ? static_cast<std::uint32_t>(value) << (bits - 8) : value >> (8 - bits);
    return (v << Shift(mask)) & mask;
}

} // namespace

PrivateXServer::PrivateXServer(const QStringList& screens, bool windowManager, const QStringList& options)
    : PrivateXServer(screens, windowManager ? QStringLiteral("openbox") : QString(), options)
{
}

PrivateXServer::PrivateXServer(const QStringList& screens, const QString& windowManager, const QStringList& options)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    // With -displayfd the server picks a free display itself and writes its number and a newline
    // to the pipe. -noreset keeps it from resetting when its last client leaves.
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp"};
    for (int i = 0; i < screens.size(); ++i) {
        argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i].toStdString()});
    }
    for (const QString& option : options) {
        argv.push_back(option.toStdString());
    }
    xvfb_ = measure::Process::Start(argv, {.silent = true, .keepFd = fds[1]});
    // Our copy of the write end has to go, or a server that dies early would never give end of
    // file and the read below would sit out its timeout.
    close(fds[1]);

    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Up to ten seconds for each byte; "42" and a newline make display ":42".
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        xvfb_.Stop();
        return;
    }
    display_ = ":" + number;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns an object even on failure, and that still has to be released. The null
    // keeps the destructor from releasing it again.
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        xvfb_.Stop();
        return;
    }
    canvases_.resize(screens.size());

    StartWindowManager(windowManager);
}

void PrivateXServer::StartWindowManager(const QString& name)
{
    // Any other name, the empty one included, starts nothing.
    if (name == "openbox") {
        // openbox runs its --startup command once it manages the screen; a
        // window mapped before that is never framed.
        char marker[] = "/tmp/chromule-wm-XXXXXX";
        // Only the unique name is wanted: the file is removed at once, so that its return is
        // openbox's signal.
        const int fd = mkstemp(marker);
        if (fd >= 0) {
            close(fd);
            unlink(marker);
        }
        wm_ = measure::Process::Start({"openbox", "--sm-disable", "--startup", std::string("touch ") + marker},
                                      {.silent = true, .display = display_});
        // About four seconds at most, then construction goes on regardless.
        for (int i = 0; i < 400 && access(marker, F_OK) != 0; ++i) {
            QThread::msleep(10);
        }
        unlink(marker);
    } else if (name == "fluxbox") {
        char home[] = "/tmp/chromule-fluxbox-XXXXXX";
        if (mkdtemp(home) == nullptr) {
            return;
        }
        wmHome_ = home;
        wm_ = measure::Process::Start({"fluxbox"}, {.silent = true, .display = display_, .home = wmHome_});
        // Up once it frames a window: a probe, mapped and taken over, then
        // gone. Its start (styles, fonts) can take seconds on a busy machine,
        // and until it is done a map waits.
        xcb_window_t probe = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, Screen()->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection_, probe);
        // Framing reparents the probe, so a parent other than the root means the manager is up.
        // Waiting for each reply also flushes the create and map requests; the limit is about 20
        // seconds.
        for (int i = 0; i < 2000; ++i) {
            auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, probe), nullptr);
            const bool framed = tree != nullptr && tree->parent != Screen()->root;
            std::free(tree);
            if (framed) {
                break;
            }
            QThread::msleep(10);
        }
        xcb_destroy_window(connection_, probe);
        Sync();
    }
}

PrivateXServer::~PrivateXServer()
{
    // Stopped before its home directory is removed, and while its server still runs.
    wm_.Stop();
    if (!wmHome_.empty()) {
        QDir(QString::fromStdString(wmHome_)).removeRecursively();
    }
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
    xvfb_.Stop();
}

void PrivateXServer::Kill()
{
    wm_.Kill();
    xvfb_.Kill();
}

// While stopped, the server answers nothing, so a call that waits for a reply blocks until
// Freeze(false).
void PrivateXServer::Freeze(bool frozen)
{
    xvfb_.Signal(frozen ? SIGSTOP : SIGCONT);
}

// Null when there are fewer screens than `number` asks for. The methods below use the result
// unchecked, so their screen must exist.
xcb_screen_t* PrivateXServer::Screen(int number) const
{
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (; it.rem != 0 && number > 0; --number) {
        xcb_screen_next(&it);
    }
    return it.rem != 0 ? it.data : nullptr;
}

bool PrivateXServer::Run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // False also when the program cannot start or takes over ten seconds.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::uint32_t PrivateXServer::PixelOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, int screen) const
{
    xcb_screen_t* s = Screen(screen);
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem != 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
            // The root visual's masks decide the layout: with 8-bit masks, red topmost, (0x10,
            // 0x20, 0x30) gives 0x102030.
            if (v.data->visual_id == s->root_visual) {
                return Place(r, v.data->red_mask) | Place(g, v.data->green_mask) | Place(b, v.data->blue_mask);
            }
        }
    }
    return 0;
}

// A zero pixmap id means not yet made. A new pixmap's contents are undefined, so fill the whole of
// it before showing it.
void PrivateXServer::EnsurePixmap(int screen)
{
    Canvas& canvas = canvases_[screen];
    if (canvas.pixmap != 0) {
        return;
    }
    xcb_screen_t* s = Screen(screen);
    canvas.pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, s->root_depth, canvas.pixmap, s->root, s->width_in_pixels, s->height_in_pixels);
    canvas.gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, canvas.gc, canvas.pixmap, 0, nullptr);
}

void PrivateXServer::FillRoot(std::uint32_t pixel, int screen)
{
    xcb_screen_t* s = Screen(screen);
    FillRect(0, 0, s->width_in_pixels, s->height_in_pixels, pixel, screen);
}

void PrivateXServer::FillRect(int x, int y, int width, int height, std::uint32_t pixel, int screen)
{
    EnsurePixmap(screen);
    const Canvas& canvas = canvases_[screen];
    xcb_change_gc(connection_, canvas.gc, XCB_GC_FOREGROUND, &pixel);
    // X carries 16-bit coordinates and sizes; larger values wrap.
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, canvas.pixmap, canvas.gc, 1, &r);
}

void PrivateXServer::Apply(int screen)
{
    EnsurePixmap(screen);
    xcb_screen_t* s = Screen(screen);
    measure::ShowBackground(connection_, s->root, canvases_[screen].pixmap);
}

void PrivateXServer::Warp(int x, int y, int screen)
{
    measure::Warp(connection_, Screen(screen)->root, x, y);
    Sync();
}

void PrivateXServer::MovePointer(int x, int y, int screen)
{
    // XTEST moves the pointer within the screen that holds it.
    measure::Warp(connection_, Screen(screen)->root, x, y);
    measure::MovePointer(connection_, Screen(screen)->root, x, y);
    Sync();
}

void PrivateXServer::SendKey(xcb_keycode_t keycode, bool pressed) const
{
    measure::SendKey(connection_, keycode, pressed);
}

void PrivateXServer::Sync() const
{
    measure::Sync(connection_);
}

} // namespace chromule::test
