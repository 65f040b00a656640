/*
 * Checks what one sampling tick decides, reads and hands to the window, with fakes in place of the
 * screen and the system colours. A Rig joins the fakes to a Sampler and a TickWindow; a test sets
 * the cursor, pixels or statuses, calls Tick, and compares the result, the window's text and
 * swatch, and the fake's call counters. Tests of skipped or failing ticks publish a reading first,
 * so that there is one to lose, and compare against a Snapshot afterwards. The sampler keeps its
 * last sample between ticks, so the order of ticks inside a test matters. One test calls
 * DecideTick directly, without a sampler.
 */
#include <sampling/Tick.h>
#include <support/FakeSystemColors.h>
#include <support/FakeWindowSystem.h>
#include <support/Printing.h>
#include <support/TickWindow.h>

#include <QtTest/QtTest>

using namespace chromule::sampling;
using chromule::notation::TColor;
using chromule::platform::ReadStatus;
using chromule::platform::ScreenUnreadableError;
using chromule::test::FakeSystemColors;
using chromule::test::FakeWindowSystem;
using chromule::test::TickWindow;
namespace notation = chromule::notation;

namespace {

// Rectangles are left, top, right, bottom, with right and bottom exclusive: the last pixel of this
// monitor is (1919, 1079).
constexpr Rect kPrimary{0, 0, 1920, 1080};
// Covers x 100 to 290 and y 100 to 274. The default test points, such as (700, 500), lie well
// clear of it, and (150, 150) is the usual point inside.
constexpr Rect kOwnWindow{100, 100, 291, 275};

// The colour a raw 0xRRGGBB pixel stands for.
TColor FromRaw(std::uint32_t raw)
{
    // The channels must be taken apart and not passed on as one number, because a TColor holds
    // blue in the high byte: raw 0x336699 becomes TColor 0x996633.
    return TColor::FromRgb((raw >> 16) & 0xFF, (raw >> 8) & 0xFF, raw & 0xFF);
}

// Formats the expected text separately from the notation code under test, so that a mistake there
// cannot hide in both sides of a comparison. Upper-case digits, two to a channel.
QString HexOf(TColor c)
{
    return QString::asprintf("#%02X%02X%02X", c.Red(), c.Green(), c.Blue());
}

QString RgbOf(TColor c)
{
    return QString::asprintf("%u,%u,%u", c.Red(), c.Green(), c.Blue());
}

// A screen where every pixel has its own colour, the program's window on it.
struct Rig {
    // The two fakes must stay declared before the sampler: members are initialised in the order of
    // declaration, and the sampler is built from both.
    FakeWindowSystem screen;
    FakeSystemColors colours;
    TickWindow view;
    Sampler sampler{screen, colours};

    Rig()
    {
        // The window stands on the screen from the start, so a test that puts the cursor at a
        // point inside it gets a skipped tick.
        screen.ownWindow = kOwnWindow;
        screen.screen = &FakeWindowSystem::CoordinatePixel;
    }

    TickResult Tick() { return view.Tick(sampler); }

    // The expected colour, worked out from the fake's raw pixel without going through a tick. It
    // reads the pixel as 0xRRGGBB, so it does not fit a screen whose format has been changed to
    // other masks.
    TColor ColourAt(Point p) const { return FromRaw(screen.PixelAt(p)); }
};

// What a skipped tick must leave as it was.
struct Snapshot {
    // Kept apart from VERIFY_NOTHING_PUBLISHED, which does not compare it: a tick may ask for a
    // copy, fail, and still publish nothing. Only the test of skipped ticks requires this count to
    // stand still.
    int copies;
    int writes;
    int messageRounds;
    std::string text;
    TColor swatch;
    // Empty until a first reading has come in.
    std::optional<TColor> sample;
    Rect source;

    // Copies the values out of the rig, so that later ticks cannot change what they are compared
    // with.
    explicit Snapshot(const Rig& rig)
        : copies(rig.screen.calls.copyScreen), writes(rig.view.Writes()), messageRounds(rig.view.messageRounds),
          text(rig.view.resultText), swatch(rig.view.swatch), sample(rig.sampler.Buffer().SampleColor()),
          source(rig.sampler.Buffer().Source())
    {
    }
};

// Fails the calling test when a tick published or touched the buffer.
#define VERIFY_NOTHING_PUBLISHED(rig, before)                                                                          \
    do {                                                                                                               \
        QCOMPARE((rig).view.Writes(), (before).writes);                                                                \
        QCOMPARE((rig).view.messageRounds, (before).messageRounds);                                                    \
        QCOMPARE((rig).view.resultText, (before).text);                                                                \
        QCOMPARE((rig).view.swatch, (before).swatch);                                                                  \
        QCOMPARE((rig).sampler.Buffer().SampleColor(), (before).sample);                                               \
        QCOMPARE((rig).sampler.Buffer().Source(), (before).source);                                                    \
    } while (false)

} // namespace

// Lets a list of rectangles be a column of a test table, which stores its cells as QVariant. It
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Rect>)

class TestTick : public QObject {
    Q_OBJECT

private slots:
    // Qt Test takes the private slots as test functions; one ending in _data fills the table for
    // the slot of the same name, which then runs once for each row.
    void skipsWithoutTouchingTheScreen_data();
    void skipsWithoutTouchingTheScreen();
    void decideTickStopsAtTheFirstFailedCheck_data();
    void decideTickStopsAtTheFirstFailedCheck();
    void uniformAreaWritesTextAndSwatchOnce();
    void changesWhatTheWindowShowsOtherwise();
    void saysWhatTheValuesAreWhereTheyAreNotSrgb();
    void readsTheCursorsOwnPixel_data();
    void readsTheCursorsOwnPixel();
    void redPixelWithBlueNeighboursReadsRed();
    void convertsWithTheScreensPixelFormat();
    void noNotationChangesOnlyTheSwatch();
    void unusableCaptureKeepsTheLastReading_data();
    void unusableCaptureKeepsTheLastReading();
    void fatalStatusThrows_data();
    void fatalStatusThrows();
    void theCursorReadCarriesTheLastCapture();
    void renderSample_data();
    void renderSample();
};

// Rows that skip differ from a sampling tick in the condition they name. The row with both held
// and the cursor over the window shows which wins: the result is Held. The last two rows do sample
// and pin down where the window ends.
void TestTick::skipsWithoutTouchingTheScreen_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("iconic");
    QTest::addColumn<ReadStatus>("cursorStatus");
    QTest::addColumn<Point>("cursor");
    QTest::addColumn<TickResult>("expected");

    const auto ok = ReadStatus::Ok;
    QTest::newRow("held") << true << false << ok << Point{700, 500} << TickResult::Held;
    QTest::newRow("held with the cursor over the own window")
        << true << false << ok << Point{150, 150} << TickResult::Held;
    QTest::newRow("minimised") << false << true << ok << Point{700, 500} << TickResult::Minimised;
    // The point given here would sample if it counted, so it is the failed status alone that stops
    // the tick.
    QTest::newRow("cursor on another X screen")
        << false << false << ReadStatus::Failed << Point{700, 500} << TickResult::NoCursor;
    QTest::newRow("own window, top-left frame corner")
        << false << false << ok << Point{100, 100} << TickResult::CursorInOwnWindow;
    QTest::newRow("own window, title bar") << false << false << ok << Point{190, 110} << TickResult::CursorInOwnWindow;
    QTest::newRow("own window, left frame edge")
        << false << false << ok << Point{100, 200} << TickResult::CursorInOwnWindow;
    // One less than the exclusive edges 291 and 275, so this pixel is still the window's. One step
    // further in either direction belongs to the desktop.
    QTest::newRow("own window, last frame pixel at right and bottom")
        << false << false << ok << Point{290, 274} << TickResult::CursorInOwnWindow;
    // The right and bottom edges belong to the desktop: these sample.
    QTest::newRow("just right of the own window") << false << false << ok << Point{291, 200} << TickResult::Published;
    QTest::newRow("just below the own window") << false << false << ok << Point{200, 275} << TickResult::Published;
}

void TestTick::skipsWithoutTouchingTheScreen()
{
    QFETCH(bool, held);
    QFETCH(bool, iconic);
    QFETCH(ReadStatus, cursorStatus);
    QFETCH(Point, cursor);
    QFETCH(TickResult, expected);

    Rig rig;
    // Publishes at the fake's starting cursor, so that the snapshot holds a real reading and a
    // tick that wrongly cleared it would show.
    QCOMPARE(rig.Tick(), TickResult::Published);
    const Snapshot before(rig);

    rig.view.held = held;
    rig.screen.iconic = iconic;
    rig.screen.cursorStatus = cursorStatus;
    rig.screen.cursor = cursor;
    // Counted after the first tick, so that the difference below is the tick under test alone.
    const int begun = rig.screen.calls.beginTick;
    QCOMPARE(rig.Tick(), expected);
    // Held or not, the tick takes what the display has told, once.
    QCOMPARE(rig.screen.calls.beginTick, begun + 1);

    if (expected == TickResult::Published) {
        QCOMPARE(rig.screen.calls.copyScreen, before.copies + 1);
        QCOMPARE(rig.view.swatch, rig.ColourAt(cursor));
    } else {
        // Stronger than leaving the window unchanged: a skipped tick may not even ask the screen
        // for pixels.
        QCOMPARE(rig.screen.calls.copyScreen, before.copies);
        // The check is a macro because a failing QCOMPARE returns from the function it stands in,
        // which has to be the test itself.
        VERIFY_NOTHING_PUBLISHED(rig, before);
    }

    // Each condition is checked afresh: once it clears, the next tick samples.
    rig.view.held = false;
    rig.screen.iconic = false;
    rig.screen.cursorStatus = ReadStatus::Ok;
    rig.screen.cursor = {640, 480};
    // The point (640, 480) is used by no row, so the swatch can only match if this tick took a new
    // sample.
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.swatch, rig.ColourAt({640, 480}));
}

// The four counts spell out the order of the checks: minimised, cursor position, own window,
// monitor bounds. A failed check leaves a zero for those after it, so "no cursor" gives 1, 1, 0,
// 0. Moving a check changes these numbers.
void TestTick::decideTickStopsAtTheFirstFailedCheck_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("iconic");
    QTest::addColumn<ReadStatus>("cursorStatus");
    QTest::addColumn<Point>("cursor");
    QTest::addColumn<TickResult>("expected");
    QTest::addColumn<int>("isIconicCalls");
    QTest::addColumn<int>("getCursorPosCalls");
    QTest::addColumn<int>("cursorInOwnWindowCalls");
    QTest::addColumn<int>("monitorBoundsCalls");

    const auto ok = ReadStatus::Ok;
    QTest::newRow("held asks nothing") << true << false << ok << Point{700, 500} << TickResult::Held << 0 << 0 << 0
                                       << 0;
    QTest::newRow("minimised") << false << true << ok << Point{700, 500} << TickResult::Minimised << 1 << 0 << 0 << 0;
    QTest::newRow("no cursor") << false << false << ReadStatus::Failed << Point{700, 500} << TickResult::NoCursor << 1
                               << 1 << 0 << 0;
    QTest::newRow("cursor over the own window")
        << false << false << ok << Point{150, 150} << TickResult::CursorInOwnWindow << 1 << 1 << 1 << 0;
    QTest::newRow("all clear") << false << false << ok << Point{700, 500} << TickResult::Published << 1 << 1 << 1 << 1;
}

void TestTick::decideTickStopsAtTheFirstFailedCheck()
{
    QFETCH(bool, held);
    QFETCH(bool, iconic);
    QFETCH(ReadStatus, cursorStatus);
    QFETCH(Point, cursor);
    QFETCH(TickResult, expected);
    QFETCH(int, isIconicCalls);
    QFETCH(int, getCursorPosCalls);
    QFETCH(int, cursorInOwnWindowCalls);
    QFETCH(int, monitorBoundsCalls);

    // Needs no Rig: the decision copies no pixels, so there is neither a sampler nor a pixel
    // source to set up.
    FakeWindowSystem screen;
    screen.ownWindow = kOwnWindow;
    screen.iconic = iconic;
    screen.cursorStatus = cursorStatus;
    screen.cursor = cursor;

    const TickDecision d = DecideTick(held, {10, 10}, screen);
    QCOMPARE(d.result, expected);
    QCOMPARE(screen.calls.isIconic, isIconicCalls);
    QCOMPARE(screen.calls.getCursorPos, getCursorPosCalls);
    QCOMPARE(screen.calls.cursorInOwnWindow, cursorInOwnWindowCalls);
    QCOMPARE(screen.calls.monitorBounds, monitorBoundsCalls);
    // The total catches a call to something that has no column of its own, which the four separate
    // counts would let through.
    QCOMPARE(screen.calls.Total(), isIconicCalls + getCursorPosCalls + cursorInOwnWindowCalls + monitorBoundsCalls);
    if (expected == TickResult::Published) {
        QCOMPARE(d.cursor, cursor);
        // An image of 10 x 10 asks for twice its size around the cursor: 700 - 10 to 700 + 10
        // across and 500 - 10 to 500 + 10 down. The extra parentheses keep the macro from
        // splitting its arguments at the commas inside the braces.
        QCOMPARE(d.capture, (Rect{690, 490, 710, 510}));
    }
}

// Moves the cursor over one flat colour, so that the capture changes with the tick while the
// reading does not.
void TestTick::uniformAreaWritesTextAndSwatchOnce()
{
    Rig rig;
    rig.screen.Fill(0x336699);
    for (int i = 0; i < 40; ++i) {
        // Runs from (400, 300) to (673, 417), clear of the own window and far from the monitor's
        // edges, so that nothing but the colour decides what is written.
        rig.screen.cursor = {400 + 7 * i, 300 + 3 * i};
        QCOMPARE(rig.Tick(), TickResult::Published);
    }
    // The screen is read on all 40 ticks; saving work on an unchanged colour applies to the
    // window's changes, not to the reading.
    QCOMPARE(rig.screen.calls.copyScreen, 40);
    // The first tick brings the one change; the other 39 find the text already there.
    QCOMPARE(rig.view.textChanges, 1);
    QCOMPARE(rig.view.swatchChanges, 1);
    QCOMPARE(rig.view.resultText, std::string("#336699"));
    QCOMPARE(rig.view.swatch, TColor(0x996633));
    // An unchanged reading asks for no change, only the repaints' delivery.
    QVERIFY(!rig.view.last.text.has_value());
    QVERIFY(!rig.view.last.swatch.has_value());
    QVERIFY(rig.view.last.processPendingMessages);
}

// The window says what it shows; a tick asks for whatever differs from
// that, not from what the tick last handed back.
void TestTick::changesWhatTheWindowShowsOtherwise()
{
    Rig rig;
    rig.screen.Fill(0x336699);
    QCOMPARE(rig.Tick(), TickResult::Published);
    // The same colour in the RGB notation, 0x33, 0x66, 0x99 being 51, 102, 153. Only the text now
    // differs from what the tick would show, so only the text may be asked for.
    rig.view.resultText = "51,102,153";
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.last.text, std::optional<std::string>("#336699"));
    QVERIFY(!rig.view.last.swatch.has_value());

    // The other way round: the text was put right by the tick before, and now the swatch alone is
    // off.
    rig.view.swatch = notation::clBtnFace;
    QCOMPARE(rig.Tick(), TickResult::Published);
    QVERIFY(!rig.view.last.text.has_value());
    QCOMPARE(rig.view.last.swatch, std::optional<TColor>(TColor(0x996633)));
}

// Told with the reading it belongs to, and only when it changes: a reading
// that does not come keeps the one it had.
void TestTick::saysWhatTheValuesAreWhereTheyAreNotSrgb()
{
    Rig rig;
    rig.screen.Fill(0x336699);
    QCOMPARE(rig.Tick(), TickResult::Published);
    QVERIFY(!rig.view.last.encoding.has_value());

    // The pixels stay as they are, so a tick that told of the encoding only along with a new
    // colour would fail here.
    rig.screen.encoding = "BT.2020 primaries, PQ transfer";
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.last.encoding, std::optional<std::string>("BT.2020 primaries, PQ transfer"));
    // The same values, now of another encoding: the text stands.
    QVERIFY(!rig.view.last.text.has_value());
    QCOMPARE(rig.Tick(), TickResult::Published);
    QVERIFY(!rig.view.last.encoding.has_value());

    // The encoding changes while the copy fails. The change must wait for a reading to belong to,
    // and must not be lost meanwhile: the tick after the failure still has to tell it.
    rig.screen.encoding.clear();
    rig.screen.copyStatus = ReadStatus::Failed;
    QCOMPARE(rig.Tick(), TickResult::CaptureFailed);
    QVERIFY(!rig.view.last.encoding.has_value());
    rig.screen.copyStatus = ReadStatus::Ok;
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.last.encoding, std::optional<std::string>(""));
}

// Places the cursor where finding its pixel inside the capture is hardest: at corners, at negative
// coordinates, on a monitor smaller than the capture, and beside an area that cannot be read.
void TestTick::readsTheCursorsOwnPixel_data()
{
    QTest::addColumn<QList<Rect>>("monitors");
    QTest::addColumn<Rect>("readable"); // empty: all the monitors
    QTest::addColumn<Size>("image");
    QTest::addColumn<Point>("cursor");

    const QList<Rect> single{kPrimary};
    const Size design{10, 10};
    QTest::newRow("centre") << single << Rect{} << design << Point{500, 400};
    // A rectangle centred here would run from -10 to 10 on both axes, half of it off the screen,
    // so the cursor's pixel cannot be assumed to lie in the middle of what is readable.
    QTest::newRow("top-left corner reads itself") << single << Rect{} << design << Point{0, 0};
    QTest::newRow("top-right corner") << single << Rect{} << design << Point{1919, 0};
    QTest::newRow("bottom-left corner") << single << Rect{} << design << Point{0, 1079};
    QTest::newRow("bottom-right corner") << single << Rect{} << design << Point{1919, 1079};
    QTest::newRow("next to the corner") << single << Rect{} << design << Point{1, 1};
    QTest::newRow("12x12 sample image") << single << Rect{} << Size{12, 12} << Point{500, 400};
    // Half the capture is 12 here, more than the 3 columns and 2 rows there are to the left and
    // above. A fixed offset of 10 would show up in this row.
    QTest::newRow("12x12 sample image in the corner") << single << Rect{} << Size{12, 12} << Point{3, 2};
    QTest::newRow("monitor left of primary")
        << QList<Rect>{kPrimary, {-1920, 0, 0, 1080}} << Rect{} << design << Point{-300, 500};
    QTest::newRow("left monitor's right edge")
        << QList<Rect>{kPrimary, {-1920, 0, 0, 1080}} << Rect{} << design << Point{-1, 500};
    QTest::newRow("monitor right of primary")
        << QList<Rect>{kPrimary, {1920, 0, 3840, 1080}} << Rect{} << design << Point{2500, 300};
    // This monitor's bottom is 0 and exclusive, so its last row is -1, directly above the
    // primary's first row.
    QTest::newRow("monitor above primary, its bottom-left corner")
        << QList<Rect>{kPrimary, {0, -1080, 1920, 0}} << Rect{} << design << Point{0, -1};
    // The monitor has 15 columns and the capture wants 20, so no placement of the rectangle fits
    // inside it.
    QTest::newRow("monitor narrower than 2W")
        << QList<Rect>{kPrimary, {1920, 0, 1935, 1080}} << Rect{} << design << Point{1925, 500};
    // The monitor list says 1080 rows, the screen now has 1000.
    QTest::newRow("capture partly outside what can be read")
        << single << Rect{0, 0, 1920, 1000} << design << Point{500, 995};
}

void TestTick::readsTheCursorsOwnPixel()
{
    QFETCH(QList<Rect>, monitors);
    QFETCH(Rect, readable);
    QFETCH(Size, image);
    QFETCH(Point, cursor);

    Rig rig;
    rig.screen.SetMonitors({monitors.begin(), monitors.end()});
    // An empty rectangle in the table leaves the fake's own readable area in place; it does not
    // mean that nothing can be read.
    if (!readable.IsEmpty()) {
        rig.screen.readable = readable;
    }
    rig.view.imageSize = image;
    // Decimal channels here, while most other tests read the hex text, so both the swatch and a
    // second notation are checked at these positions.
    rig.view.notationIndex = notation::kRgb;
    rig.screen.cursor = cursor;

    QCOMPARE(rig.Tick(), TickResult::Published);
    // The fake gives neighbouring pixels different colours, so being off by a single pixel makes
    // this comparison fail.
    const TColor expected = rig.ColourAt(cursor);
    QCOMPARE(rig.view.swatch, expected);
    QCOMPARE(QString::fromStdString(rig.view.resultText), RgbOf(expected));
    // The whole 2W x 2H rectangle was asked for, not a reduced one.
    QCOMPARE(rig.screen.copied.back().Width(), 2 * image.width);
    QCOMPARE(rig.screen.copied.back().Height(), 2 * image.height);
}

// The neighbours to the right, below and diagonal are pure blue: averaging or smoothing would mix
// blue in, and an offset of one to the right or down would read blue outright.
void TestTick::redPixelWithBlueNeighboursReadsRed()
{
    Rig rig;
    rig.screen.Fill(0xFFFFFF);
    rig.screen.Paint({500, 400}, 0xFF0000);
    rig.screen.Paint({501, 400}, 0x0000FF);
    rig.screen.Paint({500, 401}, 0x0000FF);
    rig.screen.Paint({501, 401}, 0x0000FF);
    rig.screen.cursor = {500, 400};

    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.resultText, std::string("#FF0000"));
    QCOMPARE(rig.view.swatch, notation::clRed);
}

void TestTick::convertsWithTheScreensPixelFormat()
{
    Rig rig;
    // The masks for red, green and blue: 5, 6 and 5 bits.
    rig.screen.format = {0xF800, 0x07E0, 0x001F};
    // The bits split into red 16, green 32 and blue 16.
    rig.screen.Fill(0x8410); // half of each channel on a 5-6-5 screen
    QCOMPARE(rig.Tick(), TickResult::Published);
    // Channels are stretched to the full 0 to 255: 16 of 31 gives about 132, which is 0x84, and 32
    // of 63 gives about 130, which is 0x82. Shifting the bits up without filling the low ones
    // would give 0x80 for all three.
    QCOMPARE(rig.view.resultText, std::string("#848284"));
}

void TestTick::noNotationChangesOnlyTheSwatch()
{
    Rig rig;
    rig.screen.cursor = {500, 400};
    QCOMPARE(rig.Tick(), TickResult::Published);
    const std::string text = rig.view.resultText;
    QCOMPARE(QString::fromStdString(text), HexOf(rig.ColourAt({500, 400})));

    // No notation is selected, so there is no text to write. The old one has to stay instead of
    // being cleared, while the swatch goes on following the cursor.
    rig.view.notationIndex = -1;
    rig.screen.cursor = {900, 700};
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.resultText, text);
    QCOMPARE(rig.view.textChanges, 1);
    QCOMPARE(rig.view.swatch, rig.ColourAt({900, 700}));
    // One change for each of the two ticks, against a single change of the text.
    QCOMPARE(rig.view.swatchChanges, 2);
}

// Tells apart the two ways a reading can be unusable: CaptureFailed when no pixels came at all,
// PixelOutsideRead when some came but not the one under the cursor.
void TestTick::unusableCaptureKeepsTheLastReading_data()
{
    QTest::addColumn<ReadStatus>("copyStatus");
    QTest::addColumn<Rect>("readable"); // empty: the whole monitor
    QTest::addColumn<Size>("image");
    QTest::addColumn<Point>("cursor");
    QTest::addColumn<TickResult>("expected");

    const Size design{10, 10};
    QTest::newRow("copy failed") << ReadStatus::Failed << Rect{} << design << Point{900, 700}
                                 << TickResult::CaptureFailed;
    // The capture covers rows 1040 to 1059, all below the last readable row, 999.
    QTest::newRow("nothing of the capture readable")
        << ReadStatus::Ok << Rect{0, 0, 1920, 1000} << design << Point{900, 1050} << TickResult::CaptureFailed;
    // Rows 995 to 1014 are asked for and 995 to 999 can be read, but the cursor's row, 1005, is
    // not among them. A neighbour's colour must not be given in its place.
    QTest::newRow("cursor's pixel outside the readable part")
        << ReadStatus::Ok << Rect{0, 0, 1920, 1000} << design << Point{900, 1005} << TickResult::PixelOutsideRead;
    // Twice nothing is nothing: the capture has no pixels, although the copy itself is set to
    // succeed.
    QTest::newRow("sample image of no size")
        << ReadStatus::Ok << Rect{} << Size{0, 0} << Point{900, 700} << TickResult::CaptureFailed;
}

void TestTick::unusableCaptureKeepsTheLastReading()
{
    QFETCH(ReadStatus, copyStatus);
    QFETCH(Rect, readable);
    QFETCH(Size, image);
    QFETCH(Point, cursor);
    QFETCH(TickResult, expected);

    Rig rig;
    QCOMPARE(rig.Tick(), TickResult::Published);
    const Snapshot before(rig);
    // Rendered from the sampler's kept sample, so comparing it again after the failed tick shows
    // whether that sample was disturbed, apart from what the window shows.
    const auto rendered = rig.sampler.RenderSample(notation::kRgb);

    rig.screen.copyStatus = copyStatus;
    if (!readable.IsEmpty()) {
        rig.screen.readable = readable;
    }
    rig.view.imageSize = image;
    rig.screen.cursor = cursor;
    QCOMPARE(rig.Tick(), expected);
    VERIFY_NOTHING_PUBLISHED(rig, before);
    QCOMPARE(rig.sampler.RenderSample(notation::kRgb), rendered);

    // Everything but the cursor is put back. The point that could not be read must now be
    // readable, which shows that the failure left no lasting state.
    rig.screen.copyStatus = ReadStatus::Ok;
    rig.screen.readable = kPrimary;
    rig.view.imageSize = {10, 10};
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(rig.view.swatch, rig.ColourAt(cursor));
}

// These statuses end in an exception, unlike Failed, which only skips a tick. Both places where a
// lost display can be noticed have a row, since a loss met while reading the cursor must not pass
// for NoCursor.
void TestTick::fatalStatusThrows_data()
{
    QTest::addColumn<ReadStatus>("cursorStatus");
    QTest::addColumn<ReadStatus>("copyStatus");
    QTest::addColumn<bool>("displayLost"); // else the screen is unreadable

    QTest::newRow("display lost while copying") << ReadStatus::Ok << ReadStatus::ConnectionLost << true;
    QTest::newRow("display lost while reading the cursor") << ReadStatus::ConnectionLost << ReadStatus::Ok << true;
    QTest::newRow("screen refuses every read") << ReadStatus::Ok << ReadStatus::Unreadable << false;
}

void TestTick::fatalStatusThrows()
{
    QFETCH(ReadStatus, cursorStatus);
    QFETCH(ReadStatus, copyStatus);
    QFETCH(bool, displayLost);

    Rig rig;
    QCOMPARE(rig.Tick(), TickResult::Published);
    const Snapshot before(rig);

    rig.screen.cursorStatus = cursorStatus;
    rig.screen.copyStatus = copyStatus;
    // Away from the first tick's point, so that a reading published before the throw would change
    // the swatch and be seen.
    rig.screen.cursor = {900, 700};
    bool threw = false;
    try {
        (void)rig.Tick();
    } catch (const CanvasError& e) {
        threw = true;
        QVERIFY2(displayLost, "a refused screen is not a canvas error");
        // Caught by its base class, so the cast is what proves the more exact type.
        QVERIFY(dynamic_cast<const DisplayLostError*>(&e) != nullptr);
        QCOMPARE(std::string(e.what()), std::string("Canvas does not allow drawing"));
    } catch (const ScreenUnreadableError&) {
        threw = true;
        QVERIFY2(!displayLost, "a lost display must be a DisplayLostError");
    }
    // Without this, a tick that returned normally would run neither handler and leave their checks
    // undone.
    QVERIFY(threw);
    VERIFY_NOTHING_PUBLISHED(rig, before);

    // A failed tick leaves nothing behind: the next one publishes.
    rig.screen.cursorStatus = ReadStatus::Ok;
    rig.screen.copyStatus = ReadStatus::Ok;
    QCOMPARE(rig.Tick(), TickResult::Published);
}

// The backend may read the expected capture together with the cursor: the
// last one copied, and nothing after a tick that copied nothing, so that a
// pointer resting over the own window asks for no pixels.
void TestTick::theCursorReadCarriesTheLastCapture()
{
    Rig rig;
    // The captures for the cursor at (700, 500) and at (701, 500): 10 pixels to either side, so
    // one step right moves both vertical edges by one.
    const Rect here{690, 490, 710, 510};
    const Rect right{691, 490, 711, 510};
    struct Step {
        Point cursor;
        bool held;
        ReadStatus copy;
    };
    // Each step runs on what the steps before it left behind, so none can be moved or dropped
    // without working out the expected list again.
    const Step steps[] = {
        {{700, 500}, false, ReadStatus::Ok},     // nothing copied yet
        {{700, 500}, false, ReadStatus::Ok},     // still: the same rectangle
        {{701, 500}, false, ReadStatus::Ok},     // moved: the last one, read in vain
        {{701, 500}, false, ReadStatus::Ok},     // the last one again
        {{701, 500}, true, ReadStatus::Ok},      // held: the cursor is not read
        {{701, 500}, false, ReadStatus::Ok},     // nothing was copied while held
        {{150, 150}, false, ReadStatus::Ok},     // over the own window: nothing copied
        {{700, 500}, false, ReadStatus::Failed}, // so nothing expected
        {{700, 500}, false, ReadStatus::Ok},     // a failed copy leaves nothing either
        {{700, 500}, false, ReadStatus::Ok},
    };
    // Rectangles are compared as text so that a failure prints readable values, with "none" for a
    // read that expected no capture.
    const auto text = [](const std::optional<Rect>& a) {
        return a ? QStringLiteral("%1,%2,%3,%4").arg(a->left).arg(a->top).arg(a->right).arg(a->bottom)
                 : QStringLiteral("none");
    };
    QStringList aheads;
    for (const Step& step : steps) {
        rig.screen.cursor = step.cursor;
        rig.view.held = step.held;
        rig.screen.copyStatus = step.copy;
        // The held step does not read the cursor, and the fake would still show the rectangle of
        // an earlier read. Only a risen count makes an entry, so ten steps give nine.
        const int reads = rig.screen.calls.getCursorPos;
        (void)rig.Tick();
        if (rig.screen.calls.getCursorPos > reads) {
            aheads << text(rig.screen.lastAhead);
        }
    }
    QStringList expected;
    const std::optional<Rect> none;
    // The fifth entry belongs to the sixth step, as the held one has none. The list starts with a
    // named empty optional because all its elements must have one type for the loop to deduce it.
    for (const auto& a : {none, std::optional(here), std::optional(here), std::optional(right), none,
                          std::optional(right), none, none, std::optional(here)}) {
        expected << text(a);
    }
    QCOMPARE(aheads, expected);
}

// One colour with three different channels, so that swapped channels show. In the TColor text blue
// comes first: 00, 80, FF for a red of 255, a green of 128 and a blue of 0.
void TestTick::renderSample_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected"); // null: nothing

    QTest::newRow("HEX") << int(notation::kHex) << QStringLiteral("#FF8000");
    QTest::newRow("RGB") << int(notation::kRgb) << QStringLiteral("255,128,0");
    QTest::newRow("TColor") << int(notation::kTColor) << QStringLiteral("$000080FF");
    // The indices just outside the valid 0 to 2 on either side must give nothing, even when a
    // sample is there.
    QTest::newRow("none selected (-1)") << -1 << QString();
    QTest::newRow("one past the last (3)") << 3 << QString();
}

void TestTick::renderSample()
{
    QFETCH(int, index);
    QFETCH(QString, expected);
    const auto asText = [](const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); };

    Rig rig;
    rig.screen.Fill(0xFF8000);
    // Before any tick there is no sample, so even a valid index renders nothing.
    QVERIFY(!rig.sampler.RenderSample(index).has_value());

    // Skipped ticks bring no reading into being.
    rig.screen.cursor = {150, 150};
    QCOMPARE(rig.Tick(), TickResult::CursorInOwnWindow);
    QVERIFY(!rig.sampler.RenderSample(index).has_value());

    rig.screen.cursor = {500, 400};
    QCOMPARE(rig.Tick(), TickResult::Published);
    QCOMPARE(asText(rig.sampler.RenderSample(index)), expected);

    // Held: the screen changes, the held sample is what gets re-rendered.
    rig.view.held = true;
    // Black would read as #000000. The expected text still coming out shows that rendering uses
    // the kept sample and does not go back to the screen.
    rig.screen.Fill(0x000000);
    QCOMPARE(rig.Tick(), TickResult::Held);
    QCOMPARE(asText(rig.sampler.RenderSample(index)), expected);
}

// No application object is created: the tests drive the ticks themselves and need no event loop or
// display.
QTEST_APPLESS_MAIN(TestTick)
#include "tst_tick.moc"
