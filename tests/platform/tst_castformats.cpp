// The Wayland streams' pixel layouts: a known colour laid out in memory as
// each offered format lays it out comes back as that colour, 10-bit channels
// keep their top 8 bits, and a format not offered has no layout.

#include <platform/wayland/CastPixelLayout.h>
#include <sampling/PixelConversion.h>
#include <support/Printing.h>

#include <spa/param/video/raw.h>

#include <QtTest/QtTest>

#include <array>
#include <cstring>

using chromule::notation::TColor;
using chromule::platform::wayland::OfferedFormats;
using chromule::platform::wayland::PixelFormatOf;
using chromule::sampling::PixelConverter;

namespace {

// One pixel as it lies in a buffer.
using Bytes = std::array<quint8, 4>;

// A 10-bit layout's little-endian word, from its fields most significant first.
Bytes Word(quint32 value)
{
    return {quint8(value), quint8(value >> 8), quint8(value >> 16), quint8(value >> 24)};
}

// 2:10:10:10 with the 2-bit field on top, and 10:10:10:2 with it below.
Bytes Top2(quint32 a, quint32 b, quint32 c)
{
    return Word(3U << 30 | a << 20 | b << 10 | c);
}
Bytes Low2(quint32 a, quint32 b, quint32 c)
{
    return Word(a << 22 | b << 12 | c << 2 | 3U);
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestCastFormats : public QObject {
    Q_OBJECT

private slots:
    void readsEachLayout_data()
    {
        QTest::addColumn<quint32>("format");
        QTest::addColumn<Bytes>("pixel");

        // Red 0x12, green 0x34, blue 0x56; padding and alpha 0xEE.
        QTest::newRow("BGRx") << quint32(SPA_VIDEO_FORMAT_BGRx) << Bytes{0x56, 0x34, 0x12, 0xEE};
        QTest::newRow("BGRA") << quint32(SPA_VIDEO_FORMAT_BGRA) << Bytes{0x56, 0x34, 0x12, 0xEE};
        QTest::newRow("RGBx") << quint32(SPA_VIDEO_FORMAT_RGBx) << Bytes{0x12, 0x34, 0x56, 0xEE};
        QTest::newRow("RGBA") << quint32(SPA_VIDEO_FORMAT_RGBA) << Bytes{0x12, 0x34, 0x56, 0xEE};
        QTest::newRow("xRGB") << quint32(SPA_VIDEO_FORMAT_xRGB) << Bytes{0xEE, 0x12, 0x34, 0x56};
        QTest::newRow("ARGB") << quint32(SPA_VIDEO_FORMAT_ARGB) << Bytes{0xEE, 0x12, 0x34, 0x56};
        QTest::newRow("xBGR") << quint32(SPA_VIDEO_FORMAT_xBGR) << Bytes{0xEE, 0x56, 0x34, 0x12};
        QTest::newRow("ABGR") << quint32(SPA_VIDEO_FORMAT_ABGR) << Bytes{0xEE, 0x56, 0x34, 0x12};
        // 10 bits a channel: the low two bits (here set) are dropped.
        constexpr quint32 r = 0x12 << 2 | 3;
        constexpr quint32 g = 0x34 << 2 | 3;
        constexpr quint32 b = 0x56 << 2 | 3;
        QTest::newRow("xRGB_210LE") << quint32(SPA_VIDEO_FORMAT_xRGB_210LE) << Top2(r, g, b);
        QTest::newRow("ARGB_210LE") << quint32(SPA_VIDEO_FORMAT_ARGB_210LE) << Top2(r, g, b);
        QTest::newRow("xBGR_210LE") << quint32(SPA_VIDEO_FORMAT_xBGR_210LE) << Top2(b, g, r);
        QTest::newRow("ABGR_210LE") << quint32(SPA_VIDEO_FORMAT_ABGR_210LE) << Top2(b, g, r);
        QTest::newRow("RGBx_102LE") << quint32(SPA_VIDEO_FORMAT_RGBx_102LE) << Low2(r, g, b);
        QTest::newRow("RGBA_102LE") << quint32(SPA_VIDEO_FORMAT_RGBA_102LE) << Low2(r, g, b);
        QTest::newRow("BGRx_102LE") << quint32(SPA_VIDEO_FORMAT_BGRx_102LE) << Low2(b, g, r);
        QTest::newRow("BGRA_102LE") << quint32(SPA_VIDEO_FORMAT_BGRA_102LE) << Low2(b, g, r);
    }

    void readsEachLayout()
    {
        QFETCH(quint32, format);
        QFETCH(Bytes, pixel);
        const auto layout = PixelFormatOf(format);
        QVERIFY(layout.has_value());
        QVERIFY(std::find(OfferedFormats().begin(), OfferedFormats().end(), format) != OfferedFormats().end());
        std::uint32_t word = 0;
        std::memcpy(&word, pixel.data(), sizeof word);
        QCOMPARE(PixelConverter(*layout)(word), TColor::FromRgb(0x12, 0x34, 0x56));
    }

    void refusesFormatsItDoesNotOffer()
    {
        for (const auto format : {SPA_VIDEO_FORMAT_UNKNOWN, SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_RGB,
                                  SPA_VIDEO_FORMAT_RGB16, SPA_VIDEO_FORMAT_NV12}) {
            QVERIFY2(!PixelFormatOf(format).has_value(), qPrintable(QString::number(format)));
        }
        for (const auto format : OfferedFormats()) {
            QVERIFY2(PixelFormatOf(format).has_value(), qPrintable(QString::number(format)));
        }
    }
};

QTEST_APPLESS_MAIN(TestCastFormats)
#include "tst_castformats.moc"
