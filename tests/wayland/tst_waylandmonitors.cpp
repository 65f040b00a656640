// The built program on a desktop of two monitors side by side (left the
// primary, in each session of its own: both at scale 1, the left at scale 2
// in the physical layout, and in the logical one), used as a user would: a
// painter full screen on each monitor, the pointer moved in each monitor's
// own pixels, the swatch read back from the monitor the window is on. Consent
// is preseeded for the monitors a test shares. The window is moved to the
// middle of the left monitor, by its title bar, wherever the compositor put
// it; no sample point is under it.

#include <harness/wayland/MutterSession.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

using namespace chromule::test::wayland;

namespace {

constexpr QRgb kBackground = 0x203040;
// A reading that should not change gives no event to wait for.
constexpr int kFrozenMs = 1000;
// Where the window is moved to, as a fraction of the left monitor.
constexpr double kWindowPlace = 0.5;

QString Hex(QRgb rgb)
{
    return QStringLiteral("%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString Rect(QPoint at, QSize size, QRgb rgb)
{
    return QStringLiteral("rect %1 %2 %3 %4 %5")
        .arg(at.x())
        .arg(at.y())
        .arg(size.width())
        .arg(size.height())
        .arg(Hex(rgb));
}

QString Pixel(QPoint at, QRgb rgb)
{
    return Rect(at, {1, 1}, rgb);
}

// A negative coordinate counts from the far edge: -1 is the last pixel.
QPoint OnMonitor(QPoint p, QSize size)
{
    return {p.x() < 0 ? size.width() + p.x() : p.x(), p.y() < 0 ? size.height() + p.y() : p.y()};
}

QString TokenFile()
{
    return qEnvironmentVariable("XDG_STATE_HOME") + "/chromule/restore-token";
}

bool WriteTokenFile(const QByteArray& content)
{
    QDir().mkpath(QFileInfo(TokenFile()).path());
    QFile f(TokenFile());
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// waitForFinished() is false for a process that has ended already.
bool Ended(QProcess& process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(kDeadlineMs);
}

} // namespace

class TestWaylandMonitors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pointerLandsOnEachMonitorsOwnPixels_data();
    void pointerLandsOnEachMonitorsOwnPixels();
    void readsTheExactPixelOnEitherMonitor_data();
    void readsTheExactPixelOnEitherMonitor();
    void readsWhereTheWindowCameUpOnceItIsMoved();
    void readsAOnePixelLineOnTheScaledMonitor_data();
    void readsAOnePixelLineOnTheScaledMonitor();
    void anUnsharedMonitorKeepsTheLastReading_data();
    void anUnsharedMonitorKeepsTheLastReading();
    void aHiddenPointerKeepsTheLastReading();
    void readsARepaintedMonitorWhileThePointerMovesOnTheOther_data();
    void readsARepaintedMonitorWhileThePointerMovesOnTheOther();
    // Last: mutter ends every cast when a monitor changes.
    void readsAgainByItselfAfterAMonitorChangesSize();
    void stopsForGoodWhenStoppedJustAfterAnotherMonitorChanges();

private:
    // A painter full screen on `monitor` (any old one there replaced), at
    // that monitor's size, started once the session has a pointer and with
    // the pointer on that monitor. Mutter sizes a new window for the scale of
    // the monitor it first takes it to be on (the one under the pointer, or
    // the primary while the seat has no pointer), not of the output named in
    // set_fullscreen. Started before the remote desktop made the pointer, the
    // right monitor's painter was configured at the left one's scale 2 (half
    // its size), then at its full size; a commit of its first buffer that Qt
    // made between the two, before it acked the second, was taken at the old
    // scale, and mutter 43 centred that small surface in the full-screen
    // frame and kept the offset when the full buffer came: the painter stood
    // off its monitor's corner.
    bool StartPainter(int monitor);
    // Both painters plain, and the program (re)started on consent for
    // `shared` (indices into monitors_), its window moved to the left
    // monitor's middle and its swatch found; false (with why) when not.
    bool StartProgram(const QList<int>& shared);
    bool CloseProgram();
    bool PaintOnly(int monitor, const QStringList& commands);
    // The program's window, once it stands still: on which monitor, and
    // where in its pixels.
    std::optional<std::pair<int, QRect>> SettledWindow();
    bool MoveWindowToPlace();
    std::optional<QRgb> Swatch();
    bool ReadAt(int monitor, QPoint p, QRgb rgb);
    bool SwatchStays(QRgb rgb);
    // Waits until the painter of `monitor` has heard the pointer at `p`.
    bool PointerAt(int monitor, QPoint p, qsizetype from);
    [[nodiscard]] bool UnderWindow(int monitor, QPoint p) const;
    [[nodiscard]] QString ProgramOutput();

    QList<Monitor> monitors_;
    std::vector<std::unique_ptr<Painter>> painters_;
    std::unique_ptr<RemoteInput> input_;
    std::unique_ptr<QProcess> program_;
    QList<int> shared_;
    QByteArray stderr_;
    int windowMonitor_ = 0;
    QRect window_;                 // outer bounds, title bar included, in its monitor's pixels
    std::pair<int, QRect> cameUp_; // where the window was before it was moved
    QPoint swatch_;
};

void TestWaylandMonitors::initTestCase()
{
    QString error;
    monitors_ = Monitors(&error);
    QVERIFY2(monitors_.size() == 2, qPrintable("two monitors wanted: " + error));
    input_ = std::make_unique<RemoteInput>();
    QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));
    painters_.resize(monitors_.size());
    for (int m = 0; m < monitors_.size(); ++m) {
        QVERIFY(StartPainter(m));
    }
    QVERIFY(StartProgram({0, 1}));
}

void TestWaylandMonitors::cleanupTestCase()
{
    if (program_ != nullptr && program_->state() != QProcess::NotRunning) {
        CloseProgram();
    }
}

QString TestWaylandMonitors::ProgramOutput()
{
    if (program_ != nullptr) {
        stderr_ += program_->readAllStandardError();
    }
    return QString::fromUtf8(stderr_);
}

bool TestWaylandMonitors::StartPainter(int monitor)
{
    const Monitor& m = monitors_[monitor];
    // The move has reached the seat once a painter that had the pointer
    // says it left.
    std::vector<std::pair<Painter*, qsizetype>> had;
    for (int other = 0; other < static_cast<int>(painters_.size()); ++other) {
        Painter* p = painters_[other].get();
        if (other == monitor || p == nullptr) {
            continue;
        }
        const QStringList& lines = p->Lines();
        const auto last =
            std::find_if(lines.crbegin(), lines.crend(), [](const QString& l) { return l == "ENTER" || l == "LEAVE"; });
        if (last != lines.crend() && *last == "ENTER") {
            had.emplace_back(p, p->Mark());
        }
    }
    if (!input_->MoveTo(m.pixels.width() / 2, m.pixels.height() / 2, monitor)) {
        qWarning("%s", qPrintable(input_->Error()));
        return false;
    }
    for (const auto& [p, mark] : had) {
        if (!p->WaitForLine("LEAVE", mark)) {
            qWarning("the pointer did not leave the painter it was on");
            return false;
        }
    }
    if (static_cast<std::size_t>(monitor) >= painters_.size()) {
        painters_.resize(monitor + 1);
    }
    painters_[monitor] = std::make_unique<Painter>();
    Painter& p = *painters_[monitor];
    if (!p.Start(m.connector)) {
        qWarning("%s", qPrintable(p.Error()));
        return false;
    }
    // Qt may still first take the size of another monitor's scale.
    if (!QTest::qWaitFor([&] { return p.Size() == m.pixels; }, kDeadlineMs)) {
        qWarning("the painter on %s is %dx%d, not %dx%d", qPrintable(m.connector), p.Size().width(), p.Size().height(),
                 m.pixels.width(), m.pixels.height());
        return false;
    }
    return true;
}

bool TestWaylandMonitors::PaintOnly(int monitor, const QStringList& commands)
{
    Painter& p = *painters_[monitor];
    if (!p.Send("fill " + Hex(kBackground))) {
        qWarning("%s", qPrintable(p.Error()));
        return false;
    }
    for (const QString& c : commands) {
        if (!p.Send(c)) {
            qWarning("%s", qPrintable(p.Error()));
            return false;
        }
    }
    return true;
}

std::optional<std::pair<int, QRect>> TestWaylandMonitors::SettledWindow()
{
    QElapsedTimer timer;
    timer.start();
    int lastMonitor = -1;
    QRect last;
    while (timer.elapsed() < kDeadlineMs && program_->state() == QProcess::Running) {
        int monitor = -1;
        QRect shown;
        for (int m = 0; m < monitors_.size(); ++m) {
            const auto image = GrabScreen(nullptr, monitors_[m].connector);
            const auto bounds = image ? BoundsOfAllBut(*image, kBackground) : std::nullopt;
            if (bounds && bounds->width() > 50 && bounds->height() > 50) {
                monitor = m;
                shown = *bounds;
            }
        }
        // The same twice in a row, for a frame that has settled.
        if (monitor >= 0 && monitor == lastMonitor && shown == last) {
            return std::pair(monitor, shown);
        }
        lastMonitor = monitor;
        last = shown;
        QTest::qWait(150);
    }
    return std::nullopt;
}

bool TestWaylandMonitors::MoveWindowToPlace()
{
    // By the title bar (Qt draws it, scaled with the window), in steps over
    // the left monitor, with mutter's modifier held (Super), as a user may:
    // mutter moves the window itself, so that a first frame without the
    // title bar (Qt 6.11 shows one), which puts the grip in the client
    // area, moves it all the same.
    const double scale = monitors_[windowMonitor_].scale;
    const QPoint grip{window_.center().x(), window_.top() + qRound(14 * scale)};
    const QSize left = monitors_[0].pixels;
    const QPoint to{qRound(left.width() * kWindowPlace), qRound(left.height() * kWindowPlace) - window_.height() / 2};
    const QPoint from = windowMonitor_ == 0 ? grip : QPoint(left.width() - 1, grip.y());
    bool dragged = input_->MoveTo(grip.x(), grip.y(), windowMonitor_) && input_->Press(kSuperL) &&
                   input_->Button(kLeftButton, true);
    // The first step is made again until the window is seen to follow, so
    // that no step is made before mutter has begun the move.
    const QRect before = window_;
    const int beforeMonitor = windowMonitor_;
    // The window gone from its monitor has moved too; a grab that fails
    // says nothing of where it is.
    int nudge = 0;
    bool sent = true;
    dragged = dragged &&
              QTest::qWaitFor(
                  [&] {
                      const QPoint at = from + (to - from) * (1 + nudge++ % 2) / 10;
                      if (!(sent = input_->MoveTo(at.x(), at.y(), 0))) {
                          return true;
                      }
                      QTest::qWait(50);
                      const auto image = GrabScreen(nullptr, monitors_[beforeMonitor].connector);
                      if (!image) {
                          return false;
                      }
                      const auto now = BoundsOfAllBut(*image, kBackground);
                      return !now || *now != before;
                  },
                  kDeadlineMs) &&
              sent;
    for (int step = 1; step <= 10 && dragged; ++step) {
        QTest::qWait(20);
        const QPoint at = from + (to - from) * step / 10;
        dragged = input_->MoveTo(at.x(), at.y(), 0);
    }
    dragged = input_->Button(kLeftButton, false) && dragged;
    dragged = input_->Release(kSuperL) && dragged;
    const auto settled = dragged ? SettledWindow() : std::nullopt;
    if (!settled || settled->first != 0 || !settled->second.contains(to)) {
        qWarning("the window could not be dragged from (%d,%d) of monitor %d to (%d,%d) of the left monitor; it is at "
                 "(%d,%d) %dx%d of monitor %d",
                 grip.x(), grip.y(), windowMonitor_, to.x(), to.y(), settled ? settled->second.x() : -1,
                 settled ? settled->second.y() : -1, settled ? settled->second.width() : -1,
                 settled ? settled->second.height() : -1, settled ? settled->first : -1);
        return false;
    }
    windowMonitor_ = settled->first;
    window_ = settled->second;
    return true;
}

bool TestWaylandMonitors::StartProgram(const QList<int>& shared)
{
    QStringList matches;
    for (const int m : shared) {
        matches.append(monitors_[m].match);
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!PreseedScreenCast(token, matches) || !WriteTokenFile(token.toLatin1()) || !PaintOnly(0, {}) ||
        !PaintOnly(1, {})) {
        return false;
    }
    program_ = std::make_unique<QProcess>();
    stderr_.clear();
    program_->setProcessEnvironment(ProgramEnvironment());
    program_->start(CHROMULE_BINARY, QStringList{});
    const auto window = program_->waitForStarted() ? SettledWindow() : std::nullopt;
    if (!window) {
        qWarning("no window came up; the program said: %s", qPrintable(ProgramOutput()));
        return false;
    }
    windowMonitor_ = window->first;
    window_ = window->second;
    cameUp_ = *window;
    qInfo("the window came up at (%d,%d) %dx%d of monitor %d", window_.x(), window_.y(), window_.width(),
          window_.height(), windowMonitor_);
    if (!MoveWindowToPlace()) {
        return false;
    }
    shared_ = shared;

    // The swatch: where the window shows a colour read off a spot on a
    // shared monitor.
    constexpr QRgb kSpot = 0x13579B;
    const int on = shared.front();
    // Low on the left of its monitor: neither where the window is now nor
    // where it was (its top left) nor, on a scaled monitor, its right half.
    const QPoint spot = OnMonitor({300, -150}, monitors_[on].pixels);
    if (!PaintOnly(on, {Rect(spot - QPoint(20, 20), {40, 40}, kSpot)}) || !input_->MoveTo(spot.x(), spot.y(), on)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kDeadlineMs) {
        const auto image = GrabScreen(nullptr, monitors_[windowMonitor_].connector);
        if (const auto swatch = image ? BoundsOf(image->copy(window_), kSpot) : std::nullopt;
            swatch && swatch->width() > 8 && swatch->height() > 8) {
            // Off the caption in its middle.
            swatch_ = window_.topLeft() + swatch->topLeft() + QPoint(4, 4) * monitors_[windowMonitor_].scale;
            return PaintOnly(on, {});
        }
    }
    qWarning("the window shows no reading; the program said: %s", qPrintable(ProgramOutput()));
    return false;
}

bool TestWaylandMonitors::CloseProgram()
{
    // The close button of the title bar that Qt draws.
    const double scale = monitors_[windowMonitor_].scale;
    input_->MoveTo(window_.right() - qRound(15 * scale), window_.top() + qRound(14 * scale), windowMonitor_);
    input_->Click();
    if (!Ended(*program_)) {
        qWarning("the close button did not close the window");
        program_->kill();
        program_->waitForFinished();
        return false;
    }
    const int code = program_->exitStatus() == QProcess::NormalExit ? program_->exitCode() : -1;
    if (code != 0) {
        qWarning("the program ended with %d: %s", code, qPrintable(ProgramOutput()));
    }
    return code == 0;
}

std::optional<QRgb> TestWaylandMonitors::Swatch()
{
    const auto image = GrabScreen(nullptr, monitors_[windowMonitor_].connector);
    if (!image || !image->rect().contains(swatch_)) {
        return std::nullopt;
    }
    return image->pixel(swatch_) & 0xFFFFFF;
}

bool TestWaylandMonitors::ReadAt(int monitor, QPoint p, QRgb rgb)
{
    if (UnderWindow(monitor, p)) {
        qWarning("(%d,%d) of monitor %d is under the window", p.x(), p.y(), monitor);
        return false;
    }
    if (!input_->MoveTo(p.x(), p.y(), monitor)) {
        qWarning("%s", qPrintable(input_->Error()));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kDeadlineMs) {
        if (Swatch() == rgb) {
            return true;
        }
        QTest::qWait(20);
    }
    qWarning("at (%d,%d) of monitor %d the swatch shows %s, not %s (the window at (%d,%d) %dx%d of monitor %d); the "
             "program said: %s",
             p.x(), p.y(), monitor, qPrintable(Hex(Swatch().value_or(0))), qPrintable(Hex(rgb)), window_.x(),
             window_.y(), window_.width(), window_.height(), windowMonitor_, qPrintable(ProgramOutput()));
    return false;
}

bool TestWaylandMonitors::SwatchStays(QRgb rgb)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kFrozenMs) {
        if (const auto now = Swatch(); now != rgb) {
            qWarning("the swatch shows %s, not %s", qPrintable(Hex(now.value_or(0))), qPrintable(Hex(rgb)));
            return false;
        }
    }
    return true;
}

bool TestWaylandMonitors::PointerAt(int monitor, QPoint p, qsizetype from)
{
    const QString line = QStringLiteral("POINTER %1 %2").arg(p.x()).arg(p.y());
    if (!painters_[monitor]->WaitForLine(line, from)) {
        qWarning("no %s on monitor %d; it said: %s", qPrintable(line), monitor,
                 qPrintable(painters_[monitor]->Lines().mid(from).join(", ")));
        return false;
    }
    return true;
}

bool TestWaylandMonitors::UnderWindow(int monitor, QPoint p) const
{
    return monitor == windowMonitor_ && window_.adjusted(-2, -2, 2, 2).contains(p);
}

void TestWaylandMonitors::pointerLandsOnEachMonitorsOwnPixels_data()
{
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QPoint>("at");

    // Odd pixels too: on a monitor at scale 2 each is half a desktop pixel.
    QTest::newRow("left, odd") << 0 << QPoint(301, 201);
    QTest::newRow("left, odd, right half") << 0 << QPoint(-419, 601);
    QTest::newRow("left, last column") << 0 << QPoint(-1, 333);
    QTest::newRow("right, first column") << 1 << QPoint(0, 333);
    QTest::newRow("right, odd") << 1 << QPoint(641, 361);
}

// Of the harness: the pointer goes where it is sent, in the pixels of the
// monitor it is sent to, whatever the monitor's scale and the layout.
void TestWaylandMonitors::pointerLandsOnEachMonitorsOwnPixels()
{
    QFETCH(int, monitor);
    QFETCH(QPoint, at);
    at = OnMonitor(at, monitors_[monitor].pixels);
    QVERIFY(!UnderWindow(monitor, at));
    const qsizetype mark = painters_[monitor]->Mark();
    QVERIFY2(input_->MoveTo(at.x(), at.y(), monitor), qPrintable(input_->Error()));
    QVERIFY(PointerAt(monitor, at, mark));
}

void TestWaylandMonitors::readsTheExactPixelOnEitherMonitor_data()
{
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QPoint>("at"); // negative: from the far edge
    QTest::addColumn<QRgb>("expected");

    QTest::newRow("left, inside") << 0 << QPoint(300, 200) << QRgb(0xC71585);
    QTest::newRow("right, inside") << 1 << QPoint(640, 360) << QRgb(0x10E0A0);
    // The shared edge: both of its pixels, at several rows, each with four
    // neighbours that differ, one of them on the other monitor.
    QTest::newRow("left's last column, top") << 0 << QPoint(-1, 0) << QRgb(0x112233);
    QTest::newRow("left's last column, row 1") << 0 << QPoint(-1, 1) << QRgb(0x223344);
    QTest::newRow("left's last column, row 360") << 0 << QPoint(-1, 360) << QRgb(0x334455);
    QTest::newRow("left's last column, row 719") << 0 << QPoint(-1, 719) << QRgb(0x445566);
    QTest::newRow("left's last column, bottom") << 0 << QPoint(-1, -1) << QRgb(0x556677);
    QTest::newRow("right's first column, top") << 1 << QPoint(0, 0) << QRgb(0x667788);
    QTest::newRow("right's first column, row 1") << 1 << QPoint(0, 1) << QRgb(0x778899);
    QTest::newRow("right's first column, row 360") << 1 << QPoint(0, 360) << QRgb(0x8899AA);
    QTest::newRow("right's first column, bottom") << 1 << QPoint(0, -1) << QRgb(0x99AABB);
    QTest::newRow("outer corner, top left") << 0 << QPoint(0, 0) << QRgb(0xAABBCC);
    QTest::newRow("outer corner, bottom left") << 0 << QPoint(0, -1) << QRgb(0xBBCCDD);
    QTest::newRow("outer corner, top right") << 1 << QPoint(-1, 0) << QRgb(0xCCDDEE);
    QTest::newRow("outer corner, bottom right") << 1 << QPoint(-1, -1) << QRgb(0xDDEEFF);
}

void TestWaylandMonitors::readsTheExactPixelOnEitherMonitor()
{
    QFETCH(int, monitor);
    QFETCH(QPoint, at);
    QFETCH(QRgb, expected);
    const QSize size = monitors_[monitor].pixels;
    at = OnMonitor(at, size);
    if (at.y() >= size.height()) {
        QSKIP("the monitor has no such row");
    }
    // Each monitor's edge column a colour of its own, then the pixel and
    // its neighbours on its own monitor.
    const QSize left = monitors_[0].pixels;
    const QSize right = monitors_[1].pixels;
    QStringList paint[2] = {{Rect({left.width() - 1, 0}, {1, left.height()}, 0x00FFFF)},
                            {Rect({0, 0}, {1, right.height()}, 0xFF00FF)}};
    paint[monitor] << Pixel(at + QPoint(-1, 0), 0xFF0000) << Pixel(at + QPoint(1, 0), 0x00FF00)
                   << Pixel(at + QPoint(0, -1), 0x0000FF) << Pixel(at + QPoint(0, 1), 0xFFFF00) << Pixel(at, expected);
    QVERIFY(PaintOnly(0, paint[0]));
    QVERIFY(PaintOnly(1, paint[1]));
    QVERIFY(ReadAt(monitor, at, expected));
}

// As a user who drags the window aside to read what was under it.
void TestWaylandMonitors::readsWhereTheWindowCameUpOnceItIsMoved()
{
    const auto [monitor, was] = cameUp_;
    const QPoint at = was.center();
    if (UnderWindow(monitor, at)) {
        QSKIP("the window came up where it was moved to");
    }
    QVERIFY(PaintOnly(1 - monitor, {}));
    QVERIFY(PaintOnly(monitor, {Rect(was.topLeft(), was.size(), 0x6A5ACD)}));
    QVERIFY(ReadAt(monitor, at, 0x6A5ACD));
}

void TestWaylandMonitors::readsAOnePixelLineOnTheScaledMonitor_data()
{
    QTest::addColumn<QPoint>("at");  // on the left monitor; a vertical line through it
    QTest::addColumn<int>("offset"); // read this many pixels right of the line
    QTest::addColumn<QRgb>("expected");

    // Odd native pixels: on a monitor at scale 2, half a desktop pixel.
    QTest::newRow("left half, on the line") << QPoint(301, 201) << 0 << QRgb(0x00FF7F);
    QTest::newRow("left half, left of it") << QPoint(301, 201) << -1 << QRgb(0x7F0000);
    QTest::newRow("left half, right of it") << QPoint(301, 201) << 1 << QRgb(0x00007F);
    QTest::newRow("right half, on the line") << QPoint(1501, 801) << 0 << QRgb(0x00FF7F);
    QTest::newRow("right half, left of it") << QPoint(1501, 801) << -1 << QRgb(0x7F0000);
    QTest::newRow("right half, right of it") << QPoint(1501, 801) << 1 << QRgb(0x00007F);
    QTest::newRow("right half, last column but one") << QPoint(1917, 1001) << 1 << QRgb(0x00007F);
}

void TestWaylandMonitors::readsAOnePixelLineOnTheScaledMonitor()
{
    QFETCH(QPoint, at);
    QFETCH(int, offset);
    QFETCH(QRgb, expected);
    if (monitors_[0].scale == 1) {
        QSKIP("the left monitor is not scaled in this session");
    }
    const int height = monitors_[0].pixels.height();
    QVERIFY(PaintOnly(0, {Rect({at.x() - 1, 0}, {1, height}, 0x7F0000), Rect({at.x(), 0}, {1, height}, 0x00FF7F),
                          Rect({at.x() + 1, 0}, {1, height}, 0x00007F)}));
    QVERIFY(PaintOnly(1, {}));
    QVERIFY(ReadAt(0, at + QPoint(offset, 0), expected));
}

void TestWaylandMonitors::anUnsharedMonitorKeepsTheLastReading_data()
{
    QTest::addColumn<int>("shared");

    QTest::newRow("left shared, pointer on the right") << 0;
    QTest::newRow("right shared, pointer on the left") << 1;
}

void TestWaylandMonitors::anUnsharedMonitorKeepsTheLastReading()
{
    QFETCH(int, shared);
    const int other = 1 - shared;
    QVERIFY(CloseProgram());
    QVERIFY(StartProgram({shared}));

    // The shared monitor's strip along the shared edge a colour of its own:
    // a cast may report the pointer past its edge for a while.
    const QSize size = monitors_[shared].pixels;
    const int stripX = shared == 0 ? size.width() - 40 : 0;
    constexpr QRgb kRead = 0x5A3C1E;
    // Low, away from where the window came up (readsWhereTheWindowCameUpOnceItIsMoved).
    const QPoint spot = OnMonitor({shared == 0 ? 100 : -100, -100}, size);
    QVERIFY(PaintOnly(shared, {Rect({stripX, 0}, {40, size.height()}, 0xE0E0E0), Rect(spot, {10, 10}, kRead)}));
    QVERIFY(PaintOnly(other, {"fill 0AFA0A"}));
    QVERIFY(ReadAt(shared, spot + QPoint(5, 5), kRead));

    // Near the edge, a few pixels in, and far from it.
    const QSize on = monitors_[other].pixels;
    const int edge = other == 1 ? 0 : on.width() - 1;
    const int inward = other == 1 ? 1 : -1;
    for (const QPoint p : {QPoint(edge, 300), QPoint(edge + 5 * inward, 301), QPoint(edge + 15 * inward, 302),
                           QPoint(edge + 300 * inward, 303), QPoint(on.width() / 2, on.height() - 30)}) {
        QVERIFY(!UnderWindow(other, p));
        const qsizetype mark = painters_[other]->Mark();
        QVERIFY2(input_->MoveTo(p.x(), p.y(), other), qPrintable(input_->Error()));
        QVERIFY(PointerAt(other, p, mark));
        QVERIFY2(SwatchStays(kRead), qPrintable(QStringLiteral("a new reading with the pointer at (%1,%2) of the "
                                                               "monitor that is not shared")
                                                    .arg(p.x())
                                                    .arg(p.y())));
    }
    // And back on the shared one, it reads again.
    QVERIFY(ReadAt(shared, OnMonitor({size.width() / 2, -50}, size), kBackground));
    if (shared == 1) {
        QVERIFY(CloseProgram());
        QVERIFY(StartProgram({0, 1}));
    }
}

void TestWaylandMonitors::aHiddenPointerKeepsTheLastReading()
{
    constexpr QRgb kBefore = 0x3C5A1E;
    constexpr QRgb kAfter = 0x1E3C5A;
    const QPoint at{500, 300};
    QVERIFY(PaintOnly(0, {}));
    QVERIFY(PaintOnly(1, {Rect(at - QPoint(5, 5), {10, 10}, kBefore)}));
    QVERIFY(ReadAt(1, at, kBefore));

    // A touch elsewhere hides the pointer's sprite; the pointer stays. The
    // new paint waits until mutter has handled the touch, which takes the
    // pointer off the painter: painted before, its first step (the
    // background alone) could come while the pointer still showed, and was
    // read.
    const qsizetype mark = painters_[1]->Mark();
    QVERIFY2(input_->Touch(100, 600, 1), qPrintable(input_->Error()));
    QVERIFY(painters_[1]->WaitForLine("LEAVE", mark));
    // Where the pointer's news comes in a cast of its own (mutter before 51),
    // mutter may send it a refresh later than the frames' (it drops a
    // pointer-only buffer that comes within a refresh of the last): two
    // frames that leave the spot as it is come first, after which mutter has
    // sent the pointer hidden.
    for (int settle = 0; settle < 2; ++settle) {
        QVERIFY2(painters_[1]->Send(Pixel({0, 0}, kBackground)), qPrintable(painters_[1]->Error()));
    }
    QVERIFY(PaintOnly(1, {Rect(at - QPoint(5, 5), {10, 10}, kAfter)}));
    QVERIFY2(SwatchStays(kBefore), "a new reading while the pointer was hidden");

    // A mouse move shows it again, and the reading follows it.
    QVERIFY(input_->MoveBy(1, 0));
    QVERIFY(ReadAt(1, at, kAfter));
}

void TestWaylandMonitors::readsARepaintedMonitorWhileThePointerMovesOnTheOther_data()
{
    QTest::addColumn<int>("repainted");

    QTest::newRow("the right repainted, the pointer moving on the left") << 1;
    QTest::newRow("the left repainted, the pointer moving on the right") << 0;
}

// Every frame that mutter starts, on any monitor, sends each stream of a
// cast with the pointer as metadata a pointer-only frame, and a monitor's
// own frame that comes within a refresh of it is dropped: with the other
// monitor changing all the time, a stream of mutter 48 brought the pointer
// but never its monitor's pixels again. Below mutter 51 the program reads
// the frames from a cast of their own with the pointer hidden; mutter 51
// sends the pending frame in the pointer-only frame's place, and one cast
// serves.
void TestWaylandMonitors::readsARepaintedMonitorWhileThePointerMovesOnTheOther()
{
    QFETCH(int, repainted);
    const int other = 1 - repainted;
    QString error;
    const std::optional<int> release = MutterRelease(&error);
    QVERIFY2(release, qPrintable(error));
    const auto streams = VideoStreamsOf(program_->processId(), &error);
    QVERIFY2(streams, qPrintable(error));
    // A stream for each shared monitor in each cast.
    QCOMPARE(*streams, static_cast<int>(shared_.size()) * (*release < 51 ? 2 : 1));

    constexpr QRgb kOld = 0x4B2F6A;
    constexpr QRgb kNew = 0x2F6A4B;
    const QPoint spot = OnMonitor({200, -200}, monitors_[repainted].pixels);
    QVERIFY(PaintOnly(other, {}));
    QVERIFY(PaintOnly(repainted, {Rect(spot - QPoint(5, 5), {10, 10}, kOld)}));
    QVERIFY(ReadAt(repainted, spot, kOld));

    // From here on the other monitor has a new frame whenever mutter can
    // show one, its painter's own doing, whatever the test waits for.
    Painter& changing = *painters_[other];
    QVERIFY2(changing.Send("pulse 0 0 20 20"), qPrintable(changing.Error()));
    // The pointer along the top of it, each move heard before the next, and
    // the spot repainted on the way.
    for (int step = 0; step < 16; ++step) {
        const QPoint p{100 + 40 * step, 120};
        QVERIFY(!UnderWindow(other, p));
        const qsizetype mark = changing.Mark();
        QVERIFY2(input_->MoveTo(p.x(), p.y(), other), qPrintable(input_->Error()));
        QVERIFY(PointerAt(other, p, mark));
        if (step == 8) {
            QVERIFY(painters_[repainted]->Send(Rect(spot - QPoint(5, 5), {10, 10}, kNew)));
        }
    }
    const bool read = ReadAt(repainted, spot, kNew);
    QVERIFY(PaintOnly(other, {}));
    QVERIFY(read);
}

void TestWaylandMonitors::readsAgainByItselfAfterAMonitorChangesSize()
{
    constexpr QRgb kOld = 0x0F1E2D;     // at the pointer on the right, before
    constexpr QRgb kLeft = 0x2D1E0F;    // the last reading before the change
    constexpr QRgb kNew = 0x5B6C7D;     // at the pointer on the right, after
    constexpr QRgb kClamped = 0x7D6C5B; // the old frame's last row
    constexpr QRgb kCentre = 0x6B7C8D;  // where the new painter had the pointer, after
    const QPoint before{100, 100};
    const QPoint after{100, 1000}; // below the old frame's last row
    const QSize right = monitors_[1].pixels;
    QVERIFY2(right.height() < after.y(), "the right monitor is to grow taller than it was");
    QVERIFY(PaintOnly(1, {Rect(before - QPoint(5, 5), {10, 10}, kOld),
                          Rect({0, right.height() - 1}, {right.width(), 1}, kClamped),
                          Rect(after - QPoint(5, 5), {10, 10}, kNew)}));
    QVERIFY(ReadAt(1, before, kOld));
    const QPoint left = OnMonitor({100, -100}, monitors_[0].pixels);
    QVERIFY(PaintOnly(0, {Rect(left - QPoint(5, 5), {10, 10}, kLeft)}));
    QVERIFY(ReadAt(0, left, kLeft));

    // Turned a quarter: 720 x 1280. Mutter ends every cast, this session's
    // remote desktop with them.
    QString error;
    QVERIFY2(TransformMonitor(monitors_[1].connector, 1, &error), qPrintable(error));
    monitors_ = Monitors(&error);
    QCOMPARE(monitors_.value(1).pixels, right.transposed());
    // Mutter moves a full-screen window off a monitor that changes: a new
    // painter on the turned one, the old one gone (the program's window stays
    // above the left one's).
    input_ = std::make_unique<RemoteInput>();
    QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));
    // The new painter is started with the pointer on its monitor's centre,
    // where the reading then resumes: in a colour painted only after the
    // change, so the old frame cannot have it.
    QVERIFY(StartPainter(1));
    const QPoint centre{monitors_[1].pixels.width() / 2, monitors_[1].pixels.height() / 2};
    QVERIFY(PaintOnly(1, {Rect(centre - QPoint(5, 5), {10, 10}, kCentre), Rect(after - QPoint(5, 5), {10, 10}, kNew)}));
    // On the screen at the turned monitor's size.
    QString grabbed;
    QVERIFY2(
        QTest::qWaitFor(
            [&] {
                const auto turned = GrabScreen(&grabbed, monitors_[1].connector);
                if (turned) {
                    grabbed = QStringLiteral("%1x%2, %3 at the pointer")
                                  .arg(turned->width())
                                  .arg(turned->height())
                                  .arg(turned->rect().contains(after) ? Hex(turned->pixel(after)) : "nothing");
                }
                return turned && turned->size() == right.transposed() && turned->pixel(after) == (kNew | 0xFF000000U);
            },
            kDeadlineMs),
        qPrintable("the turned monitor shows " + grabbed +
                   "; its painter said: " + painters_[1]->Lines().mid(painters_[1]->Lines().size() - 5).join(", ")));

    QVERIFY(ReadAt(1, centre, kCentre));
    // Below the old frame's last row, the next reading is the new pixel:
    // nothing of the old frame in between.
    QVERIFY(input_->MoveTo(after.x(), after.y(), 1));
    QElapsedTimer timer;
    timer.start();
    std::optional<QRgb> seen;
    while (timer.elapsed() < 2 * kDeadlineMs && program_->state() == QProcess::Running) {
        seen = Swatch();
        if (seen != kCentre) {
            break;
        }
        QTest::qWait(20);
    }
    QVERIFY2(seen == kNew,
             qPrintable(QStringLiteral("after the change the swatch shows %1, not %2; the program said: %3")
                            .arg(Hex(seen.value_or(0)), Hex(kNew), ProgramOutput())));

    // By itself: no dialog, no box; the window is all there is beside the
    // painters' background.
    QVERIFY(PaintOnly(0, {}));
    QVERIFY(PaintOnly(1, {}));
    const auto image = GrabScreen(nullptr, monitors_[windowMonitor_].connector);
    QVERIFY(image);
    QCOMPARE(BoundsOfAllBut(*image, kBackground), std::optional<QRect>(window_));
    const auto other = GrabScreen(nullptr, monitors_[1].connector);
    QVERIFY(other);
    QCOMPARE(BoundsOfAllBut(*other, kBackground), std::nullopt);
    QVERIFY(ReadAt(0, {300, 200}, kBackground));
}

void TestWaylandMonitors::stopsForGoodWhenStoppedJustAfterAnotherMonitorChanges()
{
    QVERIFY(CloseProgram());
    QVERIFY(StartProgram({0}));
    QVERIFY(ReadAt(0, {300, 200}, kBackground));

    // The monitor not shared turns back, and the user stops sharing at once:
    // the change left the shared monitor as it was, so the stop is the
    // user's, however close the two come.
    QString error;
    QVERIFY2(TransformMonitor(monitors_[1].connector, 0, &error), qPrintable(error));
    const auto owner =
        QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.impl.portal.desktop.gnome");
    QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
    QCOMPARE(::kill(static_cast<pid_t>(owner.value()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProgramOutput().contains("The desktop has stopped sharing the screen"), kDeadlineMs);
    QVERIFY2(!ProgramOutput().contains("sharing the screen again"), qPrintable(ProgramOutput()));
    QVERIFY(program_->state() == QProcess::Running);
    program_->kill();
    QVERIFY(Ended(*program_));
}

QTEST_GUILESS_MAIN(TestWaylandMonitors)
#include "tst_waylandmonitors.moc"
