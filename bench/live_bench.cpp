// What the running program costs next to the bare floor, measured from
// outside in one run on one X server.
//
// The floor is ref_loop: xcb_query_pointer + xcb_get_image at 40 Hz and
// nothing else. The subjects take turns, in pairs: the floor, the program,
// the program polling (CHROMULE_X11_POLL=1: its X change notifications off,
// it asks the server every tick as the floor does), then the same the other
// way round, --pairs times, so that whatever else the machine does falls on
// each of them alike. In its turn a subject is started, left alone for 5 s,
// then measured for 12 s with the pointer still and, but for the polling
// program, 12 s with it moving across a gradient (50 moves a second). Each
// CPU figure is the median over the pairs, its ratio to the floor the median
// of the pairs' ratios, both printed with their spread. In the last pair the
// floor and the program are also measured for the latency from a change of
// the pixel under the still pointer to the new reading. CPU comes from /proc
// for the subject and for the X server; repaints and the program's reading
// are seen through the DAMAGE extension on its window; start-up is the
// median of several starts. The tick benchmark's figures close the table.
//
// With the defaults a run takes about 7 minutes: five pairs of 29 + 29 +
// 17 s, 2 x 200 latency samples, 7 starts of each subject and the tick
// benchmark's 20000 ticks.
//
// Figures are printed, with the targets beside them, never judged: the exit
// status says only whether the measuring worked.
//
//   live_bench --program P --ref R --tick-bench T [--qt-window Q]
//              [--seconds S] [--pairs N] [--starts N] [--samples N]
//              [--ticks N] [--figures FILE]
//
// --figures also writes the program's CPU figures (the medians, change
// notifications on) to FILE, a line each ("cpu_still 0.52", "cpu_moving
// 3.1", % of one core), for the Wayland benchmark of the same run to set its
// targets by.
//
// Needs $DISPLAY (a 24-bit screen, a window manager) and $XVFB_PID, the X
// server's process, whose CPU is measured too.

#include <harness/measure/Arguments.h>
#include <harness/measure/FigureTable.h>
#include <harness/measure/Process.h>
#include <harness/measure/Quantiles.h>
#include <harness/measure/Turns.h>
#include <harness/measure/Usage.h>
#include <harness/measure/Wait.h>
#include <harness/x11/XConnection.h>
#include <harness/x11/XReply.h>
#include <ui/FormLayout.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using chromule::measure::Over;
using chromule::measure::Phase;
using chromule::measure::Process;
using chromule::measure::Quantiles;
using chromule::measure::Reply;
using chromule::measure::Summarise;
using chromule::ui::kDesignClientSize;
using chromule::ui::kResult;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---- the X side --------------------------------------------------------------

struct Area {
    int x = 0, y = 0, w = 0, h = 0;
    [[nodiscard]] bool Intersects(const Area& o) const
    {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

// What the subject's window did, as seen from outside.
struct WindowWatch {
    xcb_window_t client = XCB_NONE;
    xcb_window_t frame = XCB_NONE;
    xcb_damage_damage_t damage = XCB_NONE;
    std::optional<Clock::time_point> mapped;
    long repaints = 0; // bursts of damage, so one flush of several rectangles counts once
    std::uint32_t lastDamageTime = 0;
    std::optional<Clock::time_point> fieldDamaged; // reset by whoever waits for it
    Area field;
};

using LineHandler = std::function<void(const std::string&, Clock::time_point)>;

class Display {
public:
    Display() : x_(chromule::measure::XConnection::Open())
    {
        xcb_connection_t* c = x_.Get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        bool bpp32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            bpp32 = bpp32 || (f.data->depth == x_.Depth() && f.data->bits_per_pixel == 32);
        }
        if (x_.Depth() != 24 || !bpp32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            throw std::runtime_error("needs a 24-bit screen at 32 bits per pixel, least significant byte first");
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
        if (ext == nullptr || ext->present == 0) {
            throw std::runtime_error("the X server has no DAMAGE extension");
        }
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        Reply<xcb_damage_query_version_reply_t>(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, x_.Root(), XCB_CW_EVENT_MASK, &mask);
        gc_ = xcb_generate_id(c);
        xcb_create_gc(c, gc_, x_.Root(), 0, nullptr);
        x_.Sync();
    }

    [[nodiscard]] int Width() const { return x_.Width(); }
    [[nodiscard]] int Height() const { return x_.Height(); }

    void Sync() const { x_.Sync(); }
    // As a mouse moves it: raw motion, which the program listens for.
    void MovePointer(int x, int y) const { x_.MovePointer(x, y); }
    // Takes away whatever PaintSquare left.
    void RestoreRoot() const { x_.ClearRoot(); }

    // A background of many colours: hue across, brightness down, so that
    // every step of a moving pointer changes the reading.
    void PaintGradient()
    {
        xcb_connection_t* c = x_.Get();
        const int w = Width();
        const int h = Height();
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, x_.Depth(), pixmap, x_.Root(), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h));
        constexpr int kBand = 16;
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * kBand);
        for (int top = 0; top < h; top += kBand) {
            const int n = std::min(kBand, h - top);
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < w; ++x) {
                    rows[static_cast<std::size_t>(y) * w + x] = Gradient(x, top + y);
                }
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(top), 0, x_.Depth(),
                          static_cast<std::uint32_t>(n * w * 4), reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        x_.ShowRootBackground(pixmap);
        xcb_free_pixmap(c, pixmap);
    }

    [[nodiscard]] std::uint32_t Gradient(int x, int y) const
    {
        const double hue = 6.0 * x / Width();
        const double value = 1.0 - 0.7 * y / Height();
        const double f = hue - std::floor(hue);
        const auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(255.0 * v * value)); };
        double r = 0, g = 0, b = 0;
        switch (static_cast<int>(hue) % 6) {
        case 0:
            r = 1, g = f, b = 0;
            break;
        case 1:
            r = 1 - f, g = 1, b = 0;
            break;
        case 2:
            r = 0, g = 1, b = f;
            break;
        case 3:
            r = 0, g = 1 - f, b = 1;
            break;
        case 4:
            r = f, g = 0, b = 1;
            break;
        default:
            r = 1, g = 0, b = 1 - f;
            break;
        }
        return channel(r) << 16 | channel(g) << 8 | channel(b);
    }

    // Paints a square of one colour straight onto the root, under the
    // pointer; the background comes back with RestoreRoot.
    void PaintSquare(int cx, int cy, int half, std::uint32_t rgb)
    {
        xcb_connection_t* c = x_.Get();
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{static_cast<std::int16_t>(cx - half), static_cast<std::int16_t>(cy - half),
                                static_cast<std::uint16_t>(2 * half), static_cast<std::uint16_t>(2 * half)};
        xcb_poly_fill_rectangle(c, x_.Root(), gc_, 1, &r);
        xcb_flush(c);
    }

    // How many pixels of the window's client area have this colour.
    long CountPixels(xcb_window_t w, std::uint32_t rgb)
    {
        xcb_connection_t* c = x_.Get();
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        if (!g) {
            return 0;
        }
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0U), nullptr));
        if (!image) {
            return 0;
        }
        const auto* p = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        const long n = xcb_get_image_data_length(image.get()) / 4;
        return std::count_if(p, p + n, [&](std::uint32_t v) { return (v & 0xFFFFFFu) == rgb; });
    }

    // Hands every pending event to the watch, and any line the child
    // wrote to `onLine`; waits at most `timeoutMs` for the first.
    void Pump(WindowWatch& watch, int timeoutMs, Process* child = nullptr, const LineHandler& onLine = {})
    {
        xcb_connection_t* c = x_.Get();
        if (!x_.IsOpen()) {
            throw std::runtime_error("the X connection broke");
        }
        const int childOut = child != nullptr ? child->Output() : -1;
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(c), POLLIN, 0}, pollfd{childOut, POLLIN, 0}};
        const nfds_t n = childOut >= 0 ? 2 : 1;
        if (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
            Handle(watch, e);
            timeoutMs = 0;
        }
        poll(fds.data(), n, timeoutMs);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            Handle(watch, e);
        }
        if (n == 2 && (fds[1].revents & POLLIN) != 0) {
            const auto now = Clock::now();
            child->ReadLines([&](const std::string& line) {
                if (onLine) {
                    onLine(line, now);
                }
            });
        }
    }

private:
    void Handle(WindowWatch& watch, xcb_generic_event_t* raw)
    {
        Reply<xcb_generic_event_t> e(raw);
        const auto now = Clock::now();
        const std::uint8_t type = e->response_type & 0x7F;
        if (type == XCB_REPARENT_NOTIFY) {
            // The manager framing a window: only the subject maps any.
            const auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e.get());
            if (watch.client == XCB_NONE && r->parent != x_.Root()) {
                Watch(watch, r->window);
                watch.frame = r->parent;
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e.get());
            if (m->override_redirect == 0 && !watch.mapped) {
                if (watch.client == XCB_NONE) {
                    Watch(watch, m->window); // no manager: the window itself
                }
                if (m->window == watch.frame || m->window == watch.client) {
                    watch.mapped = now;
                }
            }
        } else if (type == damageEvent_) {
            const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e.get());
            if (d->damage == watch.damage) {
                if (watch.repaints == 0 || d->timestamp - watch.lastDamageTime > 2) {
                    ++watch.repaints;
                }
                watch.lastDamageTime = d->timestamp;
                const Area a{d->area.x, d->area.y, d->area.width, d->area.height};
                if (!watch.fieldDamaged && a.Intersects(watch.field)) {
                    watch.fieldDamaged = now;
                }
            }
        }
    }

    void Watch(WindowWatch& watch, xcb_window_t w)
    {
        xcb_connection_t* c = x_.Get();
        watch.client = w;
        watch.damage = xcb_generate_id(c);
        xcb_damage_create(c, watch.damage, w, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // The field's place follows the form's scale, which the client
        // area's width shows.
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        const double s = g ? static_cast<double>(g->width) / kDesignClientSize.width : 1.0;
        watch.field = {static_cast<int>(kResult.left * s), static_cast<int>(kResult.top * s),
                       static_cast<int>(kResult.width * s), static_cast<int>(kResult.height * s)};
    }

    chromule::measure::XConnection x_;
    xcb_gcontext_t gc_ = XCB_NONE;
    std::uint8_t damageEvent_ = 0;
};

// ---- figures -----------------------------------------------------------------

// A subject's figures: those of the phases and the memory once per pair,
// the rest once.
struct Figures {
    std::vector<Phase> still, moving;
    std::vector<double> rss5, rss65;                 // MB
    Quantiles mapped, firstReading, mappedToReading; // ms
    Quantiles latency;                               // ms
    int latencyMissed = 0;
    int latencyWrong = 0;
};

// One start of a subject, from exec.
struct Start {
    double mapped = NAN; // ms
    double ready = NAN;  // ms, to the first reading
};

struct Options {
    std::string program, ref, tickBench, qtWindow, figures;
    // Five short pairs rather than three long ones: the machine's noise
    // drifts over minutes, and the more often the subjects alternate, the
    // more alike it falls on them; the median of five also outvotes two
    // disturbed turns.
    int seconds = 12;
    int pairs = 5;
    int starts = 7;
    int samples = 200;
    int ticks = 20000;
};

enum class Kind {
    Floor,
    Program,
    Polling, // the program with its X change notifications off
};

// A subject running: its process, its window and, for the floor, what it
// reports on its standard output.
struct Subject {
    bool isProgram = false;
    Process process;
    WindowWatch watch = {};
    int lines = 0;
    std::string last = {};                         // the last line
    std::optional<Clock::time_point> changed = {}; // when a line last came; reset by whoever waits for it
    std::optional<Clock::time_point> ready = {};   // the first reading: "ready" from the floor, or seen in the window
};

class Runner {
public:
    Runner(Display& x, pid_t xServer, Options o) : x_(x), xServer_(xServer), o_(std::move(o)) {}

    // One turn of a subject: still, moving (but for the polling program)
    // and, when asked, latency; the figures of the phases are added to
    // those of the other pairs. The floor prints its readings, the program
    // is seen through its window.
    void Measure(Kind kind, bool latency, Figures& f)
    {
        PreparePointer();
        const bool isProgram = kind != Kind::Floor;
        Process::Options options{.captureOutput = !isProgram};
        if (kind == Kind::Polling) {
            options.environment = {{"CHROMULE_X11_POLL", "1"}};
        }
        Subject s{isProgram, Process::Start(isProgram ? std::vector<std::string>{o_.program}
                                                      : std::vector<std::string>{o_.ref, "--report"},
                                            options)};
        PumpUntil(s, s.process.Started() + std::chrono::seconds(5));
        if (isProgram && s.watch.client == XCB_NONE) {
            throw std::runtime_error("the program mapped no window within 5 s");
        }
        f.rss5.push_back(ResidentMb(s));
        f.still.push_back(MeasurePhase(s, [&](Clock::time_point end) { PumpUntil(s, end); }));
        if (kind != Kind::Polling) {
            f.moving.push_back(MeasurePhase(s, [&](Clock::time_point end) { MovePointer(s, end); }));
            f.rss65.push_back(ResidentMb(s));
        }
        if (latency) {
            MeasureLatency(s, f);
        }
        if (!isProgram && s.lines == 0) {
            throw std::runtime_error("the reference loop reported nothing");
        }
    }

    // Exec to mapped, and to the first reading of a known colour under a
    // pointer outside the window, over several starts; the first warms the
    // caches and does not count.
    // `mapOnly`: a program that shows no reading (the empty Qt window).
    void MeasureStarts(const std::vector<std::string>& argv, bool isProgram, bool mapOnly, Figures& f)
    {
        PreparePointer();
        x_.PaintSquare(StillX(), StillY(), 40, kKnown);
        x_.Sync();
        std::vector<double> mapped, reading, between;
        for (int i = 0; i < o_.starts + 1; ++i) {
            const Start start = StartOnce(argv, isProgram, mapOnly);
            if (i > 0) {
                mapped.push_back(start.mapped);
                reading.push_back(start.ready);
                between.push_back(start.ready - start.mapped);
            }
        }
        f.mapped = Summarise(mapped);
        f.firstReading = Summarise(reading);
        f.mappedToReading = Summarise(between);
        x_.RestoreRoot();
    }

    // The tick benchmark's row for the program's capture: full tick and
    // bare round trips, median and p99 in microseconds.
    std::array<double, 4> TickFigures()
    {
        Process child = Process::Start({o_.tickBench, "--ticks", std::to_string(o_.ticks)}, {.captureOutput = true});
        const std::string out = child.ReadOutput();
        child.Wait();
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::array<double, 6> v{};
            if (line.rfind("10x10 ", 0) == 0 && std::sscanf(line.c_str(), "%*s %*s | %lf %lf %lf | %lf %lf %lf", &v[0],
                                                            &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
                return {v[0], v[1], v[3], v[4]};
            }
        }
        throw std::runtime_error("the tick benchmark printed no figures:\n" + out);
    }

private:
    static constexpr std::uint32_t kKnown = 0x3A7BD5;

    // The still pointer's spot and the moving pointer's band keep well
    // away from the centred window.
    [[nodiscard]] static int StillX() { return 240; }
    [[nodiscard]] static int StillY() { return 200; }

    void PreparePointer()
    {
        x_.PaintGradient();
        x_.MovePointer(StillX(), StillY());
        x_.Sync();
    }

    static double ResidentMb(const Subject& s) { return chromule::measure::ResidentKiB(s.process.Pid()) / 1024.0; }

    void Pump(Subject& s, int timeoutMs)
    {
        x_.Pump(s.watch, timeoutMs, &s.process, [&s](const std::string& line, Clock::time_point at) {
            ++s.lines;
            s.last = line;
            s.changed = at;
            if (line == "ready") {
                s.ready = at;
            }
        });
    }

    // The harness's waits pass the time here: handling the X server's
    // events and the floor's lines, waking at least every `stepMs`.
    chromule::measure::Idle Pumping(Subject& s, int stepMs = std::numeric_limits<int>::max())
    {
        return [this, &s, stepMs](Clock::time_point until) {
            Pump(s, std::clamp(static_cast<int>(std::ceil(Ms(until - Clock::now()))), 0, stepMs));
        };
    }

    void PumpUntil(Subject& s, Clock::time_point end) { chromule::measure::IdleUntil(end, Pumping(s)); }

    // `drive` runs the phase until the time it is given; its events are
    // the window's repaints.
    Phase MeasurePhase(Subject& s, const std::function<void(Clock::time_point)>& drive)
    {
        return chromule::measure::MeasurePhase(
            {s.process.Pid(), xServer_}, std::chrono::seconds(o_.seconds),
            [&s] { return static_cast<double>(s.watch.repaints); }, drive);
    }

    // 50 moves a second, back and forth along a band of the screen's top,
    // with a slow wave down and up.
    void MovePointer(Subject& s, Clock::time_point end)
    {
        const auto t0 = Clock::now();
        const int left = 40;
        const int span = x_.Width() - 80;
        for (int i = 0; Clock::now() < end; ++i) {
            const int along = (i * 13) % (2 * span);
            const int px = left + (along < span ? along : 2 * span - along);
            const int py = 120 + static_cast<int>(80 * std::sin(i / 40.0));
            x_.MovePointer(px, py);
            PumpUntil(s, t0 + std::chrono::milliseconds(20 * (i + 1)));
        }
    }

    // A new colour under the still pointer, at a moment that falls anywhere
    // within a tick, until the subject shows it.
    void MeasureLatency(Subject& s, Figures& f)
    {
        x_.MovePointer(StillX(), StillY());
        PumpUntil(s, Clock::now() + std::chrono::milliseconds(200));
        std::mt19937 random(0xC0FFEE);
        std::vector<double> latencies;
        for (int i = 0; i < o_.samples; ++i) {
            const std::uint32_t rgb = (0x10 + (i * 37) % 0xE0) << 16 | (0x20 + (i * 91) % 0xD0) << 8 |
                                      static_cast<std::uint32_t>(0x30 + i % 2 * 0x80);
            PumpUntil(s, Clock::now() + std::chrono::milliseconds(30 + random() % 40));
            s.watch.fieldDamaged.reset();
            s.changed.reset();
            const auto changed = Clock::now();
            x_.PaintSquare(StillX(), StillY(), 40, rgb);
            const auto seen = [&] { return s.isProgram ? s.watch.fieldDamaged : s.changed; };
            if (!chromule::measure::Eventually([&] { return seen().has_value(); },
                                               changed + std::chrono::milliseconds(500), Pumping(s, 5))) {
                ++f.latencyMissed;
                continue;
            }
            latencies.push_back(Ms(*seen() - changed));
            if (!ShowsColour(s, rgb)) {
                ++f.latencyWrong;
            }
        }
        f.latency = Summarise(latencies);
        x_.RestoreRoot();
    }

    // What was painted must be the colour that was read.
    bool ShowsColour(const Subject& s, std::uint32_t rgb)
    {
        if (s.isProgram) {
            return x_.CountPixels(s.watch.client, rgb) >= 100;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%06X", rgb);
        return s.last == hex;
    }

    Start StartOnce(const std::vector<std::string>& argv, bool isProgram, bool mapOnly)
    {
        Subject s{isProgram, Process::Start(argv, {.captureOutput = !isProgram && !mapOnly})};
        const auto started = [&] {
            if (mapOnly && s.watch.mapped) {
                s.ready = s.watch.mapped;
            } else if (isProgram && s.watch.mapped && !s.ready && x_.CountPixels(s.watch.client, kKnown) > 100) {
                s.ready = Clock::now();
            }
            return s.watch.mapped && s.ready;
        };
        chromule::measure::Eventually(started, s.process.Started() + std::chrono::seconds(10), Pumping(s, 2));
        s.process.Stop();
        if (!s.watch.mapped || !s.ready) {
            throw std::runtime_error("a start did not map a window and show a reading within 10 s");
        }
        // Let the manager forget the window before the next start.
        chromule::measure::IdleUntil(Clock::now() + std::chrono::milliseconds(300), [&](Clock::time_point until) {
            x_.Pump(s.watch, std::max(0, static_cast<int>(Ms(until - Clock::now()))) + 1);
        });
        return {Ms(*s.watch.mapped - s.process.Started()), Ms(*s.ready - s.process.Started())};
    }

    Display& x_;
    pid_t xServer_;
    Options o_;
};

// ---- the run ---------------------------------------------------------------------

struct Results {
    Figures program, polling, floor, qtWindow;
    std::array<double, 4> tick{}; // full and bare median, full and bare p99
};

Results MeasureAll(Display& x, pid_t xServer, const Options& o)
{
    Runner run(x, xServer, o);
    Results r;
    const auto turn = [&](Kind kind, int pair, bool latency) {
        const bool polling = kind == Kind::Polling;
        std::fprintf(stderr, "live_bench: pair %d of %d: %s, %d s still%s%s ...\n", pair, o.pairs,
                     kind == Kind::Floor ? "reference loop"
                     : polling           ? "program polling"
                                         : "program",
                     o.seconds, polling ? "" : (" and " + std::to_string(o.seconds) + " s moving").c_str(),
                     latency ? ", then the latency" : "");
        run.Measure(kind, latency, kind == Kind::Floor ? r.floor : polling ? r.polling : r.program);
    };
    const std::array<Kind, 3> kinds{Kind::Floor, Kind::Program, Kind::Polling};
    chromule::measure::TakeTurns(kinds.size(), o.pairs, [&](std::size_t subject, int pair) {
        turn(kinds[subject], pair, pair == o.pairs && kinds[subject] != Kind::Polling);
    });
    std::fprintf(stderr, "live_bench: %d starts of each ...\n", o.starts);
    run.MeasureStarts({o.ref, "--window", "--report"}, false, false, r.floor);
    run.MeasureStarts({o.program}, true, false, r.program);
    if (!o.qtWindow.empty()) {
        run.MeasureStarts({o.qtWindow}, false, true, r.qtWindow);
    }
    std::fprintf(stderr, "live_bench: tick benchmark ...\n");
    r.tick = run.TickFigures();
    return r;
}

void PrintResults(const Results& r, const Options& o, const Display& x)
{
    const Figures& prog = r.program;
    const Figures& ref = r.floor;
    std::printf("Chromule against the bare floor (ref_loop: query_pointer + 20x20 get_image at 40 Hz)\n");
    std::printf("X server %s, %dx%d, window manager running; %d pairs of turns, %d s per phase, %d starts, "
                "%d latency samples\n\n",
                std::getenv("DISPLAY"), x.Width(), x.Height(), o.pairs, o.seconds, o.starts, o.samples);
    const chromule::measure::FigureTable table;
    const auto ratioAtMost = [](double p, double f, double k) { return p <= k * f; };
    using chromule::measure::Paired;
    const std::vector<chromule::measure::PairedFigure> cpuRows{
        Paired("CPU, pointer still", prog.still, ref.still, &Phase::cpu),
        Paired("X server CPU, pointer still", prog.still, ref.still, &Phase::serverCpu),
        Paired("CPU, pointer still, polling", r.polling.still, ref.still, &Phase::cpu),
        Paired("X server CPU, pointer still, polling", r.polling.still, ref.still, &Phase::serverCpu),
        Paired("CPU, pointer moving (50 moves/s)", prog.moving, ref.moving, &Phase::cpu),
        Paired("X server CPU, pointer moving", prog.moving, ref.moving, &Phase::serverCpu),
    };
    const chromule::measure::RatioTarget targets[] = {
        {"< floor", 1, true}, {"<= floor", 1}, {"<= 1.3 x floor", 1.3}, {}, {"<= 3 x floor", 3}, {"<= 3 x floor", 3}};
    for (std::size_t i = 0; i < cpuRows.size(); ++i) {
        table.Row(cpuRows[i], "%", targets[i]);
    }
    const auto rss5 = Over(prog.rss5);
    const auto rss65 = Over(prog.rss65);
    const auto floorRss5 = Over(ref.rss5);
    const auto floorRss65 = Over(ref.rss65);
    // Growth is judged in each pair, so that one leaking turn shows.
    double growth = NAN;
    for (std::size_t i = 0; i < prog.rss65.size(); ++i) {
        growth = std::isnan(growth) ? prog.rss65[i] - prog.rss5[i] : std::max(growth, prog.rss65[i] - prog.rss5[i]);
    }
    table.Row("resident memory 5 s after start", rss5.median, floorRss5.median, "MB", "<= 30", rss5.median <= 30);
    table.Row("resident memory " + std::to_string(5 + 2 * o.seconds) + " s after start", rss65.median,
              floorRss65.median, "MB", "<= 30, same as at 5 s", rss65.median <= 30 && growth < 0.5);
    table.Row("exec to window mapped, median", prog.mapped.median, ref.mapped.median, "ms", "<= 100",
              prog.mapped.median <= 100);
    if (!o.qtWindow.empty()) {
        table.Row("exec to window mapped, vs an empty Qt window", prog.mapped.median, r.qtWindow.mapped.median, "ms",
                  "", false);
    }
    table.Row("exec to first reading shown, median", prog.firstReading.median, ref.firstReading.median, "ms", "",
              false);
    table.Row("window mapped to first reading, median", prog.mappedToReading.median, ref.mappedToReading.median, "ms",
              "<= 25 (one tick)", prog.mappedToReading.median <= 25);
    table.Row("window mapped to first reading, worst", prog.mappedToReading.p99, ref.mappedToReading.p99, "ms", "",
              false);
    const auto repaintsStill = Over(prog.still, &Phase::EventsPerSecond);
    table.Row("repaints per second, pointer still", repaintsStill.median, NAN, "1/s", "0", repaintsStill.median == 0);
    table.Row("repaints per second, pointer moving", Over(prog.moving, &Phase::EventsPerSecond).median, NAN, "1/s", "",
              false);
    table.Row("pixel change to new reading, median", prog.latency.median, ref.latency.median, "ms", "", false);
    table.Row("pixel change to new reading, p99", prog.latency.p99, ref.latency.p99, "ms", "<= 50 (two ticks)",
              prog.latency.p99 <= 50);
    table.Row("full tick vs bare round trips, median", r.tick[0], r.tick[1], "us", "<= 1.3 x bare",
              ratioAtMost(r.tick[0], r.tick[1], 1.3));
    table.Row("full tick vs bare round trips, p99", r.tick[2], r.tick[3], "us", "<= 1.3 x bare",
              ratioAtMost(r.tick[2], r.tick[3], 1.3));
    std::printf("\nCPU in %% of one core (user + system: the scheduler's runtime of every thread, "
                "/proc/PID/task/*/schedstat); the floor maps no window, except for the start-up rows.\n");
    std::printf("The floor, the program and the program polling took turns, %d pairs of them, the order reversed "
                "in every other pair; the figures of the phases and of memory are the medians over the pairs, a CPU "
                "ratio the median of the pairs' ratios (each turn against the floor's turn of its pair).\n"
                "\"polling\": the program with its X change notifications off (CHROMULE_X11_POLL=1), asking the "
                "server every tick as the floor does.\n",
                o.pairs);
    chromule::measure::PrintSpread(cpuRows, o.pairs, "% of one core");
    if (prog.latencyMissed + prog.latencyWrong + ref.latencyMissed + ref.latencyWrong > 0) {
        std::printf("\nlatency samples missed (no new reading within 500 ms) / read wrong: Chromule %d / %d, "
                    "floor %d / %d\n",
                    prog.latencyMissed, prog.latencyWrong, ref.latencyMissed, ref.latencyWrong);
    }
}

void WriteFigures(const Results& r, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fprintf(f, "cpu_still %.4f\ncpu_moving %.4f\n", Over(r.program.still, &Phase::cpu).median,
                 Over(r.program.moving, &Phase::cpu).median);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!chromule::measure::Arguments("live_bench")
             .Text("--program", "P", o.program, true)
             .Text("--ref", "R", o.ref, true)
             .Text("--tick-bench", "T", o.tickBench, true)
             .Text("--qt-window", "Q", o.qtWindow)
             .Count("--seconds", o.seconds)
             .Count("--pairs", o.pairs)
             .Count("--starts", o.starts)
             .Count("--samples", o.samples)
             .Count("--ticks", o.ticks)
             .Text("--figures", "FILE", o.figures)
             .Parse(argc, argv)) {
        return 2;
    }
    const pid_t xServer = chromule::measure::XServerPid();
    if (xServer < 0) {
        std::fprintf(stderr, "live_bench: needs $XVFB_PID\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Only the polling turn may poll, whatever the caller exported; no
    // thread runs yet.
    unsetenv("CHROMULE_X11_POLL");
    try {
        Display x;
        const Results r = MeasureAll(x, xServer, o);
        PrintResults(r, o, x);
        if (!o.figures.empty()) {
            WriteFigures(r, o.figures);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
