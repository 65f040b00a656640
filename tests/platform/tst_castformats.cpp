// The Wayland streams' pixel layouts: a known colour laid out in memory as
// each offered format lays it out comes back as that colour, 10-bit channels
// keep their top 8 bits, and a format not offered has no layout. Which of a
// compositor's formats the offer takes, as PipeWire intersects them, and
// what an agreed format's colour description says of the values.

#include <platform/wayland/CastBuffers.h>
#include <platform/wayland/CastColor.h>
#include <platform/wayland/CastPixelLayout.h>
#include <sampling/PixelConversion.h>
#include <support/Printing.h>

#include <spa/param/video/format-utils.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <QtTest/QtTest>

#include <array>
#include <cstring>
#include <utility>

using chromule::notation::TColor;
using chromule::platform::wayland::FormatOf;
using chromule::platform::wayland::kTransferHlg;
using chromule::platform::wayland::kTransferPq;
using chromule::platform::wayland::NonSrgbEncoding;
using chromule::platform::wayland::OfferedFormats;
using chromule::platform::wayland::OfferTakes;
using chromule::platform::wayland::PixelFormatOf;
using chromule::sampling::PixelConverter;

namespace {

// One pixel as it lies in a buffer.
using Bytes = std::array<quint8, 4>;

// A 10-bit layout's little-endian word, from its fields most significant first.
Bytes Word(quint32 value)
{
    // Shifting out the bytes instead of copying the word keeps the lowest byte first on a host of
    // either byte order. 0x563412EE becomes EE 12 34 56.
    return {quint8(value), quint8(value >> 8), quint8(value >> 16), quint8(value >> 24)};
}

// 2:10:10:10 with the 2-bit field on top, and 10:10:10:2 with it below.
Bytes Top2(quint32 a, quint32 b, quint32 c)
{
    // Each field must fit in 10 bits, or it spills into the one above it. The 2-bit field is
    // filled with ones, so a layout that took it for part of a colour would read a wrong value.
    // With 0x4B, 0xD3 and 0x15B the word is 0xC4B34D5B, which lies in memory as 5B 4D B3 C4.
    return Word(3U << 30 | a << 20 | b << 10 | c);
}
Bytes Low2(quint32 a, quint32 b, quint32 c)
{
    // The fields start at bits 22, 12 and 2, and the two set bits at the bottom are again there to
    // show up a shift that is off.
    return Word(a << 22 | b << 12 | c << 2 | 3U);
}

// One format a compositor offers or agrees on, as mutter builds it
// (meta-stream-source.c, push_format_object).
struct Format {
    // The rows fill these fields by position, so their order matters: a field put in between would
    // silently shift the values of the rows. The defaults make Format{} a plain BGRx format that
    // says nothing of colour.
    quint32 layout = SPA_VIDEO_FORMAT_BGRx;
    // In this and the next two fields 0 means "not said": Build leaves the property out instead of
    // writing a zero.
    quint32 primaries = 0;
    quint32 transfer = 0;
    quint32 range = 0;
    // Applies to each colour property that is written. PipeWire refuses a match when the other
    // side does not have a property marked mandatory, whereas an unmarked one may be missing
    // there.
    bool colorMandatory = false;
    bool modifierMandatory = false; // in graphics memory only

    // The pod lies in the storage of the builder, so that storage must outlive the use of the
    // result. The id tells an offer (EnumFormat, the default) from the format agreed on (Format).
    const spa_pod* Build(spa_pod_builder& b, quint32 id = SPA_PARAM_EnumFormat) const
    {
        spa_pod_frame object{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, id);
        const spa_rectangle size{1280, 720};
        // A rate of 0/1 is how a stream states that its frame rate varies.
        const spa_fraction rate{0, 1};
        // The closing 0 ends the variable argument list; without it the call would read on past
        // its arguments.
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(layout),
                            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_Fraction(&rate), 0);
        if (modifierMandatory) {
            // This writes only the key and the flags. The value must be the very next thing
            // written, here and in the colour loop below.
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
            spa_pod_builder_long(&b, 0);
        }
        const quint32 flags = colorMandatory ? SPA_POD_PROP_FLAG_MANDATORY : 0;
        for (const auto& [key, value] :
             {std::pair{SPA_FORMAT_VIDEO_colorPrimaries, primaries},
              std::pair{SPA_FORMAT_VIDEO_transferFunction, transfer}, std::pair{SPA_FORMAT_VIDEO_colorRange, range}}) {
            if (value != 0) {
                spa_pod_builder_prop(&b, key, flags);
                spa_pod_builder_id(&b, value);
            }
        }
        // The pop closes the object and settles its size, so it comes after the last property.
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }
};

} // namespace

// Lets the type be a test data column. The alias is needed, as the comma in std::array<quint8, 4>
// would split the macro's argument.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Format)

class TestCastFormats : public QObject {
    Q_OBJECT

private slots:
    void readsEachLayout_data()
    {
        QTest::addColumn<quint32>("format");
        QTest::addColumn<Bytes>("pixel");

        // Red 0x12, green 0x34, blue 0x56; padding and alpha 0xEE.
        QTest::newRow("BGRx") << quint32(SPA_VIDEO_FORMAT_BGRx) << Bytes{0x56, 0x34, 0x12, 0xEE};
        // The fourth byte is 0xEE, not 0xFF, so a conversion that applied alpha would change the
        // colour and fail.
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
        // The 8-bit names list bytes in memory order, but these list fields from the top of the
        // word down, so red comes first here although its bits end up in the last bytes.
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
        // A layout that can be read but is never offered would be of no use;
        // refusesFormatsItDoesNotOffer checks the other direction.
        QVERIFY(std::find(OfferedFormats().begin(), OfferedFormats().end(), format) != OfferedFormats().end());
        std::uint32_t word = 0;
        // The converter takes the pixel as a native word. On a little-endian host the BGRx bytes
        // 56 34 12 EE load as 0xEE123456.
        std::memcpy(&word, pixel.data(), sizeof word);
        QCOMPARE(PixelConverter(*layout)(word), TColor::FromRgb(0x12, 0x34, 0x56));
    }

    void takesWhatTheCompositorMayInsistOn_data()
    {
        QTest::addColumn<Format>("offered");
        QTest::addColumn<bool>("takes");

        constexpr quint32 bt709 = SPA_VIDEO_COLOR_PRIMARIES_BT709;
        constexpr quint32 bt2020 = SPA_VIDEO_COLOR_PRIMARIES_BT2020;
        QTest::newRow("BGRx, nothing said (mutter 43 and 48)") << Format{} << true;
        QTest::newRow("BGRx, BT.709 and gamma 2.2 (mutter 51)")
            << Format{SPA_VIDEO_FORMAT_BGRx, bt709, SPA_VIDEO_TRANSFER_GAMMA22} << true;
        QTest::newRow("xRGB_210LE, BT.2020 and PQ insisted on (mutter 51, HDR)")
            << Format{SPA_VIDEO_FORMAT_xRGB_210LE, bt2020, kTransferPq, 0, true} << true;
        QTest::newRow("xBGR_210LE, BT.2020 and HLG insisted on")
            << Format{SPA_VIDEO_FORMAT_xBGR_210LE, bt2020, kTransferHlg, 0, true} << true;
        // The same colour description as in the xRGB_210LE row, which is taken, so the refusal
        // here comes from the layout.
        QTest::newRow("RGBA_F16, BT.2020 and PQ insisted on (mutter 51, HDR)")
            << Format{SPA_VIDEO_FORMAT_RGBA_F16, bt2020, kTransferPq, 0, true} << false;
        QTest::newRow("BGRx in graphics memory only") << Format{.modifierMandatory = true} << false;
        QTest::newRow("BGRx, a transfer no one names insisted on")
            << Format{SPA_VIDEO_FORMAT_BGRx, bt709, 99, 0, true} << false;
        // Primaries and transfer are 0 and so left out: the range is the only colour property that
        // can cause the refusal.
        QTest::newRow("BGRx, limited range insisted on")
            << Format{SPA_VIDEO_FORMAT_BGRx, 0, 0, SPA_VIDEO_COLOR_RANGE_16_235, true} << false;
        QTest::newRow("I420") << Format{SPA_VIDEO_FORMAT_I420} << false;
    }
    void takesWhatTheCompositorMayInsistOn()
    {
        QFETCH(Format, offered);
        QFETCH(bool, takes);
        std::array<std::uint8_t, 1024> storage{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
        QCOMPARE(OfferTakes(offered.Build(b)), takes);
    }

    // Only what is not sRGB-encoded SDR is named; what is not said counts
    // as sRGB's.
    void namesWhatIsNotSrgb_data()
    {
        QTest::addColumn<Format>("agreed");
        QTest::addColumn<QString>("encoding");

        constexpr quint32 bgrx = SPA_VIDEO_FORMAT_BGRx;
        constexpr quint32 bt709 = SPA_VIDEO_COLOR_PRIMARIES_BT709;
        constexpr quint32 bt2020 = SPA_VIDEO_COLOR_PRIMARIES_BT2020;
        QTest::newRow("nothing said") << Format{} << "";
        QTest::newRow("BT.709, gamma 2.2") << Format{bgrx, bt709, SPA_VIDEO_TRANSFER_GAMMA22} << "";
        QTest::newRow("BT.709, sRGB, full range")
            << Format{bgrx, bt709, SPA_VIDEO_TRANSFER_SRGB, SPA_VIDEO_COLOR_RANGE_0_255} << "";
        QTest::newRow("sRGB's curve alone") << Format{bgrx, 0, SPA_VIDEO_TRANSFER_SRGB} << "";
        QTest::newRow("BT.2020, PQ") << Format{bgrx, bt2020, kTransferPq} << "BT.2020 primaries, PQ transfer";
        // BT.709 primaries are named here though they are sRGB's own: once one part departs from
        // sRGB, the other stated parts are named with it.
        QTest::newRow("BT.709, PQ") << Format{bgrx, bt709, kTransferPq} << "BT.709 primaries, PQ transfer";
        // The transfer was not said, so the text does not mention one.
        QTest::newRow("BT.2020 alone") << Format{bgrx, bt2020} << "BT.2020 primaries";
        QTest::newRow("BT.709's video curve")
            << Format{bgrx, bt709, SPA_VIDEO_TRANSFER_BT709} << "BT.709 primaries, BT.709 transfer";
        QTest::newRow("limited range") << Format{bgrx, bt709, SPA_VIDEO_TRANSFER_GAMMA22, SPA_VIDEO_COLOR_RANGE_16_235}
                                       << "BT.709 primaries, gamma 2.2 transfer, limited range (16-235)";
        // A value without a name is given by its number, so the text still tells what was sent.
        QTest::newRow("primaries no one names") << Format{bgrx, 99} << "unknown primaries (99)";
    }
    void namesWhatIsNotSrgb()
    {
        QFETCH(Format, agreed);
        QFETCH(QString, encoding);
        std::array<std::uint8_t, 1024> storage{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
        // Both calls get the same id, since the pod is built as an agreed format and must be read
        // as one.
        const auto format = FormatOf(SPA_PARAM_Format, agreed.Build(b, SPA_PARAM_Format));
        QVERIFY(format.has_value());
        QCOMPARE(QString::fromStdString(NonSrgbEncoding(format->color)), encoding);
    }

    void refusesFormatsItDoesNotOffer()
    {
        // None of these is a packed layout of four bytes a pixel: RGB takes three, RGB16 two, and
        // I420 and NV12 spread a pixel over planes.
        for (const auto format : {SPA_VIDEO_FORMAT_UNKNOWN, SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_RGB,
                                  SPA_VIDEO_FORMAT_RGB16, SPA_VIDEO_FORMAT_NV12}) {
            QVERIFY2(!PixelFormatOf(format).has_value(), qPrintable(QString::number(format)));
        }
        // A format added to the offer without a layout fails here, before a compositor could agree
        // on frames that cannot be read.
        for (const auto format : OfferedFormats()) {
            QVERIFY2(PixelFormatOf(format).has_value(), qPrintable(QString::number(format)));
        }
    }
};

// No application object is created, which is enough while the tests only build pods in memory and
// call plain functions; one that needs an event loop would need another main.
QTEST_APPLESS_MAIN(TestCastFormats)
#include "tst_castformats.moc"
