// The window on a slow X server: every capture takes 100 ms, four times the
// timer's interval. Ticks must run one after another, never inside each
// other, leave nothing behind to pile up, and let input through in between.

#include "Fixture.h"

#include <ui/Application.h>

#include <QKeyEvent>

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstddef>

using chromule::test::MainWindowRig;
namespace ui = chromule::ui;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizers' allocator interface, whose header GCC does not install.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The heap in use, what is freed not counted: resident memory would count
// what AddressSanitizer keeps back from reuse.
std::size_t LiveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace

class TestSlowServer : public QObject {
    Q_OBJECT

private slots:
    void ticksStayInLineAndKeysGetThrough();
};

void TestSlowServer::ticksStayInLineAndKeysGetThrough()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    auto& calls = rig.screen.calls;
    rig.screen.Fill(0x123456);
    rig.screen.copyDelay = 100ms;
    rig.main.t_Result->setFocus();
    QTRY_VERIFY(rig.main.t_Result->hasFocus());
    rig.main.Timer1->start();
    QTRY_COMPARE(rig.main.t_Result->text(), QStringLiteral("#123456"));

    // A key posted as input is: handled at the next turn of the loop, not
    // after a backlog of ticks. Held, ticks stop copying; released, they go on.
    for (int round = 0; round < 4; ++round) {
        const bool hold = round % 2 == 0;
        const int copiesAtKey = calls.copyScreen;
        QCoreApplication::postEvent(rig.main.t_Result,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QCoreApplication::postEvent(rig.main.t_Result,
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QTRY_COMPARE(rig.main.CheckBox1->isChecked(), hold);
        QVERIFY2(calls.copyScreen - copiesAtKey <= 2,
                 qPrintable(QStringLiteral("%1 slow ticks before the key").arg(calls.copyScreen - copiesAtKey)));
        if (!hold) {
            QTRY_VERIFY(calls.copyScreen >= copiesAtKey + 3);
        }
    }

    // Slow ticks leave nothing behind: after a warm-up, thirty more of them
    // (a changing reading, so each one repaints) take no more heap.
    int shade = 0;
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] { rig.screen.Fill(0x010101U * (++shade & 0x7F)); });
    repaint.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(calls.copyScreen >= 20, 20000);
    const std::size_t before = LiveHeapBytes();
    const int copiesBefore = calls.copyScreen;
    QTRY_VERIFY_WITH_TIMEOUT(calls.copyScreen >= copiesBefore + 30, 30000);
    const std::size_t after = LiveHeapBytes();
    repaint.stop();
    rig.main.Timer1->stop();
    qInfo("heap in use over %d slow ticks: %zu bytes before, %zu bytes after", calls.copyScreen - copiesBefore, before,
          after);
    // The fake's own record of the copies grows a little.
    QVERIFY2(after < before + 64 * 1024, "the heap grew by 64 KiB or more");
    QCOMPARE(rig.screen.mostCopiesAtOnce, 1);
}

int main(int argc, char** argv)
{
    // The program's own application object, as the window has it.
    ui::Application app(argc, argv);
    TestSlowServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slowserver.moc"
