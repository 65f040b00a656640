/*
 * Checks how raw screen pixels become colours, in two stages: one channel widened or cut to 8
 * bits, then a whole pixel taken apart by the masks of its format. Each check is a pair of slots,
 * one filling a table and one that Qt Test runs once per row of it. The pixels are plain numbers,
 * so no display is involved.
 */
#include <sampling/PixelConversion.h>
#include <support/Printing.h>

#include <QtTest/QtTest>

using chromule::notation::TColor;
using chromule::platform::PixelFormat;
using chromule::sampling::PixelConverter;
using chromule::sampling::WidenChannel;

class TestPixelConversion : public QObject {
    Q_OBJECT

private slots:
    void widenChannel_data();
    void widenChannel();
    void convert_data();
    void convert();
};

// Narrow values move to the top of the byte and repeat their bits below, so zero stays 0x00 and
// full scale reaches 0xFF. Wider ones lose their low bits.
void TestPixelConversion::widenChannel_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("bits");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("5-bit zero stays black") << 0U << 5 << 0x00U;
    QTest::newRow("5-bit full scale stays full") << 0b11111U << 5 << 0xFFU;
    // 10000 moved up by three is 10000000, and its top three bits fill the gap: 10000100, or 0x84.
    QTest::newRow("5-bit top bit repeats into low bits") << 0b10000U << 5 << 0x84U;
    QTest::newRow("5-bit lowest step") << 0b00001U << 5 << 0x08U;
    QTest::newRow("6-bit full scale stays full") << 0b111111U << 6 << 0xFFU;
    QTest::newRow("6-bit top bit repeats into low bits") << 0b100000U << 6 << 0x82U;
    QTest::newRow("3-bit full scale stays full") << 0b111U << 3 << 0xFFU;
    QTest::newRow("1-bit on is full scale") << 1U << 1 << 0xFFU;
    QTest::newRow("8-bit passes through") << 0xABU << 8 << 0xABU;
    QTest::newRow("10-bit full scale") << 0x3FFU << 10 << 0xFFU;
    // 0x201 moved down by two is 0x80: the lowest bit is dropped, not rounded.
    QTest::newRow("10-bit keeps the top 8 bits") << 0x201U << 10 << 0x80U;
    QTest::newRow("10-bit just below half") << 0x1FFU << 10 << 0x7FU;
    QTest::newRow("16-bit keeps the top 8 bits") << 0xABCDU << 16 << 0xABU;
    QTest::newRow("no bits") << 0U << 0 << 0U;
}

void TestPixelConversion::widenChannel()
{
    QFETCH(quint32, value);
    QFETCH(int, bits);
    QFETCH(quint32, expected);
    QCOMPARE(WidenChannel(value, bits), expected);
}

void TestPixelConversion::convert_data()
{
    QTest::addColumn<PixelFormat>("format");
    QTest::addColumn<quint32>("pixel");
    QTest::addColumn<TColor>("expected");

    // The masks stand in the order red, green, blue, so the BGR formats swap the first and the
    // last.
    const PixelFormat rgb888{0xFF0000, 0x00FF00, 0x0000FF};
    const PixelFormat bgr888{0x0000FF, 0x00FF00, 0xFF0000};
    const PixelFormat rgb565{0xF800, 0x07E0, 0x001F};
    const PixelFormat bgr565{0x001F, 0x07E0, 0xF800};
    const PixelFormat rgb101010{0x3FF00000, 0x000FFC00, 0x000003FF};

    // A colour is 0x00BBGGRR, a 24-bit pixel usually 0xRRGGBB.
    QTest::newRow("24-bit red") << rgb888 << 0xFF0000U << TColor(0x0000FF);
    QTest::newRow("24-bit blue") << rgb888 << 0x0000FFU << TColor(0xFF0000);
    QTest::newRow("24-bit three distinct channels") << rgb888 << 0x123456U << TColor(0x563412);
    QTest::newRow("32 bpp with garbage in the top byte") << rgb888 << 0xAB123456U << TColor(0x563412);
    QTest::newRow("BGR-ordered visual") << bgr888 << 0x123456U << TColor(0x123456);

    QTest::newRow("16-bit 5-6-5 white") << rgb565 << 0xFFFFU << TColor(0xFFFFFF);
    QTest::newRow("16-bit 5-6-5 black") << rgb565 << 0x0000U << TColor(0x000000);
    QTest::newRow("16-bit 5-6-5 full red") << rgb565 << 0xF800U << TColor(0x0000FF);
    // 0x8410 is 10000 100000 10000 in binary: red and blue widen to 0x84, the 6-bit green to 0x82.
    QTest::newRow("16-bit 5-6-5 half of each channel") << rgb565 << 0x8410U << TColor(0x848284);
    QTest::newRow("16-bit 5-6-5, bits above the pixel ignored") << rgb565 << 0xFFFF001FU << TColor(0xFF0000);
    QTest::newRow("16-bit 5-6-5 BGR-ordered") << bgr565 << 0xF800U << TColor(0xFF0000);

    // Red 0x3FF, green 0x200 and blue 0x1FF each drop two bits, giving 0xFF, 0x80 and 0x7F.
    QTest::newRow("30-bit 10-10-10 keeps top 8 bits")
        << rgb101010 << (0x3FFU << 20 | 0x200U << 10 | 0x1FFU) << TColor(0x7F80FF);
    QTest::newRow("30-bit 10-10-10, top two bits ignored") << rgb101010 << (0xC0000000U | 0x3FFU) << TColor(0xFF0000);
}

void TestPixelConversion::convert()
{
    QFETCH(PixelFormat, format);
    QFETCH(quint32, pixel);
    QFETCH(TColor, expected);
    QCOMPARE(PixelConverter(format)(pixel), expected);
}

QTEST_APPLESS_MAIN(TestPixelConversion)
#include "tst_pixelconversion.moc"
