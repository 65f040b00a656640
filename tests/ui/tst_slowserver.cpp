// The window on a slow X server: every capture takes 100 ms, four times the
// timer's interval. Ticks must run one after another, never inside each
// other, let input through in between, and leave nothing behind to pile up.
// Everything is counted in ticks and copies, never in time, so a slow or
// busy machine gives the same result.

#include "Fixture.h"

#include <ui/Application.h>

#include <QKeyEvent>

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// A key pressed and released in the result field, as the window system
// delivers it: queued, to be handled at the loop's next turn.
void PostKey(QWidget* field)
{
    QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    QCoreApplication::postEvent(field,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
}

// Readings that use every hex digit, so that whatever the text's drawing
// caches keeps is there after one cycle.
constexpr int kShades = 16;
std::uint32_t Shade(int i)
{
    return 0x111111U * static_cast<std::uint32_t>(i % kShades);
}

} // namespace

class TestSlowServer : public QObject {
    Q_OBJECT

private slots:
    void keysGetThroughBetweenSlowTicks();
    void manyTicksLeaveNothingBehind();
};

void TestSlowServer::keysGetThroughBetweenSlowTicks()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    auto& calls = rig.screen.calls;
    rig.screen.Fill(0x123456);
    rig.screen.copyDelay = 100ms;
    rig.main.t_Result->setFocus();
    QTRY_VERIFY(rig.main.t_Result->hasFocus());

    // Which copy had begun last when the key toggled the hold.
    int copiesAtToggle = -1;
    connect(rig.main.CheckBox1, &QCheckBox::toggled, this, [&] { copiesAtToggle = calls.copyScreen; });
    // Every tick, copying or not; connected after the window's own handler.
    int ticks = 0;
    connect(rig.main.Timer1, &QTimer::timeout, this, [&] { ++ticks; });
    // The copy inside which the user presses the key.
    int keyInCopy = -1;
    rig.screen.duringCopy = [&] {
        if (calls.copyScreen == keyInCopy) {
            PostKey(rig.main.t_Result);
        }
    };

    rig.main.Timer1->start();
    QTRY_COMPARE(rig.main.t_Result->text(), QStringLiteral("#123456"));

    for (int round = 0; round < 2; ++round) {
        // Pressed while a slow copy is under way, while the timer is long
        // overdue: handled as soon as that tick ends, before the next tick
        // begins a copy, not after a backlog of ticks.
        keyInCopy = calls.copyScreen + 2;
        QTRY_VERIFY(rig.main.CheckBox1->isChecked());
        QCOMPARE(copiesAtToggle, keyInCopy);

        // Held, ticks go on but copy nothing.
        const int ticksAtHold = ticks;
        QTRY_VERIFY(ticks >= ticksAtHold + 3);
        QCOMPARE(calls.copyScreen, keyInCopy);

        // Released, they copy again.
        PostKey(rig.main.t_Result);
        QTRY_VERIFY(!rig.main.CheckBox1->isChecked());
        QTRY_VERIFY(calls.copyScreen >= keyInCopy + 3);
    }
    rig.main.Timer1->stop();
    QCOMPARE(rig.screen.mostCopiesAtOnce, 1);
}

void TestSlowServer::manyTicksLeaveNothingBehind()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    // Ticked by hand, a fixed number of times, each with a new reading that
    // the window repaints. A slow copy would only make this take longer:
    // what a slow server could make pile up is ticks, and those stay in line.
    int tick = 0;
    const auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i, ++tick) {
            rig.Show(Shade(tick));
            // The fake's own record of the copies, which would grow.
            rig.screen.copied.clear();
            QCoreApplication::processEvents();
        }
    };
    constexpr int kTicks = 16 * kShades;
    ticks(2 * kShades);
    const std::size_t warm = LiveHeapBytes();
    ticks(kTicks);
    const std::size_t middle = LiveHeapBytes();
    ticks(kTicks);
    const std::size_t after = LiveHeapBytes();
    QCOMPARE(rig.main.t_Result->text(), QStringLiteral("#FFFFFF"));
    QCOMPARE(rig.screen.calls.copyScreen, 2 * kShades + 2 * kTicks);
    qInfo("heap in use: %zu bytes after warming up, %zu after %d more ticks, %zu after %d more", warm, middle, kTicks,
          after, kTicks);
    // What a tick keeps would show twice over, as much in the second run as
    // in the first; a few allocations of Qt's own may come or go once.
    constexpr std::size_t kOnce = 2048;
    QVERIFY2(
        after <= middle + kOnce,
        qPrintable(QStringLiteral("the heap grew by %1 bytes over %2 ticks, after growing by %3 over the %2 before")
                       .arg(static_cast<qint64>(after) - static_cast<qint64>(middle))
                       .arg(kTicks)
                       .arg(static_cast<qint64>(middle) - static_cast<qint64>(warm))));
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
