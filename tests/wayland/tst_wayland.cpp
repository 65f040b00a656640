// The built program in a private headless GNOME session (mutter, PipeWire,
// the screen-cast portal; scripts/with-wayland.sh), used as a user would:
// the painter puts known pixels on the monitor, the pointer and the keys go
// in through mutter's remote desktop, the swatch is read back from the
// monitor and the copied text from the clipboard. The portal's consent is
// preseeded, so no dialog appears unless a test asks for it.

#include <harness/wayland/DesktopProgram.h>
#include <harness/wayland/MutterSession.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <signal.h>

#include <memory>
#include <optional>

using namespace chromule::test::wayland;

namespace {

constexpr QRgb kBackground = 0x203040;
// Where the window is dragged to: no point the tests read is under it.
constexpr QPoint kWindowPlace{40, 60};

constexpr quint32 kTab = 0xff09;
constexpr quint32 kSpace = 0x20;
constexpr quint32 kLeft = 0xff51;
constexpr quint32 kUp = 0xff52;
constexpr quint32 kRight = 0xff53;
constexpr quint32 kDown = 0xff54;

QString Paint(QRgb rgb)
{
    return HexColour(rgb).mid(1);
}

// waitForFinished() is false for a process that has ended already.
bool Ended(QProcess& process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(kDeadlineMs);
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void readsTheExactPixel_data();
    void readsTheExactPixel();
    void copiesTheExactTextInEachNotation();
    void holdsByKeyAndByCheckBox();
    void pausesOverItsOwnWindowTitleBarIncluded();
    void followsTheScreenUnderTheStillPointer();
    void opensWithoutTheDialogOnTheStoredToken();
    void aDamagedTokenBringsTheDialogBackAndNoIsTaken();
    void sharingThatEndsLeavesOneBoxAndTheLastReading();

private:
    // Starts the program and waits for its window; false (with why) if it
    // ends first or no window comes.
    bool StartProgram();
    // The program's window once it stands still on the monitor.
    std::optional<QRect> SettledWindow();
    // Closes the window with its close button and waits for the end.
    int CloseProgram();
    [[nodiscard]] QString ProgramOutput() { return program_.Output(); }
    [[nodiscard]] std::optional<QRgb> Swatch() const { return program_.Swatch(); }
    bool SwatchStays(QRgb rgb) { return program_.SwatchStays(rgb); }
    bool Keys(const QList<QList<quint32>>& chords) { return TypeChords(*input_, *painter_, chords); }
    bool ClipboardComesToHold(const QString& text)
    {
        return chromule::test::wayland::ClipboardComesToHold([this] { return input_->ClipboardText(); }, text,
                                                             [this] { return input_->Error(); });
    }
    // Onto the window's client area, where the reading holds.
    bool PointerOntoWindow() { return input_->MoveTo(swatch_.x(), swatch_.y()); }
    bool ReadAt(QPoint p, QRgb rgb)
    {
        return input_->MoveTo(p.x(), p.y()) &&
               program_.SwatchComesTo(rgb, QStringLiteral("at (%1,%2)").arg(p.x()).arg(p.y()));
    }

    std::unique_ptr<Painter> painter_;
    std::unique_ptr<RemoteInput> input_;
    DesktopProgram program_{CHROMULE_BINARY, [] { return GrabScreen(); }};
    QSize monitor_;
    QRect window_; // outer bounds, title bar included
    QPoint swatch_;
};

void TestWayland::initTestCase()
{
    painter_ = std::make_unique<Painter>();
    QVERIFY2(painter_->Start(), qPrintable(painter_->Error()));
    QVERIFY2(painter_->Send("fill " + Paint(kBackground)), qPrintable(painter_->Error()));
    monitor_ = painter_->Size();
    input_ = std::make_unique<RemoteInput>();
    QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(PreseedScreenCast(token));
    QVERIFY(WriteProgramToken(token.toLatin1() + "\n"));
    QVERIFY(StartProgram());
}

void TestWayland::cleanupTestCase()
{
    if (program_.IsRunning()) {
        CloseProgram();
    }
}

std::optional<QRect> TestWayland::SettledWindow()
{
    QElapsedTimer timer;
    timer.start();
    // A null rectangle for none: a std::optional copied round this loop
    // makes GCC 14 warn of a rectangle that may be used uninitialised.
    QRect last;
    while (timer.elapsed() < kDeadlineMs && program_.Process().state() == QProcess::Running) {
        const auto image = GrabScreen();
        const QRect shown = image ? BoundsOfAllBut(*image, kBackground).value_or(QRect()) : QRect();
        // The same twice in a row, for a frame that has settled.
        if (shown.width() > 50 && shown.height() > 50 && shown == last) {
            return shown;
        }
        last = shown;
        QTest::qWait(150);
    }
    return std::nullopt;
}

bool TestWayland::StartProgram()
{
    // Its window is what the monitor shows beside the painter's background.
    if (!painter_->Send("fill " + Paint(kBackground))) {
        return false;
    }
    auto window = program_.Start() ? SettledWindow() : std::nullopt;
    if (!window) {
        qWarning("no window came up; the program said: %s", qPrintable(ProgramOutput()));
        return false;
    }
    // Wherever the compositor opened it (mutter 43 at a corner, 48 in the
    // middle), it is dragged to the top left, clear of the corner and of
    // every point the tests read, with mutter's modifier held (Super), as a
    // user may: mutter moves the window itself from a press anywhere in it,
    // so neither a first frame without the title bar (Qt 6.11 shows one)
    // nor a program slow to answer the press leaves it where it was. A
    // title bar that comes after the frame it was placed by moves its top:
    // it is then dragged again from where it settled.
    const QRect from = *window;
    bool dragged = true;
    for (int drag = 0; drag < 3 && dragged && window && (window->topLeft() - kWindowPlace).manhattanLength() > 4;
         ++drag) {
        const QPoint grip = window->center();
        const QPoint to = kWindowPlace + (grip - window->topLeft());
        dragged = input_->MoveTo(grip.x(), grip.y()) && input_->Press(kSuperL) && input_->Button(kLeftButton, true);
        for (int step = 1; step <= 10 && dragged; ++step) {
            QTest::qWait(20);
            const QPoint at = grip + (to - grip) * step / 10;
            dragged = input_->MoveTo(at.x(), at.y());
        }
        dragged = input_->Button(kLeftButton, false) && dragged;
        dragged = input_->Release(kSuperL) && dragged;
        window = dragged ? SettledWindow() : std::nullopt;
    }
    if (!window || (window->topLeft() - kWindowPlace).manhattanLength() > 4) {
        qWarning("the window could not be dragged from (%d,%d) to (%d,%d)%s; it is at (%d,%d)", from.x(), from.y(),
                 kWindowPlace.x(), kWindowPlace.y(), dragged ? "" : " (the input was refused)",
                 window ? window->x() : -1, window ? window->y() : -1);
        return false;
    }
    // A click on the swatch, just below the title bar: on a busy machine
    // the window may come up after the pointer last moved, and mutter then
    // keeps the keyboard where it was. (A click on the title bar starts a
    // move that may outlive it.)
    if (!input_->MoveTo(window->left() + 13, window->top() + 40) || !input_->Click()) {
        return false;
    }
    window_ = *window;

    // The swatch: where the window shows a colour read off a spot.
    constexpr QRgb kSpot = 0x13579B;
    if (!painter_->Send(QStringLiteral("rect 900 500 40 40 ") + Paint(kSpot)) || !input_->MoveTo(920, 520)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kDeadlineMs) {
        const auto image = GrabScreen();
        if (const auto swatch = image ? BoundsOf(image->copy(window_), kSpot) : std::nullopt;
            swatch && swatch->width() > 8 && swatch->height() > 8) {
            swatch_ = window_.topLeft() + swatch->topLeft() + QPoint(4, 4);
            program_.SetSwatch(swatch_);
            return painter_->Send("fill " + Paint(kBackground));
        }
    }
    qWarning("the window shows no reading");
    return false;
}

int TestWayland::CloseProgram()
{
    // The close button of the title bar that Qt draws.
    input_->MoveTo(window_.right() - 15, window_.top() + 14);
    input_->Click();
    return program_.AwaitEnd();
}

void TestWayland::readsTheExactPixel_data()
{
    QTest::addColumn<QStringList>("paint"); // painter commands on the background
    QTest::addColumn<QPoint>("at");         // negative: from the far edge
    QTest::addColumn<QRgb>("expected");

    QTest::newRow("uniform area") << QStringList{"rect 600 300 200 200 C71585"} << QPoint(700, 400) << QRgb(0xC71585);
    QTest::newRow("near black") << QStringList{"rect 600 300 200 200 010203"} << QPoint(700, 400) << QRgb(0x010203);
    QTest::newRow("near white") << QStringList{"rect 600 300 200 200 FEFDFC"} << QPoint(700, 400) << QRgb(0xFEFDFC);
    // Its four neighbours differ from it and from each other.
    QTest::newRow("one pixel among four others")
        << QStringList{"rect 700 400 1 1 7F807F", "rect 699 400 1 1 FF0000", "rect 701 400 1 1 00FF00",
                       "rect 700 399 1 1 0000FF", "rect 700 401 1 1 FFFF00"}
        << QPoint(700, 400) << QRgb(0x7F807F);
    QTest::newRow("one-pixel line") << QStringList{"rect 640 0 1 720 00FF7F"} << QPoint(640, 360) << QRgb(0x00FF7F);
    QTest::newRow("top-left corner") << QStringList{"rect 0 0 1 1 112233", "rect 1 0 1 1 FFFFFF", "rect 0 1 1 1 FFFFFF"}
                                     << QPoint(0, 0) << QRgb(0x112233);
    QTest::newRow("top-right corner") << QStringList{"rect 1279 0 1 1 445566", "rect 1278 0 1 1 FFFFFF"}
                                      << QPoint(-1, 0) << QRgb(0x445566);
    QTest::newRow("bottom-left corner") << QStringList{"rect 0 719 1 1 778899", "rect 0 718 1 1 FFFFFF"}
                                        << QPoint(0, -1) << QRgb(0x778899);
    QTest::newRow("bottom-right corner") << QStringList{"rect 1279 719 1 1 AABBCC", "rect 1278 719 1 1 FFFFFF"}
                                         << QPoint(-1, -1) << QRgb(0xAABBCC);
}

void TestWayland::readsTheExactPixel()
{
    QFETCH(QStringList, paint);
    QFETCH(QPoint, at);
    QFETCH(QRgb, expected);
    QCOMPARE(monitor_, QSize(1280, 720)); // the rows' coordinates assume it
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    for (const QString& command : paint) {
        QVERIFY(painter_->Send(command));
    }
    const QPoint p{at.x() < 0 ? monitor_.width() + at.x() : at.x(), at.y() < 0 ? monitor_.height() + at.y() : at.y()};
    QVERIFY(!window_.contains(p));
    QVERIFY(ReadAt(p, expected));
}

void TestWayland::copiesTheExactTextInEachNotation()
{
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(painter_->Send("rect 600 300 100 100 FF8000"));
    QVERIFY(ReadAt({650, 350}, 0xFF8000));
    // Over the window the reading holds while the keys go in.
    QVERIFY(PointerOntoWindow());

    // Check box, radio group, the field: entering it selects all its text.
    QVERIFY(Keys({{kTab}, {kTab}, {kControlL, 'c'}}));
    QVERIFY(ClipboardComesToHold(QString("#FF8000")));
    // Back to the radio group, another notation (wrapping at both ends), into
    // the field again; consecutive texts differ, so each copy is seen.
    const struct {
        quint32 key;
        const char* text;
    } steps[] = {
        {kRight, "255,128,0"}, {kDown, "$000080FF"}, {kRight, "#FF8000"}, {kLeft, "$000080FF"}, {kUp, "255,128,0"}};
    for (const auto& step : steps) {
        QVERIFY(Keys({{kShiftL, kTab}, {step.key}, {kTab}, {kControlL, 'c'}}));
        QVERIFY(ClipboardComesToHold(QString(step.text)));
    }
    // Shift has held the reading each time; back to HEX, released.
    QVERIFY(Keys({{kShiftL, kTab}, {kLeft}, {kTab}}));
}

void TestWayland::holdsByKeyAndByCheckBox()
{
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(painter_->Send("rect 500 300 50 50 123456"));
    QVERIFY(painter_->Send("rect 900 500 50 50 FEDCBA"));
    QVERIFY(ReadAt({925, 525}, 0xFEDCBA));
    QVERIFY(ReadAt({525, 325}, 0x123456));

    // The field has the focus: a letter holds, Shift (of Shift+Tab) releases.
    QVERIFY(Keys({{'a'}}));
    QVERIFY(input_->MoveTo(925, 525));
    QVERIFY2(SwatchStays(0x123456), "the reading followed the pointer while held by a key");
    QVERIFY(Keys({{kShiftL, kTab}}));
    QVERIFY(ReadAt({925, 525}, 0xFEDCBA));

    // On to the check box: Space holds, Space releases.
    QVERIFY(Keys({{kShiftL, kTab}}));
    QVERIFY(ReadAt({925, 525}, 0xFEDCBA)); // Shift released nothing here
    QVERIFY(Keys({{kSpace}}));
    QVERIFY(input_->MoveTo(525, 325));
    QVERIFY2(SwatchStays(0xFEDCBA), "the reading followed the pointer while held by the check box");
    QVERIFY(Keys({{kSpace}}));
    QVERIFY(ReadAt({525, 325}, 0x123456));
    // Back into the field for the tests after.
    QVERIFY(Keys({{kTab}, {kTab}}));
}

void TestWayland::pausesOverItsOwnWindowTitleBarIncluded()
{
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(painter_->Send("rect 700 400 50 50 336699"));
    QVERIFY(ReadAt({725, 425}, 0x336699));
    // Resting on the client area, then along the title bar and the borders.
    QVERIFY(PointerOntoWindow());
    QTest::qWait(kFrozenMs);
    const QPoint stops[] = {{window_.center().x(), window_.top() + 8},
                            {window_.left() + 1, window_.center().y()},
                            {window_.right() - 1, window_.center().y()},
                            {window_.center().x(), window_.bottom() - 1}};
    for (const QPoint& p : stops) {
        QVERIFY(input_->MoveTo(p.x(), p.y()));
        QVERIFY2(SwatchStays(0x336699),
                 qPrintable(QStringLiteral("the reading moved at (%1,%2) on the window").arg(p.x()).arg(p.y())));
    }
    // Just outside it the reading follows the pointer again.
    QVERIFY(ReadAt({window_.right() + 2, window_.center().y()}, kBackground));
}

void TestWayland::followsTheScreenUnderTheStillPointer()
{
    // The pointer does not move: only the screen under it changes, in new
    // frames of the stream, and each change reaches the reading.
    const auto paintSpot = [this](QRgb rgb) { return painter_->Send("rect 600 300 100 100 " + Paint(rgb)); };
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(paintSpot(0x204060));
    QVERIFY(ReadAt({650, 350}, 0x204060));
    for (const QRgb rgb : {0x204061U, 0xA0B0C0U, 0x204060U}) {
        QVERIFY(paintSpot(rgb));
        QVERIFY(program_.SwatchComesTo(rgb, QStringLiteral("under the still pointer")));
    }
    // Held meanwhile (a key in the field, which has the focus), released
    // by another.
    QVERIFY(Keys({{'a'}}));
    QVERIFY(paintSpot(0x0F1E2D));
    QVERIFY2(SwatchStays(0x204060), "the reading followed the screen while held");
    QVERIFY(Keys({{'a'}}));
    QVERIFY(program_.SwatchComesTo(0x0F1E2D, QStringLiteral("after the hold, the pointer still")));
    // After a rest on the own window, back to the same spot, and still again.
    QVERIFY(PointerOntoWindow());
    QTest::qWait(kFrozenMs);
    QVERIFY(paintSpot(0x5A6B7C));
    QVERIFY(ReadAt({650, 350}, 0x5A6B7C));
    QVERIFY(paintSpot(0x0F1E2D));
    QVERIFY(program_.SwatchComesTo(0x0F1E2D, QStringLiteral("under the still pointer, after the window")));
}

void TestWayland::opensWithoutTheDialogOnTheStoredToken()
{
    // The start in initTestCase left the desktop's new token behind.
    const QByteArray stored = ReadProgramToken();
    QVERIFY2(!QUuid::fromString(QLatin1String(stored)).isNull(), stored.constData());
    QCOMPARE(CloseProgram(), 0);
    // Its own close ends the cast: no word of a stream that ended.
    QVERIFY2(!ProgramOutput().contains("stream ended"), qPrintable(ProgramOutput()));
    QVERIFY(StartProgram());
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(painter_->Send("rect 600 300 100 100 0A0B0C"));
    QVERIFY(ReadAt({650, 350}, 0x0A0B0C));
}

void TestWayland::aDamagedTokenBringsTheDialogBackAndNoIsTaken()
{
    QCOMPARE(CloseProgram(), 0);
    QVERIFY(WriteProgramToken(QByteArray("\x01\x02 not a token\xff")));
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(program_.Start());
    // The desktop's dialog comes up instead of an error; Escape declines it.
    // Mutter gives a window the keyboard as it maps it, before its first
    // frame is shown: once the dialog is on the screen it has the keys (a key
    // that the painter got instead fails Keys).
    QVERIFY(SettledWindow().has_value());
    QVERIFY2(program_.Process().state() == QProcess::Running, qPrintable(ProgramOutput()));
    QVERIFY(Keys({{kEscape}}));
    QVERIFY2(Ended(program_.Process()), qPrintable(ProgramOutput()));
    QCOMPARE(program_.Process().exitCode(), 2);
    QCOMPARE(
        ProgramOutput().count("chromule: The desktop did not share the screen (sharing was declined, or its dialog "
                              "could not be shown), so Chromule has no screen to read.\n"),
        1);

    // Consent given again (preseeded): the next start reads.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(PreseedScreenCast(token));
    QVERIFY(WriteProgramToken(token.toLatin1()));
    QVERIFY(StartProgram());
    QVERIFY(ReadAt({100, 600}, kBackground));
}

void TestWayland::sharingThatEndsLeavesOneBoxAndTheLastReading()
{
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QVERIFY(painter_->Send("rect 600 300 100 100 5A3C1E"));
    QVERIFY(ReadAt({650, 350}, 0x5A3C1E));

    // The portal's GNOME side ends, and mutter with it ends the cast, as when
    // the user stops sharing from the desktop's indicator.
    const auto owner =
        QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.impl.portal.desktop.gnome");
    QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
    QCOMPARE(::kill(static_cast<pid_t>(owner.value()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProgramOutput().contains("the screen-cast stream ended"), kDeadlineMs);
    QVERIFY(input_->MoveTo(300, 300));

    // One box says so; dismissed, it does not come back.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto image = GrabScreen();
            const auto shown = image ? BoundsOfAllBut(*image, kBackground) : std::nullopt;
            return shown && *shown != window_;
        }(),
        kDeadlineMs);
    QVERIFY(Keys({{kReturn}}));
    // Without the spot, the window is all there is beside the background.
    QVERIFY(painter_->Send("fill " + Paint(kBackground)));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto image = GrabScreen();
            return image && BoundsOfAllBut(*image, kBackground) == window_;
        }(),
        kDeadlineMs);
    QTest::qWait(kFrozenMs);
    const auto image = GrabScreen();
    QVERIFY(image && BoundsOfAllBut(*image, kBackground) == window_);

    // The last reading stays, and can still be copied.
    QCOMPARE(Swatch(), std::optional<QRgb>(0x5A3C1E));
    // (The check box has the focus since the last start.)
    QVERIFY(PointerOntoWindow());
    QVERIFY(Keys({{kTab}, {kTab}, {kControlL, 'c'}}));
    QVERIFY(ClipboardComesToHold(QString("#5A3C1E")));
    QCOMPARE(CloseProgram(), 0);
    QCOMPARE(ProgramOutput().count("the screen-cast stream ended"), 1);
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
