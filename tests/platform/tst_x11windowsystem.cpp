// The X11 backend against real Xvfb servers: known pixels painted on the
// root, the pointer warped onto them, the reading taken through a full tick.

#include "FreeDisplay.h"
#include <harness/x11/PrivateXServer.h>
#include <harness/x11/XQueries.h>

#include <notation/Notation.h>
#include <platform/x11/X11WindowSystem.h>
#include <sampling/Tick.h>
#include <support/FakeSystemColors.h>
#include <support/Printing.h>
#include <support/TickWindow.h>

#include <QScopeGuard>
#include <QTest>

#include <chrono>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using chromule::platform::Point;
using chromule::platform::ReadStatus;
using chromule::platform::Rect;
using chromule::platform::Size;
using chromule::platform::X11WindowSystem;
using chromule::sampling::Sampler;
using chromule::sampling::TickResult;
using chromule::test::FreeDisplay;
using chromule::test::PrivateXServer;
using chromule::test::TickWindow;

namespace {

// A screen's readings are plain colours: the desktop's are never asked for.
const chromule::test::FakeSystemColors kColours;

// The most a wait on the window manager may take: another process, which a
// busy two-core machine may leave waiting for its turn.
constexpr int kManagerDeadlineMs = 10000;

// `polling`: with the change notifications off, as CHROMULE_X11_POLL=1 sets.
std::unique_ptr<X11WindowSystem> OpenOn(const PrivateXServer& server, bool polling = false)
{
    if (polling) {
        qputenv("CHROMULE_X11_POLL", "1");
    }
    const auto unset = qScopeGuard([] { qunsetenv("CHROMULE_X11_POLL"); });
    return X11WindowSystem::Open(server.Display().c_str());
}

// The backend once a tick has begun: its queries answer from what the tick's
// start took of what the server told.
X11WindowSystem& Begun(X11WindowSystem& ws)
{
    ws.BeginTick();
    return ws;
}

// Moves the pointer to the root position as a mouse does and returns the
// colour one full tick publishes.
QString ReadAt(PrivateXServer& server, X11WindowSystem& ws, int rootX, int rootY, Size image = {10, 10}, int screen = 0)
{
    server.MovePointer(rootX, rootY, screen);
    Sampler sampler(ws, kColours);
    TickWindow view;
    view.notationIndex = chromule::notation::kRgb;
    view.imageSize = image;
    if (view.Tick(sampler) != TickResult::Published) {
        return QStringLiteral("nothing");
    }
    return QString::fromStdString(view.resultText);
}

// Grey, with a red pixel at (300, 200) and a blue one to its right.
void PaintRedBesideBlue(PrivateXServer& s)
{
    s.FillRoot(s.PixelOf(0x40, 0x40, 0x40));
    s.SetPixel(300, 200, s.PixelOf(255, 0, 0));
    s.SetPixel(301, 200, s.PixelOf(0, 0, 255));
    s.Apply();
}

// One tick, and the reading after it.
QString TickRgb(Sampler& sampler, TickWindow& view)
{
    (void)view.Tick(sampler);
    return QString::fromStdString(view.resultText);
}

} // namespace

class TestX11WindowSystem : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheExactPixel_data();
    void readsTheExactPixel();
    void aStillPointerReadsEveryChangeAtOnce();
    void aWarpedPointerIsReadWithoutAMove_data();
    void aWarpedPointerIsReadWithoutAMove();
    void aMovingPointerIsReadExactlyAtEveryStep_data();
    void aMovingPointerIsReadExactlyAtEveryStep();
    void convertsShallowAndDeepScreens_data();
    void convertsShallowAndDeepScreens();
    void followsMonitorsLeftOfPrimaryAndTheGapBetweenThem();
    void followsTheRootBeingResized();
    void worksWithoutRandr();
    void tracksTheOwnFrameAndMinimised_data();
    void tracksTheOwnFrameAndMinimised();
    void measuresTheFrameTheManagerPutsRoundIt_data();
    void measuresTheFrameTheManagerPutsRoundIt();
    void tracksAnUnframedOwnWindow();
    void publishesNothingForAPointerOnAnotherScreen();
    void reportsALostDisplay();
    void refusesAPaletteScreen();
    void trustsTheSessionOnlyAboutItsOwnDisplay_data();
    void trustsTheSessionOnlyAboutItsOwnDisplay();

private:
    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<X11WindowSystem> ws_;
};

void TestX11WindowSystem::initTestCase()
{
    server_ = std::make_unique<PrivateXServer>(QStringList{"1920x1080x24"});
    QVERIFY2(server_->IsRunning(), "Xvfb did not start");
    PrivateXServer& s = *server_;
    s.FillRoot(s.PixelOf(0x40, 0x40, 0x40));
    s.SetPixel(0, 0, s.PixelOf(255, 0, 0));
    s.SetPixel(1919, 0, s.PixelOf(0, 255, 0));
    s.SetPixel(0, 1079, s.PixelOf(0, 0, 255));
    s.SetPixel(1919, 1079, s.PixelOf(0x12, 0x34, 0x56));
    // A red pixel with a blue right neighbour, the row below the same.
    s.FillRect(700, 500, 1, 2, s.PixelOf(255, 0, 0));
    s.FillRect(701, 500, 1, 2, s.PixelOf(0, 0, 255));
    // One-pixel lines.
    s.FillRect(1000, 0, 1, 1080, s.PixelOf(0, 255, 128));
    s.FillRect(0, 300, 1920, 1, s.PixelOf(0xAB, 0xCD, 0xEF));
    s.Apply();
    ws_ = OpenOn(s);
}

void TestX11WindowSystem::readsTheExactPixel_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("image");
    QTest::addColumn<QString>("expected");

    QTest::newRow("top-left corner") << 0 << 0 << 10 << "255,0,0";
    QTest::newRow("beside the top-left corner") << 1 << 0 << 10 << "64,64,64";
    QTest::newRow("top-right corner") << 1919 << 0 << 10 << "0,255,0";
    QTest::newRow("bottom-left corner") << 0 << 1079 << 10 << "0,0,255";
    QTest::newRow("bottom-right corner") << 1919 << 1079 << 10 << "18,52,86";
    QTest::newRow("red with blue to its right") << 700 << 500 << 10 << "255,0,0";
    QTest::newRow("blue with red to its left") << 701 << 500 << 10 << "0,0,255";
    QTest::newRow("vertical line") << 1000 << 700 << 10 << "0,255,128";
    QTest::newRow("left of the vertical line") << 999 << 700 << 10 << "64,64,64";
    QTest::newRow("horizontal line") << 50 << 300 << 10 << "171,205,239";
    QTest::newRow("below the horizontal line") << 50 << 301 << 10 << "64,64,64";
    QTest::newRow("lines crossing, the later on top") << 1000 << 300 << 10 << "171,205,239";
    QTest::newRow("12x12 image, red") << 700 << 501 << 12 << "255,0,0";
    QTest::newRow("12x12 image, corner") << 1919 << 1079 << 12 << "18,52,86";
    QTest::newRow("12x12 image, line at the edge") << 1000 << 1079 << 12 << "0,255,128";
}

void TestX11WindowSystem::readsTheExactPixel()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, image);
    QFETCH(QString, expected);
    QCOMPARE(ReadAt(*server_, *ws_, x, y, {image, image}), expected);
}

// A still pointer's capture travels with the pointer query; it must still be
// a fresh read every tick, and a move of one pixel must not reuse it.
void TestX11WindowSystem::aStillPointerReadsEveryChangeAtOnce()
{
    PrivateXServer s({"640x480x24"});
    QVERIFY(s.IsRunning());
    PaintRedBesideBlue(s);
    auto ws = OpenOn(s);
    QCOMPARE(ReadAt(s, *ws, 300, 200), QString("255,0,0"));
    QCOMPARE(ReadAt(s, *ws, 300, 200), QString("255,0,0"));
    s.SetPixel(300, 200, s.PixelOf(0, 255, 0));
    s.Apply();
    QCOMPARE(ReadAt(s, *ws, 300, 200), QString("0,255,0"));
    QCOMPARE(ReadAt(s, *ws, 301, 200), QString("0,0,255"));
    QCOMPARE(ReadAt(s, *ws, 300, 200), QString("0,255,0"));
    // In the corner the capture keeps its place while the pointer moves.
    s.SetPixel(0, 0, s.PixelOf(1, 2, 3));
    s.SetPixel(1, 1, s.PixelOf(4, 5, 6));
    s.Apply();
    QCOMPARE(ReadAt(s, *ws, 0, 0), QString("1,2,3"));
    QCOMPARE(ReadAt(s, *ws, 1, 1), QString("4,5,6"));
    QCOMPARE(ReadAt(s, *ws, 0, 0), QString("1,2,3"));
}

// A warp moves no device, so no raw motion tells of it: the pointer must
// still be read, soon, by asking for it; and polling, at the next tick.
void TestX11WindowSystem::aWarpedPointerIsReadWithoutAMove_data()
{
    QTest::addColumn<bool>("polling");
    QTest::newRow("told of changes") << false;
    QTest::newRow("polling") << true;
}

void TestX11WindowSystem::aWarpedPointerIsReadWithoutAMove()
{
    QFETCH(bool, polling);
    PrivateXServer s({"640x480x24"});
    QVERIFY(s.IsRunning());
    PaintRedBesideBlue(s);
    auto ws = OpenOn(s, polling);
    QCOMPARE(ws->HearsOfChanges(), !polling);
    QCOMPARE(ReadAt(s, *ws, 300, 200), QString("255,0,0"));

    s.Warp(301, 200);
    Sampler sampler(*ws, kColours);
    TickWindow view;
    view.notationIndex = chromule::notation::kRgb;
    if (polling) {
        QCOMPARE(view.Tick(sampler), TickResult::Published);
        QCOMPARE(view.resultText, std::string("0,0,255"));
        return;
    }
    QTRY_COMPARE(TickRgb(sampler, view), QString("0,0,255"));
}

// A pointer on the move has its pixels read with it, from a larger image
// stretched along its last step: wherever it lands, in the stretch or out of
// it, the reading is the pixel under it.
void TestX11WindowSystem::aMovingPointerIsReadExactlyAtEveryStep_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("polling");
    QTest::newRow("24-bit") << "640x480x24" << false;
    // Unpacked by xcb-image, from the middle of the larger image.
    QTest::newRow("16-bit") << "640x480x16" << false;
    // Stretched only once a tick has found the pointer moving.
    QTest::newRow("24-bit, polling") << "640x480x24" << true;
}

void TestX11WindowSystem::aMovingPointerIsReadExactlyAtEveryStep()
{
    QFETCH(QString, screen);
    QFETCH(bool, polling);
    PrivateXServer s({screen});
    QVERIFY(s.IsRunning());
    const bool shallow = screen.endsWith(QLatin1String("x16"));
    // Red by column, green by row, in steps that 5-6-5 keeps: no two
    // neighbours alike, so a reading one pixel off shows.
    const auto red = [](int x) { return static_cast<std::uint8_t>((x % 32) * 8); };
    const auto green = [](int y) { return static_cast<std::uint8_t>((y % 64) * 4); };
    s.FillRoot(s.PixelOf(0, 0, 0xFF));
    for (int y = 60; y < 200; ++y) {
        for (int x = 0; x < 400; ++x) {
            s.SetPixel(x, y, s.PixelOf(red(x), green(y), 0));
        }
    }
    s.Apply();
    const auto expected = [&](int x, int y) {
        const int r = red(x);
        const int g = green(y);
        // Narrow channels widen by repeating their top bits.
        return shallow ? QStringLiteral("%1,%2,0").arg(r | (r >> 5)).arg(g | (g >> 6))
                       : QStringLiteral("%1,%2,0").arg(r).arg(g);
    };
    auto ws = OpenOn(s, polling);
    QCOMPARE(ws->HearsOfChanges(), !polling);
    Sampler sampler(*ws, kColours);
    TickWindow view;
    view.notationIndex = chromule::notation::kRgb;

    // Steady steps, one and two to a tick; a turn back; a diagonal; a leap
    // too long to follow; steps down; into the root's left edge.
    const std::vector<Point> path{{40, 120},  {53, 120},  {66, 120},  {79, 120},  {105, 120}, {131, 120},
                                  {118, 120}, {105, 120}, {110, 127}, {115, 134}, {120, 141}, {220, 141},
                                  {220, 150}, {220, 159}, {220, 177}, {12, 177},  {4, 177},   {0, 177}};
    for (const Point p : path) {
        s.MovePointer(p.x, p.y);
        QCOMPARE(TickRgb(sampler, view), expected(p.x, p.y));
    }
}

void TestX11WindowSystem::convertsShallowAndDeepScreens_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<uint>("pixel");
    QTest::addColumn<QString>("expected");

    // 5-6-5: narrow channels widen by repeating their bits.
    QTest::newRow("16-bit full scale") << "640x480x16" << 0xFFFFU << "255,255,255";
    QTest::newRow("16-bit black") << "640x480x16" << 0x0000U << "0,0,0";
    QTest::newRow("16-bit top bits only") << "640x480x16" << ((0x10U << 11) | (0x20U << 5) | 0x10U) << "132,130,132";
    QTest::newRow("16-bit blue only") << "640x480x16" << 0x001FU << "0,0,255";
    QTest::newRow("16-bit red only") << "640x480x16" << 0xF800U << "255,0,0";
    // 10-10-10: wide channels keep their top 8 bits.
    QTest::newRow("30-bit mixed") << "640x480x30" << ((0x3FFU << 20) | (0x200U << 10) | 0x001U) << "255,128,0";
    QTest::newRow("30-bit low bits dropped")
        << "640x480x30" << ((0x155U << 20) | (0x003U << 10) | 0x3FCU) << "85,0,255";
}

void TestX11WindowSystem::convertsShallowAndDeepScreens()
{
    QFETCH(QString, screen);
    QFETCH(uint, pixel);
    QFETCH(QString, expected);

    PrivateXServer s({screen});
    QVERIFY(s.IsRunning());
    s.FillRoot(s.PixelOf(0, 0, 0));
    s.SetPixel(320, 240, pixel);
    s.Apply();
    auto ws = OpenOn(s);
    QCOMPARE(ReadAt(s, *ws, 320, 240), expected);
}

void TestX11WindowSystem::followsMonitorsLeftOfPrimaryAndTheGapBetweenThem()
{
    // Root 3840x1200: a 1920x1200 monitor on the left, the primary 1920x1080
    // on the right, so the root's strip below the primary belongs to neither.
    PrivateXServer s({"3840x1200x24"});
    QVERIFY(s.IsRunning());
    s.FillRoot(s.PixelOf(0x40, 0x40, 0x40));
    s.SetPixel(0, 0, s.PixelOf(255, 0, 0));
    s.SetPixel(1919, 600, s.PixelOf(0, 255, 0));
    s.SetPixel(1920, 600, s.PixelOf(0, 0, 255));
    s.SetPixel(2500, 1079, s.PixelOf(0x11, 0x22, 0x33));
    s.SetPixel(2500, 1150, s.PixelOf(0x44, 0x55, 0x66));
    s.Apply();

    auto ws = OpenOn(s);
    QCOMPARE(ws->Monitors(), (std::vector<Rect>{{0, 0, 3840, 1200}}));

    // Changed while running: the backend must follow without a restart.
    QVERIFY(s.Run("xrandr", {"--setmonitor", "*Right", "1920/508x1080/286+1920+0", "screen"}));
    QVERIFY(s.Run("xrandr", {"--setmonitor", "Left", "1920/508x1200/317+0+0", "none"}));
    QTRY_COMPARE(Begun(*ws).Monitors(), (std::vector<Rect>{{0, 0, 1920, 1080}, {-1920, 0, 0, 1200}}));
    QCOMPARE(ws->Placement()->PrimaryScreenSize(), (Size{1920, 1080}));

    Point p;
    s.MovePointer(100, 600);
    QCOMPARE(Begun(*ws).GetCursorPos(p, std::nullopt), ReadStatus::Ok);
    QCOMPARE(p, (Point{-1820, 600}));
    QCOMPARE(ws->MonitorBounds(p), (Rect{-1920, 0, 0, 1200}));

    QCOMPARE(ReadAt(s, *ws, 0, 0), QString("255,0,0"));         // the left monitor's corner
    QCOMPARE(ReadAt(s, *ws, 1919, 600), QString("0,255,0"));    // the left monitor's right edge
    QCOMPARE(ReadAt(s, *ws, 1920, 600), QString("0,0,255"));    // the primary's left edge
    QCOMPARE(ReadAt(s, *ws, 2500, 1079), QString("17,34,51"));  // the primary's bottom edge
    QCOMPARE(ReadAt(s, *ws, 2500, 1150), QString("68,85,102")); // in the gap: the root's own pixel

    s.MovePointer(2500, 1150);
    QCOMPARE(Begun(*ws).GetCursorPos(p, std::nullopt), ReadStatus::Ok);
    QCOMPARE(ws->MonitorBounds(p), (Rect{-1920, 0, 1920, 1200}));
}

void TestX11WindowSystem::followsTheRootBeingResized()
{
    PrivateXServer s({"1920x1080x24"});
    QVERIFY(s.IsRunning());
    s.FillRoot(s.PixelOf(0x40, 0x40, 0x40));
    s.SetPixel(1279, 719, s.PixelOf(0, 255, 0));
    s.Apply();
    auto ws = OpenOn(s);
    QCOMPARE(ws->Placement()->PrimaryScreenSize(), (Size{1920, 1080}));

    // Xvfb turns its only output off when the root shrinks below it, and
    // xrandr reports that as a failure; the root has its new size all the same.
    s.Run("xrandr", {"--fb", "1280x720"});
    QTRY_COMPARE(ws->Placement()->PrimaryScreenSize(), (Size{1280, 720}));
    QCOMPARE(ReadAt(s, *ws, 1279, 719), QString("0,255,0"));
    s.Run("xrandr", {"--fb", "1600x900"});
    QTRY_COMPARE(ws->Placement()->PrimaryScreenSize(), (Size{1600, 900}));
    QCOMPARE(ReadAt(s, *ws, 1279, 719), QString("0,255,0"));
}

void TestX11WindowSystem::worksWithoutRandr()
{
    PrivateXServer s({"800x600x24"}, false, {"-extension", "RANDR"});
    QVERIFY(s.IsRunning());
    s.FillRoot(s.PixelOf(0x40, 0x40, 0x40));
    s.SetPixel(799, 599, s.PixelOf(0, 255, 0));
    s.Apply();
    auto ws = OpenOn(s);
    QCOMPARE(ws->Monitors(), (std::vector<Rect>{{0, 0, 800, 600}}));
    QCOMPARE(ReadAt(s, *ws, 799, 599), QString("0,255,0"));
}

void TestX11WindowSystem::tracksTheOwnFrameAndMinimised_data()
{
    QTest::addColumn<QString>("manager");
    // Both tell of a minimising first in _NET_WM_STATE; openbox then unmaps
    // the window and sets WM_STATE, fluxbox sets WM_STATE and then unmaps.
    QTest::newRow("openbox") << "openbox";
    QTest::newRow("fluxbox") << "fluxbox";
}

void TestX11WindowSystem::tracksTheOwnFrameAndMinimised()
{
    QFETCH(QString, manager);
    PrivateXServer s({"1280x800x24"}, manager);
    QVERIFY(s.IsRunning());
    xcb_connection_t* c = s.Connection();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t background = s.Screen()->white_pixel;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s.Screen()->root, 100, 100, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(c, window);
    s.Sync();

    auto frameOf = [&]() -> std::optional<Rect> {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
        if (!tree || tree->parent == s.Screen()->root) {
            return std::nullopt;
        }
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, tree->parent), nullptr), &std::free);
        return Rect{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
    };
    // Managed once the manager has set WM_STATE; it places the frame before that.
    QTRY_VERIFY_WITH_TIMEOUT(chromule::test::x11::IsManaged(c, s.Screen()->root, window), kManagerDeadlineMs);

    auto ws = OpenOn(s);
    ws->SetOwnWindow(window);
    QCOMPARE(ws->OwnWindowBounds(), frameOf());
    const Rect frame = *frameOf();
    QVERIFY2(frame.Width() > 200 && frame.Height() > 150, "the bounds must include the frame");

    // Half-open: the frame's last column is the window's, the next is not.
    Sampler sampler(*ws, kColours);
    TickWindow view;
    s.MovePointer(frame.right - 1, frame.bottom - 1);
    QCOMPARE(view.Tick(sampler), TickResult::CursorInOwnWindow);
    s.MovePointer(frame.right, frame.bottom - 1);
    QCOMPARE(view.Tick(sampler), TickResult::Published);
    s.MovePointer(frame.left, frame.top);
    QCOMPARE(view.Tick(sampler), TickResult::CursorInOwnWindow);

    const std::uint32_t position[] = {400, 300};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    s.Sync();
    QTRY_VERIFY_WITH_TIMEOUT(frameOf() != std::optional<Rect>(frame), kManagerDeadlineMs);
    QTRY_COMPARE(Begun(*ws).OwnWindowBounds(), frameOf());

    QVERIFY(!ws->IsIconic());
    QVERIFY(s.Run("xdotool", {"windowminimize", QString::number(window)}));
    // Minimised from the manager's first word of it on.
    QTRY_VERIFY_WITH_TIMEOUT(Begun(*ws).IsIconic(), kManagerDeadlineMs);
    s.MovePointer(10, 10);
    QCOMPARE(view.Tick(sampler), TickResult::Minimised);
    // That first word (_NET_WM_STATE) comes before the manager unmaps the
    // window, and a map of a window still mapped does nothing: the window
    // would stay minimised. The map that restores it waits for the end.
    QTRY_VERIFY_WITH_TIMEOUT(chromule::test::x11::IsIconified(c, window), kManagerDeadlineMs);
    xcb_map_window(c, window);
    s.Sync();
    QTRY_VERIFY_WITH_TIMEOUT(!Begun(*ws).IsIconic(), kManagerDeadlineMs);
}

void TestX11WindowSystem::measuresTheFrameTheManagerPutsRoundIt_data()
{
    QTest::addColumn<QString>("manager");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");
    QTest::newRow("no manager: no frame") << "none" << 0 << 0 << 0 << 0;
    QTest::newRow("framed at its size") << "sized" << 3 << 4 << 30 << 5;
    // KWin maps its frame at 1x1 and only then grows it round the window.
    QTest::newRow("framed at 1x1, then grown") << "grown" << 3 << 4 << 30 << 5;
}

void TestX11WindowSystem::measuresTheFrameTheManagerPutsRoundIt()
{
    QFETCH(QString, manager);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, top);
    QFETCH(int, bottom);
    PrivateXServer s({"1280x800x24"});
    QVERIFY(s.IsRunning());

    // A scripted manager on a connection and a thread of its own, as a
    // real one is: it frames the window when asked to map it.
    xcb_connection_t* m = xcb_connect(s.Display().c_str(), nullptr);
    QVERIFY(xcb_connection_has_error(m) == 0);
    const xcb_window_t root = s.Screen()->root;
    if (manager != "none") {
        const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        QVERIFY(xcb_request_check(m, xcb_change_window_attributes_checked(m, root, XCB_CW_EVENT_MASK, &redirect)) ==
                nullptr);
    }
    std::thread wm([&] {
        if (manager == "none") {
            return;
        }
        while (xcb_generic_event_t* event = xcb_wait_for_event(m)) {
            const bool map = (event->response_type & 0x7F) == XCB_MAP_REQUEST;
            const xcb_window_t client = reinterpret_cast<xcb_map_request_event_t*>(event)->window;
            std::free(event);
            if (!map) {
                continue;
            }
            const xcb_window_t frame = xcb_generate_id(m);
            const bool grown = manager == "grown";
            const std::uint16_t width = 200 + left + right;
            const std::uint16_t height = 150 + top + bottom;
            xcb_create_window(m, XCB_COPY_FROM_PARENT, frame, root, 500, 300, grown ? 1 : width, grown ? 1 : height, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_reparent_window(m, client, frame, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top));
            xcb_map_window(m, client);
            xcb_map_window(m, frame);
            if (grown) {
                // A manager that takes its time: the small frame is on
                // screen meanwhile, for whoever looks.
                std::free(xcb_get_input_focus_reply(m, xcb_get_input_focus(m), nullptr));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const std::uint32_t size[] = {width, height};
                xcb_configure_window(m, frame, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            }
            xcb_flush(m);
            return;
        }
    });
    const auto joined = qScopeGuard([&] {
        wm.join();
        xcb_disconnect(m);
    });

    xcb_connection_t* c = s.Connection();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 100, 100, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    s.Sync();
    auto ws = OpenOn(s);
    ws->SetOwnWindow(window);
    xcb_map_window(c, window);
    s.Sync();
    const auto frame = ws->Placement()->MappedFrameExtents();
    QVERIFY(frame.has_value());
    QCOMPARE(frame->left, left);
    QCOMPARE(frame->right, right);
    QCOMPARE(frame->top, top);
    QCOMPARE(frame->bottom, bottom);
}

void TestX11WindowSystem::tracksAnUnframedOwnWindow()
{
    // Without a window manager the window itself is the top level, border included.
    PrivateXServer s({"1280x800x24"});
    QVERIFY(s.IsRunning());
    xcb_connection_t* c = s.Connection();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s.Screen()->root, 100, 100, 200, 150, 3,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    s.Sync();

    // Until it is on screen nothing is sampled: a reading could come from
    // where the window is about to appear.
    auto ws = OpenOn(s);
    ws->SetOwnWindow(window);
    Sampler sampler(*ws, kColours);
    TickWindow view;
    s.MovePointer(600, 600);
    QCOMPARE(view.Tick(sampler), TickResult::Minimised);
    xcb_map_window(c, window);
    s.Sync();
    QTRY_COMPARE(view.Tick(sampler), TickResult::Published);
    QCOMPARE(ws->OwnWindowBounds(), (std::optional<Rect>(Rect{100, 100, 306, 256})));
    const std::uint32_t geometry[] = {40, 30, 100, 80};
    xcb_configure_window(c, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    s.Sync();
    QTRY_COMPARE(Begun(*ws).OwnWindowBounds(), (std::optional<Rect>(Rect{40, 30, 146, 116})));
    QVERIFY(!ws->IsIconic());
    xcb_destroy_window(c, window);
    s.Sync();
    QTRY_COMPARE(Begun(*ws).OwnWindowBounds(), std::optional<Rect>());
}

void TestX11WindowSystem::publishesNothingForAPointerOnAnotherScreen()
{
    PrivateXServer s({"640x480x24", "640x480x24"});
    QVERIFY(s.IsRunning());
    auto ws = OpenOn(s); // on screen 0
    QCOMPARE(ReadAt(s, *ws, 100, 100, {10, 10}, 0), QString("0,0,0"));
    QCOMPARE(ReadAt(s, *ws, 100, 100, {10, 10}, 1), QString("nothing"));
    Point p;
    QCOMPARE(Begun(*ws).GetCursorPos(p, std::nullopt), ReadStatus::Failed);
}

void TestX11WindowSystem::reportsALostDisplay()
{
    PrivateXServer s({"640x480x24"});
    QVERIFY(s.IsRunning());
    auto ws = OpenOn(s);
    // Alive, and asked without a wait: no. Hung, it is asked nothing it
    // would have to answer, so the question returns all the same.
    QVERIFY(!ws->ConnectionLost(std::chrono::milliseconds(0)));
    s.Freeze(true);
    QVERIFY(!ws->ConnectionLost(std::chrono::milliseconds(100)));
    s.Freeze(false);
    s.Kill();
    // Heard from the socket alone, before any request is sent.
    QVERIFY(ws->ConnectionLost(std::chrono::milliseconds(5000)));
    Point p;
    QCOMPARE(Begun(*ws).GetCursorPos(p, std::nullopt), ReadStatus::ConnectionLost);
    chromule::platform::ScreenImage image;
    QCOMPARE(ws->CopyScreen({0, 0, 20, 20}, image), ReadStatus::ConnectionLost);
    Sampler sampler(*ws, kColours);
    TickWindow view;
    QVERIFY_THROWS_EXCEPTION(chromule::sampling::DisplayLostError, view.Tick(sampler));
}

void TestX11WindowSystem::refusesAPaletteScreen()
{
    PrivateXServer s({"640x480x8"});
    QVERIFY(s.IsRunning());
    QVERIFY_THROWS_EXCEPTION(chromule::platform::ScreenUnreadableError, OpenOn(s));
    const FreeDisplay none;
    QVERIFY2(none.IsHeld(), "no free display number to try");
    QVERIFY_THROWS_EXCEPTION(chromule::platform::DisplayError, X11WindowSystem::Open(none.Display().c_str()));
}

void TestX11WindowSystem::trustsTheSessionOnlyAboutItsOwnDisplay_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("XDG_SESSION_TYPE=wayland") << QByteArray("XDG_SESSION_TYPE") << QByteArray("wayland");
    QTest::newRow("WAYLAND_DISPLAY") << QByteArray("WAYLAND_DISPLAY") << QByteArray("wayland-0");
}

void TestX11WindowSystem::trustsTheSessionOnlyAboutItsOwnDisplay()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    PrivateXServer s;
    QVERIFY(s.IsRunning());
    // Put back as they were, set or not, whatever the outcome.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const QByteArray& name : {QByteArray("DISPLAY"), variable}) {
        saved.emplace_back(name, qEnvironmentVariableIsSet(name.constData())
                                     ? std::optional<QByteArray>(qgetenv(name.constData()))
                                     : std::nullopt);
    }
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, old] : saved) {
            if (old) {
                qputenv(name.constData(), *old);
            } else {
                qunsetenv(name.constData());
            }
        }
    });
    qputenv("DISPLAY", QByteArray::fromStdString(s.Display()));
    qputenv(variable.constData(), value);

    // A plain X server, named: the session's variables say nothing about it.
    QVERIFY(OpenOn(s) != nullptr);
    // The same server as $DISPLAY, the session's own display.
    QVERIFY_THROWS_EXCEPTION(chromule::platform::ScreenUnreadableError, X11WindowSystem::Open());
}

QTEST_GUILESS_MAIN(TestX11WindowSystem)
#include "tst_x11windowsystem.moc"
