// The built program in a Wayland session whose screen-cast portal cannot
// serve it (scripts/with-wayland.sh --no-portal): none at all, or one that
// shares the screen but not the pointer's position, as the wlroots portal
// does (this test plays it on the bus). Either way it says why on standard
// error and in a message box, shows no reading, and ends with code 2 once
// the box is dismissed. A portal that offers the pointer's position and then
// sends frames without it gets a box that says so, and a pointer that is
// merely hidden gets none.

#include "FakeScreenCast.h"
#include <harness/wayland/MutterSession.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

using namespace chromule::test::wayland;

namespace {

// The one part of a portal the program asks before anything else.
class ScreenCastProperties : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ Version)
    Q_PROPERTY(uint AvailableSourceTypes READ SourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ CursorModes)

public:
    explicit ScreenCastProperties(uint cursorModes) : cursorModes_(cursorModes) {}
    [[nodiscard]] uint Version() const { return 4; }
    [[nodiscard]] uint SourceTypes() const { return 1; }
    [[nodiscard]] uint CursorModes() const { return cursorModes_; }

private:
    uint cursorModes_;
};

constexpr QRgb kBackground = 0x405060;

} // namespace

class TestWaylandPortal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        painter_ = std::make_unique<Painter>();
        QVERIFY2(painter_->Start(), qPrintable(painter_->Error()));
        QVERIFY(painter_->Send("fill 405060"));
        input_ = std::make_unique<RemoteInput>();
        QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));
    }

    void saysWhyItCannotRead_data()
    {
        QTest::addColumn<uint>("cursorModes"); // of the portal played here; 0: no portal
        QTest::addColumn<QString>("message");

        QTest::newRow("no portal") << 0U
                                   << "chromule: The screen cannot be read: this Wayland desktop offers no "
                                      "screen-sharing portal";
        QTest::newRow("no pointer position") << 3U
                                             << "chromule: The screen cannot be read: this desktop shares the "
                                                "screen but not the pointer's position with it";
    }

    void saysWhyItCannotRead()
    {
        QFETCH(uint, cursorModes);
        QFETCH(QString, message);
        QDBusConnection bus = QDBusConnection::sessionBus();
        ScreenCastProperties portal(cursorModes);
        if (cursorModes != 0) {
            QVERIFY(
                bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllProperties));
            QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));
        }
        const struct Unregister {
            QDBusConnection& bus;
            ~Unregister()
            {
                bus.unregisterService("org.freedesktop.portal.Desktop");
                bus.unregisterObject("/org/freedesktop/portal/desktop");
            }
        } unregister{bus};

        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment());
        program.start(CHROMULE_BINARY, QStringList{});
        QVERIFY(program.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains(message.toUtf8()), kDeadlineMs);

        // The box: the one window beside the painter's background. Its OK
        // button has the focus.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto image = GrabScreen();
                return image && BoundsOfAllBut(*image, kBackground).has_value();
            }(),
            kDeadlineMs);
        QVERIFY(program.state() == QProcess::Running);
        QVERIFY(input_->Tap(kReturn));
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(kDeadlineMs));
        said += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(said).count(message), 1);
    }

    void saysSoWhenThePointerNeverComes_data()
    {
        QTest::addColumn<bool>("roomForPointer");
        QTest::newRow("frames with no room for the pointer") << false;
        QTest::newRow("room left empty: the pointer is hidden") << true;
    }

    void saysSoWhenThePointerNeverComes()
    {
        QFETCH(bool, roomForPointer);
        FakeScreenCast portal(roomForPointer);
        QVERIFY2(portal.Register(), qPrintable(portal.Error()));

        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment());
        program.start(CHROMULE_BINARY, QStringList{});
        QVERIFY(program.waitForStarted());
        // Longer than the program waits for a first position once frames come.
        constexpr int kBeyondItsWaitMs = 8000;
        QByteArray said;
        const QByteArray message = "chromule: The desktop shares the screen but sends no pointer position with it";
        if (roomForPointer) {
            // A frame goes only into buffers that the program has taken.
            QTRY_VERIFY_WITH_TIMEOUT(portal.FramesSent() > 0, kDeadlineMs);
            QTest::qWait(kBeyondItsWaitMs);
            said += program.readAllStandardError();
            QVERIFY2(!said.contains(message), said.constData());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains(message),
                                     kDeadlineMs + kBeyondItsWaitMs);
        }
        QVERIFY2(program.state() == QProcess::Running, said.constData());
        program.terminate();
        QVERIFY(program.waitForFinished(kDeadlineMs));
        said += program.readAllStandardError();
        QCOMPARE(said.count(message), roomForPointer ? 0 : 1);
    }

private:
    std::unique_ptr<Painter> painter_;
    std::unique_ptr<RemoteInput> input_;
};

QTEST_GUILESS_MAIN(TestWaylandPortal)
#include "tst_waylandportal.moc"
