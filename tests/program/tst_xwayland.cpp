// The built program told to read through X11 (CHROMULE_PLATFORM=x11) on an
// X server inside a Wayland session (a headless weston with Xwayland), where
// no reading would be true: it says that it needs X11, on standard error and
// in its message box, and ends with its own code, whether the session's
// variables tell it or only the server does. Left to itself in a Wayland
// session it reads through the Wayland backend instead (tests/wayland).

#include "BlackBox.h"
#include "PrivateWayland.h"
#include <harness/x11/PrivateXServer.h>

#include <harness/x11/XConnection.h>

#include <xcb/xcb.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

using chromule::test::PrivateWayland;
using chromule::test::PrivateXServer;
using namespace chromule::test::blackbox;

namespace {

constexpr auto kWaylandMessage =
    "chromule: Chromule needs an X11 session. This display is an X server inside a Wayland session, "
    "which cannot read the pixels of other programs' windows, so no reading would be true.\n";

} // namespace

class TestXwayland : public QObject {
    Q_OBJECT

private slots:
    void saysItNeedsX11_data();
    void saysItNeedsX11();
};

void TestXwayland::saysItNeedsX11_data()
{
    QTest::addColumn<bool>("xwayland");       // else a plain Xvfb
    QTest::addColumn<QString>("sessionType"); // XDG_SESSION_TYPE, if any
    QTest::addColumn<bool>("waylandDisplay"); // WAYLAND_DISPLAY set beside DISPLAY

    QTest::newRow("Xwayland, XDG_SESSION_TYPE=wayland") << true << "wayland" << false;
    QTest::newRow("Xwayland, WAYLAND_DISPLAY") << true << QString() << true;
    QTest::newRow("Xwayland, both") << true << "wayland" << true;
    // Over ssh or from a script: only the server's own output names tell.
    QTest::newRow("Xwayland without the session's variables") << true << QString() << false;
    QTest::newRow("Xwayland, XDG_SESSION_TYPE=x11") << true << "x11" << false;
    // The session's word alone, on a server that names nothing after Wayland.
    QTest::newRow("Xvfb, XDG_SESSION_TYPE=wayland") << false << "wayland" << false;
    QTest::newRow("Xvfb, WAYLAND_DISPLAY") << false << QString() << true;
}

void TestXwayland::saysItNeedsX11()
{
    QFETCH(bool, xwayland);
    QFETCH(QString, sessionType);
    QFETCH(bool, waylandDisplay);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program picks Qt's platform itself; a session's choice would hide
    // what it picks.
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) {
        env.remove(name);
    }
    env.insert("CHROMULE_PLATFORM", "x11");
    std::unique_ptr<PrivateWayland> wayland;
    std::unique_ptr<PrivateXServer> xvfb;
    QString display;
    if (xwayland) {
        wayland = std::make_unique<PrivateWayland>();
        QVERIFY2(wayland->IsRunning(), qPrintable(wayland->Error()));
        display = wayland->Display();
        env.insert("XDG_RUNTIME_DIR", wayland->RuntimeDir());
    } else {
        xvfb = std::make_unique<PrivateXServer>();
        QVERIFY2(xvfb->IsRunning(), "Xvfb did not start");
        display = QString::fromStdString(xvfb->Display());
    }
    env.insert("DISPLAY", display);
    if (!sessionType.isEmpty()) {
        env.insert("XDG_SESSION_TYPE", sessionType);
    }
    if (waylandDisplay) {
        env.insert("WAYLAND_DISPLAY", PrivateWayland::Socket());
    }
    const chromule::measure::XConnection c(qPrintable(display));
    QVERIFY2(xcb_connection_has_error(c.Get()) == 0, qPrintable("cannot connect to " + display));
    const xcb_window_t root = c.Root();

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(CHROMULE_BINARY, QStringList{});
    QVERIFY(program.waitForStarted());
    xcb_window_t box = XCB_WINDOW_NONE;
    PollUntil([&] {
        box = FindWindow(c.Get(), root, 3);
        return box != XCB_WINDOW_NONE || program.state() == QProcess::NotRunning;
    });
    // Closed as its title bar's button would; a window that shows a reading
    // would end with 0.
    const int code = CloseAndWait(program, c.Get(), box);
    const QString stderrText = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(box != XCB_WINDOW_NONE, qPrintable("no window titled Chromule came up; stderr: " + stderrText));
    QVERIFY2(code == 2, qPrintable("exit code " + QString::number(code) + "; stderr: " + stderrText));
    QVERIFY2(stderrText.contains(kWaylandMessage), qPrintable(stderrText));
    QCOMPARE(stderrText.count(kWaylandMessage), 1);
}

QTEST_GUILESS_MAIN(TestXwayland)
#include "tst_xwayland.moc"
