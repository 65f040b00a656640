/*
 * Drives the real form against a scripted screen and checks what its controls show, how keys and
 * clicks change the hold and the notation, and how failing ticks are reported. Most tests build a
 * MainWindowRig, paint the screen and tick by hand; those that need other window-system settings
 * before the form is shown build the parts themselves. A slot ending in _data fills the rows its
 * namesake fetches. The error reporter belongs to the application object made in main and outlives
 * each test, so box counts are compared with a count taken earlier in the same test.
 */
#include "Fixture.h"

#include <ui/Application.h>
#include <ui/FormLayout.h>
#include <ui/QtColor.h>

#include <notation/Notation.h>

#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStaticText>

#include <cmath>

using chromule::notation::TColor;
using chromule::platform::FrameExtents;
using chromule::platform::ReadStatus;
using chromule::test::MainWindowRig;
using chromule::ui::ControlGeometry;
namespace ui = chromule::ui;
namespace notation = chromule::notation;

// Data-table columns carry their values as QVariant, so these types must be declared before the
// first addColumn that uses them.
Q_DECLARE_METATYPE(ControlGeometry)
Q_DECLARE_METATYPE(FrameExtents)
Q_DECLARE_METATYPE(std::optional<FrameExtents>)

namespace chromule::ui {
// Stands in chromule::ui because Qt Test looks the overload up by the namespace of
// ControlGeometry. A control at (64,48) of size 10 by 10 prints as (64,48 10x10).
inline char* toString(const ControlGeometry& g)
{
    return QTest::toString(QStringLiteral("(%1,%2 %3x%4)").arg(g.left).arg(g.top).arg(g.width).arg(g.height));
}
} // namespace chromule::ui

namespace {

// The position is relative to the parent widget, so for the form's direct children it is in client
// coordinates.
ControlGeometry GeometryOf(const QWidget* w)
{
    return {w->x(), w->y(), w->width(), w->height()};
}

// Delivers one press and one release straight to the target, wherever the focus is. sendEvent
// returns after the handlers have run, so the caller can check the effect at once, and the events
// may live on the stack.
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &release);
}

// Null when no modal widget is active, and also when the active one is not a message box.
QMessageBox* OpenBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// A message box runs its own loop, above whatever waited for it, so the
// test looks at it from a timer inside that loop and then closes it.
bool HandleNextBox(const std::function<void(QMessageBox&)>& inspect)
{
    // Limits the inspection to one box: once set, later timeouts do nothing, even if another box
    // opens.
    bool handled = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = OpenBox();
        // A box can be the active modal widget before it is visible, so the poll waits for both.
        if (handled || box == nullptr || !box->isVisible()) {
            return;
        }
        // Set before inspect is called, because inspect may run an event loop of its own; a
        // timeout delivered there must not start a second inspection.
        handled = true;
        inspect(*box);
        // Clicked even when a check inside inspect has failed, since such a check returns from
        // inspect only. Otherwise the box would stay open and its loop would go on.
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    // Both conditions are needed: before the box opens there is also no open box, and after the
    // inspection it may not have closed yet. Gives false if this takes longer than ten seconds.
    return QTest::qWaitFor([&] { return handled && OpenBox() == nullptr; }, 10000);
}

} // namespace

// Qt Test runs the slots in the order they are declared here, each _data slot ahead of the test it
// feeds. The Q_OBJECT macro is why the generated moc file is included at the end.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void startsReleasedWithHexAndTheFocusOnTheCheckBox();
    void aDesktopThatPlacesWindowsIsLeftToIt();
    void opensCentredOnTheFrameItEndsWith_data();
    void opensCentredOnTheFrameItEndsWith();
    void tabCyclesThroughTheThreeStops();
    void laterControlsLieAboveEarlierOnes();
    void scalesTheLayoutWithTheTextHeight_data();
    void scalesTheLayoutWithTheTextHeight();

    void keysInTheResultFieldToggleTheHold_data();
    void keysInTheResultFieldToggleTheHold();
    void autoRepeatTogglesEachTime();
    void tabMovesOnAndShiftTabTogglesOnceThenMovesBack();
    void ctrlCCopiesAndKeepsTheHold();
    void spaceTicksTheCheckBoxAndTheReadingStays();

    void theSwatchDrawsItsCaptionOverTheColourAsTextIsDrawn_data();
    void theSwatchDrawsItsCaptionOverTheColourAsTextIsDrawn();

    void selectionSurvivesAnUnchangedReading();
    void aTickDueWhileOneDeliversItsRepaintsWaits();
    void clickIntoTheFieldSelectsTheWholeReading();
    void notationSwitchWhileHeldRerendersAndLeavesTheSwatch();
    void notationSwitchBeforeAnyReadingLeavesTheFieldEmpty();
    void arrowKeysMoveTheNotationAndWrap_data();
    void arrowKeysMoveTheNotationAndWrap();

    void messageTextGetsAFullStop_data();
    void messageTextGetsAFullStop();
    void repeatingFailureOpensOneBoxAndTicksGoOn();

    void aFailingTickIsReportedWhereTheTimerCallsIt();
    void linkLightsUpUnderTheMouse();
    void hoverHandlersRefuseAnotherSender();
};

void TestMainWindow::startsReleasedWithHexAndTheFocusOnTheCheckBox()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;

    QCOMPARE(m.windowTitle(), QStringLiteral("Chromule"));
    QCOMPARE(m.size(), QSize(185, 146));
    // Equal minimum and maximum sizes are what make the window one of fixed size.
    QCOMPARE(m.minimumSize(), m.maximumSize());
    const Qt::WindowFlags flags = m.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The window system must hold the id of the window that is shown; if the native window were
    // made anew after SetOwnWindow, the two would differ.
    QCOMPARE(rig.screen.window, static_cast<chromule::platform::NativeWindow>(m.winId()));

    QVERIFY(!m.CheckBox1->isChecked());
    QVERIFY(m.CheckBox1->hasFocus());
    QCOMPARE(m.RadioGroup1->ItemIndex(), notation::kHex);
    QVERIFY(m.RadioGroup1->Button(notation::kHex)->isChecked());
    // The rig stopped the timer before it showed the window, so this is the state before any
    // reading: an empty field and the button-face colour in the swatch.
    QVERIFY(m.t_Result->text().isEmpty());
    QVERIFY(m.t_Result->isReadOnly());
    QCOMPARE(m.Panel1->Color(), notation::clBtnFace);
    QCOMPARE(m.Panel1->Caption(), QStringLiteral("Selected color"));
    QVERIFY(!m.Image1->isVisible());
    QCOMPARE(m.Timer1->interval(), 25);
    QVERIFY(m.Timer1->isSingleShot() == false);
}

// Where the desktop places windows and tells a client nothing of where they
// are (Wayland), the window system offers no placement and the window is
// shown as it is. (The pointer's coming and going over it the backend hears
// itself: tst_waylandwindowlocator.)
void TestMainWindow::aDesktopThatPlacesWindowsIsLeftToIt()
{
    // The rig would show the window in its constructor, before canPlaceOwnWindow could be cleared.
    // The screen and colours are declared ahead of the form so that they outlive it.
    chromule::test::FakeWindowSystem screen;
    const chromule::test::FakeSystemColors colours;
    screen.canPlaceOwnWindow = false;
    ui::TMain m(screen, colours, {.textHeight = ui::kDesignTextHeight});
    m.Timer1->stop();
    m.ShowAtStart();
    QVERIFY(m.isVisible());
    QCOMPARE(screen.calls.setOwnWindow, 1);
    QCOMPARE(screen.window, static_cast<chromule::platform::NativeWindow>(m.winId()));
    // The primary screen's size is asked for only through Placement(), which is null here, so
    // nothing can have been centred by it.
    QCOMPARE(screen.calls.primaryScreenSize, 0);
    QCOMPARE(m.FrameMargins(), QMargins());
}

// Centred by its outer bounds on the frame that the manager ends up putting
// round it: the one it tells in advance where it keeps it (openbox), else the
// one measured once the window is mapped, where it tells none (kwin_x11) or
// tells one that it changes as it maps the window (fluxbox tells a resize
// handle, then drops it for a window of fixed size).
void TestMainWindow::opensCentredOnTheFrameItEndsWith_data()
{
    QTest::addColumn<std::optional<FrameExtents>>("told");
    QTest::addColumn<std::optional<FrameExtents>>("mapped");
    QTest::addColumn<FrameExtents>("centredOn");
    // Stands for the frame the window ends up with in the first three rows; a row differs only in
    // what was told beforehand.
    const FrameExtents frame{1, 1, 20, 1};
    QTest::newRow("told and kept") << std::optional(frame) << std::optional(frame) << frame;
    QTest::newRow("told, then changed as mapped")
        << std::optional(FrameExtents{1, 1, 20, 4}) << std::optional(frame) << frame;
    QTest::newRow("told none, measured once mapped") << std::optional<FrameExtents>() << std::optional(frame) << frame;
    // An empty optional means that no frame is known. With neither told nor measured, the form
    // falls back to margins of zero.
    QTest::newRow("no frame") << std::optional<FrameExtents>() << std::optional<FrameExtents>() << FrameExtents{};
}

void TestMainWindow::opensCentredOnTheFrameItEndsWith()
{
    QFETCH(std::optional<FrameExtents>, told);
    QFETCH(std::optional<FrameExtents>, mapped);
    QFETCH(FrameExtents, centredOn);
    // Both answers are scripted before the form exists, since showing it is what makes the form
    // ask for them.
    chromule::test::FakeWindowSystem screen;
    screen.frameExtents = told;
    screen.mappedFrameExtents = mapped;
    const chromule::test::FakeSystemColors colours;
    ui::TMain m(screen, colours, {.textHeight = ui::kDesignTextHeight});
    m.Timer1->stop();
    m.ShowAtStart();

    // The frame it was last placed by: each new frame places it again. Where
    // that put it is the placement test's (tests/program) to see, as the
    // manager on this display moves the window as well.
    QCOMPARE(m.FrameMargins(), QMargins(centredOn.left, centredOn.top, centredOn.right, centredOn.bottom));
}

void TestMainWindow::tabCyclesThroughTheThreeStops()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    // Selects the middle item, so that the first Tab shows the group being entered at its checked
    // button and not at its first.
    m.RadioGroup1->SetItemIndex(notation::kRgb);

    // Starting from the check box, three Tabs must visit the group and the field and come back to
    // where they began.
    const QList<QWidget*> cycle{m.RadioGroup1->Button(notation::kRgb), m.t_Result, m.CheckBox1};
    for (QWidget* expected : cycle) {
        // The focus widget is asked for anew each round, as a keyboard's Tab goes to whatever
        // holds the focus then.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // The Tab pressed in the result field moved on without toggling the hold, unlike the other
    // keys there.
    QVERIFY(!m.CheckBox1->isChecked());
}

void TestMainWindow::laterControlsLieAboveEarlierOnes()
{
    MainWindowRig rig;
    ui::TMain& m = rig.main;
    // Finds which direct child of the form is seen at a point. childAt returns the deepest widget,
    // for instance a radio button inside the group, so the loop climbs until the parent is the
    // form; a point over no control gives null.
    const auto topmost = [&](int x, int y) -> QWidget* {
        QWidget* w = m.childAt(x, y);
        while (w != nullptr && w->parentWidget() != &m) {
            w = w->parentWidget();
        }
        return w;
    };
    // The swatch strip is the panel's top 40 rows: the radio group covers
    // its last row, and the group's own last row covers the field's first.
    QCOMPARE(topmost(100, 39), static_cast<QWidget*>(m.Panel1));
    // By the design layout the panel covers rows 0 to 40, the group 40 to 80 and the field starts
    // at row 80. Rows 40 and 80 are therefore the shared ones, where the stacking order decides
    // what is seen.
    QCOMPARE(topmost(100, 40), static_cast<QWidget*>(m.RadioGroup1));
    QCOMPARE(topmost(100, 80), static_cast<QWidget*>(m.RadioGroup1));
    QCOMPARE(topmost(100, 81), static_cast<QWidget*>(m.t_Result));
    // The last two points lie inside one control each, clear of the overlaps above.
    QCOMPARE(topmost(40, 90), static_cast<QWidget*>(m.CheckBox1));
    QCOMPARE(topmost(92, 125), static_cast<QWidget*>(m.Label3));
}

// The expected sizes follow from scaled edges, not from scaled sizes. For the group at height 16,
// the top 40 * 16 / 13 = 49.2 becomes 49 and the bottom 81 * 16 / 13 = 99.7 becomes 100, so it is
// 51 high, although 41 * 16 / 13 alone would round to 50.
void TestMainWindow::scalesTheLayoutWithTheTextHeight_data()
{
    QTest::addColumn<int>("textHeight");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<ControlGeometry>("label3");
    QTest::addColumn<ControlGeometry>("image1");
    QTest::addColumn<ControlGeometry>("panel1");
    QTest::addColumn<ControlGeometry>("result");
    QTest::addColumn<ControlGeometry>("checkBox1");
    QTest::addColumn<ControlGeometry>("radioGroup1");

    // At the design height the factor is one, so this row is the design layout itself.
    QTest::newRow("design height 13: nothing scaled")
        << 13 << QSize(185, 146) << ControlGeometry{16, 112, 161, 33} << ControlGeometry{64, 48, 10, 10}
        << ControlGeometry{0, 0, 193, 41} << ControlGeometry{88, 80, 97, 21} << ControlGeometry{0, 81, 81, 25}
        << ControlGeometry{0, 40, 185, 41};
    // Edges scaled and rounded, sizes between them; the edit keeps the
    // height of its font (16 + border).
    QTest::newRow("height 16") << 16 << QSize(228, 180) << ControlGeometry{20, 138, 198, 40}
                               << ControlGeometry{79, 59, 12, 12} << ControlGeometry{0, 0, 238, 50}
                               << ControlGeometry{108, 98, 120, 24} << ControlGeometry{0, 100, 100, 30}
                               << ControlGeometry{0, 49, 228, 51};
}

void TestMainWindow::scalesTheLayoutWithTheTextHeight()
{
    QFETCH(int, textHeight);
    QFETCH(QSize, client);
    MainWindowRig rig({.textHeight = textHeight});
    ui::TMain& m = rig.main;

    // The size and both limits must scale together, or the form could be resized or would be held
    // at the wrong size.
    QCOMPARE(m.size(), client);
    QCOMPARE(m.minimumSize(), client);
    QCOMPARE(m.maximumSize(), client);
    QFETCH(ControlGeometry, label3);
    QFETCH(ControlGeometry, image1);
    QFETCH(ControlGeometry, panel1);
    QFETCH(ControlGeometry, result);
    QFETCH(ControlGeometry, checkBox1);
    QFETCH(ControlGeometry, radioGroup1);
    QCOMPARE(GeometryOf(m.Label3), label3);
    QCOMPARE(GeometryOf(m.Image1), image1);
    QCOMPARE(GeometryOf(m.Panel1), panel1);
    QCOMPARE(GeometryOf(m.t_Result), result);
    QCOMPARE(GeometryOf(m.CheckBox1), checkBox1);
    QCOMPARE(GeometryOf(m.RadioGroup1), radioGroup1);

    // The capture follows the scaled image; the reading is still the
    // cursor's own pixel.
    rig.screen.screen = &chromule::test::FakeWindowSystem::CoordinatePixel;
    // Each pixel now has its own value. At the cursor (5,5) both coordinates become 2053, or
    // 0x805, which gives 0x805805; the pixel to its right holds 0x805806, so being off by one
    // pixel shows.
    rig.Tick();
    // The capture is twice the image in each direction: 20 by 20 at the design height and 24 by 24
    // at height 16. The fake records the rectangle as requested, before it clips it to the
    // readable area.
    QCOMPARE(rig.screen.copied.back().Width(), 2 * image1.width);
    QCOMPARE(rig.screen.copied.back().Height(), 2 * image1.height);
    const std::uint32_t raw = chromule::test::FakeWindowSystem::CoordinatePixel(rig.screen.cursor);
    // Takes the raw 0xRRGGBB value apart by byte: 0x805805 is red 0x80, green 0x58 and blue 0x05.
    QCOMPARE(m.Panel1->Color(), TColor::FromRgb((raw >> 16) & 0xFF, (raw >> 8) & 0xFF, raw & 0xFF));
}

// The rows describe one rule: a key toggles the hold unless Ctrl is involved. Plain Tab is missing
// here because it moves the focus and has its own test.
void TestMainWindow::keysInTheResultFieldToggleTheHold_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("toggles");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("letter A") << int(Qt::Key_A) << none << true;
    QTest::newRow("digit 7") << int(Qt::Key_7) << none << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << none << true;
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << true;
    QTest::newRow("Left arrow") << int(Qt::Key_Left) << none << true;
    QTest::newRow("Home") << int(Qt::Key_Home) << none << true;
    QTest::newRow("F1") << int(Qt::Key_F1) << none << true;
    QTest::newRow("F10") << int(Qt::Key_F10) << none << true;
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("Alt alone") << int(Qt::Key_Alt) << Qt::KeyboardModifiers(Qt::AltModifier) << true;
    QTest::newRow("Alt+X") << int(Qt::Key_X) << Qt::KeyboardModifiers(Qt::AltModifier) << true;
    QTest::newRow("Shift+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    // The press of Ctrl itself can arrive before the modifier is reported, so the key must be
    // recognised and not only the modifier.
    QTest::newRow("Ctrl alone, modifier not yet set") << int(Qt::Key_Control) << none << false;
    QTest::newRow("Ctrl alone") << int(Qt::Key_Control) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    // Ctrl wins over Shift: Shift+A toggles, but the same key with Ctrl added does not.
    QTest::newRow("Ctrl+Shift+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
                                  << false;
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
}

void TestMainWindow::keysInTheResultFieldToggleTheHold()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, toggles);
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0x123456);
    m.t_Result->setFocus(Qt::MouseFocusReason);

    // Starting from both states tells a toggle from a handler that only sets or only clears the
    // hold.
    for (const bool heldBefore : {false, true}) {
        m.CheckBox1->setChecked(heldBefore);
        // This sends a release too. If the release toggled as well as the press, the two would
        // cancel out and the check below would fail.
        SendKey(m.t_Result, key, modifiers);
        QCOMPARE(m.CheckBox1->isChecked(), toggles ? !heldBefore : heldBefore);
    }
    // Read-only: no key changes the reading.
    QCOMPARE(m.t_Result->text(), QStringLiteral("#123456"));
}

void TestMainWindow::autoRepeatTogglesEachTime()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    m.t_Result->setFocus(Qt::MouseFocusReason);

    // Only presses are sent here, with no release between them, so each toggle has to come from
    // the press.
    QKeyEvent first(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(m.t_Result, &first);
    QVERIFY(m.CheckBox1->isChecked());
    for (int repeat = 1; repeat <= 5; ++repeat) {
        QKeyEvent again(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
        QApplication::sendEvent(m.t_Result, &again);
        // The first press set the hold, so odd repeats clear it and even ones set it: repeat 1
        // leaves it off, repeat 2 on, and repeat 5 off.
        QCOMPARE(m.CheckBox1->isChecked(), repeat % 2 == 0);
    }
}

void TestMainWindow::tabMovesOnAndShiftTabTogglesOnceThenMovesBack()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;

    m.t_Result->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m.t_Result, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m.CheckBox1);
    // Also fixes the starting point for the second half, which counts on the hold being off.
    QVERIFY(!m.CheckBox1->isChecked());

    // Shift+Tab as a keyboard sends it: Shift goes down first (and toggles),
    // then Tab with Shift held moves back.
    m.t_Result->setFocus(Qt::TabFocusReason);
    // Shift alone counts as a key in the field, so this press sets the hold.
    QTest::keyPress(m.t_Result, Qt::Key_Shift, Qt::ShiftModifier);
    // Qt reports Shift+Tab as Key_Backtab, not as Key_Tab with a modifier.
    QTest::keyClick(m.t_Result, Qt::Key_Backtab, Qt::ShiftModifier);
    // By now the focus has left the field, so the release goes to the widget that holds it, as it
    // would from a keyboard.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Shift, Qt::ShiftModifier);
    // On means exactly one toggle: had the Backtab toggled too, the hold would be off again.
    QVERIFY(m.CheckBox1->isChecked());
    QCOMPARE(QApplication::focusWidget(), m.RadioGroup1->Button(notation::kHex));
}

void TestMainWindow::ctrlCCopiesAndKeepsTheHold()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0xFF8000);
    // Emptied first, so that text left by an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();

    QTest::keyClick(m.CheckBox1, Qt::Key_Space);
    QVERIFY(m.CheckBox1->isChecked());
    // Two Tabs lead from the check box through the radio group to the field. Entering it by Tab
    // selects the whole reading, which is what Ctrl+C then copies.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m.t_Result);
    QCOMPARE(m.t_Result->selectedText(), QStringLiteral("#FF8000"));

    QTest::keyClick(m.t_Result, Qt::Key_C, Qt::ControlModifier);
    // Retried for a while, since the platform's clipboard may take the text over only after events
    // have run.
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("#FF8000"));
    QVERIFY(m.CheckBox1->isChecked());
}

void TestMainWindow::spaceTicksTheCheckBoxAndTheReadingStays()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0x00FF00);

    QTest::keyClick(m.CheckBox1, Qt::Key_Space);
    QVERIFY(m.CheckBox1->isChecked());
    // Changes the screen to blue and ticks while held, so the green checked below can only be the
    // kept reading.
    rig.Show(0x0000FF);
    QCOMPARE(m.t_Result->text(), QStringLiteral("#00FF00"));
    QCOMPARE(m.Panel1->Color(), TColor::FromRgb(0, 0xFF, 0));

    QTest::keyClick(m.CheckBox1, Qt::Key_Space);
    // Releasing the hold is followed by a tick, and it is this tick that reads the blue now on the
    // screen.
    rig.Tick();
    QCOMPARE(m.t_Result->text(), QStringLiteral("#0000FF"));
}

void TestMainWindow::theSwatchDrawsItsCaptionOverTheColourAsTextIsDrawn_data()
{
    QTest::addColumn<uint>("raw");
    QTest::addColumn<QColor>("pen"); // invalid: the palette's own

    QTest::newRow("black") << 0x000000U << QColor();
    QTest::newRow("white") << 0xFFFFFFU << QColor();
    QTest::newRow("grey") << 0x808080U << QColor();
    QTest::newRow("blue") << 0x3A7BD5U << QColor();
    // Black on black: the caption cannot be seen, which the test has to allow for.
    QTest::newRow("the caption's own colour") << 0x000000U << QColor(Qt::black);
    QTest::newRow("a red caption on green") << 0x00A000U << QColor(0xC0, 0x10, 0x20);
}

void TestMainWindow::theSwatchDrawsItsCaptionOverTheColourAsTextIsDrawn()
{
    QFETCH(uint, raw);
    QFETCH(QColor, pen);

    MainWindowRig rig;
    ui::Panel* panel = rig.main.Panel1;
    // An invalid colour marks the rows that keep the panel's own palette.
    if (pen.isValid()) {
        QPalette palette = panel->palette();
        palette.setColor(QPalette::WindowText, pen);
        panel->setPalette(palette);
    }
    // Two colours, so that the second is drawn over a caption made already.
    rig.Show(raw ^ 0xFFFFFFU);
    // The first Show used the inverse colour, 0xC5842A for 0x3A7BD5, which differs from raw for
    // each value. The swatch is thus sure to be repainted here.
    rig.Show(raw);
    // Brought to the same format as the expected image, so that the comparison is one of pixel
    // values.
    const QImage shown = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // What a painter draws: the colour, and the caption centred on it.
    QImage expected(shown.size(), QImage::Format_RGB32);
    // The image is sized in device pixels. With the ratio set, the painter below works in the
    // panel's logical coordinates on a scaled display too.
    expected.setDevicePixelRatio(shown.devicePixelRatio());
    expected.fill(QColor(QRgb(raw)));
    QStaticText caption(panel->Caption());
    caption.setTextFormat(Qt::PlainText);
    // Lays the text out in the panel's font. Without this, size() would measure it in the default
    // font and the centring would be off.
    caption.prepare(QTransform(), panel->font());
    const QSizeF text = caption.size();
    {
        // The painter has a scope of its own because it must have finished before the image is
        // compared.
        QPainter painter(&expected);
        painter.setFont(panel->font());
        painter.setPen(panel->palette().color(QPalette::WindowText));
        // The centred origin is rounded to whole logical pixels; a fractional one could change how
        // the glyphs are smoothed at their edges.
        painter.drawStaticText(
            QPointF(std::round((panel->width() - text.width()) / 2), std::round((panel->height() - text.height()) / 2)),
            caption);
    }
    QImage plain(shown.size(), QImage::Format_RGB32);
    plain.fill(QColor(QRgb(raw)));
    // If text drawing failed altogether, both images would be plain and still equal. This catches
    // that, except in the row where the caption has the background's colour.
    QVERIFY2(shown != plain || QColor(QRgb(raw)) == panel->palette().color(QPalette::WindowText), "no caption drawn");
    QCOMPARE(shown, expected);
}

void TestMainWindow::selectionSurvivesAnUnchangedReading()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0x336699);
    m.t_Result->setFocus(Qt::TabFocusReason);
    QCOMPARE(m.t_Result->selectedText(), QStringLiteral("#336699"));

    // Setting a line edit's text drops its selection, even when the text is the same. The
    // selection therefore survives only if an unchanged reading is not written again.
    rig.Tick();
    rig.Tick();
    QCOMPARE(m.t_Result->selectedText(), QStringLiteral("#336699"));

    // One step of blue is enough for a new text, and writing it clears the selection.
    rig.Show(0x336698);
    QCOMPARE(m.t_Result->text(), QStringLiteral("#336698"));
    QVERIFY(!m.t_Result->hasSelectedText());
}

// A tick delivers the repaints it has caused before it ends; one that falls
// due meanwhile (here: run from inside that delivery) does nothing, and the
// ticks after it run as ever.
void TestMainWindow::aTickDueWhileOneDeliversItsRepaintsWaits()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    struct TickInsideRepaint final : QObject {
        MainWindowRig& rig;
        // Minus one means that the filter has not acted yet, which a count of zero copies could
        // not express.
        int copiesBefore = -1;
        int copiesAfter = -1;
        explicit TickInsideRepaint(MainWindowRig& r) : rig(r) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Qt sends UpdateRequest to a top-level widget to have its pending repaints done, so
            // this runs in the middle of the outer tick. The test on copiesBefore makes it act
            // once; the field is set before the inner tick, so a further request during that tick
            // cannot start another.
            if (event->type() == QEvent::UpdateRequest && copiesBefore < 0) {
                copiesBefore = rig.screen.calls.copyScreen;
                rig.Tick();
                copiesAfter = rig.screen.calls.copyScreen;
            }
            // The base filter returns false, so the repaint itself still goes ahead.
            return QObject::eventFilter(watched, event);
        }
    } inside(rig);
    rig.main.installEventFilter(&inside);
    rig.Show(0x336699);
    rig.main.removeEventFilter(&inside);
    // Without this the test would pass with nothing shown if no repaint had come during the tick.
    QVERIFY2(inside.copiesBefore >= 0, "the tick delivered no repaint");
    // A tick that sampled would have copied the screen, so an unchanged count shows that the inner
    // one stood back.
    QCOMPARE(inside.copiesAfter, inside.copiesBefore);
    QCOMPARE(rig.screen.calls.copyScreen, 1);
    QCOMPARE(rig.main.t_Result->text(), QStringLiteral("#336699"));

    rig.Show(0x445566);
    // The second copy shows that whatever held the inner tick off was released when the outer one
    // ended.
    QCOMPARE(rig.screen.calls.copyScreen, 2);
    QCOMPARE(rig.main.t_Result->text(), QStringLiteral("#445566"));
}

void TestMainWindow::clickIntoTheFieldSelectsTheWholeReading()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0xABCDEF);

    // This click brings the focus in, and for such a click the field selects everything instead of
    // placing the caret.
    QTest::mouseClick(m.t_Result, Qt::LeftButton, {}, QPoint(20, m.t_Result->height() / 2));
    QVERIFY(m.t_Result->hasFocus());
    QCOMPARE(m.t_Result->selectedText(), QStringLiteral("#ABCDEF"));
    // A mouse click is not a key press, so the hold stays off.
    QVERIFY(!m.CheckBox1->isChecked());

    // Once inside, a click places the caret as in any field.
    QTest::mouseClick(m.t_Result, Qt::LeftButton, {}, QPoint(20, m.t_Result->height() / 2));
    QVERIFY(!m.t_Result->hasSelectedText());
}

void TestMainWindow::notationSwitchWhileHeldRerendersAndLeavesTheSwatch()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0xFF8000);
    m.CheckBox1->setChecked(true);
    // The screen goes black while the hold is on. Were the switches below to read it again, they
    // would show 0,0,0 instead of the orange sample.
    rig.Show(0x000000);

    QTest::mouseClick(m.RadioGroup1->Button(notation::kRgb), Qt::LeftButton);
    QCOMPARE(m.RadioGroup1->ItemIndex(), notation::kRgb);
    QCOMPARE(m.t_Result->text(), QStringLiteral("255,128,0"));
    QTest::mouseClick(m.RadioGroup1->Button(notation::kTColor), Qt::LeftButton);
    // TColor keeps red in the lowest byte, so red FF, green 80 and blue 00 read as 000080FF.
    QCOMPARE(m.t_Result->text(), QStringLiteral("$000080FF"));
    QCOMPARE(m.Panel1->Color(), TColor::FromRgb(0xFF, 0x80, 0x00));
    // The one copy is that of the first Show: neither the held tick nor the two switches captured
    // anything.
    QCOMPARE(rig.screen.calls.copyScreen, 1);

    // A click on the selected item changes nothing.
    QTest::mouseClick(m.RadioGroup1->Button(notation::kTColor), Qt::LeftButton);
    QCOMPARE(m.RadioGroup1->ItemIndex(), notation::kTColor);
    QVERIFY(m.RadioGroup1->Button(notation::kTColor)->isChecked());
}

void TestMainWindow::notationSwitchBeforeAnyReadingLeavesTheFieldEmpty()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    // HEX comes last because it is selected at the start; clicking it first would not be a switch.
    for (const int index : {notation::kRgb, notation::kTColor, notation::kHex}) {
        QTest::mouseClick(m.RadioGroup1->Button(index), Qt::LeftButton);
        QCOMPARE(m.RadioGroup1->ItemIndex(), index);
        // There is no sample to render yet, and a made-up one such as #000000 must not appear.
        QVERIFY(m.t_Result->text().isEmpty());
    }
    QCOMPARE(m.Panel1->Color(), notation::clBtnFace);
}

// Right and Down step forward through items 0, 1 and 2, Left and Up step back, and both ends wrap.
// The texts all render the sample 0x123456: 18,52,86 in decimal, and $00563412 with its bytes in
// reverse order.
void TestMainWindow::arrowKeysMoveTheNotationAndWrap_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("text");

    QTest::newRow("HEX Right -> RGB") << 0 << int(Qt::Key_Right) << 1 << "18,52,86";
    QTest::newRow("RGB Down -> TColor") << 1 << int(Qt::Key_Down) << 2 << "$00563412";
    QTest::newRow("TColor Right wraps to HEX") << 2 << int(Qt::Key_Right) << 0 << "#123456";
    QTest::newRow("TColor Down wraps to HEX") << 2 << int(Qt::Key_Down) << 0 << "#123456";
    QTest::newRow("HEX Left wraps to TColor") << 0 << int(Qt::Key_Left) << 2 << "$00563412";
    QTest::newRow("HEX Up wraps to TColor") << 0 << int(Qt::Key_Up) << 2 << "$00563412";
    QTest::newRow("RGB Up -> HEX") << 1 << int(Qt::Key_Up) << 0 << "#123456";
}

void TestMainWindow::arrowKeysMoveTheNotationAndWrap()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    QFETCH(QString, text);
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    rig.Show(0x123456);
    // Held, so the expected text has to come from the sample already taken.
    m.CheckBox1->setChecked(true);
    m.RadioGroup1->SetItemIndex(from);
    // The focus is put on the starting button because it has to be seen to move along with the
    // selection.
    m.RadioGroup1->Button(from)->setFocus(Qt::TabFocusReason);

    QTest::keyClick(m.RadioGroup1->Button(from), static_cast<Qt::Key>(key));
    QCOMPARE(m.RadioGroup1->ItemIndex(), to);
    QVERIFY(m.RadioGroup1->Button(to)->isChecked());
    QCOMPARE(QApplication::focusWidget(), m.RadioGroup1->Button(to));
    QCOMPARE(m.t_Result->text(), text);
    // Still the single copy made by Show, so the new notation was rendered without reading the
    // screen.
    QCOMPARE(rig.screen.calls.copyScreen, 1);
}

// The rows fit one rule: a full stop is added when the text is not empty and its last character
// comes after '.' in character order. Thus ',' and '!' are left alone, while '/', digits and
// letters get one.
void TestMainWindow::messageTextGetsAFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Canvas does not allow drawing"
                           << "Canvas does not allow drawing.";
    QTest::newRow("empty stays empty") << ""
                                       << "";
    QTest::newRow("ends in a full stop") << "Done."
                                         << "Done.";
    QTest::newRow("ends in a comma, which sorts before") << "a,"
                                                         << "a,";
    QTest::newRow("ends in '!', which sorts before") << "Stop!"
                                                     << "Stop!";
    QTest::newRow("ends in '/', which sorts after") << "/tmp/"
                                                    << "/tmp/.";
    QTest::newRow("ends in a digit") << "error 5"
                                     << "error 5.";
}

void TestMainWindow::messageTextGetsAFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ui::ExceptionMessageText(message.toStdString()), shown);
}

void TestMainWindow::repeatingFailureOpensOneBoxAndTicksGoOn()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::ErrorReporter* errors = ui::Application::Reporter();
    // Null would mean that the tests run without the program's application object, and no box
    // would ever open.
    QVERIFY(errors != nullptr);
    const int boxesBefore = errors->BoxesShown();
    // Every tick now fails with the screen refusing to be read.
    rig.screen.copyStatus = ReadStatus::Unreadable;
    // The real timer runs here, unlike in most tests, because ticks have to arrive while the box
    // runs its own loop.
    rig.main.Timer1->start();

    int ticksWhileOpen = 0;
    // A failed check in here leaves only this function. The box is still closed afterwards, and
    // the test goes on to the checks that follow.
    QVERIFY(HandleNextBox([&](QMessageBox& box) {
        QCOMPARE(box.windowTitle(), QStringLiteral("Chromule"));
        QCOMPARE(box.icon(), QMessageBox::Critical);
        QCOMPARE(box.buttons().size(), 1);
        QCOMPARE(box.standardButtons(), QMessageBox::Ok);
        QVERIFY(box.text().endsWith(QLatin1Char('.')));
        QCOMPARE(box.windowModality(), Qt::ApplicationModal);
        // Ticks go on while the box is open, and open no second box.
        const int copies = rig.screen.calls.copyScreen;
        // Each failing tick still asks for a copy first, so five more copies stand for five more
        // ticks. The wait runs the event loop, which lets the timer fire.
        QTRY_VERIFY(rig.screen.calls.copyScreen >= copies + 5);
        ticksWhileOpen = rig.screen.calls.copyScreen - copies;
        QCOMPARE(errors->BoxesShown(), boxesBefore + 1);
    }));
    // Still zero if the inspection broke off early, so this also stops the test in that case.
    QVERIFY(ticksWhileOpen >= 5);

    // Dismissed, the same failure does not come back while it repeats...
    const int afterClose = rig.screen.calls.copyScreen;
    // Waits for five more failures after the box has closed, which gives a second box the time to
    // appear if one were going to.
    QTRY_VERIFY(rig.screen.calls.copyScreen >= afterClose + 5);
    QVERIFY(OpenBox() == nullptr);
    QCOMPARE(errors->BoxesShown(), boxesBefore + 1);

    // ...readings resume by themselves when the screen works again, and a
    // new failure after that is shown again.
    rig.screen.copyStatus = ReadStatus::Ok;
    rig.screen.Fill(0x445566);
    // Waiting for the new text ensures that a tick has succeeded before the screen fails again;
    // without one, the failure would count as the same one repeating.
    QTRY_COMPARE(rig.main.t_Result->text(), QStringLiteral("#445566"));
    rig.screen.copyStatus = ReadStatus::Unreadable;
    QVERIFY(HandleNextBox([&](QMessageBox&) {
        QCOMPARE(errors->BoxesShown(), boxesBefore + 2);
        // Stopped while the box is still open, so that no timed tick fails after it is dismissed.
        rig.main.Timer1->stop();
    }));
}

void TestMainWindow::aFailingTickIsReportedWhereTheTimerCallsIt()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::ErrorReporter* errors = ui::Application::Reporter();
    QVERIFY(errors != nullptr);
    // A reading first, so that a failure an earlier test dismissed is news.
    rig.Show(0x445566);
    // Taken after the good reading, so the difference below covers this test's failure alone.
    const int boxesBefore = errors->BoxesShown();
    rig.screen.copyStatus = ReadStatus::Unreadable;
    // The timer's signal, delivered as the timer delivers it: the exception
    // must end at the handler, not travel back through Qt's signal code.
    bool escaped = false;
    try {
        // A direct connection runs the slot inside this call, so an exception that left the slot
        // would arrive in the catch below.
        QVERIFY(QMetaObject::invokeMethod(rig.main.Timer1, "timeout", Qt::DirectConnection));
    } catch (...) {
        escaped = true;
    }
    QVERIFY2(!escaped, "the tick's exception left the timer's slot");
    // The watch for a box starts only here, after the signal call has returned. This relies on the
    // slot not waiting for its box; one run inside the slot would block, with nobody to close it.
    QVERIFY(HandleNextBox([&](QMessageBox& box) {
        QVERIFY2(box.text().startsWith(QStringLiteral("The screen cannot be read")), qPrintable(box.text()));
    }));
    QCOMPARE(errors->BoxesShown(), boxesBefore + 1);
}

void TestMainWindow::linkLightsUpUnderTheMouse()
{
    MainWindowRig rig;
    QVERIFY(rig.Activate());
    ui::TMain& m = rig.main;
    QCOMPARE(m.Label3->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(m.Label3->alignment().testFlag(Qt::AlignHCenter));
    QVERIFY(m.Label3->wordWrap());
    // Resolved through the rig's scripted system colours, so the result does not depend on the
    // desktop's theme.
    const QColor windowText = ui::ToQColor(notation::clWindowText, rig.colours);
    QCOMPARE(windowText, QColor(0x11, 0x22, 0x33)); // the fake desktop's window text

    // Sent by hand, so the test does not depend on where the real pointer is. The three points are
    // the position in the label, in the window and on the screen.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), m.Label3->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(m.Label3, &enter);
    // Blue differs from the scripted window text, so both the change and its undoing below can be
    // seen.
    QCOMPARE(m.Label3->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m.Label3, &leave);
    QCOMPARE(m.Label3->palette().color(QPalette::WindowText), windowText);
}

void TestMainWindow::hoverHandlersRefuseAnotherSender()
{
    MainWindowRig rig;
    ui::TMain& m = rig.main;
    // The handlers take the sender as an argument and must check that it is the label before they
    // recolour it; a line edit or a panel is refused with an exception.
    QVERIFY_THROWS_EXCEPTION(ui::InvalidCastError, m.Label3MouseEnter(m.t_Result));
    QVERIFY_THROWS_EXCEPTION(ui::InvalidCastError, m.Label3MouseLeave(m.Panel1));
    try {
        m.Label3MouseEnter(m.CheckBox1);
        // Reached only if nothing was thrown.
        QFAIL("a check box was taken for the label");
    } catch (const ui::InvalidCastError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid class typecast"));
    }
}

int main(int argc, char** argv)
{
    // The program's own application object, so that failures reach its box.
    ui::Application app(argc, argv);
    // Created after the application object, which widgets need to exist before them and which must
    // outlive them.
    TestMainWindow test;
    // Together with qExec this does what QTEST_MAIN would, which is not used because it would
    // create a plain QApplication.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
