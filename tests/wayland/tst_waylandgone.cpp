// The compositor going away under the running program, in a session of its
// own (nothing can follow it there): the program ends with its own word for
// what was lost and its own exit code, whatever Qt's Wayland plugin does
// first.

#include <harness/wayland/DesktopProgram.h>
#include <harness/wayland/MutterSession.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <csignal>

using namespace chromule::test::wayland;

namespace {
constexpr QRgb kSpot = 0x6A4B2C;
constexpr int kSpotSide = 100;
} // namespace

class TestWaylandGone : public QObject {
    Q_OBJECT

private slots:
    void endsWithItsOwnWordWhenTheCompositorGoes();
};

void TestWaylandGone::endsWithItsOwnWordWhenTheCompositorGoes()
{
    Painter painter;
    QVERIFY2(painter.Start(), qPrintable(painter.Error()));
    QVERIFY2(painter.Send("fill 304050"), qPrintable(painter.Error()));
    // Low on the left: clear of where mutter 43 (a corner at the top) and 48
    // (the middle) open the window.
    const QPoint spot{40, painter.Size().height() - 40 - kSpotSide};
    QVERIFY2(painter.Send(QStringLiteral("rect %1 %2 %3 %3 6A4B2C").arg(spot.x()).arg(spot.y()).arg(kSpotSide)),
             qPrintable(painter.Error()));
    RemoteInput input;
    QVERIFY2(input.IsReady(), qPrintable(input.Error()));
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(PreseedScreenCast(token));
    QVERIFY(WriteProgramToken(token.toLatin1() + "\n"));

    DesktopProgram program(CHROMULE_BINARY, [] { return GrabScreen(); });
    QVERIFY(program.Start());
    QVERIFY2(input.MoveTo(spot.x() + kSpotSide / 2, spot.y() + kSpotSide / 2), qPrintable(input.Error()));
    // Reading: the spot's colour on more pixels than the spot's own, its
    // swatch's, wherever the compositor put the window.
    const auto spotPixels = [] {
        const auto image = GrabScreen();
        qsizetype n = 0;
        for (int y = 0; image && y < image->height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image->constScanLine(y));
            n += std::count_if(row, row + image->width(), [](QRgb p) { return (p & 0xFFFFFF) == kSpot; });
        }
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(spotPixels() > kSpotSide * kSpotSide, kDeadlineMs);

    const auto mutter = QDBusConnection::sessionBus().interface()->servicePid("org.gnome.Mutter.ScreenCast");
    QVERIFY2(mutter.isValid(), qPrintable(mutter.error().message()));
    QCOMPARE(::kill(static_cast<pid_t>(mutter.value()), SIGKILL), 0);
    QVERIFY(program.Process().waitForFinished(kDeadlineMs));
    const QString said = program.Output();
    QCOMPARE(program.Process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.Process().exitCode() == 3, qPrintable(said));
    QVERIFY2(said.contains("chromule: the connection to the Wayland compositor was lost\n"), qPrintable(said));
    QVERIFY2(!said.contains("X display"), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestWaylandGone)
#include "tst_waylandgone.moc"
