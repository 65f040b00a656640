// The built program in a private headless KDE Plasma 5.27 session (KWin,
// PipeWire, KDE's screen-cast portal; scripts/with-kde.sh), used as a user
// would: the painter puts known pixels on the output, the pointer and the
// keys go in through KWin's fake input, the swatch is read back through
// KWin's screenshot and the copied text from the clipboard. The portal's
// consent is preseeded; KDE's chooser cannot be shown here at all, so a
// start without consent is declined at once, and a start that reads proves
// that no chooser was needed. KWin draws the window's title bar itself, of
// which Qt knows nothing: the pause over it is expected to fail.

#include <harness/kde/KdeSession.h>
#include <harness/wayland/DesktopProgram.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

namespace kde = chromule::test::kde;
namespace wl = chromule::test::wayland;

namespace {

using wl::HexColour;
using wl::kDeadlineMs;
using wl::kFrozenMs;
using wl::ProgramTokenFile;
using wl::ReadProgramToken;
using wl::WriteProgramToken;

constexpr QRgb kBackground = 0x203040;
constexpr QRgb kSpot = 0x13579B;
const QRect kSpotRect(1100, 600, 40, 40);

QString Fill(QRgb rgb)
{
    return "fill " + HexColour(rgb).mid(1);
}

QString Rect(const QRect& r, QRgb rgb)
{
    return QStringLiteral("rect %1 %2 %3 %4 %5")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(HexColour(rgb).mid(1));
}

} // namespace

class TestKde : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void readsTheExactPixel_data();
    void readsTheExactPixel();
    void copiesTheExactTextInEachNotation();
    void holdsByKeyAndByCheckBox();
    void pausesOverItsOwnWindow();
    void holdsFromThePointersFirstMomentOverTheWindow();
    void opensWithoutTheDialogOnTheStoredToken();
    void withoutConsentSaysSoAndEnds();

private:
    // Starts the program and waits until its window shows a reading; false
    // (with why) if it ends first or no reading comes.
    bool StartProgram();
    // Closes the window with its close button and waits for the end.
    int CloseProgram();
    bool Restart() { return CloseProgram() == 0 && StartProgram(); }
    [[nodiscard]] QString ProgramOutput() { return program_.Output(); }
    bool SwatchStays(QRgb rgb) { return program_.SwatchStays(rgb); }
    bool ReadAt(QPoint p, QRgb rgb)
    {
        return input_->MoveTo(p.x(), p.y()) &&
               program_.SwatchComesTo(rgb, QStringLiteral("at (%1,%2)").arg(p.x()).arg(p.y()));
    }
    bool Keys(const QList<QList<quint32>>& chords) { return wl::TypeChords(*input_, *painter_, chords); }
    bool ClipboardComesToHold(const QString& text) { return wl::ClipboardComesToHold(kde::ClipboardText, text); }
    // Onto the swatch, at its far end from where it is looked at (a click
    // there does nothing; the link below opens on a click anywhere beside
    // it). KWin paints the pointer's sprite into its frames, though not into
    // a screenshot.
    bool PointerOntoWindow() { return input_->MoveTo(window_.client.right() - 8, swatch_.y() + 4); }

    std::unique_ptr<kde::FakeInput> input_;
    std::unique_ptr<wl::Painter> painter_;
    wl::DesktopProgram program_{CHROMULE_BINARY, [] { return kde::GrabScreen(); }};
    kde::WindowPlace window_;
    QPoint swatch_;
};

void TestKde::initTestCase()
{
    input_ = std::make_unique<kde::FakeInput>();
    QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));
    painter_ = std::make_unique<wl::Painter>(kde::PainterProgram());
    QVERIFY2(painter_->Start(), qPrintable(painter_->Error()));
    QCOMPARE(painter_->Size(), QSize(1280, 720)); // the rows' coordinates assume it
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(kde::PreseedScreenCast(token));
    QVERIFY(WriteProgramToken(token.toLatin1() + "\n"));
    QVERIFY(StartProgram());
}

void TestKde::cleanupTestCase()
{
    if (program_.IsRunning()) {
        CloseProgram();
    }
}

bool TestKde::StartProgram()
{
    // The first reading is a spot of a colour of its own: the swatch is
    // where the window shows it.
    if (!painter_->Send(Fill(kBackground)) || !painter_->Send(Rect(kSpotRect, kSpot)) ||
        !input_->MoveTo(kSpotRect.center().x(), kSpotRect.center().y()) || !program_.Start()) {
        return false;
    }
    std::optional<QRect> swatch;
    QString error;
    (void)QTest::qWaitFor(
        [&] {
            if (program_.Process().state() != QProcess::Running) {
                return true;
            }
            const auto place = kde::FindWindow("Chromule", &error);
            const auto screen = place ? kde::GrabScreen(&error) : std::nullopt;
            swatch = screen ? wl::BoundsOf(screen->copy(place->client), kSpot) : std::nullopt;
            if (swatch && swatch->width() > 8 && swatch->height() > 8) {
                window_ = *place;
                return true;
            }
            QTest::qWait(100);
            return false;
        },
        kDeadlineMs);
    if (!swatch) {
        qWarning("the window shows no reading (%s); the program said: %s", qPrintable(error),
                 qPrintable(ProgramOutput()));
        return false;
    }
    swatch_ = window_.client.topLeft() + swatch->topLeft() + QPoint(4, 4);
    program_.SetSwatch(swatch_);
    // KWin gives a new window the keyboard. The pointer does not go onto it
    // here: the tests after take it there as a user would, the first time.
    return painter_->Send(Fill(kBackground));
}

int TestKde::CloseProgram()
{
    // The close button of the title bar that KWin draws.
    input_->MoveTo(window_.frame.right() - 18, window_.frame.top() + (window_.client.top() - window_.frame.top()) / 2);
    input_->Click();
    return program_.AwaitEnd();
}

void TestKde::readsTheExactPixel_data()
{
    QTest::addColumn<QStringList>("paint"); // painter commands on the background
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QRgb>("expected");

    const auto rect = [](int x, int y, int w, int h, QRgb rgb) { return Rect(QRect(x, y, w, h), rgb); };
    QTest::newRow("uniform area") << QStringList{rect(100, 100, 200, 200, 0xC71585)} << QPoint(200, 200)
                                  << QRgb(0xC71585);
    QTest::newRow("near black") << QStringList{rect(100, 100, 200, 200, 0x010203)} << QPoint(200, 200)
                                << QRgb(0x010203);
    QTest::newRow("near white") << QStringList{rect(100, 100, 200, 200, 0xFEFDFC)} << QPoint(200, 200)
                                << QRgb(0xFEFDFC);
    // Its four neighbours differ from it and from each other.
    QTest::newRow("one pixel among four others")
        << QStringList{rect(200, 200, 1, 1, 0x7F807F), rect(199, 200, 1, 1, 0xFF0000), rect(201, 200, 1, 1, 0x00FF00),
                       rect(200, 199, 1, 1, 0x0000FF), rect(200, 201, 1, 1, 0xFFFF00)}
        << QPoint(200, 200) << QRgb(0x7F807F);
    QTest::newRow("top-left corner") << QStringList{rect(0, 0, 1, 1, 0x112233), rect(1, 0, 1, 1, 0xFFFFFF),
                                                    rect(0, 1, 1, 1, 0xFFFFFF), rect(1, 1, 1, 1, 0xFFFFFF)}
                                     << QPoint(0, 0) << QRgb(0x112233);
    QTest::newRow("top-right corner") << QStringList{rect(1279, 0, 1, 1, 0x445566), rect(1278, 0, 1, 1, 0xFFFFFF),
                                                     rect(1279, 1, 1, 1, 0xFFFFFF)}
                                      << QPoint(1279, 0) << QRgb(0x445566);
    QTest::newRow("bottom-left corner") << QStringList{rect(0, 719, 1, 1, 0x778899), rect(0, 718, 1, 1, 0xFFFFFF),
                                                       rect(1, 719, 1, 1, 0xFFFFFF)}
                                        << QPoint(0, 719) << QRgb(0x778899);
    QTest::newRow("bottom-right corner") << QStringList{rect(1279, 719, 1, 1, 0xAABBCC),
                                                        rect(1278, 719, 1, 1, 0xFFFFFF),
                                                        rect(1279, 718, 1, 1, 0xFFFFFF)}
                                         << QPoint(1279, 719) << QRgb(0xAABBCC);
}

void TestKde::readsTheExactPixel()
{
    QFETCH(QStringList, paint);
    QFETCH(QPoint, at);
    QFETCH(QRgb, expected);
    QVERIFY(!window_.frame.contains(at));
    QVERIFY(painter_->Send(Fill(kBackground)));
    for (const QString& command : paint) {
        QVERIFY(painter_->Send(command));
    }
    QVERIFY(ReadAt(at, expected));
}

void TestKde::copiesTheExactTextInEachNotation()
{
    QVERIFY(painter_->Send(Fill(kBackground)));
    QVERIFY(painter_->Send(Rect(QRect(100, 100, 100, 100), 0xFF8000)));
    QVERIFY(ReadAt({150, 150}, 0xFF8000));
    // Over the window the reading holds while the keys go in.
    QVERIFY(PointerOntoWindow());

    // Check box, radio group, the field: entering it selects all its text.
    QVERIFY(Keys({{kde::kKeyTab}, {kde::kKeyTab}, {kde::kKeyLeftCtrl, kde::kKeyC}}));
    QVERIFY(ClipboardComesToHold("#FF8000"));
    // Back to the radio group, another notation (wrapping at both ends), into
    // the field again; consecutive texts differ, so each copy is seen.
    const struct {
        quint32 key;
        const char* text;
    } steps[] = {{kde::kKeyRight, "255,128,0"},
                 {kde::kKeyDown, "$000080FF"},
                 {kde::kKeyRight, "#FF8000"},
                 {kde::kKeyLeft, "$000080FF"},
                 {kde::kKeyUp, "255,128,0"}};
    for (const auto& step : steps) {
        QVERIFY(
            Keys({{kde::kKeyLeftShift, kde::kKeyTab}, {step.key}, {kde::kKeyTab}, {kde::kKeyLeftCtrl, kde::kKeyC}}));
        QVERIFY(ClipboardComesToHold(step.text));
    }
    // Shift has held the reading each time; back to HEX, released.
    QVERIFY(Keys({{kde::kKeyLeftShift, kde::kKeyTab}, {kde::kKeyLeft}, {kde::kKeyTab}}));
}

void TestKde::holdsByKeyAndByCheckBox()
{
    // From the start, where the check box has the keyboard focus.
    QVERIFY(Restart());
    QVERIFY(Keys({{kde::kKeyTab}, {kde::kKeyTab}}));
    QVERIFY(painter_->Send(Fill(kBackground)));
    QVERIFY(painter_->Send(Rect(QRect(100, 100, 50, 50), 0x123456)));
    QVERIFY(painter_->Send(Rect(QRect(1000, 500, 50, 50), 0xFEDCBA)));
    QVERIFY(ReadAt({1025, 525}, 0xFEDCBA));
    QVERIFY(ReadAt({125, 125}, 0x123456));

    // The field has the focus: a letter holds, Shift (of Shift+Tab) releases.
    QVERIFY(Keys({{kde::kKeyA}}));
    QVERIFY(input_->MoveTo(1025, 525));
    QVERIFY2(SwatchStays(0x123456), "the reading followed the pointer while held by a key");
    QVERIFY(Keys({{kde::kKeyLeftShift, kde::kKeyTab}}));
    QVERIFY(ReadAt({1025, 525}, 0xFEDCBA));

    // On to the check box: Space holds, Space releases.
    QVERIFY(Keys({{kde::kKeyLeftShift, kde::kKeyTab}}));
    QVERIFY(ReadAt({1025, 525}, 0xFEDCBA)); // Shift released nothing here
    QVERIFY(Keys({{kde::kKeySpace}}));
    QVERIFY(input_->MoveTo(125, 125));
    QVERIFY2(SwatchStays(0xFEDCBA), "the reading followed the pointer while held by the check box");
    QVERIFY(Keys({{kde::kKeySpace}}));
    QVERIFY(ReadAt({125, 125}, 0x123456));
}

void TestKde::holdsFromThePointersFirstMomentOverTheWindow()
{
    // The first time since it opened, as a user goes there to copy the
    // reading: across the window's edge, away from the swatch (where a
    // reading taken would show the same colour).
    QVERIFY(Restart());
    QVERIFY(painter_->Send(Rect(QRect(100, 100, 100, 100), 0xFF8000)));
    QVERIFY(ReadAt({150, 150}, 0xFF8000));
    QVERIFY(input_->MoveTo(window_.client.left() + 1, window_.client.center().y()));
    QVERIFY2(SwatchStays(0xFF8000), "the pointer's first moment over the window gave a new reading");
}

void TestKde::pausesOverItsOwnWindow()
{
    QVERIFY(painter_->Send(Fill(kBackground)));
    QVERIFY(painter_->Send(Rect(QRect(100, 100, 50, 50), 0x336699)));
    QVERIFY(ReadAt({125, 125}, 0x336699));
    // Resting on the client area, then along its edges: KWin draws no side
    // or bottom border around it.
    QVERIFY(PointerOntoWindow());
    QTest::qWait(kFrozenMs);
    const QRect& client = window_.client;
    const QPoint stops[] = {{client.center().x(), client.top()},
                            {client.left(), client.center().y()},
                            {client.right(), client.center().y()},
                            {client.center().x(), client.bottom()}};
    for (const QPoint& p : stops) {
        QVERIFY(input_->MoveTo(p.x(), p.y()));
        QVERIFY2(SwatchStays(0x336699),
                 qPrintable(QStringLiteral("the reading moved at (%1,%2) on the window").arg(p.x()).arg(p.y())));
    }
    // Off it the reading follows the pointer again.
    QVERIFY(painter_->Send(Rect(QRect(1000, 500, 50, 50), 0x00A0B0)));
    QVERIFY(ReadAt({1025, 525}, 0x00A0B0));
    QVERIFY(ReadAt({125, 125}, 0x336699));

    // The title bar is KWin's: Qt reports the window without it (no frame
    // margins), and tells of no pointer there.
    QVERIFY(window_.client.top() > window_.frame.top());
    // Past the half second for which the program holds after the pointer
    // left the client area, while the stream may not yet have told where to.
    QVERIFY(input_->MoveTo(window_.frame.left() + 20, (window_.frame.top() + window_.client.top()) / 2));
    QTest::qWait(kFrozenMs);
    QEXPECT_FAIL("", "KWin draws the title bar itself: the pointer there is not known to be over the window", Continue);
    QVERIFY(SwatchStays(0x336699));
}

void TestKde::opensWithoutTheDialogOnTheStoredToken()
{
    // The start in initTestCase stored the token the desktop handed back
    // (KDE's is the one it was given) in a file of its own.
    const QByteArray stored = ReadProgramToken();
    QVERIFY2(!QUuid::fromString(QLatin1String(stored)).isNull(), stored.constData());
    QCOMPARE(QFile::permissions(ProgramTokenFile()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QCOMPARE(CloseProgram(), 0);
    QVERIFY(StartProgram());
    QVERIFY(painter_->Send(Rect(QRect(100, 100, 100, 100), 0x0A0B0C)));
    QVERIFY(ReadAt({150, 150}, 0x0A0B0C));
}

void TestKde::withoutConsentSaysSoAndEnds()
{
    QCOMPARE(CloseProgram(), 0);
    // No token: KDE's portal would show its chooser, which cannot even be
    // loaded here, and answers "cancelled" at once.
    QVERIFY(QFile::remove(ProgramTokenFile()));
    QVERIFY(program_.Start());
    QVERIFY(program_.Process().waitForFinished(kDeadlineMs));
    QCOMPARE(program_.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_.Process().exitCode(), 2);
    const QString said = ProgramOutput();
    QVERIFY2(said.count("chromule: The desktop did not share the screen (sharing was declined, or its dialog could not "
                        "be shown), so Chromule has no screen to read.\n") == 1,
             qPrintable(said));
}

QTEST_GUILESS_MAIN(TestKde)
#include "tst_kde.moc"
