// The built program in a Wayland session whose screen-cast portal cannot
// serve it (scripts/with-wayland.sh --no-portal): none at all, or one that
// shares the screen but not the pointer's position, as the wlroots portal
// does (this test plays it on the bus). Either way it says why on standard
// error and in a message box, shows no reading, and ends with code 2 once
// the box is dismissed. A portal that offers the pointer's position and then
// sends frames without it gets a box that says so, and a pointer that is
// merely hidden gets none. What the program opens of the portal it closes
// again when it stops: the session when the user says no, and a request
// (its dialog) that the portal never answered, and the session when the user
// closes its window.

#include "FakeScreenCast.h"
#include <harness/wayland/MutterSession.h>
#include <platform/wayland/ScreenCastPortal.h>

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>
#include <optional>

using namespace chromule::test::wayland;

namespace {

constexpr QRgb kBackground = 0x405060;
// mutter's binding that closes a window.
constexpr quint32 kAltL = 0xffe9;
constexpr quint32 kF4 = 0xffc1;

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
        std::optional<FakeScreenCast> portal;
        if (cursorModes != 0) {
            portal.emplace(FakePortalOptions{.cursorModes = cursorModes});
            QVERIFY2(portal->Register(), qPrintable(portal->Error()));
        }

        QProcess program;
        QVERIFY(Start(program));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains(message.toUtf8()), kDeadlineMs);
        DismissTheBox(program);
        if (QTest::currentTestFailed()) {
            return;
        }
        said += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(said).count(message), 1);
    }

    void closesWhatItGivesUp_data()
    {
        QTest::addColumn<bool>("declines");
        QTest::addColumn<QString>("unanswered");
        QTest::addColumn<QString>("message");

        // No box: the user has just said no.
        QTest::newRow("sharing declined")
            << true << QString() << "chromule: The desktop did not share the screen (sharing was declined";
        // After the program's wait for a quick answer.
        QTest::newRow("a request never answered")
            << false << "SelectSources"
            << "chromule: The screen cannot be read: the desktop's screen-sharing portal did not answer SelectSources.";
    }

    void closesWhatItGivesUp()
    {
        QFETCH(bool, declines);
        QFETCH(QString, unanswered);
        QFETCH(QString, message);
        FakeScreenCast portal({.declines = declines, .unanswered = unanswered});
        QVERIFY2(portal.Register(), qPrintable(portal.Error()));

        QProcess program;
        QVERIFY(Start(program));
        constexpr int kBeyondItsWaitMs = 12000;
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains(message.toUtf8()),
                                 kDeadlineMs + kBeyondItsWaitMs);
        if (!declines) {
            DismissTheBox(program);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(kDeadlineMs));
        said += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);

        QCOMPARE(portal.Sessions().size(), 1);
        QStringList expected = portal.Sessions();
        if (!unanswered.isEmpty()) {
            QVERIFY(!portal.Unanswered().isEmpty());
            expected << portal.Unanswered();
        }
        QStringList closed = portal.Closed();
        closed.sort();
        expected.sort();
        QCOMPARE(closed, expected);
    }

    // A desktop that shows its dialog for a consent it has lost: a start
    // that is to ask no one gives up, closing the request (and with it the
    // dialog) and the session, rather than wait for an answer.
    void givesUpAStartThatWouldAskWhereNoOneIsToBeAsked()
    {
        using chromule::platform::wayland::ScreenCastPortal;
        FakeScreenCast portal({.unanswered = "Start"});
        QVERIFY2(portal.Register(), qPrintable(portal.Error()));
        ScreenCastPortal cast;
        QVERIFY_THROWS_EXCEPTION(chromule::platform::ScreenUnreadableError,
                                 (void)cast.Start(std::string("a-kept-consent"), ScreenCastPortal::AskAgain::Never,
                                                  ScreenCastPortal::Pointer::Hidden));
        QCOMPARE(portal.Sessions().size(), 1);
        QVERIFY(!portal.Unanswered().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(portal.Closed().contains(portal.Unanswered()), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(portal.Closed().contains(portal.Sessions().constFirst()), kDeadlineMs);
    }

    void closesItsSessionWhenClosed()
    {
        FakeScreenCast portal({});
        QVERIFY2(portal.Register(), qPrintable(portal.Error()));
        QProcess program;
        QVERIFY(Start(program));
        // Its window, shown over the painter's background, has the keyboard.
        QTRY_VERIFY_WITH_TIMEOUT(portal.FramesSent() > 0, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(SomethingShown(), kDeadlineMs);
        QVERIFY(input_->Chord({kAltL, kF4}));
        // Answering on the way: the program waits for the portal's answer.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, kDeadlineMs);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(portal.Sessions().size(), 1);
        QCOMPARE(portal.Closed(), portal.Sessions());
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
        FakeScreenCast portal({.roomForPointer = roomForPointer});
        QVERIFY2(portal.Register(), qPrintable(portal.Error()));

        QProcess program;
        QVERIFY(Start(program));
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
    static bool Start(QProcess& program)
    {
        program.setProcessEnvironment(ProgramEnvironment());
        program.start(CHROMULE_BINARY, QStringList{});
        return program.waitForStarted();
    }

    // Something beside the painter's background: the program's window, or
    // its box.
    static bool SomethingShown()
    {
        const auto image = GrabScreen();
        return image && BoundsOfAllBut(*image, kBackground).has_value();
    }

    // The box the program says why in: the one window beside the painter's
    // background, its OK button with the focus. The program ends once it
    // is dismissed.
    void DismissTheBox(QProcess& program)
    {
        QTRY_VERIFY_WITH_TIMEOUT(SomethingShown(), kDeadlineMs);
        QVERIFY(program.state() == QProcess::Running);
        QVERIFY(input_->Tap(kReturn));
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(kDeadlineMs));
    }

    std::unique_ptr<Painter> painter_;
    std::unique_ptr<RemoteInput> input_;
};

QTEST_GUILESS_MAIN(TestWaylandPortal)
#include "tst_waylandportal.moc"
