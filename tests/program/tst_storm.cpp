// The built program under a storm of input sent through the X server:
// thousands of random key-downs and key-ups into the result field (XTEST),
// then random clicks and moves over every control (xdotool). It must come
// out whole: running, its hold where the keys sent put it, no key left down,
// and still reading and copying.
//
// The random generator has a fixed seed, so that every run is the same test;
// CHROMULE_STORM_SEED sets another one, or "random" for a new one each run.
// The seed used is printed so that a failure can be replayed.

#include "BlackBox.h"

#include <X11/keysym.h>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace chromule::test;
using namespace chromule::test::blackbox;

namespace {

constexpr int kKeyEvents = 10000;
constexpr std::uint32_t kDefaultSeed = 20240601;
constexpr int kMouseActions = 1000;

// The keys of the storm, all in Xvfb's default keymap, each pressed by its
// keycode: given a keysym, xdotool also presses the modifiers of the first
// entry of the key's type that reaches the keysym's level, and the type of
// F1-F12 in xkeyboard-config 2.48 maps Alt to their first level, so that
// xdotool's F4 there is Alt+F4, which closes the window. Left out on
// purpose: Tab and ISO_Left_Tab, which move the focus out of the field (their
// effect is tested on its own); Menu, whose context menu would take the keys;
// Super, whose combinations belong to the window manager (show the desktop).
// The left-hand modifiers only.
const std::array<std::uint32_t, 3> kModifiers{XK_Shift_L, XK_Control_L, XK_Alt_L};
// Safe under any modifier, Alt included.
const std::array<std::uint32_t, 14> kPlain{XK_a, XK_b, XK_c, XK_e, XK_k, XK_q, XK_v,
                                           XK_x, XK_z, XK_0, XK_1, XK_5, XK_9, XK_minus};
// Not with Alt, whose combinations with these the window manager takes
// (Alt+Space opens its menu, Alt+Escape lowers the window, Ctrl+Alt+arrows
// change the desktop).
const std::array<std::uint32_t, 14> kEditing{XK_space, XK_Return, XK_Escape, XK_BackSpace, XK_Delete,
                                             XK_Home,  XK_End,    XK_Left,   XK_Right,     XK_Up,
                                             XK_Down,  XK_Prior,  XK_Next,   XK_Insert};
// Only with no modifier: Alt+F4 closes the window, and Shift+F10 may open a
// context menu.
const std::array<std::uint32_t, 12> kFunction{XK_F1, XK_F2, XK_F3, XK_F4,  XK_F5,  XK_F6,
                                              XK_F7, XK_F8, XK_F9, XK_F10, XK_F11, XK_F12};

struct KeyEvent {
    std::uint32_t keysym;
    bool down;
    int holdMs = 1; // before the next event
};

struct KeyStorm {
    std::vector<KeyEvent> events;
    int toggles = 0; // key-downs that the hold answers: all but Ctrl's and those made with Ctrl held
};

// Random key-downs and key-ups, at most three keys down at once, every key
// up again at the end.
KeyStorm MakeKeyStorm(std::mt19937& random, int events)
{
    KeyStorm storm;
    std::set<std::uint32_t> down;
    const auto pick = [&](const auto& keys) { return keys[random() % keys.size()]; };
    const auto send = [&](std::uint32_t key, bool isDown) { storm.events.push_back({key, isDown}); };
    while (static_cast<int>(storm.events.size() + down.size()) < events) {
        if (!down.empty() && (down.size() >= 3 || random() % 2 == 0)) {
            auto it = down.begin();
            std::advance(it, random() % down.size());
            send(*it, false);
            down.erase(it);
            continue;
        }
        const bool alt = down.count(XK_Alt_L) != 0;
        const bool ctrl = down.count(XK_Control_L) != 0;
        const bool modifierDown = alt || ctrl || down.count(XK_Shift_L) != 0;
        std::uint32_t key = 0;
        switch (random() % 8) {
        case 0:
        case 1:
            key = pick(kModifiers);
            break;
        case 2:
        case 3:
        case 4:
            key = pick(kPlain);
            break;
        case 5:
        case 6:
            key = alt ? pick(kPlain) : pick(kEditing);
            break;
        default:
            key = modifierDown ? pick(kPlain) : pick(kFunction);
            break;
        }
        // A key already down would give no second press (the server drops it).
        if (down.count(key) != 0) {
            continue;
        }
        send(key, true);
        down.insert(key);
        if (key != XK_Control_L && !ctrl) {
            ++storm.toggles;
        }
    }
    for (const std::uint32_t key : down) {
        send(key, false);
    }
    return storm;
}

} // namespace

class TestStorm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void survivesAKeyStormAndAMouseStorm();

private:
    bool RunScript(const PrivateXServer& server, const QByteArray& script);
    bool SendKeys(const PrivateXServer& server, const std::vector<KeyEvent>& events);
    bool NoKeyDown(const PrivateXServer& server);

    std::mt19937 random_;
};

void TestStorm::initTestCase()
{
    const QByteArray asked = qgetenv("CHROMULE_STORM_SEED").trimmed();
    std::uint32_t seed = kDefaultSeed;
    if (asked == "random") {
        seed = std::random_device{}();
    } else if (!asked.isEmpty()) {
        bool ok = false;
        seed = asked.toUInt(&ok);
        QVERIFY2(ok, ("CHROMULE_STORM_SEED is neither a number nor \"random\": " + asked).constData());
    }
    qInfo("storm seed %u (set CHROMULE_STORM_SEED=%u to replay)", seed, seed);
    random_.seed(seed);
}

// The check box as the screen shows it, which changes with the hold: the
// sign that the program has taken a key sent to it. The reading alone cannot
// tell: a tick may read a colour painted after the key before the program
// has taken the key, which reaches it on another connection.
QByteArray CheckBoxPixels(const RunningProgram& run)
{
    const Box client = ClientBox(run.C(), run.Root(), run.window);
    // The design's check box, 81 x 25 at (0, 81) of a 185 x 146 client area.
    const int top = client.height * 81 / 146;
    const auto image = Own(xcb_get_image_reply(
        run.C(),
        xcb_get_image(run.C(), XCB_IMAGE_FORMAT_Z_PIXMAP, run.Root(), static_cast<std::int16_t>(client.x),
                      static_cast<std::int16_t>(client.y + top), static_cast<std::uint16_t>(client.width * 81 / 185),
                      static_cast<std::uint16_t>(client.height * 106 / 146 - top), ~0U),
        nullptr));
    if (!image) {
        return {};
    }
    return {reinterpret_cast<const char*>(xcb_get_image_data(image.get())), xcb_get_image_data_length(image.get())};
}

bool TestStorm::RunScript(const PrivateXServer& server, const QByteArray& script)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("storm.xdo"));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(script) != script.size()) {
        return false;
    }
    file.close();
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.Display()));
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool", {file.fileName()});
    return xdotool.waitForFinished(120000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Each key by its keycode, a millisecond apart (as xdotool's --delay 1) or
// as long as the event holds it; false when the keymap lacks a key.
bool TestStorm::SendKeys(const PrivateXServer& server, const std::vector<KeyEvent>& events)
{
    std::map<std::uint32_t, xcb_keycode_t> keycodes;
    for (const KeyEvent& e : events) {
        auto [it, added] = keycodes.try_emplace(e.keysym, 0);
        if (added) {
            it->second = KeycodeOf(server.Connection(), e.keysym);
        }
        if (it->second == 0) {
            qWarning("no key gives keysym 0x%x", e.keysym);
            return false;
        }
        server.SendKey(it->second, e.down);
        std::this_thread::sleep_for(std::chrono::milliseconds(e.holdMs));
    }
    server.Sync();
    return true;
}

// Asked of the process now: without it, an end is noticed only once the
// test's loop runs, and sending the storm holds the loop.
bool StillRunning(QProcess& program)
{
    program.waitForFinished(0);
    return program.state() == QProcess::Running;
}

// The server's keyboard has every key up: none stuck down by the storm.
bool TestStorm::NoKeyDown(const PrivateXServer& server)
{
    auto keys = Own(xcb_query_keymap_reply(server.Connection(), xcb_query_keymap(server.Connection()), nullptr));
    return keys && std::all_of(std::begin(keys->keys), std::end(keys->keys), [](std::uint8_t b) { return b == 0; });
}

void TestStorm::survivesAKeyStormAndAMouseStorm()
{
    QTemporaryDir handlerDir;
    QVERIFY(handlerDir.isValid() && WriteStandInHandler(handlerDir.path()));
    QProcessEnvironment extra;
    extra.insert("PATH", handlerDir.path() + ":" + qEnvironmentVariable("PATH"));
    RunningProgram run({"1280x800x24"}, {}, extra);
    QVERIFY(run.Up());
    PrivateXServer& s = run.server;

    // The pointer stays off the window, on one spot: a new colour painted
    // there shows whether the reading follows (released) or not (held).
    int shade = 0;
    const auto follows = [&] {
        ++shade;
        const std::uint32_t pixel = s.PixelOf(0x20, static_cast<std::uint8_t>(shade), 0x80);
        s.SetPixel(10, 10, pixel);
        s.Apply();
        s.Warp(10, 10);
        return PollUntil([&] { return run.Swatch() == pixel; }, 3000);
    };
    QVERIFY(follows());
    // Into the result field: check box, radio group, field.
    QVERIFY(run.Keys({"Tab", "Tab"}));

    // Auto-repeat first, fast, so keys held down repeat many times; how many
    // repeats arrive is the server's affair, so the hold is read afterwards.
    QVERIFY(s.Run("xset", {"r", "rate", "40", "40"}));
    constexpr int kHeldMs = 300;
    QVERIFY(SendKeys(s, {{XK_a, true, kHeldMs},
                         {XK_a, false},
                         {XK_Shift_L, true},
                         {XK_b, true, kHeldMs},
                         {XK_b, false},
                         {XK_Shift_L, false},
                         {XK_Control_L, true},
                         {XK_c, true, kHeldMs},
                         {XK_c, false},
                         {XK_Control_L, false},
                         {XK_F5, true, kHeldMs},
                         {XK_F5, false}}));
    // Without auto-repeat from here, so that a storm held up by a busy
    // machine gets no repeats that were not sent.
    QVERIFY(s.Run("xset", {"r", "off"}));
    const bool heldBefore = !follows();

    const KeyStorm storm = MakeKeyStorm(random_, kKeyEvents);
    QCOMPARE(static_cast<int>(storm.events.size()), kKeyEvents);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(SendKeys(s, storm.events));
    qInfo("%d key events (%d toggling) sent in %lld ms", kKeyEvents, storm.toggles,
          static_cast<long long>(timer.elapsed()));
    QVERIFY2(NoKeyDown(s), "a key is still down");
    QVERIFY2(StillRunning(run.program), "the program ended under the key storm");

    // Every key-down but Ctrl's toggled the hold once; one more key-down
    // toggles it back.
    const bool held = heldBefore != (storm.toggles % 2 == 1);
    QCOMPARE(!follows(), held);
    const QByteArray box = CheckBoxPixels(run);
    QVERIFY(!box.isEmpty());
    QVERIFY(run.Keys({"a"}));
    QVERIFY2(PollUntil([&] { return CheckBoxPixels(run) != box; }), "the check box did not change with the key");
    QCOMPARE(!follows(), !held);

    // Clicks and moves all over the client area: the check box, the notation
    // buttons, the field, the swatch, the link (the stand-in handler answers
    // it). Left button and wheel only: the field's right-click menu would
    // take all further input.
    const Box client = ClientBox(run.C(), run.Root(), run.window);
    QVERIFY(client.width > 0 && client.height > 0);
    QByteArray mouse;
    for (int i = 0; i < kMouseActions; ++i) {
        const int x = client.x + static_cast<int>(random_() % client.width);
        const int y = client.y + static_cast<int>(random_() % client.height);
        mouse += "mousemove " + QByteArray::number(x) + ' ' + QByteArray::number(y) + '\n';
        switch (random_() % 4) {
        case 0:
            mouse += "click --delay 1 1\n";
            break;
        case 1:
            mouse += "mousedown 1\nmousemove " + QByteArray::number(x + 3) + ' ' + QByteArray::number(y + 2) +
                     "\nmouseup 1\n";
            break;
        case 2:
            mouse += random_() % 2 == 0 ? "click 4\n" : "click 5\n";
            break;
        default:
            break; // a move alone
        }
    }
    timer.restart();
    QVERIFY(RunScript(s, mouse));
    qInfo("%d mouse actions sent in %lld ms", kMouseActions, static_cast<long long>(timer.elapsed()));
    QVERIFY2(StillRunning(run.program), "the program ended under the mouse storm");
    QVERIFY(NoKeyDown(s));
    QVERIFY(IsManaged(run.C(), run.Root(), run.window));

    // At design units of the client area.
    const auto clickAt = [&](int x, int y) {
        s.Warp(client.x + client.width * x / 185, client.y + client.height * y / 146);
        return s.Run("xdotool", {"click", "1"});
    };
    // Still working: a click into the field, the hold released if the
    // clicks left it on, the reading follows and copies.
    QVERIFY(clickAt(136, 92));
    if (!follows()) {
        QVERIFY(run.Keys({"a"}));
        QVERIFY(follows());
    }
    const std::uint32_t pixel = s.PixelOf(0x12, 0x34, 0x56);
    QVERIFY(run.ReadsAt(10, 10, pixel));
    // A new reading has replaced the field's selection: the check box (which
    // holds the reading), then a click into the field, which selects it all.
    QVERIFY(clickAt(30, 93));
    QVERIFY(clickAt(136, 92));
    QVERIFY(run.Keys({"ctrl+c"}));
    const QStringList texts{"#123456", "18,52,86", "$00563412"};
    QVERIFY(PollUntil([&] {
        return texts.contains(QString::fromUtf8(Output(s, "xclip", {"-o", "-selection", "clipboard"})));
    }));
    QCOMPARE(run.Close(), 0);
}

QTEST_GUILESS_MAIN(TestStorm)
#include "tst_storm.moc"
