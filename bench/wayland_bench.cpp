// What the running program costs on Wayland next to a bare floor of its own,
// measured from outside in one run, inside scripts/with-wayland.sh.
//
// The floor is pw_floor: the same screen cast through the same portal calls,
// one pixel read under the pointer on every wake of the stream. The painter
// covers the monitor under both; the pointer goes in through mutter's remote
// desktop. The program and the floor run one after the other, never at once.
// Each is left alone for 2 s, then measured for S s with the pointer still
// and S s with it moving across the painter's gradient 40 times a second:
// CPU from /proc (all threads) for the subject and for mutter, the buffers
// the subject's stream brought, resident memory after.
//
// Latency is seen through a watcher: a stream of its own of the monitor
// (mutter's RecordMonitor, no pointer in it) whose every frame's arrival is
// noted with the pixels of the program's swatch and of the painter's spot.
// From a pointer move (MoveTo) or a repaint by the painter to the frame in
// which the swatch shows the new colour; beside it the compositor's own delay
// for the same event: for a move, until the floor's stream brings the new
// position; for a repaint, until the watcher sees the painter's new pixel.
//
// Figures are printed with the targets beside them, never judged: the exit
// status says only whether the measuring worked.
//
//   wayland_bench --program P --floor F [--x11-figures FILE] [--seconds S] [--samples N] [--pairs N]
//
// --pairs: the program and the floor take turns that many times, the order
// reversed in every other pair (the CPU figures are then the medians over
// the pairs, their spread printed after the table; the latency samples of
// all pairs are pooled).
// --x11-figures: what live_bench --figures wrote in the same run; the
// program's CPU there, with the pointer still and moving, is a target here
// too.

#include <cast/CastReader.h>
#include <harness/measure/Arguments.h>
#include <harness/measure/FigureTable.h>
#include <harness/measure/Process.h>
#include <harness/measure/Quantiles.h>
#include <harness/measure/Turns.h>
#include <harness/measure/Usage.h>
#include <harness/measure/Wait.h>
#include <harness/wayland/MonitorStream.h>
#include <harness/wayland/MutterSession.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSocketNotifier>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using chromule::cast::CastReader;
using chromule::measure::Over;
using chromule::measure::Phase;
using chromule::measure::Process;
using chromule::measure::Quantiles;
using chromule::measure::Summarise;
namespace session = chromule::test::wayland;

constexpr QRgb kBackground = 0x203040;
// All the pointer's places lie in the lower part of the 1280 x 720 monitor,
// clear of the corner where mutter 43 opens the program's window and of the
// middle, where mutter 48 opens it.
constexpr QPoint kStill{640, 600};
constexpr QRect kMoving{230, 470, 820, 240};
struct Spot {
    QRect rect;
    QRgb rgb;
    [[nodiscard]] QPoint Centre() const { return rect.center(); }
};
constexpr Spot kSpotA{{400, 520, 60, 60}, 0xC03020};
constexpr Spot kSpotB{{800, 520, 60, 60}, 0x20A0C0};
constexpr Spot kSpotC{{1000, 620, 60, 60}, 0x808080}; // repainted under the still pointer
constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kMoveEvery = std::chrono::milliseconds(25);
constexpr auto kSampleLimit = std::chrono::seconds(1);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QString Hex(QRgb rgb)
{
    return QStringLiteral("%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString PaintSpot(const Spot& s, QRgb rgb)
{
    return QStringLiteral("rect %1 %2 %3 %4 ")
               .arg(s.rect.x())
               .arg(s.rect.y())
               .arg(s.rect.width())
               .arg(s.rect.height()) +
           Hex(rgb);
}

[[noreturn]] void Fail(const QString& why)
{
    throw std::runtime_error(why.toStdString());
}

// Handles Qt's events (the painter's and the floor's lines, D-Bus) until
// `done` holds or `until` has come, looking every `step`.
bool WaitFor(const std::function<bool()>& done, Clock::time_point until,
             std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    return chromule::measure::Eventually(done, until, chromule::test::HandlingEvents(step));
}

void Idle(Clock::time_point until)
{
    chromule::measure::IdleUntil(until, chromule::test::HandlingEvents(std::chrono::milliseconds(50)));
}

// ---- the watcher -------------------------------------------------------------

// Notes every frame's arrival with the pixels at some points of the monitor,
// on PipeWire's thread; the rest reads them under the stream's lock.
class Watcher {
public:
    Watcher()
        : cast_(0, {}), reader_({.node = Started(cast_).Node(), .ownThread = true},
                                [this](const chromule::cast::Wake& w) { OnWake(w); })
    {
    }

    // Forgets what it noted, and from now on notes these points, starting
    // with the newest frame as it came.
    void Watch(const std::vector<QPoint>& points)
    {
        reader_.Locked([&](const chromule::cast::Frame* f) {
            points_ = points;
            frames_.clear();
            if (f != nullptr) {
                Note(*f, newest_);
            }
        });
    }

    // When the first frame after `after` came that shows `rgb` at the
    // `point`th point.
    [[nodiscard]] std::optional<Clock::time_point> Shown(std::size_t point, QRgb rgb, Clock::time_point after) const
    {
        std::optional<Clock::time_point> at;
        reader_.Locked([&](const chromule::cast::Frame*) {
            for (const Noted& f : frames_) {
                if (f.at >= after && f.rgb[point] == (rgb & 0xFFFFFF)) {
                    at = f.at;
                    return;
                }
            }
        });
        return at;
    }

    // The monitor as the newest frame shows it.
    [[nodiscard]] std::optional<QImage> Screen() const
    {
        std::optional<QImage> image;
        reader_.Locked([&](const chromule::cast::Frame* f) {
            if (f == nullptr) {
                return;
            }
            image = QImage(f->width, f->height, QImage::Format_RGB32);
            for (int y = 0; y < f->height; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image->scanLine(y));
                for (int x = 0; x < f->width; ++x) {
                    line[x] = 0xFF000000U | *f->Rgb(x, y);
                }
            }
        });
        return image;
    }

    // Waits for the `point`th point to show `rgb` in a frame after `after`.
    std::optional<Clock::time_point> Await(std::size_t point, QRgb rgb, Clock::time_point after,
                                           Clock::duration limit = kSampleLimit) const
    {
        std::optional<Clock::time_point> at;
        WaitFor([&] { return (at = Shown(point, rgb, after)).has_value(); }, Clock::now() + limit);
        return at;
    }

private:
    struct Noted {
        Clock::time_point at;
        std::vector<std::uint32_t> rgb;
    };

    // A stream of mutter's own, no pointer in it.
    static session::MonitorStream& Started(session::MonitorStream& cast)
    {
        if (!cast.Start()) {
            Fail("the watcher's stream: " + cast.Error());
        }
        return cast;
    }

    void OnWake(const chromule::cast::Wake& w)
    {
        if (w.newFrame && w.frame != nullptr) {
            newest_ = w.at;
            Note(*w.frame, w.at);
        }
    }

    void Note(const chromule::cast::Frame& frame, Clock::time_point at)
    {
        Noted f{at, {}};
        for (const QPoint& p : points_) {
            f.rgb.push_back(frame.Rgb(p.x(), p.y()).value_or(0xFF000000U));
        }
        if (frames_.empty() || frames_.back().rgb != f.rgb) {
            frames_.push_back(std::move(f));
        }
    }

    session::MonitorStream cast_;
    CastReader reader_;
    std::vector<QPoint> points_;
    std::vector<Noted> frames_;
    Clock::time_point newest_; // when the newest frame came
};

// ---- the subjects ------------------------------------------------------------

// A preseeded consent, so that the portal starts without its dialog.
QString Consent()
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!session::PreseedScreenCast(token)) {
        Fail("could not preseed the screen-cast permission");
    }
    return token;
}

// The floor, and what it says.
class Floor {
public:
    explicit Floor(const std::string& path)
        : process_(Process::Start({path, "--restore-token", Consent().toStdString()}, {.captureOutput = true})),
          notifier_(process_.Output(), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
    }

    [[nodiscard]] pid_t Pid() const { return process_.Pid(); }

    // Waits for a reading after `after` of `rgb` at `at` (any, when not
    // given); when the floor's stream brought it.
    std::optional<Clock::time_point> Await(Clock::time_point after, std::optional<QPoint> at, std::optional<QRgb> rgb,
                                           Clock::duration limit = kSampleLimit)
    {
        std::optional<Clock::time_point> seen;
        WaitFor(
            [&] {
                for (const Reading& r : readings_) {
                    if (r.at >= after && (!at || r.position == *at) && (!rgb || r.rgb == *rgb)) {
                        seen = r.at;
                        return true;
                    }
                }
                return false;
            },
            Clock::now() + limit);
        return seen;
    }

    // The buffers its stream has brought so far.
    double Buffers()
    {
        const std::size_t before = counts_.size();
        process_.Signal(SIGUSR1);
        if (!WaitFor([&] { return counts_.size() > before; },
                     Clock::now() + std::chrono::milliseconds(session::kDeadlineMs))) {
            Fail("the floor did not count its buffers");
        }
        return static_cast<double>(counts_.back());
    }

private:
    struct Reading {
        Clock::time_point at;
        QPoint position;
        QRgb rgb;
    };

    void Read()
    {
        const bool open = process_.ReadLines([this](const std::string& text) {
            std::istringstream line(text);
            char kind = 0;
            line >> kind;
            if (kind == 'R') {
                long long ns = 0;
                int x = 0;
                int y = 0;
                std::string hex;
                line >> ns >> x >> y >> hex;
                readings_.push_back({Clock::time_point(std::chrono::nanoseconds(ns)),
                                     {x, y},
                                     static_cast<QRgb>(std::stoul(hex, nullptr, 16))});
            } else if (kind == 'B') {
                unsigned long long buffers = 0;
                line >> buffers;
                counts_.push_back(buffers);
            }
        });
        if (!open) {
            notifier_.setEnabled(false);
        }
    }

    Process process_;
    QSocketNotifier notifier_;
    std::vector<Reading> readings_;
    std::vector<unsigned long long> counts_;
};

// The program, with the token file that lets it start without the dialog.
class Program {
public:
    explicit Program(const std::string& path) : process_(Start(path)) {}

    [[nodiscard]] pid_t Pid() const { return process_.Pid(); }

    // Its stream's buffers can only be told from outside: the times the
    // thread it takes them on (it names it so) was woken, each for one
    // buffer or more.
    [[nodiscard]] double Wakeups() const { return chromule::measure::ThreadRuns(process_.Pid(), "chromule-frames"); }

private:
    static Process Start(const std::string& path)
    {
        if (!session::WriteProgramToken((Consent() + "\n").toLatin1())) {
            Fail("cannot write " + session::ProgramTokenFile());
        }
        return Process::Start({path});
    }

    Process process_;
};

// ---- figures -----------------------------------------------------------------

struct Latency {
    std::vector<double> raw;        // ms, to the frame that shows the new reading
    std::vector<double> compositor; // ms, the compositor's own delay for the same event
    int missed = 0;

    // Another turn's samples.
    void Add(const Latency& more)
    {
        raw.insert(raw.end(), more.raw.begin(), more.raw.end());
        compositor.insert(compositor.end(), more.compositor.begin(), more.compositor.end());
        missed += more.missed;
    }
};

// A subject's phases, a still and a moving one per turn (their events the
// buffers its stream brought), and its memory after the moving phase.
struct Subject {
    std::vector<Phase> still, moving;
    std::vector<double> rss;                 // MB
    chromule::measure::ResidentByKind kinds; // of the last turn
    // CPU seconds and wall seconds of the moving phases, summed over the
    // turns, by thread name.
    std::map<std::string, double> movingThreads;
    double movingSeconds = 0;
};

struct Options {
    std::string program, floor, x11Figures;
    int seconds = 20;
    int samples = 100;
    int pairs = 1;
};

class Runner {
public:
    Runner(session::Painter& painter, session::RemoteInput& input, pid_t mutter, Options o)
        : painter_(painter), input_(input), mutter_(mutter), o_(std::move(o))
    {
    }

    // Still and moving, over the gradient, added to the subject's other
    // turns; `buffers` counts what the subject's stream brought so far.
    void MeasureCost(pid_t pid, const std::function<double()>& buffers, Subject& s)
    {
        Send("grad");
        MoveTo(kStill);
        Idle(Clock::now() + kSettle);
        s.still.push_back(MeasurePhase(pid, buffers, [](Clock::time_point end) { Idle(end); }));
        s.moving.push_back(MeasurePhase(pid, buffers, [&](Clock::time_point end) {
            const auto before = chromule::measure::CpuSecondsByThread(pid);
            const auto t0 = Clock::now();
            MovePointer(end);
            s.movingSeconds += Ms(Clock::now() - t0) / 1000;
            for (const auto& [thread, seconds] : chromule::measure::CpuSecondsByThread(pid)) {
                const auto was = before.find(thread);
                s.movingThreads[thread] += seconds - (was != before.end() ? was->second : 0);
            }
        }));
        s.rss.push_back(static_cast<double>(chromule::measure::ResidentKiB(pid)) / 1024.0);
        s.kinds = chromule::measure::ResidentByKindKiB(pid);
    }

    // Where the program's swatch shows its reading.
    QPoint FindSwatch(Watcher& watcher)
    {
        // Its window is all that is not background (the floor's turn may
        // have left the gradient).
        Send("fill " + Hex(kBackground));
        const auto deadline = Clock::now() + std::chrono::milliseconds(session::kDeadlineMs);
        std::optional<QRect> window;
        std::optional<QRect> last;
        while (!window && Clock::now() < deadline) {
            Idle(Clock::now() + std::chrono::milliseconds(150));
            const auto screen = watcher.Screen();
            QRect shown;
            for (int y = 0; screen && y < screen->height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(screen->constScanLine(y));
                for (int x = 0; x < screen->width(); ++x) {
                    shown |= (line[x] & 0xFFFFFF) == kBackground ? QRect() : QRect(x, y, 1, 1);
                }
            }
            // The same twice in a row: it has settled.
            if (shown.width() > 50 && shown.height() > 50 && last == shown) {
                window = shown;
            }
            last = shown;
        }
        if (!window) {
            Fail("the program's window did not come up");
        }
        if (window->intersects(kMoving)) {
            Fail(QStringLiteral("the program's window opened at (%1,%2), where the pointer goes")
                     .arg(window->x())
                     .arg(window->y()));
        }
        Send(PaintSpot(kSpotA, kSpotA.rgb));
        Send(PaintSpot(kSpotB, kSpotB.rgb));
        Send(PaintSpot(kSpotC, kSpotC.rgb));
        MoveTo(kSpotA.Centre());
        std::optional<QRect> swatch;
        WaitFor(
            [&] {
                const auto screen = watcher.Screen();
                swatch = screen ? session::BoundsOf(screen->copy(*window), kSpotA.rgb) : std::nullopt;
                return swatch && swatch->width() > 8 && swatch->height() > 8;
            },
            deadline, std::chrono::milliseconds(50));
        if (!swatch) {
            Fail("the program's window shows no reading");
        }
        // A corner of it: its middle holds a caption.
        return window->topLeft() + swatch->topLeft() + QPoint(4, 4);
    }

    // From a move between two spots to the watcher's frame with the
    // swatch's new colour.
    Latency ProgramMoves(Watcher& watcher, QPoint swatch)
    {
        watcher.Watch({swatch});
        return Moves([&](const Spot& to, Clock::time_point t0) { return watcher.Await(0, to.rgb, t0); });
    }

    // The compositor's share: from the move to the floor's stream bringing
    // the new position (and, in the same buffer, the new colour).
    Latency FloorMoves(Floor& floor)
    {
        Send(PaintSpot(kSpotA, kSpotA.rgb));
        Send(PaintSpot(kSpotB, kSpotB.rgb));
        return Moves([&](const Spot& to, Clock::time_point t0) { return floor.Await(t0, to.Centre(), to.rgb); });
    }

    // From the painter's command that repaints the spot under the still
    // pointer to the watcher's frame with the swatch's new colour; beside
    // it, to the frame with the painter's new pixel.
    Latency Repaints(Watcher& watcher, QPoint swatch)
    {
        watcher.Watch({swatch, kSpotC.Centre()});
        MoveTo(kSpotC.Centre());
        if (!watcher.Await(0, kSpotC.rgb, Clock::now(), std::chrono::milliseconds(session::kDeadlineMs))) {
            Fail("the swatch did not show the repainted spot");
        }
        Latency l;
        for (int i = 0; i < o_.samples; ++i) {
            const QRgb rgb = (0x10 + (i * 37) % 0xE0) << 16 | (0x20 + (i * 91) % 0xD0) << 8 | (0x30 + i % 2 * 0x80);
            Idle(Clock::now() + Pause());
            const auto t0 = Clock::now();
            Send(PaintSpot(kSpotC, rgb));
            const auto pixel = watcher.Await(1, rgb, t0);
            const auto shown = watcher.Await(0, rgb, t0);
            if (!pixel || !shown) {
                ++l.missed;
                continue;
            }
            l.compositor.push_back(Ms(*pixel - t0));
            l.raw.push_back(Ms(*shown - t0));
        }
        return l;
    }

private:
    void Send(const QString& command)
    {
        if (!painter_.Send(command)) {
            Fail(painter_.Error());
        }
    }

    void MoveTo(QPoint p)
    {
        if (!input_.MoveTo(p.x(), p.y())) {
            Fail(input_.Error());
        }
    }

    // A wait that falls anywhere within a tick and a compositor frame.
    Clock::duration Pause() { return std::chrono::milliseconds(30 + random_() % 40); }

    // Mutter's threads come and go: those that ended count too.
    Phase MeasurePhase(pid_t pid, const std::function<double()>& buffers,
                       const std::function<void(Clock::time_point)>& drive)
    {
        return chromule::measure::MeasurePhase({pid, mutter_, chromule::measure::CpuSecondsWithEnded},
                                               std::chrono::seconds(o_.seconds), buffers, drive);
    }

    // 40 moves a second, back and forth across the gradient with a slow
    // wave up and down: every move changes the reading.
    void MovePointer(Clock::time_point end)
    {
        const auto t0 = Clock::now();
        const int span = kMoving.width() - 1;
        for (int i = 0; Clock::now() < end; ++i) {
            const int along = (i * 11) % (2 * span);
            const int x = kMoving.left() + (along < span ? along : 2 * span - along);
            const int y = kMoving.center().y() + static_cast<int>((kMoving.height() / 2 - 10) * std::sin(i / 40.0));
            MoveTo({x, y});
            Idle(t0 + kMoveEvery * (i + 1));
        }
    }

    // Back and forth between spots A and B; `seen` waits for the new
    // reading and says when it came.
    Latency Moves(const std::function<std::optional<Clock::time_point>(const Spot&, Clock::time_point)>& seen)
    {
        MoveTo(kSpotA.Centre());
        if (!seen(kSpotA, Clock::time_point{})) {
            Fail("no reading of the first spot");
        }
        Latency l;
        for (int i = 0; i < o_.samples; ++i) {
            const Spot& to = i % 2 == 0 ? kSpotB : kSpotA;
            Idle(Clock::now() + Pause());
            const auto t0 = Clock::now();
            MoveTo(to.Centre());
            if (const auto at = seen(to, t0)) {
                l.raw.push_back(Ms(*at - t0));
            } else {
                ++l.missed;
            }
        }
        return l;
    }

    session::Painter& painter_;
    session::RemoteInput& input_;
    pid_t mutter_;
    Options o_;
    std::mt19937 random_{0xC0FFEE};
};

// ---- the run -----------------------------------------------------------------

// One of the program's CPU figures on X11 ("cpu_still", "cpu_moving"),
// from live_bench's file.
double X11Figure(const std::string& path, const std::string& figure)
{
    std::ifstream in(path);
    std::string name;
    double value = NAN;
    while (in >> name >> value) {
        if (name == figure) {
            return value;
        }
    }
    return NAN;
}

struct Results {
    Subject program, floor;
    Latency moves, floorMoves, repaints;
    double x11Still = NAN, x11Moving = NAN;
    QSize monitor;
};

Results MeasureAll(const Options& o)
{
    session::Painter painter;
    if (!painter.Start() || !painter.Send("fill " + Hex(kBackground))) {
        Fail(painter.Error());
    }
    session::RemoteInput input;
    if (!input.IsReady()) {
        Fail(input.Error());
    }
    const auto mutter =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.gnome.Mutter.ScreenCast"));
    if (!mutter.isValid()) {
        Fail("no pid for mutter: " + mutter.error().message());
    }
    Runner run(painter, input, static_cast<pid_t>(mutter.value()), o);
    Results r;
    r.x11Still = X11Figure(o.x11Figures, "cpu_still");
    r.x11Moving = X11Figure(o.x11Figures, "cpu_moving");
    const auto programTurn = [&](int pair) {
        std::fprintf(stderr, "wayland_bench: pair %d of %d: program, latency (%d samples each) ...\n", pair, o.pairs,
                     o.samples);
        auto watcher = std::make_unique<Watcher>();
        Program program(o.program);
        const QPoint swatch = run.FindSwatch(*watcher);
        if (const auto screen = watcher->Screen()) {
            r.monitor = screen->size();
        }
        r.moves.Add(run.ProgramMoves(*watcher, swatch));
        r.repaints.Add(run.Repaints(*watcher, swatch));
        // Its stream would cost mutter a frame more for every one.
        watcher.reset();
        std::fprintf(stderr, "wayland_bench: pair %d of %d: program, %d s still and %d s moving ...\n", pair, o.pairs,
                     o.seconds, o.seconds);
        run.MeasureCost(
            program.Pid(), [&] { return program.Wakeups(); }, r.program);
    };
    const auto floorTurn = [&](int pair) {
        std::fprintf(stderr, "wayland_bench: pair %d of %d: floor, the same ...\n", pair, o.pairs);
        Floor floor(o.floor);
        if (!floor.Await(Clock::time_point{}, std::nullopt, std::nullopt,
                         std::chrono::milliseconds(session::kDeadlineMs))) {
            Fail("the floor read nothing");
        }
        run.MeasureCost(
            floor.Pid(), [&] { return floor.Buffers(); }, r.floor);
        // Beside the floor's stream too, so that mutter serves as many
        // streams as when the program's moves were timed.
        const Watcher watcher;
        r.floorMoves.Add(run.FloorMoves(floor));
    };
    chromule::measure::TakeTurns(
        2, o.pairs, [&](std::size_t subject, int pair) { subject == 0 ? programTurn(pair) : floorTurn(pair); });
    return r;
}

// `raw` less `less` from every sample.
Quantiles Net(const std::vector<double>& raw, double less)
{
    std::vector<double> net;
    for (const double v : raw) {
        net.push_back(v - less);
    }
    return Summarise(net);
}

void PrintResults(const Results& r, const Options& o)
{
    std::printf("Chromule on Wayland against the bare floor (pw_floor: the same portal screen cast, cursor as "
                "metadata, one pixel read per wake)\n");
    std::printf("mutter --headless, one %dx%d virtual monitor, software rendering; %s%d s per phase, "
                "%d latency samples each\n\n",
                r.monitor.width(), r.monitor.height(),
                o.pairs > 1 ? (std::to_string(o.pairs) + " pairs of turns, ").c_str() : "", o.seconds,
                o.samples * o.pairs);
    const chromule::measure::FigureTable table(46, 26);
    const auto atMost = [](double a, double b) -> std::optional<bool> {
        return std::isfinite(a) && std::isfinite(b) ? std::optional(a <= b) : std::nullopt;
    };
    const Subject& p = r.program;
    const Subject& f = r.floor;
    const std::string x11 = std::isfinite(r.x11Still)
                                ? "<= " + chromule::measure::Table::Fixed(r.x11Still) + " (X11, still)"
                                : "<= X11 still (not given)";
    using chromule::measure::Paired;
    const std::vector<chromule::measure::PairedFigure> rows{
        Paired("CPU, pointer still", p.still, f.still, &Phase::cpu),
        Paired("buffers, pointer still", p.still, f.still, &Phase::events),
        Paired("mutter CPU, pointer still", p.still, f.still, &Phase::serverCpu),
        Paired("CPU, pointer moving (40 moves/s)", p.moving, f.moving, &Phase::cpu),
        Paired("buffers, pointer moving", p.moving, f.moving, &Phase::events),
        Paired("mutter CPU, pointer moving", p.moving, f.moving, &Phase::serverCpu),
    };
    const auto row = [&](const chromule::measure::PairedFigure& figure, const std::string& unit,
                         const std::string& target, std::optional<bool> met) {
        table.Row(figure.what, figure.subject.median, figure.floor.median, figure.ratio.median, unit, target, met);
    };
    row(rows[0], "%", x11, atMost(rows[0].subject.median, r.x11Still));
    row(rows[1], "", "0", atMost(rows[1].subject.median, 0));
    row(rows[2], "%", "", false);
    table.Row(rows[3], "%", {"<= 3 x floor", 3});
    table.Row("  against the X11 program, moving", rows[3].subject.median, NAN, "%",
              std::isfinite(r.x11Moving) ? "<= " + chromule::measure::Table::Fixed(r.x11Moving) + " (X11, moving)"
                                         : "<= X11 moving (not given)",
              atMost(rows[3].subject.median, r.x11Moving));
    row(rows[4], "", "", false);
    row(rows[5], "%", "", false);
    const double rss = Over(p.rss).median;
    table.Row("resident memory after the moving phase", rss, Over(f.rss).median, "MB", "<= 40", atMost(rss, 40));
    const auto mb = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    table.Row("  of it its own (anonymous)", mb(p.kinds.anonymous), mb(f.kinds.anonymous), "MB", "", false);
    table.Row("  of it files (shared libraries)", mb(p.kinds.files), mb(f.kinds.files), "MB", "", false);
    table.Row("  of it shared memory (the stream's buffers)", mb(p.kinds.shared), mb(f.kinds.shared), "MB", "", false);
    const double own = mb(p.kinds.anonymous + p.kinds.shared);
    table.Row("  its own and the stream's buffers", own, mb(f.kinds.anonymous + f.kinds.shared), "MB", "<= 20",
              atMost(own, 20));

    // The watcher sees the swatch only once the compositor has put the
    // program's repaint into a frame: the repaints' own delay is taken off.
    const Quantiles frame = Summarise(r.repaints.compositor);
    const auto latency = [&](const std::string& what, const Latency& program, const Quantiles& compositor) {
        const Quantiles net = Net(program.raw, frame.median);
        const Quantiles raw = Summarise(program.raw);
        const std::string target = "<= floor + 50 (2 ticks)";
        table.Row(what + ", median", net.median, compositor.median, "ms", target,
                  atMost(net.median, compositor.median + 50));
        table.Row(what + ", p99", net.p99, compositor.p99, "ms", target, atMost(net.p99, compositor.p99 + 50));
        table.Row("  as the watcher sees the swatch, median", raw.median, NAN, "ms", "", false);
        table.Row("  as the watcher sees the swatch, p99", raw.p99, NAN, "ms", "", false);
    };
    latency("pointer move to new reading", r.moves, Summarise(r.floorMoves.raw));
    latency("repaint to new reading", r.repaints, frame);

    std::printf(
        "\nCPU in %% of one core: the scheduler's runtime of every thread (/proc/PID/task/*/schedstat); mutter's\n"
        "  is its whole process beside each subject, ended threads included (/proc/PID/stat, 10 ms resolution).\n"
        "Buffers: what the floor's stream brought, counted by the floor; Chromule's column is the wake-ups of\n"
        "  its PipeWire thread (schedstat), each for one buffer or more.\n"
        "Resident memory as statm counts it: file pages and shared memory count in full although other\n"
        "  processes map them too (mutter fills the stream's buffers); the floor links Qt for its D-Bus calls.\n"
        "Latency, floor column: the compositor's own delay for the same event. Pointer move: from MoveTo until\n"
        "  the floor's stream brings the new position (the floor running instead of Chromule). Repaint: from the\n"
        "  painter's command until the watcher's first frame with the painter's new pixel.\n"
        "Latency, Chromule column: until the watcher's first frame whose swatch shows the new colour, less the\n"
        "  repaint median of the floor column (%.2f ms), taken as the compositor's delay in bringing Chromule's\n"
        "  own repaint to the watcher. It includes the painter's drawing of its whole canvas, so it takes off\n"
        "  somewhat more than Chromule's small repaint needs. The indented rows are the figures before it.\n"
        "The watcher's stream runs beside the subject's while latency is measured, never while CPU is.\n",
        frame.median);
    const auto byThread = [](const char* who, const Subject& s) {
        std::printf("%s's CPU by thread, pointer moving (%% of one core; a name's threads summed):", who);
        std::vector<std::pair<double, std::string>> threads;
        for (const auto& [thread, seconds] : s.movingThreads) {
            threads.emplace_back(s.movingSeconds > 0 ? 100 * seconds / s.movingSeconds : NAN, thread);
        }
        std::sort(threads.rbegin(), threads.rend());
        const char* between = " ";
        for (const auto& [percent, thread] : threads) {
            std::printf("%s%s %.2f", between, thread.c_str(), percent);
            between = ", ";
        }
        std::printf("\n");
    };
    byThread("Chromule", r.program);
    byThread("The floor", r.floor);
    chromule::measure::PrintSpread(rows, o.pairs, "% of one core, or buffers");
    if (r.moves.missed + r.floorMoves.missed + r.repaints.missed > 0) {
        std::printf("latency samples missed (nothing within 1 s): Chromule moves %d, floor moves %d, repaints %d\n",
                    r.moves.missed, r.floorMoves.missed, r.repaints.missed);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!chromule::measure::Arguments("wayland_bench")
             .Text("--program", "P", o.program, true)
             .Text("--floor", "F", o.floor, true)
             .Text("--x11-figures", "FILE", o.x11Figures)
             .Count("--seconds", o.seconds)
             .Count("--samples", o.samples)
             .Count("--pairs", o.pairs)
             .Parse(argc, argv)) {
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("XDG_STATE_HOME")) {
        std::fprintf(stderr, "wayland_bench: run it inside scripts/with-wayland.sh\n");
        return 2;
    }
    // The program picks its backend itself, as a user's session starts it.
    unsetenv("CHROMULE_PLATFORM");
    unsetenv("QT_QPA_PLATFORM");
    std::signal(SIGPIPE, SIG_IGN);
    const auto t0 = Clock::now();
    try {
        const Results r = MeasureAll(o);
        PrintResults(r, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wayland_bench: %s\n", e.what());
        return 1;
    }
    std::printf("(measured in %.0f s)\n", Ms(Clock::now() - t0) / 1000);
    return 0;
}
