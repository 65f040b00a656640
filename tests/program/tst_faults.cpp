// The built program when the world changes under it: the X server goes
// away, the screen is resized or rearranged while it reads; and what it does
// to the machine meanwhile, traced with strace: no file written, no network.

#include "BlackBox.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

using namespace chromule::test;
using namespace chromule::test::blackbox;

namespace {

// Only to catch a hang; the time it takes is printed, not judged.
constexpr int kExitDeadlineMs = 5000;

// The session's D-Bus socket, when the tests run inside a session.
bool OnSessionBus(QString peer)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (peer.startsWith('@')) {
        peer.remove(0, 1);
    }
    return !peer.isEmpty() && (address.contains("path=" + peer) || address.contains("abstract=" + peer));
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void endsPromptlyWhenTheDisplayGoesAway_data();
    void endsPromptlyWhenTheDisplayGoesAway();
    void readsExactlyAfterTheRootIsResized();
    void readsExactlyAsMonitorsComeGoAndChangePrimary();
    void writesNoFileAndUsesNoNetwork();
};

void TestFaults::endsPromptlyWhenTheDisplayGoesAway_data()
{
    // Reading, the tick's own connection may hear of it first; held, no
    // tick asks the server anything and only Qt's connection does.
    QTest::addColumn<bool>("held");
    // A write that meets the closed socket before any read has seen the end
    // of the stream raises SIGPIPE; sent here first, as the kernel would.
    QTest::addColumn<bool>("brokenPipe");
    QTest::newRow("while reading") << false << false;
    QTest::newRow("while held") << true << false;
    QTest::newRow("while reading, a write hits the closed socket first") << false << true;
}

void TestFaults::endsPromptlyWhenTheDisplayGoesAway()
{
    QFETCH(bool, held);
    QFETCH(bool, brokenPipe);
    RunningProgram run({"1280x800x24"});
    QVERIFY(run.Up());
    QVERIFY(run.ReadsAt(100, 100, run.server.PixelOf(0x12, 0x34, 0x56)));
    if (brokenPipe) {
        QCOMPARE(kill(static_cast<pid_t>(run.program.processId()), SIGPIPE), 0);
        // Still there and reading.
        QVERIFY(run.ReadsAt(120, 100, run.server.PixelOf(0x65, 0x43, 0x21)));
    }
    if (held) {
        // The check box has the focus at start.
        QVERIFY(run.Keys({"space"}));
    }
    run.program.setProcessChannelMode(QProcess::SeparateChannels);

    QElapsedTimer timer;
    timer.start();
    run.server.Kill();
    const bool ended = run.program.waitForFinished(kExitDeadlineMs);
    const qint64 elapsed = timer.elapsed();
    qInfo("the program ended %lld ms after the X server went away", static_cast<long long>(elapsed));
    QVERIFY2(ended, "the program kept running without its display");
    const QString stderrText = QString::fromUtf8(run.program.readAllStandardError());
    QVERIFY2(run.program.exitStatus() == QProcess::NormalExit, qPrintable("ended by a signal: " + stderrText));
    QVERIFY2(run.program.exitCode() == 3, qPrintable(QString::number(run.program.exitCode()) + ": " + stderrText));
    QVERIFY2(stderrText.contains("chromule: the connection to the X display was lost\n"), qPrintable(stderrText));
    QCOMPARE(stderrText.count("chromule: the connection to the X display was lost"), 1);
}

void TestFaults::readsExactlyAfterTheRootIsResized()
{
    RunningProgram run({"1920x1080x24"});
    QVERIFY(run.Up());
    PrivateXServer& s = run.server;
    QVERIFY(run.ReadsAt(1919, 1079, s.PixelOf(0xAB, 0xCD, 0xEF)));

    // Xvfb reports shrinking below its output as a failure; the root has
    // its new size all the same. The new corner is read at once, exactly,
    // though the capture around it must now end 640 pixels further in.
    s.Run("xrandr", {"--fb", "1280x720"});
    QVERIFY(run.ReadsAt(1279, 719, s.PixelOf(0x00, 0xFF, 0x00)));
    QVERIFY(run.ReadsAt(1278, 719, s.PixelOf(0xFF, 0x00, 0x00)));
    s.Run("xrandr", {"--fb", "1600x900"});
    QVERIFY(run.ReadsAt(1599, 899, s.PixelOf(0x00, 0x00, 0xFF)));
    QVERIFY(run.ReadsAt(1500, 800, s.PixelOf(0x11, 0x22, 0x33)));
    QCOMPARE(run.Close(), 0);
}

void TestFaults::readsExactlyAsMonitorsComeGoAndChangePrimary()
{
    // The window opens at the root's centre; the pixels read lie below it.
    RunningProgram run({"3840x1200x24"});
    QVERIFY(run.Up());
    PrivateXServer& s = run.server;
    const struct {
        int x;
        int y;
        std::uint32_t pixel;
    } edges[] = {
        {1919, 1100, s.PixelOf(0xFF, 0x00, 0x00)}, // the left monitor's right edge
        {1920, 1100, s.PixelOf(0x00, 0x00, 0xFF)}, // the right monitor's left edge
        {0, 1199, s.PixelOf(0x00, 0x80, 0x80)},    // the bottom-left corner
        {3839, 0, s.PixelOf(0xFE, 0x01, 0x80)},    // the top-right corner
    };
    const auto readsEveryEdge = [&] {
        for (const auto& e : edges) {
            // Away first, so a reading left over from before cannot pass.
            if (!run.ReadsAt(100, 600, s.PixelOf(0x40, 0x40, 0x41)) || !run.ReadsAt(e.x, e.y, e.pixel)) {
                qWarning("not read at (%d, %d)", e.x, e.y);
                return false;
            }
        }
        return true;
    };
    QVERIFY(readsEveryEdge());

    QVERIFY(s.Run("xrandr", {"--setmonitor", "*Right", "1920/508x1200/317+1920+0", "none"}));
    QVERIFY(s.Run("xrandr", {"--setmonitor", "Left", "1920/508x1200/317+0+0", "none"}));
    QVERIFY(readsEveryEdge());
    // The primary moves to the left monitor (xrandr replaces no monitor by name).
    QVERIFY(s.Run("xrandr", {"--delmonitor", "Right"}));
    QVERIFY(s.Run("xrandr", {"--delmonitor", "Left"}));
    QVERIFY(s.Run("xrandr", {"--setmonitor", "*Left", "1920/508x1200/317+0+0", "none"}));
    QVERIFY(s.Run("xrandr", {"--setmonitor", "Right", "1920/508x1200/317+1920+0", "none"}));
    QVERIFY(readsEveryEdge());
    QVERIFY(s.Run("xrandr", {"--delmonitor", "Left"}));
    QVERIFY(s.Run("xrandr", {"--delmonitor", "Right"}));
    QVERIFY(readsEveryEdge());
    QCOMPARE(run.Close(), 0);
}

void TestFaults::writesNoFileAndUsesNoNetwork()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A session of its own: a fresh home and runtime folder, so that any
    // file written there is seen, and Qt has no reason to create either.
    const QString home = dir.filePath("home");
    const QString runtime = dir.filePath("runtime");
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString tracePrefix = dir.filePath("trace");

    QProcessEnvironment extra;
    extra.insert("HOME", home);
    extra.insert("XDG_RUNTIME_DIR", runtime);
    // LeakSanitizer cannot work under a tracer.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    extra.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    // Each process and thread in a file of its own (-ff), so no call is
    // split over two lines.
    const auto run = std::make_unique<RunningProgram>(
        QStringList{"1280x800x24"},
        QStringList{"strace", "-ff", "-qq", "-o", tracePrefix, "-e",
                    "trace=execve,open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,"
                    "symlink,symlinkat,unlink,unlinkat,truncate,socket,connect,bind"},
        extra);
    QVERIFY(run->Up());
    // Reads, and copies a reading to the clipboard.
    QVERIFY(run->ReadsAt(200, 200, run->server.PixelOf(0x12, 0x34, 0x56)));
    QVERIFY(run->ReadsAt(300, 200, run->server.PixelOf(0xAB, 0xCD, 0xEF)));
    QVERIFY(run->Keys({"Tab", "Tab", "ctrl+c"}));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Output(run->server, "xclip", {"-o", "-selection", "clipboard"})),
                              QString("#ABCDEF"), kDeadlineMs);
    // Judged after the traces: a process the program started that lives on
    // keeps strace running, and what it wrote is the better message.
    const int closed = run->Close();

    const QString display = QString::fromStdString(run->server.Display()).section(':', 1).section('.', 0, 0);
    // Local sockets only: the X server, glibc's name service cache and D-Bus.
    QStringList allowedPeers{"/tmp/.X11-unix/X" + display, "@/tmp/.X11-unix/X" + display, "/var/run/nscd/socket",
                             "/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"};
    const QRegularExpression writeFlags("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND");
    const QRegularExpression path("\"([^\"]*)\"");
    const auto harmless = [](const QString& p) {
        return (p.startsWith("/dev/") && !p.startsWith("/dev/shm/")) || p.startsWith("/proc/") || p.startsWith("/sys/");
    };
    const QString program = QStringLiteral(CHROMULE_BINARY);

    QStringList faults;
    int lines = 0;
    bool sawX = false;
    QDirIterator traces(dir.path(), {"trace.*"}, QDir::Files);
    while (traces.hasNext()) {
        QFile trace(traces.next());
        QVERIFY(trace.open(QIODevice::ReadOnly));
        // A thread, or a child the program forked, is the program until it
        // runs another one.
        bool ours = true;
        for (const QByteArray& raw : trace.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.startsWith("execve(") && !line.contains(" = -1 ")) {
                ours = line.startsWith("execve(\"" + program + "\"");
                continue;
            }
            if (!ours || line.isEmpty() || line.startsWith("+++") || line.startsWith("---") ||
                line.contains(" = -1 ")) {
                continue;
            }
            ++lines;
            const QString name = line.section('(', 0, 0);
            const QString target = path.match(line).captured(1);
            if (name == "socket") {
                if (!line.startsWith("socket(AF_UNIX,")) {
                    faults << line;
                }
            } else if (name == "connect" || name == "bind") {
                const QString peer = line.section("sun_path=", 1).section('"', 0, 1).remove('"');
                if (name == "bind" || !line.contains("AF_UNIX") ||
                    !(allowedPeers.contains(peer) || OnSessionBus(peer))) {
                    faults << line;
                }
                sawX = sawX || peer.endsWith("/tmp/.X11-unix/X" + display);
            } else if (name.startsWith("open") || name == "creat") {
                if ((name == "creat" || writeFlags.match(line).hasMatch()) && !harmless(target)) {
                    faults << line;
                }
            } else if (name != "execve") {
                // A folder made, a file renamed, linked, removed or cut.
                if (!harmless(target)) {
                    faults << line;
                }
            }
        }
    }
    QVERIFY2(lines > 0, "strace recorded nothing");
    QVERIFY2(sawX, "no connection to the X server was seen: the trace is not of the program");
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    const auto left = [](const QString& folder) {
        QStringList files;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    };
    QVERIFY2(left(home).isEmpty(), qPrintable("left in $HOME: " + left(home).join(", ")));
    QVERIFY2(left(runtime).isEmpty(), qPrintable("left in $XDG_RUNTIME_DIR: " + left(runtime).join(", ")));
    QVERIFY2(closed == 0,
             qPrintable(QStringLiteral("closed with %1 (-1: it, or a process it started, ran on)").arg(closed)));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
