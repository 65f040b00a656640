// Where the shared monitors' pixels lie for the tick, and which monitor holds
// the pointer: each monitor's pixels apart from every other's whatever the
// desktop's scale, layout or silence about places, and the pointer taken only
// from a monitor that has it inside its own pixels; and the same monitor
// found again in a second cast of the desktop.

#include <platform/wayland/CastLayout.h>
#include <support/Printing.h>

#include <QtTest/QtTest>

#include <vector>

using chromule::platform::Point;
using chromule::platform::Rect;
using chromule::platform::Size;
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

} // namespace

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
};

QTEST_APPLESS_MAIN(TestCastLayout)
#include "tst_castlayout.moc"
