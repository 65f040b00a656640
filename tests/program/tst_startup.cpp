// The built program where it cannot work: it says why on standard error and
// exits with its own code, and never comes up showing a made-up reading.

#include <harness/x11/PrivateXServer.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using chromule::test::PrivateXServer;

namespace {

// Starts the program and waits for it to end by itself; false when it does
// not start, or keeps running.
bool RunToEnd(QProcess& program, const QProcessEnvironment& env, const QStringList& arguments)
{
    // The environment has to be set before the start, since a running process keeps the one it was
    // given.
    program.setProcessEnvironment(env);
    program.start(CHROMULE_BINARY, arguments);
    // The 20000 ms bound turns a program that comes up and stays into a failure instead of a hang.
    // A crash gives false as well, so an exit code read after true is one the program chose. A
    // process still running then is killed when the caller's QProcess is destroyed.
    return program.waitForStarted() && program.waitForFinished(20000) && program.exitStatus() == QProcess::NormalExit;
}

} // namespace

// Every test launches a fresh process with an edited copy of the test's own environment, so no
// slot depends on another having run before it.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void refusesToStartWithoutAUsableScreen_data();
    void refusesToStartWithoutAUsableScreen();
    void answersHelpAndVersionWithoutADisplay_data();
    void answersHelpAndVersionWithoutADisplay();
    void refusesAnUnknownArgument();
    void refusesAWindowSystemItDoesNotHave();
};

void TestStartup::refusesToStartWithoutAUsableScreen_data()
{
    QTest::addColumn<QString>("screen");  // Xvfb -screen argument; empty: no display at all
    QTest::addColumn<QString>("wayland"); // WAYLAND_DISPLAY, if any
    QTest::addColumn<QString>("message");

    // Each message is only looked for within standard error, so a fragment is enough and other
    // lines around it do no harm.
    QTest::newRow("no DISPLAY") << QString() << QString() << "and DISPLAY is not set";
    QTest::newRow("Wayland display that is not there")
        << QString() << "no-such-wayland-display"
        << "chromule: This is a Wayland session, but its display \"no-such-wayland-display\" (WAYLAND_DISPLAY) "
           "cannot be reached.";
    QTest::newRow("8-bit palette screen")
        << "640x480x8" << QString() << "chromule: Chromule needs a true-colour screen";
}

void TestStartup::refusesToStartWithoutAUsableScreen()
{
    QFETCH(QString, screen);
    QFETCH(QString, wayland);
    QFETCH(QString, message);

    // Declared before the QProcess, so it is destroyed after it: the X server outlives the program
    // on every return, a failed check included.
    std::unique_ptr<PrivateXServer> server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Whatever the developer's session set is dropped first; otherwise the "no DISPLAY" row would
    // find the real desktop and the program would start there.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("CHROMULE_PLATFORM");
    if (!wayland.isEmpty()) {
        env.insert("WAYLAND_DISPLAY", wayland);
    }
    if (!screen.isEmpty()) {
        server = std::make_unique<PrivateXServer>(QStringList{screen});
        QVERIFY(server->IsRunning());
        env.insert("DISPLAY", QString::fromStdString(server->Display()));
    }

    QProcess program;
    QVERIFY2(RunToEnd(program, env, QStringList{}), "the program kept running");
    // 2 stands for a screen that cannot be used; the refusals of an argument or a backend name
    // further down expect 1.
    QCOMPARE(program.exitCode(), 2);
    const QString stderrText = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(stderrText.contains(message), qPrintable(stderrText));
}

void TestStartup::answersHelpAndVersionWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // a pattern for the whole of standard output

    // The dots must cross line ends here, which the match option below allows, and -h has to be
    // listed before -v. \S* lets a path stand before the program's name.
    const QString help = QStringLiteral("^Usage: \\S*chromule \\[options\\]\n.*-h, --help.*-v, --version.*");
    // Three numbers and a line end, nothing before them: "chromule 1.2.3" passes, "chromule 1.2"
    // does not.
    const QString version = QStringLiteral("^chromule \\d+\\.\\d+\\.\\d+\n$");
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    // Qt's own options around it are no reason to start.
    QTest::newRow("-reverse --version") << QStringList{"-reverse", "--version"} << version;
}

void TestStartup::answersHelpAndVersionWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess program;
    QVERIFY2(RunToEnd(program, env, arguments), "the program kept running");
    // Even a stray warning fails the row: standard error must be empty, not merely free of errors.
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QCOMPARE(program.exitCode(), 0);
    const QString printed = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(QRegularExpression(output, QRegularExpression::DotMatchesEverythingOption).match(printed).hasMatch(),
             qPrintable(printed));
}

void TestStartup::refusesAnUnknownArgument()
{
    // Known only once Qt has taken its own options, which needs the display.
    PrivateXServer server;
    QVERIFY(server.IsRunning());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.Display()));
    // Qt's platform plugin is fixed to X11 and the Wayland hints are dropped, so the session the
    // tests run in cannot steer the program away from the private server.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_SESSION_TYPE");
    QProcess program;
    QVERIFY2(RunToEnd(program, env, {"--colour", "red"}), "the program started all the same");
    QCOMPARE(program.exitCode(), 1);
    const QString stderrText = QString::fromUtf8(program.readAllStandardError());
    // Only the option is named, not the "red" after it.
    QVERIFY2(stderrText.contains("chromule: unknown argument \"--colour\""), qPrintable(stderrText));
}

void TestStartup::refusesAWindowSystemItDoesNotHave()
{
    // Refused before any display is opened.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display either, the exit code shows which check came first: this environment without
    // CHROMULE_PLATFORM ends with 2, as the "no DISPLAY" row expects, while the bad name must end
    // with 1.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("CHROMULE_PLATFORM", "gdi");
    QProcess program;
    QVERIFY2(RunToEnd(program, env, QStringList{}), "the program kept running");
    QCOMPARE(program.exitCode(), 1);
    const QString stderrText = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(
        stderrText.contains("chromule: CHROMULE_PLATFORM=gdi names no backend of this build (x11, wayland, null)."),
        qPrintable(stderrText));
}

// Guiless, because the test process itself needs no display; only the programs it starts are given
// one.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
