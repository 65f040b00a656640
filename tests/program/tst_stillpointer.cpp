// The built program under a still pointer. While no raw motion tells of a
// move and no damage tells of drawing, a tick asks the X server nothing; so
// each change under the pointer must still reach the swatch: drawing right
// under it, drawing there while another window is redrawn all the time, and
// a move of one pixel, by a device or by a warp. Under openbox alone and
// under compositing managers, which paint the screen themselves (from the
// windows' own pixmaps) after a client has drawn.
//
// The colours are drawn into an override-redirect window of the test's own:
// under a compositing manager the root background is the manager's to paint,
// and a window is what an application draws in.

#include "BlackBox.h"

#include <QTest>

#include <xcb/composite.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace chromule::test;
using namespace chromule::test::blackbox;

namespace {

// How often the busy window is redrawn.
constexpr std::chrono::milliseconds kBusyPeriod{10};

bool Overlap(const Box& a, const Box& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

xcb_window_t MapOverrideWindow(xcb_connection_t* c, const xcb_screen_t& screen, const Box& box)
{
    const xcb_window_t w = xcb_generate_id(c);
    // No background: an exposure leaves what was drawn.
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen.root, static_cast<std::int16_t>(box.x),
                      static_cast<std::int16_t>(box.y), static_cast<std::uint16_t>(box.width),
                      static_cast<std::uint16_t>(box.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, w);
    return w;
}

void Fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, const Box& r, std::uint32_t pixel)
{
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t rect{static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                               static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)};
    xcb_poly_fill_rectangle(c, w, gc, 1, &rect);
}

// The swatch as the program drew it, read from its own window rather than
// from the screen: a compositing manager may be late to put the window on
// the screen (picom once showed its bare desktop there for seconds), which
// says nothing of what the program read.
std::uint32_t DrawnSwatch(xcb_connection_t* c, xcb_window_t window)
{
    auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry) {
        return kNoPixel;
    }
    // Inside the swatch, above its centred caption, at any size of the window.
    return DrawablePixel(c, window, geometry->width / 2, geometry->height * 10 / 146);
}

// True when the drawn swatch shows `pixel` throughout kFrozenMs.
bool DrawnSwatchStays(xcb_connection_t* c, xcb_window_t window, std::uint32_t pixel)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kFrozenMs) {
        if (DrawnSwatch(c, window) != pixel) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Whether a compositing manager has taken the window over: only a
// redirected window's pixmap can be named.
bool Redirected(xcb_connection_t* c, xcb_window_t window)
{
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (auto error = Own(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)))) {
        return false;
    }
    xcb_free_pixmap(c, pixmap);
    return true;
}

void RoundTrip(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A window on the test's connection to draw colours in; each drawing has
// reached the server when Paint returns.
class PaintedWindow {
public:
    PaintedWindow(xcb_connection_t* c, const xcb_screen_t& screen, const Box& box)
        : c_(c), box_(box), window_(MapOverrideWindow(c, screen, box)), gc_(xcb_generate_id(c))
    {
        xcb_create_gc(c_, gc_, window_, 0, nullptr);
    }
    ~PaintedWindow()
    {
        xcb_free_gc(c_, gc_);
        xcb_destroy_window(c_, window_);
        RoundTrip(c_);
    }
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    // Root coordinates.
    void Paint(const Box& r, std::uint32_t pixel)
    {
        Fill(c_, window_, gc_, {r.x - box_.x, r.y - box_.y, r.width, r.height}, pixel);
        RoundTrip(c_);
    }
    void Paint(std::uint32_t pixel) { Paint(box_, pixel); }
    [[nodiscard]] xcb_window_t Id() const { return window_; }

private:
    xcb_connection_t* c_;
    Box box_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
};

// A window redrawn in two colours by turns every kBusyPeriod, from a thread
// with a connection of its own, until it is destroyed: drawing elsewhere on
// the screen all the time, as a video or an animation does.
class BusyWindow {
public:
    BusyWindow(const std::string& display, const Box& box, std::uint32_t a, std::uint32_t b)
        : thread_([this, display, box, a, b] { Run(display, box, a, b); })
    {
    }
    ~BusyWindow()
    {
        stop_ = true;
        thread_.join();
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

private:
    void Run(const std::string& display, const Box& box, std::uint32_t a, std::uint32_t b)
    {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c) == 0) {
            const xcb_screen_t& screen = *xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const xcb_window_t w = MapOverrideWindow(c, screen, box);
            const xcb_gcontext_t gc = xcb_generate_id(c);
            xcb_create_gc(c, gc, w, 0, nullptr);
            for (bool first = true; !stop_; first = !first) {
                Fill(c, w, gc, {0, 0, box.width, box.height}, first ? a : b);
                // Drawn before the next: no requests pile up on a busy server.
                RoundTrip(c);
                std::this_thread::sleep_for(kBusyPeriod);
            }
        }
        // Its window goes with the connection.
        xcb_disconnect(c);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A compositing manager on the private server, ended when this goes.
class CompositingManager {
public:
    explicit CompositingManager(const PrivateXServer& server, const QStringList& command)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(server.Display()));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(command.front(), command.mid(1));
    }
    ~CompositingManager()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(kDeadlineMs)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    // Whether it took over the screen: it owns the selection that says so.
    bool Manages(xcb_connection_t* c)
    {
        const xcb_atom_t selection = Atom(c, "_NET_WM_CM_S0");
        return PollUntil([&] {
                   if (process_.state() == QProcess::NotRunning) {
                       return true;
                   }
                   auto owner = Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
                   return owner && owner->owner != XCB_WINDOW_NONE;
               }) &&
               process_.state() == QProcess::Running;
    }
    QString Output() { return QString::fromLocal8Bit(process_.readAll()); }

private:
    QProcess process_;
};

} // namespace

class TestStillPointer : public QObject {
    Q_OBJECT

private slots:
    void readsEveryChangeUnderAStillPointer_data();
    void readsEveryChangeUnderAStillPointer();
};

void TestStillPointer::readsEveryChangeUnderAStillPointer_data()
{
    // Empty: openbox alone, the server draws the windows on the screen.
    QTest::addColumn<QStringList>("compositor");
    // GLX on Xvfb depends on the machine's Mesa: a manager that cannot start
    // there, or does not put a window's drawing on the screen there, skips
    // its row.
    QTest::addColumn<bool>("softwareGl");
    QTest::newRow("openbox") << QStringList{} << false;
    // Paints on the root window itself.
    QTest::newRow("xcompmgr") << QStringList{"xcompmgr"} << false;
    // Paints on the composite overlay window.
    QTest::newRow("picom xrender") << QStringList{"picom", "--config", "/dev/null", "--backend", "xrender"} << false;
    QTest::newRow("picom glx") << QStringList{"picom", "--config", "/dev/null", "--backend", "glx"} << true;
}

void TestStillPointer::readsEveryChangeUnderAStillPointer()
{
    QFETCH(QStringList, compositor);
    QFETCH(bool, softwareGl);
    RunningProgram run({"1280x800x24"});
    QVERIFY(run.Up());
    PrivateXServer& s = run.server;
    xcb_connection_t* c = run.C();

    // The program opens at the root's centre; the painted window, the busy
    // one and the pointer keep off it.
    const std::optional<Box> program = OuterBounds(c, run.Root(), run.window);
    QVERIFY(program);
    const Box painted{40, 40, 160, 160};
    const Box busy{1080, 600, 160, 160};
    QVERIFY(!Overlap(*program, painted) && !Overlap(*program, busy));
    const int x = painted.x + painted.width / 2;
    const int y = painted.y + painted.height / 2;
    const Box underPointer{x, y, 1, 1};
    PaintedWindow window(c, *s.Screen(), painted);

    // A new colour for each change, so that none can pass on the one before.
    int next = 0;
    const auto colour = [&] {
        ++next;
        // 13 is prime to 256: red alone tells them apart.
        return s.PixelOf(static_cast<std::uint8_t>(0x05 + 13 * next), static_cast<std::uint8_t>(0xF0 - 8 * next),
                         static_cast<std::uint8_t>(0x30 + 24 * (next % 8)));
    };

    std::optional<CompositingManager> manager;
    if (!compositor.isEmpty()) {
        manager.emplace(s, compositor);
        if (!manager->Manages(c)) {
            const QString why = compositor.join(' ') + " did not take over the screen: " + manager->Output();
            if (softwareGl) {
                QSKIP(qPrintable(why));
            }
            QFAIL(qPrintable(why));
        }
    }
    // Owning the selection, a manager is still starting: until it redirects
    // the windows, the server draws them on the screen itself, so nothing
    // seen before then says what the manager shows. Once its overlay covers
    // the screen and until it redirects the windows, what a window draws
    // lands nowhere, and the copy of the screen it then starts the window's
    // pixmap from stays, stale. Drawn again until it shows.
    if (manager) {
        QVERIFY2(PollUntil([&] { return Redirected(c, window.Id()); }),
                 qPrintable(compositor.join(' ') + " never took the windows over"));
    }
    const std::uint32_t marker = colour();
    QVERIFY2(PollUntil([&] {
                 window.Paint(marker);
                 return RootPixel(c, run.Root(), x, y) == marker;
             }),
             "what the window draws never shows on the screen");
    // From then on each drawing must reach the screen, or there is nothing
    // new to read: picom 12's GLX backend on Mesa's software renderer (no
    // GPU) shows a window as it was when it took the window's pixmap, for
    // good.
    const std::uint32_t followed = colour();
    window.Paint(followed);
    if (!PollUntil([&] { return RootPixel(c, run.Root(), x, y) == followed; })) {
        const QString why = compositor.join(' ') + " does not put a window's new drawing on the screen";
        if (softwareGl) {
            QSKIP(qPrintable(why));
        }
        QFAIL(qPrintable(why));
    }

    std::uint32_t shown = DrawnSwatch(c, run.window);
    const auto shows = [&](std::uint32_t pixel) {
        if (pixel == shown) {
            qWarning("%s is what the swatch showed already", qPrintable(Hex(pixel)));
            return false;
        }
        if (!PollUntil([&] { return DrawnSwatch(c, run.window) == pixel; })) {
            // What the screen shows tells a reading that missed a change
            // from a change that never reached the screen.
            qWarning("the swatch shows %s, not %s; the screen there shows %s",
                     qPrintable(Hex(DrawnSwatch(c, run.window))), qPrintable(Hex(pixel)),
                     qPrintable(Hex(RootPixel(c, run.Root(), x, y))));
            // A window that has gone gives no pixel at all.
            if (run.program.state() == QProcess::NotRunning) {
                if (run.program.exitStatus() == QProcess::CrashExit) {
                    qWarning("the program was ended by signal %d", run.program.exitCode());
                } else {
                    qWarning("the program has ended with code %d", run.program.exitCode());
                }
            }
            auto attributes =
                Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, run.window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                qWarning("the program's window is gone or not viewable");
            }
            return false;
        }
        shown = pixel;
        return true;
    };

    std::uint32_t pixel = colour();
    window.Paint(pixel);
    s.MovePointer(x, y);
    QVERIFY2(shows(pixel), "not read on the way in");

    // The whole window, then the one pixel under the pointer: the least
    // drawing there is. `quiet`: the reading held for a while first, so that
    // the program's own repaint has been heard of and read, and the drawing
    // is all there is to tell it.
    const auto paintsUnderThePointer = [&](const char* when, bool quiet) {
        for (int i = 0; i < 6; ++i) {
            if (quiet && !DrawnSwatchStays(c, run.window, shown)) {
                qWarning("%s: the reading did not hold before change %d", when, i + 1);
                return false;
            }
            pixel = colour();
            window.Paint(i % 2 == 0 ? painted : underPointer, pixel);
            if (!shows(pixel)) {
                qWarning("%s: change %d under the still pointer never shown", when, i + 1);
                return false;
            }
        }
        return true;
    };
    QVERIFY(paintsUnderThePointer("nothing else drawn", true));

    {
        const std::uint32_t a = s.PixelOf(0xFF, 0x00, 0x00);
        const std::uint32_t b = s.PixelOf(0x00, 0x00, 0xFF);
        BusyWindow other(s.Display(), busy, a, b);
        // On the screen and redrawn, or this part proves nothing.
        bool seenA = false;
        bool seenB = false;
        QVERIFY2(PollUntil([&] {
                     const std::uint32_t p =
                         RootPixel(c, run.Root(), busy.x + busy.width / 2, busy.y + busy.height / 2);
                     seenA = seenA || p == a;
                     seenB = seenB || p == b;
                     return seenA && seenB;
                 }),
                 "the busy window is not seen redrawn");
        QVERIFY(paintsUnderThePointer("another window redrawn meanwhile", false));
    }

    // One pixel to the right and one below, each of its own colour: the
    // capture around the pointer already holds them, unchanged.
    const std::uint32_t right = colour();
    const std::uint32_t below = colour();
    pixel = colour();
    window.Paint(painted, pixel);
    window.Paint({x + 1, y, 1, 1}, right);
    window.Paint({x + 1, y + 1, 1, 1}, below);
    QVERIFY(shows(pixel));
    // Held first, as above: then the move is all there is to tell.
    QVERIFY(DrawnSwatchStays(c, run.window, pixel));
    // A device's move: raw motion tells of it.
    s.MovePointer(x + 1, y);
    QVERIFY2(shows(right), "a move by one pixel never read");
    QVERIFY(DrawnSwatchStays(c, run.window, right));
    // A warp: nothing tells of it but asking for the pointer.
    s.Warp(x + 1, y + 1);
    QVERIFY2(shows(below), "a warp by one pixel never read");

    QCOMPARE(run.Close(), 0);
}

QTEST_GUILESS_MAIN(TestStillPointer)
#include "tst_stillpointer.moc"
