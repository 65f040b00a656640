// The program's streams of a monitor that another process shares
// (fake_monitor), with no desktop and no portal: read while its frames flow,
// and torn down while they still flow, cycle after cycle, with the one cast
// and with the pointer and the frames in casts of their own. Nothing of
// theirs stays behind: no mapping of a frame's memory, and no thread of
// PipeWire's still at them (which a ThreadSanitizer build reports). And a
// monitor of this process's own whose format says what colour its values
// encode, as mutter 51's does: sRGB's reads as ever, HDR's that the desktop
// insists on is agreed and read as it comes, said to be what it is, and one
// the streams cannot read is refused at once, with the reason.

#include "CastProducer.h"

#include <harness/wayland/Desktop.h>
#include <platform/wayland/CastColor.h>
#include <platform/wayland/CastPixelLayout.h>
#include <platform/wayland/CastStreams.h>
#include <support/Printing.h>

#include <spa/param/video/raw.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

using chromule::platform::PixelFormat;
using chromule::platform::Point;
using chromule::platform::ReadStatus;
using chromule::platform::ScreenImage;
using chromule::platform::ScreenUnreadableError;
using chromule::platform::Size;
using chromule::platform::wayland::CastStreams;
using chromule::platform::wayland::kTransferPq;
using chromule::platform::wayland::PixelFormatOf;
using chromule::platform::wayland::SharedMonitor;
using chromule::test::wayland::CastProducer;
using chromule::test::wayland::ConnectToPipeWire;
using chromule::test::wayland::kDeadlineMs;
using chromule::test::wayland::ProducerFormat;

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

bool ReadsTheMonitor(CastStreams& streams, ScreenImage& image)
{
    const CastStreams::Snapshot now = streams.Read();
    return streams.Copy(now.layoutChanges, {10, 10, 11, 11}, image) == ReadStatus::Ok &&
           image.At({10, 10}) == CastProducer::kPixel;
}

bool ReadsTheMonitor(CastStreams& streams)
{
    ScreenImage image;
    return ReadsTheMonitor(streams, image);
}

} // namespace

using Formats = std::vector<ProducerFormat>;
Q_DECLARE_METATYPE(Formats)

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

    void readsWhatTheDesktopSaysItsValuesAre_data()
    {
        QTest::addColumn<Formats>("offered");
        QTest::addColumn<PixelFormat>("layout");
        QTest::addColumn<QString>("encoding");

        const PixelFormat bgrx = *PixelFormatOf(SPA_VIDEO_FORMAT_BGRx);
        const PixelFormat xrgb210 = *PixelFormatOf(SPA_VIDEO_FORMAT_xRGB_210LE);
        const ProducerFormat sdr{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_COLOR_PRIMARIES_BT709, SPA_VIDEO_TRANSFER_GAMMA22};
        const ProducerFormat hdr{SPA_VIDEO_FORMAT_xRGB_210LE, SPA_VIDEO_COLOR_PRIMARIES_BT2020, kTransferPq, true};
        QTest::newRow("nothing said (mutter 43 and 48)") << Formats{{}} << bgrx << "";
        QTest::newRow("BT.709 and gamma 2.2 (mutter 51)") << Formats{sdr} << bgrx << "";
        QTest::newRow("BT.709 and sRGB, insisted on")
            << Formats{{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_COLOR_PRIMARIES_BT709, SPA_VIDEO_TRANSFER_SRGB, true}} << bgrx
            << "";
        QTest::newRow("BT.2020 and PQ, insisted on") << Formats{hdr} << xrgb210 << "BT.2020 primaries, PQ transfer";
        QTest::newRow("BT.2020 and PQ, not insisted on")
            << Formats{{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_COLOR_PRIMARIES_BT2020, kTransferPq}} << bgrx
            << "BT.2020 primaries, PQ transfer";
        // A monitor in HDR mode, as mutter offers it, though HDR's come first.
        QTest::newRow("HDR's insisted on, and sRGB's") << Formats{hdr, sdr} << bgrx << "";
    }
    void readsWhatTheDesktopSaysItsValuesAre()
    {
        QFETCH(Formats, offered);
        QFETCH(PixelFormat, layout);
        QFETCH(QString, encoding);
        CastProducer monitor(true, std::chrono::milliseconds(40), offered);
        QString error;
        QVERIFY2(monitor.Start(error), qPrintable(error));
        CastStreams streams(TheMonitor(monitor.Node()));
        // The value as the frame holds it, whatever its encoding.
        ScreenImage image;
        QTRY_VERIFY_WITH_TIMEOUT(ReadsTheMonitor(streams, image), kDeadlineMs);
        QCOMPARE(image.format, layout);
        QCOMPARE(QString::fromStdString(image.encoding), encoding);
    }

    void refusesAFormatItCannotRead_data()
    {
        QTest::addColumn<Formats>("offered");
        QTest::addColumn<QString>("named");

        // mutter's third HDR format, half floats.
        QTest::newRow("RGBA_F16, BT.2020 and PQ insisted on")
            << Formats{{SPA_VIDEO_FORMAT_RGBA_F16, SPA_VIDEO_COLOR_PRIMARIES_BT2020, kTransferPq, true}}
            << "(RGBA_F16 in BT.2020 primaries, PQ transfer)";
        QTest::newRow("I420 and NV12") << Formats{{SPA_VIDEO_FORMAT_I420}, {SPA_VIDEO_FORMAT_NV12}} << "(I420; NV12)";
        QTest::newRow("BGRx in a colour no one names, insisted on")
            << Formats{{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_COLOR_PRIMARIES_BT709, 99, true}}
            << "(BGRx in BT.709 primaries, unknown transfer (99))";
    }
    void refusesAFormatItCannotRead()
    {
        QFETCH(Formats, offered);
        QFETCH(QString, named);
        CastProducer monitor(true, std::chrono::milliseconds(40), offered);
        QString error;
        QVERIFY2(monitor.Start(error), qPrintable(error));
        try {
            CastStreams streams(TheMonitor(monitor.Node()));
            QFAIL("the streams started on a format they cannot read");
        } catch (const ScreenUnreadableError& e) {
            const QString said = QString::fromUtf8(e.what());
            QCOMPARE(said, "The screen cannot be read: the desktop offers its stream only in formats that Chromule "
                           "does not read " +
                               named + ".");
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
