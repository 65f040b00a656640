// The program's streams of a monitor that another process shares
// (fake_monitor), with no desktop and no portal: read while its frames flow,
// and torn down while they still flow, cycle after cycle, with the one cast
// and with the pointer and the frames in casts of their own. Nothing of
// theirs stays behind: no mapping of a frame's memory, and no thread of
// PipeWire's still at them (which a ThreadSanitizer build reports).

#include "CastProducer.h"

#include <harness/wayland/Desktop.h>
#include <platform/wayland/CastStreams.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdint>
#include <optional>
#include <vector>

using chromule::platform::Point;
using chromule::platform::ReadStatus;
using chromule::platform::ScreenImage;
using chromule::platform::Size;
using chromule::platform::wayland::CastStreams;
using chromule::platform::wayland::SharedMonitor;
using chromule::test::wayland::CastProducer;
using chromule::test::wayland::ConnectToPipeWire;
using chromule::test::wayland::kDeadlineMs;

namespace {

constexpr int kCycles = 30;
// Frames come far more often than a desktop's, so that PipeWire's data
// thread is at work whenever the streams go.
constexpr int kFrameIntervalMs = 2;

// The test's own mappings of files shared in memory: PipeWire's and the
// frames'. None is the monitor's, which are another process's.
int SharedFileMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return static_cast<int>(maps.readAll().count("/memfd:"));
}

CastStreams::Source TheMonitor(std::uint32_t node)
{
    return {ConnectToPipeWire(), {SharedMonitor{node, Point{0, 0}, Size{CastProducer::kWidth, CastProducer::kHeight}}}};
}

bool ReadsTheMonitor(CastStreams& streams)
{
    const CastStreams::Snapshot now = streams.Read();
    ScreenImage image;
    return streams.Copy(now.layoutChanges, {10, 10, 11, 11}, image) == ReadStatus::Ok &&
           image.At({10, 10}) == CastProducer::kPixel;
}

} // namespace

class TestCastStreams : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Its complaints go to the test's log.
        monitors_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        monitors_.start(QStringLiteral(CHROMULE_FAKE_MONITOR), {QString::number(kFrameIntervalMs)});
        QVERIFY(monitors_.waitForStarted(kDeadlineMs));
        QCOMPARE(SharedFileMappings(), 0);
    }

    void cleanupTestCase()
    {
        monitors_.closeWriteChannel();
        QVERIFY(monitors_.waitForFinished(kDeadlineMs));
        QCOMPARE(monitors_.exitCode(), 0);
    }

    void tearsDownWhileFramesFlow_data()
    {
        QTest::addColumn<bool>("apart");

        QTest::newRow("one cast") << false;
        QTest::newRow("the frames in a cast of their own") << true;
    }
    void tearsDownWhileFramesFlow()
    {
        QFETCH(bool, apart);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            // A new cast each time, as a desktop gives.
            const std::vector<std::uint32_t> nodes = NewMonitors(apart ? 2 : 1);
            QCOMPARE(nodes.size(), apart ? 2U : 1U);
            {
                CastStreams streams(TheMonitor(nodes.front()),
                                    apart ? std::optional(TheMonitor(nodes.back())) : std::nullopt);
                QTRY_VERIFY_WITH_TIMEOUT(ReadsTheMonitor(streams), kDeadlineMs);
            }
            QCOMPARE(SharedFileMappings(), 0);
        }
    }

private:
    // The nodes of `count` new monitors, fake_monitor's last ones gone.
    std::vector<std::uint32_t> NewMonitors(int count)
    {
        monitors_.write(QByteArray::number(count) + "\n");
        std::vector<std::uint32_t> nodes;
        if (!QTest::qWaitFor([this] { return monitors_.canReadLine() || monitors_.state() == QProcess::NotRunning; },
                             kDeadlineMs)) {
            return nodes;
        }
        const QList<QByteArray> words = monitors_.readLine().trimmed().split(' ');
        for (qsizetype i = 1; i < words.size() && words.front() == "nodes"; ++i) {
            nodes.push_back(words[i].toUInt());
        }
        return nodes;
    }

    QProcess monitors_;
};

QTEST_GUILESS_MAIN(TestCastStreams)
#include "tst_caststreams.moc"
