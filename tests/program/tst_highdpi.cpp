// The built program on a scaled desktop (Qt's scale factor, or the Xft.dpi
// resource a desktop sets), on a private Xvfb with openbox: the window is the
// design scaled by the factor, and the reading is still the one native pixel
// under the pointer, with the own-window pause exact to the frame's edge.

#include "BlackBox.h"
#include <harness/x11/PrivateXServer.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using chromule::test::PrivateXServer;
using namespace chromule::test::blackbox;
namespace blackbox = chromule::test::blackbox;

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// One way a desktop asks for a scale factor.
struct Scale {
    QString qtScaleFactor; // QT_SCALE_FACTOR, empty for none
    int xftDpi = 0;        // the Xft.dpi resource, 0 for none
};

} // namespace

Q_DECLARE_METATYPE(Scale)

class TestHighDpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowIsTheDesignTimesTheFactor_data() { AddScales(); }
    void windowIsTheDesignTimesTheFactor();
    void readsTheExactPixelAndCopiesIt_data() { AddScales(); }
    void readsTheExactPixelAndCopiesIt();
    void pausesExactlyOverItsOwnWindow_data() { AddScales(); }
    void pausesExactlyOverItsOwnWindow();

private:
    static void AddScales();
    xcb_connection_t* C() const { return server_->Connection(); }
    xcb_window_t Root() const { return server_->Screen()->root; }
    Box Client() const { return ClientBox(C(), Root(), window_); }
    std::uint32_t SwatchPixel() const { return blackbox::SwatchPixel(C(), Root(), window_); }
    bool SwatchStays(std::uint32_t pixel) const { return blackbox::SwatchStays(C(), Root(), window_, pixel); }
    // Starts the program at `scale` and waits until its window is managed.
    bool Start(const Scale& scale);
    bool Keys(const QStringList& keys) const { return blackbox::Keys(*server_, window_, keys); }

    std::unique_ptr<PrivateXServer> server_;
    QTemporaryDir resources_;
    std::unique_ptr<QProcess> program_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    // The client area without any scaling, as this machine's fonts make it.
    Box unscaled_;
};

void TestHighDpi::AddScales()
{
    QTest::addColumn<Scale>("scale");
    QTest::addColumn<double>("factor");

    QTest::newRow("QT_SCALE_FACTOR 1.5") << Scale{"1.5", 0} << 1.5;
    QTest::newRow("QT_SCALE_FACTOR 2") << Scale{"2", 0} << 2.0;
    QTest::newRow("Xft.dpi 144") << Scale{{}, 144} << 1.5;
    QTest::newRow("Xft.dpi 192") << Scale{{}, 192} << 2.0;
}

void TestHighDpi::initTestCase()
{
    server_ = std::make_unique<PrivateXServer>(QStringList{"1920x1080x24"}, true);
    QVERIFY2(server_->IsRunning(), "Xvfb did not start");
    QVERIFY(resources_.isValid());

    init();
    QVERIFY(Start({}));
    unscaled_ = Client();
    QVERIFY(unscaled_.width > 0 && unscaled_.height > 0);
    cleanup();
}

void TestHighDpi::cleanup()
{
    if (program_) {
        program_->kill();
        program_->waitForFinished();
        program_.reset();
    }
    QVERIFY(PollUntil([&] { return blackbox::FindWindow(C(), Root(), 3, "Chromule") == XCB_WINDOW_NONE; }));
    window_ = XCB_WINDOW_NONE;
}

void TestHighDpi::init()
{
    server_->FillRoot(server_->PixelOf(0x40, 0x40, 0x40));
    server_->Apply();
    // Away from where the window will open.
    server_->Warp(10, 10);
}

bool TestHighDpi::Start(const Scale& scale)
{
    // The resource database as a desktop session leaves it: empty, or the
    // one resource that sets the resolution.
    QFile resources(resources_.filePath("Xresources"));
    if (!resources.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (scale.xftDpi > 0) {
        resources.write(QByteArray("Xft.dpi: ") + QByteArray::number(scale.xftDpi) + "\n");
    }
    resources.close();
    if (!server_->Run("xrdb", {"-nocpp", "-load", resources.fileName()})) {
        return false;
    }

    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = SessionEnvironment(*server_);
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI"}) {
        env.remove(name);
    }
    if (!scale.qtScaleFactor.isEmpty()) {
        env.insert("QT_SCALE_FACTOR", scale.qtScaleFactor);
    }
    program_->setProcessEnvironment(env);
    program_->setProcessChannelMode(QProcess::ForwardedChannels);
    program_->start(CHROMULE_BINARY, QStringList{});
    if (!program_->waitForStarted()) {
        return false;
    }
    return PollUntil([&] {
        window_ = blackbox::FindWindow(C(), Root(), 3, "Chromule");
        return window_ != XCB_WINDOW_NONE && IsManaged(C(), Root(), window_);
    });
}

void TestHighDpi::windowIsTheDesignTimesTheFactor()
{
    QFETCH(Scale, scale);
    QFETCH(double, factor);
    QVERIFY2(Start(scale), "no managed window titled Chromule appeared");

    // Native pixels: the unscaled client area times the factor, to the
    // nearest pixel.
    const Box client = Client();
    QVERIFY2(std::abs(client.width - unscaled_.width * factor) <= 0.5 &&
                 std::abs(client.height - unscaled_.height * factor) <= 0.5,
             qPrintable(QStringLiteral("client %1x%2, unscaled %3x%4")
                            .arg(client.width)
                            .arg(client.height)
                            .arg(unscaled_.width)
                            .arg(unscaled_.height)));

    // Still fixed at that size.
    const QByteArray hints = Property(C(), window_, XCB_ATOM_WM_NORMAL_HINTS);
    QCOMPARE(Card32(hints, 5), std::uint32_t(client.width));
    QCOMPARE(Card32(hints, 6), std::uint32_t(client.height));
    QCOMPARE(Card32(hints, 7), std::uint32_t(client.width));
    QCOMPARE(Card32(hints, 8), std::uint32_t(client.height));

    // Centred by its outer bounds, as near as Qt can place a window: it
    // moves top-levels in its scaled coordinates, so at a factor of 2 an odd
    // native position is one pixel out of reach.
    std::optional<Box> outer;
    const auto offCentre = [&] {
        return std::max(std::abs(outer->x - (kScreenWidth - outer->width) / 2),
                        std::abs(outer->y - (kScreenHeight - outer->height) / 2));
    };
    PollUntil(
        [&] {
            outer = OuterBounds(C(), Root(), window_);
            return outer && offCentre() < factor;
        },
        5000);
    QVERIFY(outer.has_value());
    QVERIFY2(offCentre() < factor, qPrintable(QStringLiteral("outer bounds at %1,%2, %3x%4")
                                                  .arg(outer->x)
                                                  .arg(outer->y)
                                                  .arg(outer->width)
                                                  .arg(outer->height)));
}

void TestHighDpi::readsTheExactPixelAndCopiesIt()
{
    QFETCH(Scale, scale);
    PrivateXServer& s = *server_;
    // Four neighbours unlike the pixel and each other: a scaled pointer
    // position or a scaled capture would read one of them, or a blend.
    const Spot spots[] = {
        {301, 701, {0x12, 0x34, 0x56}}, {300, 701, {255, 0, 0}},       {302, 701, {0, 0, 255}},
        {301, 700, {255, 255, 255}},    {301, 702, {0, 255, 0}},       {0, 0, {0xAB, 0xCD, 0xEF}},
        {1919, 1079, {0, 128, 129}},    {1919, 0, {0xFE, 0x01, 0x80}}, {0, 1079, {0x01, 0x02, 0x03}},
    };
    for (const Spot& spot : spots) {
        s.SetPixel(spot.x, spot.y, s.PixelOf(spot.colour.r, spot.colour.g, spot.colour.b));
    }
    s.Apply();
    QVERIFY2(Start(scale), "no managed window titled Chromule appeared");

    for (const Spot& spot : spots) {
        s.Warp(spot.x, spot.y);
        QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(s.PixelOf(spot.colour.r, spot.colour.g, spot.colour.b)),
                                  kDeadlineMs);
    }

    // The text is that pixel's too: hold it by going onto the window, then
    // copy it by keyboard.
    s.Warp(spots[0].x, spots[0].y);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(s.PixelOf(0x12, 0x34, 0x56)), kDeadlineMs);
    const Box client = Client();
    s.Warp(client.x + client.width - 4, client.y + client.height - 4);
    QVERIFY(Keys({"Tab", "Tab", "ctrl+c"}));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Output(s, "xclip", {"-o", "-selection", "clipboard"})),
                              QStringLiteral("#123456"), kDeadlineMs);
}

void TestHighDpi::pausesExactlyOverItsOwnWindow()
{
    QFETCH(Scale, scale);
    PrivateXServer& s = *server_;
    QVERIFY2(Start(scale), "no managed window titled Chromule appeared");
    const std::optional<Box> outer = OuterBounds(C(), Root(), window_);
    QVERIFY(outer.has_value());
    const int right = outer->x + outer->width; // the first column past the frame
    const int row = outer->y + outer->height / 2;

    const std::uint32_t first = s.PixelOf(0x12, 0x34, 0x56);
    const std::uint32_t beside = s.PixelOf(0xFE, 0xDC, 0xBA);
    s.SetPixel(300, 700, first);
    s.SetPixel(right, row, beside);
    s.Apply();
    s.Warp(300, 700);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(first), kDeadlineMs);

    // The frame's last column is the window's: the reading holds there, also
    // when the pixel it last read changes.
    s.Warp(right - 1, row);
    QVERIFY(SwatchStays(first));
    s.SetPixel(300, 700, s.PixelOf(0xFF, 0x80, 0x00));
    s.Apply();
    QVERIFY(SwatchStays(first));

    // One native pixel further on the reading resumes, with that pixel.
    s.Warp(right, row);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(beside), kDeadlineMs);
}

QTEST_GUILESS_MAIN(TestHighDpi)
#include "tst_highdpi.moc"
