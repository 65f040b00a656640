// Where the shared monitors' pixels lie for the tick, and which monitor holds
// the pointer: each monitor's pixels apart from every other's whatever the
// desktop's scale, layout or silence about places, and the pointer taken only
// from a monitor that has it inside its own pixels; the same monitor found
// again in a second cast of the desktop; and a tick that reads in one layout
// alone, whatever PipeWire's thread lays out meanwhile, and nothing past a
// frame that its monitor has outgrown.

#include <platform/wayland/CastLayout.h>
#include <platform/wayland/CastStreams.h>
#include <support/Printing.h>

#include <pipewire/stream.h>

#include <QtTest/QtTest>

#include <deque>
#include <vector>

using chromule::platform::Point;
using chromule::platform::ReadStatus;
using chromule::platform::Rect;
using chromule::platform::ScreenImage;
using chromule::platform::Size;
using chromule::platform::wayland::CastFrame;
using chromule::platform::wayland::CastStreams;
using chromule::platform::wayland::CursorReport;
using chromule::platform::wayland::LayOutStreams;
using chromule::platform::wayland::MatchMonitors;
using chromule::platform::wayland::StreamGeometry;
using chromule::platform::wayland::StreamHoldingCursor;

using Geometries = std::vector<StreamGeometry>;
using Rects = std::vector<Rect>;
using Reports = std::vector<CursorReport>;
using Matches = std::vector<int>; // -1: none
Q_DECLARE_METATYPE(Geometries)
Q_DECLARE_METATYPE(Matches)
Q_DECLARE_METATYPE(Rects)
Q_DECLARE_METATYPE(Reports)

namespace {

using Clock = std::chrono::steady_clock;

// The desktop size is in the desktop's units and the pixel size is the stream's own; they differ
// when the monitor is scaled, as 960 x 540 over 1920 x 1080.
StreamGeometry Placed(Point at, Size desktop, Size pixels)
{
    return {at, desktop, pixels};
}

// A stream whose desktop tells no place. Both sizes are the same, so no scale follows from it.
StreamGeometry Unplaced(Size pixels)
{
    return {std::nullopt, pixels, pixels};
}

// Times count from the clock's epoch and not from now, so which report is later depends on the row
// alone.
CursorReport Report(Size pixels, std::optional<Point> at, int sinceMs)
{
    return {pixels, at, Clock::time_point{} + std::chrono::milliseconds(sinceMs)};
}

constexpr Size kFullHd{1920, 1080};
constexpr Size kHd{1280, 720};

// Two monitors side by side, the left at the desktop's (0, 0), the right at
// (100, 0), as the streams' threads leave them for the tick: each holds a
// frame whose every pixel says which monitor, which frame and where.
constexpr Size kLeft{100, 50};
constexpr Size kRight{80, 40};

constexpr std::uint32_t Pixel(std::uint32_t monitor, std::uint32_t frame, Point at)
{
    return monitor << 28 | frame << 24 | static_cast<std::uint32_t>(at.y) << 12 | static_cast<std::uint32_t>(at.x);
}

class TwoMonitors {
public:
    TwoMonitors()
    {
        shared_.monitors.resize(2);
        shared_.monitors[0].geometry = {Point{0, 0}, kLeft, {}};
        shared_.monitors[1].geometry = {Point{100, 0}, kRight, {}};
        shared_.NewMode(0, kLeft, true, true);
        shared_.NewMode(1, kRight, true, true);
        Hold(0, kLeft, 1);
        Hold(1, kRight, 1);
    }

    CastStreams::Shared& Shared() { return shared_; }

    // The monitor's `frame`th frame, of `size`.
    void Hold(std::size_t monitor, Size size, std::uint32_t frame)
    {
        std::vector<std::uint32_t>& words = pixels_.emplace_back();
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                words.push_back(Pixel(static_cast<std::uint32_t>(monitor), frame, {x, y}));
            }
        }
        CastFrame f;
        f.pixels = reinterpret_cast<const std::uint8_t*>(words.data());
        f.stride = size.width * 4;
        f.width = size.width;
        f.height = size.height;
        (void)shared_.monitors[monitor].frame.Replace(&buffers_.emplace_back(), f);
    }

    // The pointer, in `monitor`'s pixels.
    void PointAt(std::size_t monitor, Point at)
    {
        shared_.monitors[monitor].cursor = at;
        shared_.monitors[monitor].cursorSince += std::chrono::milliseconds(1);
    }

private:
    CastStreams::Shared shared_;
    std::deque<std::vector<std::uint32_t>> pixels_;
    std::deque<pw_buffer> buffers_;
};

// What PipeWire's thread may do while a tick runs.
enum class Change {
    None,
    NewFrame,         // of the right monitor
    LeftMonitorsMode, // 110 x 55: the left now wider, the right laid out further right
    RightMonitorsMode // 160 x 80, its frames not yet in that mode
};

void Apply(TwoMonitors& cast, Change change)
{
    switch (change) {
    case Change::None:
        break;
    case Change::NewFrame:
        cast.Hold(1, kRight, 2);
        break;
    case Change::LeftMonitorsMode:
        cast.Shared().NewMode(0, {110, 55}, true, true);
        break;
    case Change::RightMonitorsMode:
        cast.Shared().NewMode(1, {160, 80}, true, false);
        break;
    }
}

// One tick as the window system takes it: the streams read once, then the
// monitor's bounds and a copy of the 3 x 3 pixels around the pointer, with
// `meanwhile` done by PipeWire's thread after the read.
struct Tick {
    CastStreams::Snapshot now;
    Rect bounds;
    Rect source;
    ReadStatus copied = ReadStatus::Failed;
    ScreenImage image;
};
Tick TickOver(TwoMonitors& cast, Change meanwhile = Change::None)
{
    Tick t;
    t.now = cast.Shared().Read();
    Apply(cast, meanwhile);
    if (t.now.cursor != ReadStatus::Ok) {
        return t;
    }
    t.bounds = t.now.MonitorBounds(t.now.position);
    t.source = {t.now.position.x - 1, t.now.position.y - 1, t.now.position.x + 2, t.now.position.y + 2};
    t.copied = cast.Shared().Copy(t.now.layoutChanges, t.source, t.image);
    return t;
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestCastLayout : public QObject {
    Q_OBJECT

private slots:
    // Expected rectangles are left, top, right, bottom: {1920, 0, 3200, 720} is 1280 pixels wide.
    // They come in the order of the streams, not from left to right.
    void laysOutEachMonitorApart_data()
    {
        QTest::addColumn<Geometries>("streams");
        QTest::addColumn<Rects>("expected");

        QTest::newRow("one monitor") << Geometries{Placed({0, 0}, kHd, kHd)} << Rects{{0, 0, 1280, 720}};
        // Also a scaled monitor in the physical layout, where the desktop's
        // units are its pixels.
        QTest::newRow("two side by side, as the desktop has them")
            << Geometries{Placed({0, 0}, kFullHd, kFullHd), Placed({1920, 0}, kHd, kHd)}
            << Rects{{0, 0, 1920, 1080}, {1920, 0, 3200, 720}};
        // Negative places stay as they are; the layout is not moved to start at zero.
        QTest::newRow("a monitor left of and above the first")
            << Geometries{Placed({0, 0}, kFullHd, kFullHd), Placed({-1280, -100}, kHd, kHd)}
            << Rects{{0, 0, 1920, 1080}, {-1280, -100, 0, 620}};
        // Logical layout: 960 x 540 desktop units over 1920 x 1080 pixels,
        // the neighbour at 960; its pixels must not fall inside the first's.
        QTest::newRow("scale 2, logical layout")
            << Geometries{Placed({0, 0}, {960, 540}, kFullHd), Placed({960, 0}, kHd, kHd)}
            << Rects{{0, 0, 1920, 1080}, {1920, 0, 3200, 720}};
        // The place 1280 becomes 2560, twice as far, although the first monitor ends at 1280. The
        // gap does no harm: the pixels have to be apart, not to touch.
        QTest::newRow("scale 2 on the right, logical layout")
            << Geometries{Placed({0, 0}, kHd, kHd), Placed({1280, 0}, {960, 540}, kFullHd)}
            << Rects{{0, 0, 1280, 720}, {2560, 0, 4480, 1080}};
        // 1920 pixels over 1280 units is a scale of 1.5, and the neighbour's place 1280 * 1.5 is
        // 1920, just where the first one's pixels end.
        QTest::newRow("scale 1.5, logical layout")
            << Geometries{Placed({0, 0}, {1280, 720}, kFullHd), Placed({1280, 0}, kHd, kHd)}
            << Rects{{0, 0, 1920, 1080}, {1920, 0, 3200, 720}};
        // The second starts at 1920, where the first ends, in the order the streams are given.
        QTest::newRow("no places given: in a row")
            << Geometries{Unplaced(kFullHd), Unplaced(kHd)} << Rects{{0, 0, 1920, 1080}, {1920, 0, 3200, 720}};
        // Place 10 falls inside the other monitor, so the places serve only for the order: the
        // second stream lies further left and comes first in the row, while each result keeps its
        // stream's index.
        QTest::newRow("places that overlap: in a row, left to right")
            << Geometries{Placed({10, 0}, kHd, kHd), Placed({0, 0}, kFullHd, kFullHd)}
            << Rects{{1920, 0, 3200, 720}, {0, 0, 1920, 1080}};
        // It still gets an entry, an empty one, so that the indices of the streams after it don't
        // shift.
        QTest::newRow("a stream not negotiated yet has no pixels")
            << Geometries{Placed({0, 0}, kFullHd, {}), Placed({1920, 0}, kHd, kHd)}
            << Rects{{0, 0, 0, 0}, {1920, 0, 3200, 720}};
    }
    void laysOutEachMonitorApart()
    {
        QFETCH(Geometries, streams);
        QFETCH(Rects, expected);
        const Rects rects = LayOutStreams(streams);
        // Before the loop, which uses the same index for both lists; a failed QCOMPARE leaves the
        // slot.
        QCOMPARE(rects.size(), expected.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            QCOMPARE(rects[i], expected[i]);
        }
    }

    void findsEachMonitorInTheOtherCast_data()
    {
        QTest::addColumn<Geometries>("cast");
        QTest::addColumn<Geometries>("other");
        QTest::addColumn<Matches>("expected");

        // No pixel sizes here: monitors are matched by place and desktop size, before anything is
        // negotiated.
        const StreamGeometry left = Placed({0, 0}, kFullHd, {});
        const StreamGeometry right = Placed({1920, 0}, kHd, {});
        // Entry i is the index in the other cast of this cast's monitor i: left is the other's 1,
        // right its 0.
        QTest::newRow("the same monitors in another order")
            << Geometries{left, right} << Geometries{right, left} << Matches{1, 0};
        QTest::newRow("a monitor the other cast lacks")
            << Geometries{left, right} << Geometries{right} << Matches{-1, 0};
        QTest::newRow("the same place, another size")
            << Geometries{left} << Geometries{Placed({0, 0}, kHd, {})} << Matches{-1};
        // A monitor of the other cast is given away once, to the first that fits; the second one
        // goes without.
        QTest::newRow("two alike are matched once each")
            << Geometries{left, left} << Geometries{left} << Matches{0, -1};
        const StreamGeometry unplaced{}; // a desktop that tells neither
        // Nothing tells these apart, so their order decides, and only because both casts have
        // equally many.
        QTest::newRow("no places given: in order")
            << Geometries{unplaced, unplaced} << Geometries{unplaced, unplaced} << Matches{0, 1};
        // With one missing there is no telling which, so none is matched rather than perhaps the
        // wrong one.
        QTest::newRow("no places, and not as many")
            << Geometries{unplaced, unplaced} << Geometries{unplaced} << Matches{-1, -1};
    }
    void findsEachMonitorInTheOtherCast()
    {
        QFETCH(Geometries, cast);
        QFETCH(Geometries, other);
        QFETCH(Matches, expected);
        const auto matches = MatchMonitors(cast, other);
        Matches got;
        // Index 0 is a real match, so "none" needs a value of its own.
        for (const auto& m : matches) {
            got.push_back(m ? static_cast<int>(*m) : -1);
        }
        QCOMPARE(got, expected);
    }

    void takesThePointerFromTheMonitorThatHoldsIt_data()
    {
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<int>("expected"); // -1: none

        QTest::newRow("on the one monitor") << Reports{Report(kHd, Point{0, 0}, 1)} << 0;
        // The right and bottom edges are exclusive: 1279 and 719 are the last pixels of 1280 x
        // 720.
        QTest::newRow("at its last pixel") << Reports{Report(kHd, Point{1279, 719}, 1)} << 0;
        QTest::newRow("hidden") << Reports{Report(kHd, std::nullopt, 1)} << -1;
        QTest::newRow("just past the right edge") << Reports{Report(kHd, Point{1280, 300}, 1)} << -1;
        QTest::newRow("just past the bottom edge") << Reports{Report(kHd, Point{300, 720}, 1)} << -1;
        QTest::newRow("just past the left edge") << Reports{Report(kHd, Point{-1, 300}, 1)} << -1;
        // A size of zero has no inside, so not even (0, 0) is on it.
        QTest::newRow("not negotiated yet") << Reports{Report({}, Point{0, 0}, 1)} << -1;
        // The right monitor still has the sprite overlapping it, and says so
        // later than the left one.
        QTest::newRow("left monitor's last column, told to the right one too")
            << Reports{Report(kFullHd, Point{1919, 500}, 1), Report(kHd, Point{-1, 500}, 2)} << 0;
        // The left monitor's report is the later one, but 1920 is one past its last column. Being
        // inside counts before being recent.
        QTest::newRow("right monitor's first column, told to the left one too")
            << Reports{Report(kFullHd, Point{1920, 500}, 2), Report(kHd, Point{0, 500}, 1)} << 1;
        // Both positions are inside their monitors, so the later report wins.
        QTest::newRow("a monitor that never said the pointer left")
            << Reports{Report(kFullHd, Point{1900, 500}, 1), Report(kHd, Point{30, 500}, 2)} << 1;
        QTest::newRow("back on the first monitor")
            << Reports{Report(kFullHd, Point{1900, 500}, 3), Report(kHd, Point{30, 500}, 2)} << 0;
        // The earlier report is not used in place of the latest: one is hidden, the other at 1290
        // is past a width of 1280.
        QTest::newRow("on no shared monitor")
            << Reports{Report(kFullHd, std::nullopt, 3), Report(kHd, Point{1290, 10}, 2)} << -1;
    }
    void takesThePointerFromTheMonitorThatHoldsIt()
    {
        QFETCH(Reports, reports);
        QFETCH(int, expected);
        const auto holding = StreamHoldingCursor(reports);
        QCOMPARE(holding ? static_cast<int>(*holding) : -1, expected);
    }

    // A monitor laid out anew after the tick has read the pointer: the tick
    // goes on in the layout it read it in, and copies nothing from the new
    // one, which would be the pixels of another place than the pointer's.
    void readsOneLayoutATick_data()
    {
        QTest::addColumn<Change>("meanwhile");
        QTest::addColumn<ReadStatus>("copied");
        QTest::addColumn<std::uint32_t>("pixel"); // under the pointer, when copied

        QTest::newRow("nothing changes") << Change::None << ReadStatus::Ok << Pixel(1, 1, {50, 10});
        QTest::newRow("a new frame, the same layout") << Change::NewFrame << ReadStatus::Ok << Pixel(1, 2, {50, 10});
        QTest::newRow("the left monitor's new mode moves the right one")
            << Change::LeftMonitorsMode << ReadStatus::Failed << 0U;
        QTest::newRow("the right monitor's own new mode") << Change::RightMonitorsMode << ReadStatus::Failed << 0U;
    }
    void readsOneLayoutATick()
    {
        QFETCH(Change, meanwhile);
        QFETCH(ReadStatus, copied);
        QFETCH(std::uint32_t, pixel);
        TwoMonitors cast;
        cast.PointAt(1, {50, 10});
        const Tick t = TickOver(cast, meanwhile);
        QCOMPARE(t.now.cursor, ReadStatus::Ok);
        QCOMPARE(t.now.position, (Point{150, 10}));
        QCOMPARE(t.copied, copied);
        QCOMPARE(t.bounds, (Rect{100, 0, 180, 40}));
        if (copied == ReadStatus::Ok) {
            QCOMPARE(t.image.read, t.source);
            QCOMPARE(t.image.At(t.now.position), pixel);
        }
    }

    // What a tick copied serves the next while the frame and the layout
    // stand: a pointer at the same place of a monitor laid out anew is
    // another pixel of its frame.
    void servesTheLastCopyOnlyInItsLayout_data()
    {
        QTest::addColumn<Change>("between");
        QTest::addColumn<Point>("pointer"); // then, on the right monitor: at (150, 10) each time
        QTest::addColumn<std::uint32_t>("pixel");

        QTest::newRow("nothing changes") << Change::None << Point{50, 10} << Pixel(1, 1, {50, 10});
        QTest::newRow("a new frame") << Change::NewFrame << Point{50, 10} << Pixel(1, 2, {50, 10});
        QTest::newRow("the left monitor's new mode moves the right one")
            << Change::LeftMonitorsMode << Point{40, 10} << Pixel(1, 1, {40, 10});
    }
    void servesTheLastCopyOnlyInItsLayout()
    {
        QFETCH(Change, between);
        QFETCH(Point, pointer);
        QFETCH(std::uint32_t, pixel);
        TwoMonitors cast;
        cast.PointAt(1, {50, 10});
        QCOMPARE(TickOver(cast).copied, ReadStatus::Ok);
        Apply(cast, between);
        cast.PointAt(1, pointer);
        const Tick t = TickOver(cast);
        QCOMPARE(t.now.position, (Point{150, 10}));
        QCOMPARE(t.copied, ReadStatus::Ok);
        QCOMPARE(t.image.At(t.now.position), pixel);
    }

    // The right monitor's pointer stream has its new mode, 160 x 80, and its
    // frames' stream not yet: the frame held is 80 x 40.
    void readsNothingPastAFrameItsMonitorOutgrew_data()
    {
        QTest::addColumn<Point>("pointer"); // in the right monitor's pixels
        QTest::addColumn<ReadStatus>("copied");
        QTest::addColumn<Rect>("read");

        QTest::newRow("inside the frame") << Point{50, 10} << ReadStatus::Ok << Rect{249, 9, 252, 12};
        QTest::newRow("on its last column") << Point{79, 10} << ReadStatus::Ok << Rect{278, 9, 280, 12};
        QTest::newRow("just past it") << Point{81, 10} << ReadStatus::Failed << Rect{};
        QTest::newRow("below it") << Point{50, 60} << ReadStatus::Failed << Rect{};
    }
    void readsNothingPastAFrameItsMonitorOutgrew()
    {
        QFETCH(Point, pointer);
        QFETCH(ReadStatus, copied);
        QFETCH(Rect, read);
        TwoMonitors cast;
        Apply(cast, Change::RightMonitorsMode);
        cast.PointAt(1, pointer);
        const Tick t = TickOver(cast);
        QCOMPARE(t.bounds, (Rect{200, 0, 360, 80}));
        QCOMPARE(t.copied, copied);
        if (copied == ReadStatus::Ok) {
            QCOMPARE(t.image.read, read);
            QCOMPARE(t.image.At({read.left, read.top}), Pixel(1, 1, {read.left - 200, read.top}));
        }
    }
};

QTEST_APPLESS_MAIN(TestCastLayout)
#include "tst_castlayout.moc"
