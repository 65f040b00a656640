/*
 * Checks the integer arithmetic that decides whether the cursor lies in a given window and which
 * screen rectangle is captured around it. Both tests are table-driven: a data slot fills rows of
 * inputs and expected results, and the slot of the same name runs once for each row. The capture
 * rows hold a chain of two steps, since the rectangle computed from cursor, buffer size and
 * monitor is then used to locate the cursor's pixel within it. Rectangles are half-open
 * throughout: left and top belong to them, right and bottom do not.
 */
#include <sampling/CaptureGeometry.h>
#include <support/Printing.h>

#include <QtTest/QtTest>

using namespace chromule::sampling;

// Qt Test pairs a slot with its data by the _data suffix, and QFETCH finds a column by its name
// and type, so a rename or a type change must be made on both sides.
class TestCaptureGeometry : public QObject {
    Q_OBJECT

private slots:
    void cursorInOwnWindow_data();
    void cursorInOwnWindow();
    void captureRect_data();
    void captureRect();
};

void TestCaptureGeometry::cursorInOwnWindow_data()
{
    QTest::addColumn<Point>("cursor");
    QTest::addColumn<bool>("inside");

    // The window is at (100,100), 191 x 175 outside its frame.
    QTest::newRow("top-left corner is inside") << Point{100, 100} << true;
    // The last column inside is 100 + 191 - 1 = 290 and the last row is 100 + 175 - 1 = 274.
    QTest::newRow("last pixel before right and bottom edges is inside") << Point{290, 274} << true;
    QTest::newRow("right edge belongs to the neighbour") << Point{291, 150} << false;
    QTest::newRow("bottom edge belongs to the neighbour") << Point{150, 275} << false;
    QTest::newRow("one left of the left edge") << Point{99, 150} << false;
    QTest::newRow("one above the top edge") << Point{150, 99} << false;
}

void TestCaptureGeometry::cursorInOwnWindow()
{
    QFETCH(Point, cursor);
    QFETCH(bool, inside);
    QCOMPARE(InsideOuterBounds(cursor, 100, 100, 191, 175), inside);
    // The same window given by its edges, 100 + 191 = 291 and 100 + 175 = 275; both overloads must
    // agree on every row.
    QCOMPARE(InsideOuterBounds(cursor, Rect{100, 100, 291, 275}), inside);
}

void TestCaptureGeometry::captureRect_data()
{
    QTest::addColumn<Point>("cursor");
    QTest::addColumn<Size>("image");
    QTest::addColumn<Rect>("monitor");
    QTest::addColumn<Rect>("capture");
    QTest::addColumn<Point>("sample"); // the cursor's own pixel, in buffer coordinates

    // The capture is twice the buffer in each direction, so 10 x 10 takes 20 x 20 screen pixels,
    // from cursor - 10 up to but not including cursor + 10.
    const Size design{10, 10};
    const Rect primary{0, 0, 1920, 1080};
    const Rect leftOfPrimary{-1920, 0, 0, 1080};
    const Rect rightOfPrimary{1920, 0, 3840, 1080};
    const Rect abovePrimary{0, -1080, 1920, 0};

    QTest::newRow("centre, no shift") << Point{500, 400} << design << primary << Rect{490, 390, 510, 410}
                                      << Point{10, 10};
    QTest::newRow("just far enough from the corner for no shift")
        << Point{10, 10} << design << primary << Rect{0, 0, 20, 20} << Point{10, 10};
    QTest::newRow("top-left corner") << Point{0, 0} << design << primary << Rect{0, 0, 20, 20} << Point{0, 0};
    QTest::newRow("top edge") << Point{960, 0} << design << primary << Rect{950, 0, 970, 20} << Point{10, 0};
    // Unshifted, the capture would span 1909 to 1929; moving it 9 left ends it at 1920, and the
    // cursor's pixel becomes 1919 - 1900 = 19.
    QTest::newRow("top-right corner") << Point{1919, 0} << design << primary << Rect{1900, 0, 1920, 20} << Point{19, 0};
    QTest::newRow("right edge") << Point{1919, 540} << design << primary << Rect{1900, 530, 1920, 550} << Point{19, 10};
    QTest::newRow("bottom-right corner") << Point{1919, 1079} << design << primary << Rect{1900, 1060, 1920, 1080}
                                         << Point{19, 19};
    QTest::newRow("bottom edge") << Point{960, 1079} << design << primary << Rect{950, 1060, 970, 1080}
                                 << Point{10, 19};
    QTest::newRow("bottom-left corner") << Point{0, 1079} << design << primary << Rect{0, 1060, 20, 1080}
                                        << Point{0, 19};
    QTest::newRow("left edge") << Point{0, 540} << design << primary << Rect{0, 530, 20, 550} << Point{0, 10};

    QTest::newRow("monitor left of primary")
        << Point{-300, 500} << design << leftOfPrimary << Rect{-310, 490, -290, 510} << Point{10, 10};
    // The limit is this monitor's edge at 0, not the desktop's: -11 to 9 moves back to -20 to 0,
    // though the primary monitor continues to the right.
    QTest::newRow("left monitor's right edge stays on it")
        << Point{-1, 500} << design << leftOfPrimary << Rect{-20, 490, 0, 510} << Point{19, 10};
    QTest::newRow("left monitor's left edge")
        << Point{-1920, 500} << design << leftOfPrimary << Rect{-1920, 490, -1900, 510} << Point{0, 10};
    QTest::newRow("monitor right of primary")
        << Point{2500, 300} << design << rightOfPrimary << Rect{2490, 290, 2510, 310} << Point{10, 10};
    QTest::newRow("right monitor's left edge stays on it")
        << Point{1920, 300} << design << rightOfPrimary << Rect{1920, 290, 1940, 310} << Point{0, 10};
    QTest::newRow("monitor above primary, bottom edge")
        << Point{100, -1} << design << abovePrimary << Rect{90, -20, 110, 0} << Point{10, 19};

    QTest::newRow("12x12 buffer") << Point{500, 400} << Size{12, 12} << primary << Rect{488, 388, 512, 412}
                                  << Point{12, 12};
    QTest::newRow("12x12 buffer in the corner")
        << Point{0, 0} << Size{12, 12} << primary << Rect{0, 0, 24, 24} << Point{0, 0};
    // Unequal sides expose a mix-up of the two: 2 x 10 = 20 wide, 2 x 6 = 12 high.
    QTest::newRow("wide, low buffer keeps width and height apart")
        << Point{500, 0} << Size{10, 6} << primary << Rect{490, 0, 510, 12} << Point{10, 0};

    // No room for 2W: the size is kept and the right edge wins.
    QTest::newRow("monitor narrower than 2W, cursor at its left")
        << Point{0, 500} << design << Rect{0, 0, 15, 1080} << Rect{-5, 490, 15, 510} << Point{5, 10};
    // From 4 to 24 the capture moves 9 left to end at 15, the same rectangle as in the row before;
    // only the sample point differs, 14 + 5 = 19.
    QTest::newRow("monitor narrower than 2W, cursor at its right")
        << Point{14, 500} << design << Rect{0, 0, 15, 1080} << Rect{-5, 490, 15, 510} << Point{19, 10};
}

void TestCaptureGeometry::captureRect()
{
    QFETCH(Point, cursor);
    QFETCH(Size, image);
    QFETCH(Rect, monitor);
    QFETCH(Rect, capture);
    QFETCH(Point, sample);

    const Rect r = CaptureRect(cursor, image.width, image.height, monitor);
    QCOMPARE(r, capture);
    // The overload without a monitor rectangle takes just the right and bottom edges, so it can
    // only describe a monitor whose origin is (0, 0).
    if (monitor.left == 0 && monitor.top == 0) {
        QCOMPARE(CaptureRect(cursor, image.width, image.height, monitor.right, monitor.bottom), capture);
    }
    QCOMPARE(SamplePoint(cursor, r), sample);
}

QTEST_APPLESS_MAIN(TestCaptureGeometry)
#include "tst_capturegeometry.moc"
