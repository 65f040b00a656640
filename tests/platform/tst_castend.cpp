// Whether a cast ended because the monitors it shared changed, from the
// monitors that the compositor has once it has answered: mutter's places
// (position and size in the desktop) must still be there, KWin's sizes
// (without places) in some monitor of the same shape. Every doubt is a stop.

#include <platform/wayland/CastEnd.h>

#include <QtTest/QtTest>

#include <optional>
#include <vector>

using chromule::platform::Point;
using chromule::platform::Rect;
using chromule::platform::Size;
using chromule::platform::wayland::SharedMonitor;
using chromule::platform::wayland::SharedMonitorsChanged;

using Shared = std::vector<SharedMonitor>;
using Places = std::vector<Rect>;
Q_DECLARE_METATYPE(Shared)
Q_DECLARE_METATYPE(Places)

namespace {

SharedMonitor At(Point p, Size s)
{
    return {0, p, s};
}
SharedMonitor Sized(Size s)
{
    return {0, std::nullopt, s};
}

} // namespace

class TestCastEnd : public QObject {
    Q_OBJECT

private slots:
    void changedOrStopped_data();
    void changedOrStopped();
};

void TestCastEnd::changedOrStopped_data()
{
    QTest::addColumn<Shared>("shared");
    QTest::addColumn<Places>("now");
    QTest::addColumn<bool>("changed");

    const SharedMonitor left = At({0, 0}, {1280, 720});
    const SharedMonitor right = At({1280, 0}, {1920, 1080});
    QTest::newRow("as it was: stopped") << Shared{left} << Places{{0, 0, 1280, 720}} << false;
    QTest::newRow("turned") << Shared{left} << Places{{0, 0, 720, 1280}} << true;
    QTest::newRow("another mode") << Shared{left} << Places{{0, 0, 1920, 1080}} << true;
    QTest::newRow("scaled (logical layout)") << Shared{left} << Places{{0, 0, 640, 360}} << true;
    QTest::newRow("moved") << Shared{left} << Places{{1920, 0, 3200, 720}} << true;
    QTest::newRow("unplugged") << Shared{left} << Places{} << true;
    QTest::newRow("a monitor plugged in beside it: stopped")
        << Shared{left} << Places{{0, 0, 1280, 720}, {1280, 0, 2560, 1024}} << false;
    QTest::newRow("both as they were, in another order: stopped")
        << Shared{left, right} << Places{{1280, 0, 3200, 1080}, {0, 0, 1280, 720}} << false;
    QTest::newRow("one of two turned") << Shared{left, right} << Places{{0, 0, 1280, 720}, {1280, 0, 2360, 1920}}
                                       << true;
    QTest::newRow("the unshared one turned: stopped")
        << Shared{left} << Places{{0, 0, 1280, 720}, {1280, 0, 2360, 1920}} << false;

    // KWin's portal gives sizes alone, in pixels or scaled.
    QTest::newRow("no place, same shape: stopped") << Shared{Sized({2560, 1440})} << Places{{0, 0, 1280, 720}} << false;
    QTest::newRow("no place, none of its shape left")
        << Shared{Sized({1280, 720})} << Places{{0, 0, 1080, 1920}} << true;
    QTest::newRow("no place, unplugged") << Shared{Sized({1280, 720})} << Places{} << true;
    QTest::newRow("nothing known of it: stopped") << Shared{SharedMonitor{}} << Places{} << false;
    QTest::newRow("an empty size: stopped") << Shared{Sized({0, 0})} << Places{} << false;
}

void TestCastEnd::changedOrStopped()
{
    QFETCH(Shared, shared);
    QFETCH(Places, now);
    QFETCH(bool, changed);
    QCOMPARE(SharedMonitorsChanged(shared, now), changed);
}

QTEST_APPLESS_MAIN(TestCastEnd)
#include "tst_castend.moc"
