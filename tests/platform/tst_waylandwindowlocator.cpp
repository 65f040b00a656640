// The Wayland backend's own-window test hears Qt's enter and leave on the
// program's window itself, and learns the window's place from the pointer
// resting on it. Runs on any Qt platform: only the window's events count.

#include <platform/wayland/VisibleFrame.h>
#include <platform/wayland/WindowLocator.h>

#include <QEnterEvent>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using chromule::platform::Point;
using chromule::platform::wayland::Clock;
using chromule::platform::wayland::WindowLocator;

namespace {

void Enter(QWindow& window, QPointF at)
{
    QEnterEvent enter(at, at, window.mapToGlobal(at));
    QCoreApplication::sendEvent(&window, &enter);
}

void Leave(QWindow& window)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&window, &leave);
}

} // namespace

class TestWaylandWindowLocator : public QObject {
    Q_OBJECT

private slots:
    void hearsEnterAndLeaveOnItsWindowAlone()
    {
        QWindow own;
        QWindow other;
        own.resize(200, 150);
        other.resize(200, 150);
        own.create();
        other.create();
        WindowLocator locator;
        locator.Track(own.winId());
        QVERIFY(!locator.InClientArea());
        Enter(own, {10, 10});
        QVERIFY(locator.InClientArea());
        Leave(own);
        QVERIFY(!locator.InClientArea());
        // Another window's enter is not the own window's.
        Enter(other, {10, 10});
        QVERIFY(!locator.InClientArea());
        // Nor does the old window count once another is tracked.
        Enter(own, {10, 10});
        locator.Track(other.winId());
        QVERIFY(!locator.InClientArea());
        Leave(own);
        Enter(other, {10, 10});
        QVERIFY(locator.InClientArea());
    }

    void learnsThePlaceFromThePointerAtRest()
    {
        QWindow own;
        own.resize(200, 150);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        const qreal ratio = own.devicePixelRatio();
        const QMargins frame = chromule::platform::wayland::VisibleFrameMargins(own);
        WindowLocator locator;
        locator.Track(own.winId());
        QVERIFY(!locator.KnownOff({0, 0}));

        // At (10, 10) in the window, and at (110, 210) on the desktop by the
        // stream, which spoke last: the client area's corner is (100, 200)
        // less the pointer's place in it, in pixels.
        Enter(own, {10, 10});
        const Point local{static_cast<int>(10 * ratio), static_cast<int>(10 * ratio)};
        const Point at{100 + local.x, 200 + local.y};
        locator.LearnPlace({at, Clock::now()});
        QVERIFY2(!locator.KnownOff({0, 0}), "one reading is no place yet: the pointer must be seen at rest");
        locator.LearnPlace({at, Clock::now()});
        const auto px = [ratio](int logical) { return static_cast<int>(std::lround(logical * ratio)); };
        QVERIFY(locator.KnownOff({100 - px(frame.left()) - 1, 200}));
        QVERIFY(!locator.KnownOff({100 - px(frame.left()), 200}));
        QVERIFY(!locator.KnownOff({100 + px(199), 200 + px(149)}));
        QVERIFY(locator.KnownOff({100 + px(200 + frame.right()), 200}));

        // Another layout, another meaning of the stream's positions.
        locator.Forget();
        QVERIFY(!locator.KnownOff({0, 0}));
    }
};

QTEST_MAIN(TestWaylandWindowLocator)
#include "tst_waylandwindowlocator.moc"
