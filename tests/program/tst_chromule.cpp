// The built program as a user meets it, on a private Xvfb with openbox: its
// window read back from X, known pixels painted on the root, keys typed with
// xdotool, the copied text read with xclip.

#include "BlackBox.h"
#include <harness/x11/PrivateXServer.h>

#include <xcb/xcb.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <memory>
#include <optional>

#include <signal.h>
#include <unistd.h>

using chromule::test::PrivateXServer;
using namespace chromule::test::blackbox;
namespace blackbox = chromule::test::blackbox;

namespace {

// value * textHeight / 13 to the nearest, as the window's layout scales.
int Scaled(int value, int textHeight)
{
    return (2 * value * textHeight + 13) / 26;
}

} // namespace

class TestChromule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensCentredWithItsCaption();
    void startsWithoutSamplingWhileThePointerIsOverIt();
    void readingFollowsThePointerAndFreezesOverTheWindow();
    void copiesTheExactTextInEachNotation_data();
    void copiesTheExactTextInEachNotation();
    void aKeyInTheResultFieldHoldsTheReading();
    void linkOpensThePageOrSaysItCannot();
    void linkHandlerKeepsNoOutputHereAndOutlivesTheProgram();

private:
    xcb_connection_t* C() const { return server_->Connection(); }
    xcb_window_t Root() const { return server_->Screen()->root; }

    xcb_window_t FindWindow(xcb_window_t parent, int depth, const QByteArray& name = "Chromule") const
    {
        return blackbox::FindWindow(C(), parent, depth, name);
    }
    bool IsManaged(xcb_window_t window) const { return blackbox::IsManaged(C(), Root(), window); }
    std::optional<Box> OuterBounds() const { return blackbox::OuterBounds(C(), Root(), window_); }
    Box Client() const { return ClientBox(C(), Root(), window_); }
    std::uint32_t SwatchPixel() const { return blackbox::SwatchPixel(C(), Root(), window_); }
    std::uint32_t PixelOf(Rgb c) const { return server_->PixelOf(c.r, c.g, c.b); }
    bool SwatchStays(std::uint32_t pixel) const { return blackbox::SwatchStays(C(), Root(), window_, pixel); }
    void WarpOntoClient(int x, int y) const;
    bool Keys(const QStringList& keys) const { return blackbox::Keys(*server_, window_, keys); }
    QString Clipboard() const
    {
        return QString::fromUtf8(Output(*server_, "xclip", {"-o", "-selection", "clipboard"}));
    }

    std::unique_ptr<PrivateXServer> server_;
    // Holds a stand-in xdg-open that writes down its arguments and exits
    // with the code in the file "exit-code", so no test opens a browser.
    QTemporaryDir handlerDir_;
    std::unique_ptr<QProcess> program_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

void TestChromule::initTestCase()
{
    server_ = std::make_unique<PrivateXServer>(QStringList{"1920x1080x24"}, true);
    QVERIFY2(server_->IsRunning(), "Xvfb did not start");

    QVERIFY(handlerDir_.isValid());
    QVERIFY(WriteStandInHandler(handlerDir_.path()));
}

void TestChromule::init()
{
    server_->FillRoot(server_->PixelOf(0x40, 0x40, 0x40));
    server_->Apply();
    // Away from where the window will open, unless the test is about that.
    if (QByteArray(QTest::currentTestFunction()) == "startsWithoutSamplingWhileThePointerIsOverIt") {
        server_->Warp(960, 540);
    } else {
        server_->Warp(10, 10);
    }

    program_ = std::make_unique<QProcess>();
    program_->setProcessEnvironment(SessionEnvironment(*server_, handlerDir_.path()));
    program_->setProcessChannelMode(QProcess::ForwardedChannels);
    program_->start(CHROMULE_BINARY, QStringList{});
    QVERIFY2(program_->waitForStarted(), qPrintable(program_->errorString()));

    QVERIFY2(PollUntil([&] {
                 window_ = FindWindow(Root(), 3);
                 return window_ != XCB_WINDOW_NONE && IsManaged(window_);
             }),
             "no managed window titled Chromule appeared");
}

void TestChromule::cleanup()
{
    if (program_) {
        // Closed as a user would, so that a report on the way out fails the test.
        const int code = CloseAndWait(*program_, C(), window_);
        program_.reset();
        QCOMPARE(code, 0);
    }
    // The next test must not find this one's window.
    QVERIFY(PollUntil([&] { return FindWindow(Root(), 3) == XCB_WINDOW_NONE; }));
    window_ = XCB_WINDOW_NONE;
}

void TestChromule::WarpOntoClient(int x, int y) const
{
    const Box client = Client();
    server_->Warp(client.x + x, client.y + y);
}

void TestChromule::opensCentredWithItsCaption()
{
    QCOMPARE(Property(C(), window_, Atom(C(), "_NET_WM_NAME")), QByteArray("Chromule"));
    QCOMPARE(Property(C(), window_, XCB_ATOM_WM_NAME), QByteArray("Chromule"));

    // The program may place the window once more after it learns the frame's size.
    std::optional<Box> outer;
    const auto centred = [&] {
        outer = OuterBounds();
        return outer && outer->x == (1920 - outer->width) / 2 && outer->y == (1080 - outer->height) / 2;
    };
    PollUntil(centred, 5000);
    QVERIFY(outer.has_value());
    QCOMPARE(outer->x, (1920 - outer->width) / 2);
    QCOMPARE(outer->y, (1080 - outer->height) / 2);

    // The design's size at some text height, with room for a frame around it.
    const Box client = Client();
    bool designSize = false;
    for (int textHeight = 6; textHeight <= 64 && !designSize; ++textHeight) {
        designSize = client.width == Scaled(185, textHeight) && client.height == Scaled(146, textHeight);
    }
    QVERIFY2(designSize, qPrintable(QStringLiteral("client %1x%2").arg(client.width).arg(client.height)));
    QVERIFY(outer->width >= client.width && outer->height > client.height);

    // Fixed size: the minimum and the maximum are both the client's size.
    const QByteArray hints = Property(C(), window_, XCB_ATOM_WM_NORMAL_HINTS);
    const std::uint32_t minAndMax = (1U << 4) | (1U << 5);
    QCOMPARE(Card32(hints, 0) & minAndMax, minAndMax);
    QCOMPARE(Card32(hints, 5), std::uint32_t(client.width));
    QCOMPARE(Card32(hints, 6), std::uint32_t(client.height));
    QCOMPARE(Card32(hints, 7), std::uint32_t(client.width));
    QCOMPARE(Card32(hints, 8), std::uint32_t(client.height));
}

void TestChromule::startsWithoutSamplingWhileThePointerIsOverIt()
{
    // The pointer has been at the screen's centre since before the start,
    // where the window opens: the swatch keeps the window's face colour.
    const std::uint32_t grey = server_->PixelOf(0x40, 0x40, 0x40);
    // Until Qt first paints the mapped window, the root's grey shows through
    // it; the corner below the link is face colour once it has painted.
    QVERIFY2(PollUntil([&] {
                 const Box client = Client();
                 const std::uint32_t corner =
                     RootPixel(C(), Root(), client.x + client.width - 2, client.y + client.height - 2);
                 return corner != kNoPixel && corner != grey;
             }),
             "the window was never painted");
    const std::uint32_t face = SwatchPixel();
    QVERIFY2(face != grey, qPrintable(Hex(face)));
    QVERIFY(SwatchStays(face));

    server_->Warp(10, 10);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(grey), kDeadlineMs);
}

void TestChromule::readingFollowsThePointerAndFreezesOverTheWindow()
{
    PrivateXServer& s = *server_;
    // Neighbours that differ from the pixel itself, so an average or an
    // off-by-one shows; the corners, where the window is not.
    const Spot spots[] = {
        {300, 700, {0x12, 0x34, 0x56}}, {299, 700, {255, 0, 0}},       {301, 700, {0, 0, 255}},
        {300, 699, {255, 255, 255}},    {300, 701, {0, 255, 0}},       {0, 0, {0xAB, 0xCD, 0xEF}},
        {1919, 1079, {0, 128, 128}},    {1919, 0, {0xFE, 0x01, 0x80}},
    };
    for (const Spot& spot : spots) {
        s.SetPixel(spot.x, spot.y, PixelOf(spot.colour));
    }
    s.Apply();

    for (const Spot& spot : spots) {
        s.Warp(spot.x, spot.y);
        QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(PixelOf(spot.colour)), kDeadlineMs);
    }

    // Back on the patterned pixel, then onto the window: the client area
    // (beside the swatch, so its own pixels would show) and the frame.
    const Spot& last = spots[0];
    s.Warp(last.x, last.y);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(PixelOf(last.colour)), kDeadlineMs);
    const std::uint32_t held = PixelOf(last.colour);
    const Box client = Client();
    WarpOntoClient(client.width - 4, client.height - 4);
    // Let any tick that began before the warp end before the pixel changes.
    QVERIFY(SwatchStays(held));
    s.SetPixel(last.x, last.y, s.PixelOf(0xFF, 0x80, 0x00));
    s.Apply();
    QVERIFY(SwatchStays(held));

    const std::optional<Box> outer = OuterBounds();
    QVERIFY(outer.has_value());
    QVERIFY2(client.y - outer->y >= 4, "no frame above the client area to put the pointer on");
    s.Warp(client.x + client.width / 2, outer->y + (client.y - outer->y) / 2);
    QVERIFY(SwatchStays(held));

    // Off the window the reading resumes, with the pixel as it is now.
    s.Warp(last.x, last.y);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(s.PixelOf(0xFF, 0x80, 0x00)), kDeadlineMs);
}

void TestChromule::copiesTheExactTextInEachNotation_data()
{
    QTest::addColumn<uint>("colour");       // 0xRRGGBB
    QTest::addColumn<QStringList>("texts"); // HEX, RGB, TColor

    QTest::newRow("digits only") << 0x123456U << QStringList{"#123456", "18,52,86", "$00563412"};
    QTest::newRow("hex letters") << 0xABCDEFU << QStringList{"#ABCDEF", "171,205,239", "$00EFCDAB"};
    QTest::newRow("named") << 0x008080U << QStringList{"#008080", "0,128,128", "clTeal"};
    QTest::newRow("one off a name") << 0x008081U << QStringList{"#008081", "0,128,129", "$00818000"};
    QTest::newRow("named, primary") << 0xFF0000U << QStringList{"#FF0000", "255,0,0", "clRed"};
}

void TestChromule::copiesTheExactTextInEachNotation()
{
    QFETCH(uint, colour);
    QFETCH(QStringList, texts);
    const QString& hex = texts[0];
    const QString& rgb = texts[1];
    const QString& tcolor = texts[2];

    const std::uint32_t pixel = server_->PixelOf(colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF);
    server_->SetPixel(500, 300, pixel);
    server_->Apply();
    server_->Warp(500, 300);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(pixel), kDeadlineMs);
    // Over the window the reading holds while the keys go in.
    WarpOntoClient(Client().width - 4, Client().height - 4);

    // Check box, radio group, the field: entering it selects all its text.
    QVERIFY(Keys({"Tab", "Tab", "ctrl+c"}));
    QTRY_COMPARE_WITH_TIMEOUT(Clipboard(), hex, kDeadlineMs);

    // Back to the radio group, another notation (wrapping at both ends), into
    // the field again. Consecutive texts differ, so each copy is seen to arrive.
    const struct {
        const char* key;
        const QString& text;
    } steps[] = {
        {"Right", rgb}, {"Down", tcolor}, {"Right", hex}, {"Left", tcolor}, {"Up", rgb},
    };
    for (const auto& step : steps) {
        QVERIFY(Keys({"shift+Tab", step.key, "Tab", "ctrl+c"}));
        QTRY_COMPARE_WITH_TIMEOUT(Clipboard(), step.text, kDeadlineMs);
    }
}

void TestChromule::aKeyInTheResultFieldHoldsTheReading()
{
    PrivateXServer& s = *server_;
    const std::uint32_t first = s.PixelOf(0x12, 0x34, 0x56);
    const std::uint32_t second = s.PixelOf(0xFE, 0xDC, 0xBA);
    s.SetPixel(500, 300, first);
    s.SetPixel(1500, 800, second);
    s.Apply();
    s.Warp(500, 300);
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(first), kDeadlineMs);
    WarpOntoClient(Client().width - 4, Client().height - 4);

    // RGB, into the field, a letter to hold, then a copy: once the copy
    // arrives the letter has been handled, and Ctrl must not have undone it.
    QVERIFY(Keys({"Tab", "Right", "Tab", "a", "ctrl+c"}));
    QTRY_COMPARE_WITH_TIMEOUT(Clipboard(), QString("18,52,86"), kDeadlineMs);
    s.Warp(1500, 800);
    QVERIFY2(SwatchStays(first), "the reading followed the pointer while held");

    // Shift's key-down releases the hold; Tab, with it, only moves the focus.
    QVERIFY(Keys({"shift+Tab"}));
    QTRY_COMPARE_WITH_TIMEOUT(Hex(SwatchPixel()), Hex(second), kDeadlineMs);
}

void TestChromule::linkOpensThePageOrSaysItCannot()
{
    const QString args = handlerDir_.filePath("args");
    const auto setExitCode = [&](const char* code) {
        QFile file(handlerDir_.filePath("exit-code"));
        return file.open(QIODevice::WriteOnly) && file.write(code) > 0;
    };
    const auto handed = [&] {
        QFile file(args);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // On the link label, at whatever text height the layout has. Each click
    // lands elsewhere on it, or two in a row would make a double click.
    const auto clickLink = [&](int dx) {
        const Box client = Client();
        server_->Warp(client.x + client.width / 2 + dx, client.y + client.height * 125 / 146);
        return server_->Run("xdotool", {"click", "1"});
    };

    QFile::remove(args);
    QVERIFY(setExitCode("0"));
    QVERIFY(clickLink(-30));
    QTRY_COMPARE_WITH_TIMEOUT(handed(), QByteArray("https://chromule.org/index.html\n"), kDeadlineMs);
    // The browser starts with the user's settings, not the ones the program
    // gives itself.
    QFile env(handlerDir_.filePath("env"));
    QVERIFY(env.open(QIODevice::ReadOnly));
    QVERIFY(!env.readAll().contains("QT_XCB_NO_MITSHM"));

    // No handler for the address: the dialog, titled "Error" and nothing more.
    QFile::remove(args);
    QVERIFY(setExitCode("3"));
    QVERIFY(clickLink(30));
    xcb_window_t dialog = XCB_WINDOW_NONE;
    QVERIFY2(PollUntil([&] {
                 dialog = FindWindow(Root(), 3, "Error");
                 return dialog != XCB_WINDOW_NONE && IsManaged(dialog);
             }),
             "no dialog titled Error appeared");
    QCOMPARE(Property(C(), dialog, Atom(C(), "_NET_WM_NAME")), QByteArray("Error"));
    // Centred on the screen, frame included, as the window manager has it.
    std::optional<Box> outer = blackbox::OuterBounds(C(), Root(), dialog);
    QVERIFY(outer.has_value());
    const auto centreOff = [&] {
        return QPoint(2 * outer->x + outer->width - 1920, 2 * outer->y + outer->height - 1080);
    };
    QVERIFY2(qAbs(centreOff().x()) <= 2 && qAbs(centreOff().y()) <= 2,
             qPrintable(
                 QStringLiteral("frame %1,%2 %3x%4").arg(outer->x).arg(outer->y).arg(outer->width).arg(outer->height)));
    QCOMPARE(handed(), QByteArray("https://chromule.org/index.html\n"));
    QVERIFY(server_->Run("xdotool", {"windowactivate", "--sync", QString::number(dialog)}));
    QVERIFY(server_->Run("xdotool", {"key", "Escape"}));
    QVERIFY(PollUntil([&] { return FindWindow(Root(), 3, "Error") == XCB_WINDOW_NONE; }));
}

void TestChromule::linkHandlerKeepsNoOutputHereAndOutlivesTheProgram()
{
    const QString pidFile = handlerDir_.filePath("pid");
    QFile::remove(pidFile);
    QFile linger(handlerDir_.filePath("linger"));
    QVERIFY(linger.open(QIODevice::WriteOnly));
    linger.close();
    const struct Cleanup {
        QString dir;
        ~Cleanup() { QFile::remove(dir + "/linger"); }
    } cleanup{handlerDir_.path()};

    const Box client = Client();
    server_->Warp(client.x + client.width / 2, client.y + client.height * 125 / 146);
    QVERIFY(server_->Run("xdotool", {"click", "1"}));
    QVERIFY2(PollUntil([&] { return QFile::exists(pidFile); }), "the handler was not started");
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    const pid_t handler = pidText.readAll().trimmed().toInt();
    QVERIFY(handler > 0);

    // Its output is not piped into the program, where it would pile up:
    // standard output goes nowhere, errors where the program's own go.
    QFile fds(handlerDir_.filePath("fds"));
    QVERIFY(fds.open(QIODevice::ReadOnly));
    const QList<QByteArray> targets = fds.readAll().split('\n');
    QVERIFY(targets.size() >= 2);
    QCOMPARE(targets[0], QByteArray("/dev/null"));
    char link[256] = {};
    const QByteArray errorsPath = QByteArray("/proc/") + QByteArray::number(program_->processId()) + "/fd/2";
    QVERIFY(readlink(errorsPath.constData(), link, sizeof link - 1) > 0);
    const QByteArray programErrors(link);
    QCOMPARE(targets[1], programErrors);

    // Closing the program does not close what the handler opened.
    const int code = CloseAndWait(*program_, C(), window_);
    program_.reset();
    QCOMPARE(code, 0);
    const bool stillRunning = kill(handler, 0) == 0;
    kill(handler, SIGKILL);
    QVERIFY2(stillRunning, "the handler ended with the program");
}

QTEST_GUILESS_MAIN(TestChromule)
#include "tst_chromule.moc"
