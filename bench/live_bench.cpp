// What the running program costs next to the bare floor, measured from
// outside in one run on one X server.
//
// The floor is ref_loop: xcb_query_pointer + xcb_get_image at 40 Hz and
// nothing else. Each subject is started, left alone for 5 s, then measured
// for 30 s with the pointer still and 30 s with it moving across a gradient
// (50 moves a second), then for the latency from a change of the pixel under
// the still pointer to the new reading. CPU comes from /proc for the
// subject and for the X server; repaints and the program's reading are seen
// through the DAMAGE extension on its window; start-up is the median of
// several starts. The tick benchmark's figures close the table.
//
// Figures are printed, with the targets beside them, never judged: the exit
// status says only whether the measuring worked.
//
//   live_bench --program P --ref R --tick-bench T [--qt-window Q]
//              [--seconds S] [--starts N] [--samples N] [--ticks N]
//
// Needs $DISPLAY (a 24-bit screen, a window manager) and $XVFB_PID, the X
// server's process, whose CPU is measured too.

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
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using chromule::ui::kDesignClientSize;
using chromule::ui::kResult;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---- processes -------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1; // the child's standard output, when asked for
    Clock::time_point started;
};

Child Spawn(const std::vector<std::string>& argv, bool captureOutput)
{
    int fds[2] = {-1, -1};
    if (captureOutput && pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    Child child;
    child.started = Clock::now();
    child.pid = fork();
    if (child.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child.pid == 0) {
        if (captureOutput) {
            dup2(fds[1], STDOUT_FILENO);
        }
        execv(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    if (captureOutput) {
        close(fds[1]);
        child.out = fds[0];
    }
    return child;
}

void Stop(Child& child)
{
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        int status = 0;
        waitpid(child.pid, &status, 0);
        child.pid = -1;
    }
    if (child.out >= 0) {
        close(child.out);
        child.out = -1;
    }
}

// User + system time of a whole process (all its threads), in seconds. The
// scheduler's own runtime per thread (schedstat, in nanoseconds): utime and
// stime in /proc/PID/stat are sampled at the clock tick, and a process that
// runs 100 us every 25 ms is exactly what such sampling gets wrong.
double CpuSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    }
    long double ns = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        long double runtime = 0;
        if (in >> runtime) {
            ns += runtime;
        }
    }
    closedir(dir);
    return static_cast<double>(ns / 1e9L);
}

double RssMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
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

class Display {
public:
    Display()
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_) != 0) {
            throw std::runtime_error("cannot open the X display");
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        bool bpp32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            bpp32 = bpp32 || (f.data->depth == screen_->root_depth && f.data->bits_per_pixel == 32);
        }
        if (screen_->root_depth != 24 || !bpp32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            throw std::runtime_error("needs a 24-bit screen at 32 bits per pixel, least significant byte first");
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
        if (ext == nullptr || ext->present == 0) {
            throw std::runtime_error("the X server has no DAMAGE extension");
        }
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &mask);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
        Sync();
    }
    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    [[nodiscard]] int Width() const { return screen_->width_in_pixels; }
    [[nodiscard]] int Height() const { return screen_->height_in_pixels; }
    [[nodiscard]] int Fd() const { return xcb_get_file_descriptor(c_); }

    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // A background of many colours: hue across, brightness down, so that
    // every step of a moving pointer changes the reading.
    void PaintGradient()
    {
        const int w = Width();
        const int h = Height();
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, pixmap, screen_->root, static_cast<std::uint16_t>(w),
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
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(top), 0, screen_->root_depth,
                          static_cast<std::uint32_t>(n * w * 4), reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        xcb_change_window_attributes(c_, screen_->root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_free_pixmap(c_, pixmap);
        xcb_clear_area(c_, 0, screen_->root, 0, 0, 0, 0);
        Sync();
    }

    [[nodiscard]] std::uint32_t Gradient(int x, int y) const
    {
        const double hue = 6.0 * x / Width();
        const double value = 1.0 - 0.7 * y / Height();
        const double f = hue - std::floor(hue);
        const auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(255.0 * v * value)); };
        double r = 0, g = 0, b = 0;
        switch (static_cast<int>(hue) % 6) {
        case 0: r = 1, g = f, b = 0; break;
        case 1: r = 1 - f, g = 1, b = 0; break;
        case 2: r = 0, g = 1, b = f; break;
        case 3: r = 0, g = 1 - f, b = 1; break;
        case 4: r = f, g = 0, b = 1; break;
        default: r = 1, g = 0, b = 1 - f; break;
        }
        return channel(r) << 16 | channel(g) << 8 | channel(b);
    }

    // Paints a square of one colour straight onto the root, under the
    // pointer; the background comes back with RestoreRoot.
    void PaintSquare(int cx, int cy, int half, std::uint32_t rgb)
    {
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{static_cast<std::int16_t>(cx - half), static_cast<std::int16_t>(cy - half),
                                static_cast<std::uint16_t>(2 * half), static_cast<std::uint16_t>(2 * half)};
        xcb_poly_fill_rectangle(c_, screen_->root, gc_, 1, &r);
        xcb_flush(c_);
    }

    void RestoreRoot()
    {
        xcb_clear_area(c_, 0, screen_->root, 0, 0, 0, 0);
        Sync();
    }

    void Warp(int x, int y)
    {
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        xcb_flush(c_);
    }

    // How many pixels of the window's client area have this colour.
    long CountPixels(xcb_window_t w, std::uint32_t rgb)
    {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
        if (!g) {
            return 0;
        }
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0U), nullptr));
        if (!image) {
            return 0;
        }
        const auto* p = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        const long n = xcb_get_image_data_length(image.get()) / 4;
        return std::count_if(p, p + n, [&](std::uint32_t v) { return (v & 0xFFFFFFu) == rgb; });
    }

    // Hands every pending event to the watch, and any line the child
    // wrote to `onLine`; waits at most `timeoutMs` for the first.
    void Pump(WindowWatch& watch, int timeoutMs, int childOut = -1,
              const std::function<void(const std::string&, Clock::time_point)>& onLine = {})
    {
        if (xcb_connection_has_error(c_) != 0) {
            throw std::runtime_error("the X connection broke");
        }
        std::array<pollfd, 2> fds{pollfd{Fd(), POLLIN, 0}, pollfd{childOut, POLLIN, 0}};
        const nfds_t n = childOut >= 0 ? 2 : 1;
        if (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) {
            Handle(watch, e);
            timeoutMs = 0;
        }
        poll(fds.data(), n, timeoutMs);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            Handle(watch, e);
        }
        if (n == 2 && (fds[1].revents & POLLIN) != 0) {
            const auto now = Clock::now();
            char buf[4096];
            const ssize_t got = read(childOut, buf, sizeof buf);
            for (ssize_t i = 0; i < got; ++i) {
                if (buf[i] == '\n') {
                    if (onLine) {
                        onLine(pending_, now);
                    }
                    pending_.clear();
                } else {
                    pending_ += buf[i];
                }
            }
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
            if (watch.client == XCB_NONE && r->parent != screen_->root) {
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
        watch.client = w;
        watch.damage = xcb_generate_id(c_);
        xcb_damage_create(c_, watch.damage, w, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // The field's place follows the form's scale, which the client
        // area's width shows.
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
        const double s = g ? static_cast<double>(g->width) / kDesignClientSize.width : 1.0;
        watch.field = {static_cast<int>(kResult.left * s), static_cast<int>(kResult.top * s),
                       static_cast<int>(kResult.width * s), static_cast<int>(kResult.height * s)};
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = XCB_NONE;
    std::uint8_t damageEvent_ = 0;
    std::string pending_;
};

// ---- figures -----------------------------------------------------------------

struct Quantiles {
    double median = NAN;
    double p99 = NAN;
};

Quantiles Summarise(std::vector<double> v)
{
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
        return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
    };
    return {at(0.5), at(0.99)};
}

struct Figures {
    double cpuStill = NAN, xCpuStill = NAN, cpuMoving = NAN, xCpuMoving = NAN; // % of one core
    double rss5 = NAN, rss65 = NAN;                                          // MB
    double repaintsStill = NAN, repaintsMoving = NAN;                        // per second
    Quantiles mapped, firstReading, mappedToReading;                        // ms
    Quantiles latency;                                                       // ms
    int latencyMissed = 0;
    int latencyWrong = 0;
};

struct Options {
    std::string program, ref, tickBench, qtWindow;
    int seconds = 30;
    int starts = 7;
    int samples = 200;
    int ticks = 20000;
};

class Runner {
public:
    Runner(Display& x, pid_t xvfb, Options o) : x_(x), xvfb_(xvfb), o_(std::move(o)) {}

    // The still pointer's spot and the moving pointer's band keep well
    // away from the centred window.
    [[nodiscard]] int StillX() const { return 240; }
    [[nodiscard]] int StillY() const { return 200; }

    Figures Measure(bool isProgram)
    {
        Figures f;
        x_.PaintGradient();
        x_.Warp(StillX(), StillY());
        x_.Sync();
        WindowWatch watch;
        std::vector<std::string> argv = isProgram ? std::vector<std::string>{o_.program}
                                                  : std::vector<std::string>{o_.ref, "--report"};
        Child child = Spawn(argv, !isProgram);
        const auto guard = std::unique_ptr<Child, std::function<void(Child*)>>(&child, [](Child* c) { Stop(*c); });
        int refLines = 0;
        std::string refLast;
        std::optional<Clock::time_point> refChanged;
        const auto onLine = [&](const std::string& line, Clock::time_point at) {
            ++refLines;
            refLast = line;
            refChanged = at;
        };
        const auto pumpUntil = [&](Clock::time_point end) {
            for (auto now = Clock::now(); now < end; now = Clock::now()) {
                x_.Pump(watch, static_cast<int>(std::ceil(Ms(end - now))), child.out, onLine);
            }
        };

        pumpUntil(child.started + std::chrono::seconds(5));
        if (isProgram && watch.client == XCB_NONE) {
            throw std::runtime_error("the program mapped no window within 5 s");
        }
        f.rss5 = RssMb(child.pid);

        // Still.
        long repaints0 = watch.repaints;
        double cpu0 = CpuSeconds(child.pid);
        double x0 = CpuSeconds(xvfb_);
        auto t0 = Clock::now();
        pumpUntil(t0 + std::chrono::seconds(o_.seconds));
        double secs = Ms(Clock::now() - t0) / 1000;
        f.cpuStill = 100 * (CpuSeconds(child.pid) - cpu0) / secs;
        f.xCpuStill = 100 * (CpuSeconds(xvfb_) - x0) / secs;
        f.repaintsStill = static_cast<double>(watch.repaints - repaints0) / secs;

        // Moving: 50 moves a second, back and forth along a band of the
        // screen's top, with a slow wave down and up.
        repaints0 = watch.repaints;
        cpu0 = CpuSeconds(child.pid);
        x0 = CpuSeconds(xvfb_);
        t0 = Clock::now();
        const int left = 40;
        const int span = x_.Width() - 80;
        for (int i = 0; Clock::now() < t0 + std::chrono::seconds(o_.seconds); ++i) {
            const int along = (i * 13) % (2 * span);
            const int px = left + (along < span ? along : 2 * span - along);
            const int py = 120 + static_cast<int>(80 * std::sin(i / 40.0));
            x_.Warp(px, py);
            pumpUntil(t0 + std::chrono::milliseconds(20 * (i + 1)));
        }
        secs = Ms(Clock::now() - t0) / 1000;
        f.cpuMoving = 100 * (CpuSeconds(child.pid) - cpu0) / secs;
        f.xCpuMoving = 100 * (CpuSeconds(xvfb_) - x0) / secs;
        f.repaintsMoving = static_cast<double>(watch.repaints - repaints0) / secs;
        f.rss65 = RssMb(child.pid);

        // Latency: a new colour under the still pointer, at a moment that
        // falls anywhere within a tick.
        x_.Warp(StillX(), StillY());
        pumpUntil(Clock::now() + std::chrono::milliseconds(200));
        std::mt19937 random(0xC0FFEE);
        std::vector<double> latencies;
        for (int i = 0; i < o_.samples; ++i) {
            const std::uint32_t rgb = (0x10 + (i * 37) % 0xE0) << 16 | (0x20 + (i * 91) % 0xD0) << 8 |
                                      static_cast<std::uint32_t>(0x30 + i % 2 * 0x80);
            pumpUntil(Clock::now() + std::chrono::milliseconds(30 + random() % 40));
            watch.fieldDamaged.reset();
            refChanged.reset();
            const auto changed = Clock::now();
            x_.PaintSquare(StillX(), StillY(), 40, rgb);
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%06X", rgb);
            const auto deadline = changed + std::chrono::milliseconds(500);
            const auto seen = [&] { return isProgram ? watch.fieldDamaged : refChanged; };
            while (!seen() && Clock::now() < deadline) {
                x_.Pump(watch, 5, child.out, onLine);
            }
            if (!seen()) {
                ++f.latencyMissed;
                continue;
            }
            latencies.push_back(Ms(*seen() - changed));
            // What was painted must be the colour that was read.
            if (isProgram ? x_.CountPixels(watch.client, rgb) < 100 : refLast != hex) {
                ++f.latencyWrong;
            }
        }
        f.latency = Summarise(latencies);
        x_.RestoreRoot();
        if (!isProgram && refLines == 0) {
            throw std::runtime_error("the reference loop reported nothing");
        }
        return f;
    }

    // Exec to mapped, and to the first reading of a known colour under a
    // pointer outside the window, over several starts.
    // `mapOnly`: a program that shows no reading (the empty Qt window).
    void MeasureStarts(const std::vector<std::string>& argv, bool isProgram, bool mapOnly, Figures& f)
    {
        constexpr std::uint32_t kKnown = 0x3A7BD5;
        x_.PaintGradient();
        x_.Warp(StillX(), StillY());
        x_.PaintSquare(StillX(), StillY(), 40, kKnown);
        x_.Sync();
        std::vector<double> mapped, reading, between;
        for (int i = 0; i < o_.starts + 1; ++i) { // the first start warms the caches and does not count
            WindowWatch watch;
            std::optional<Clock::time_point> ready;
            Child child = Spawn(argv, !isProgram && !mapOnly);
            const auto onLine = [&](const std::string& line, Clock::time_point at) {
                if (line == "ready") {
                    ready = at;
                }
            };
            const auto deadline = child.started + std::chrono::seconds(10);
            while ((!watch.mapped || !ready) && Clock::now() < deadline) {
                x_.Pump(watch, 2, child.out, onLine);
                if (mapOnly && watch.mapped) {
                    ready = watch.mapped;
                } else if (isProgram && watch.mapped && !ready && x_.CountPixels(watch.client, kKnown) > 100) {
                    ready = Clock::now();
                }
            }
            Stop(child);
            if (!watch.mapped || !ready) {
                throw std::runtime_error("a start did not map a window and show a reading within 10 s");
            }
            // Let the manager forget the window before the next start.
            const auto settle = Clock::now() + std::chrono::milliseconds(300);
            for (auto now = Clock::now(); now < settle; now = Clock::now()) {
                x_.Pump(watch, static_cast<int>(Ms(settle - now)) + 1);
            }
            if (i == 0) {
                continue;
            }
            mapped.push_back(Ms(*watch.mapped - child.started));
            reading.push_back(Ms(*ready - child.started));
            between.push_back(Ms(*ready - *watch.mapped));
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
        Child child = Spawn({o_.tickBench, "--ticks", std::to_string(o_.ticks)}, true);
        std::string out;
        char buf[4096];
        for (ssize_t got; (got = read(child.out, buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(child.pid, &status, 0);
        close(child.out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::array<double, 6> v{};
            if (line.rfind("10x10 ", 0) == 0 &&
                std::sscanf(line.c_str(), "%*s %*s | %lf %lf %lf | %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                            &v[5]) == 6) {
                return {v[0], v[1], v[3], v[4]};
            }
        }
        throw std::runtime_error("the tick benchmark printed no figures:\n" + out);
    }

private:
    Display& x_;
    pid_t xvfb_;
    Options o_;
};

void PrintRow(const char* what, double program, double ref, const char* unit, const char* target, bool met)
{
    char ratio[16] = "-";
    if (std::isfinite(program) && std::isfinite(ref) && ref > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f", program / ref);
    }
    char p[16] = "-";
    char r[16] = "-";
    if (std::isfinite(program)) {
        std::snprintf(p, sizeof p, "%.2f", program);
    }
    if (std::isfinite(ref)) {
        std::snprintf(r, sizeof r, "%.2f", ref);
    }
    std::printf("| %-44s | %9s | %9s | %6s | %-5s | %-22s | %-4s |\n", what, p, r, ratio, unit, target,
                *target == '\0' ? "" : (met ? "yes" : "NO"));
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--program" && more) {
            o.program = argv[++i];
        } else if (a == "--ref" && more) {
            o.ref = argv[++i];
        } else if (a == "--tick-bench" && more) {
            o.tickBench = argv[++i];
        } else if (a == "--qt-window" && more) {
            o.qtWindow = argv[++i];
        } else if (a == "--seconds" && more) {
            o.seconds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--starts" && more) {
            o.starts = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--samples" && more) {
            o.samples = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--ticks" && more) {
            o.ticks = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s --program P --ref R --tick-bench T [--qt-window Q] [--seconds S] [--starts N] [--samples N] "
                         "[--ticks N]\n",
                         argv[0]);
            return 2;
        }
    }
    const char* xvfbPid = std::getenv("XVFB_PID");
    if (o.program.empty() || o.ref.empty() || o.tickBench.empty() || xvfbPid == nullptr) {
        std::fprintf(stderr, "live_bench: needs --program, --ref, --tick-bench and $XVFB_PID\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    try {
        Display x;
        Runner run(x, static_cast<pid_t>(std::atoi(xvfbPid)), o);
        std::fprintf(stderr, "live_bench: reference loop, %d s still and %d s moving ...\n", o.seconds, o.seconds);
        Figures ref = run.Measure(false);
        std::fprintf(stderr, "live_bench: program, the same ...\n");
        Figures prog = run.Measure(true);
        std::fprintf(stderr, "live_bench: %d starts of each ...\n", o.starts);
        run.MeasureStarts({o.ref, "--window", "--report"}, false, false, ref);
        run.MeasureStarts({o.program}, true, false, prog);
        Figures qt;
        if (!o.qtWindow.empty()) {
            run.MeasureStarts({o.qtWindow}, false, true, qt);
        }
        std::fprintf(stderr, "live_bench: tick benchmark ...\n");
        const auto tick = run.TickFigures();

        std::printf("Chromule against the bare floor (ref_loop: query_pointer + 20x20 get_image at 40 Hz)\n");
        std::printf("X server %s, %dx%d, window manager running; %d s per phase, %d starts, %d latency samples\n\n",
                    std::getenv("DISPLAY"), x.Width(), x.Height(), o.seconds, o.starts, o.samples);
        std::printf("| %-44s | %9s | %9s | %6s | %-5s | %-22s | %-4s |\n", "figure", "Chromule", "floor", "ratio",
                    "unit", "target", "met");
        std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
                    std::string(11, '-').c_str(), std::string(8, '-').c_str(), std::string(7, '-').c_str(),
                    std::string(24, '-').c_str(), std::string(6, '-').c_str());
        const auto ratioAtMost = [](double p, double r, double k) { return p <= k * r; };
        PrintRow("CPU, pointer still", prog.cpuStill, ref.cpuStill, "%", "<= 1.5 x floor",
                 ratioAtMost(prog.cpuStill, ref.cpuStill, 1.5));
        PrintRow("X server CPU, pointer still", prog.xCpuStill, ref.xCpuStill, "%", "<= 1.5 x floor",
                 ratioAtMost(prog.xCpuStill, ref.xCpuStill, 1.5));
        PrintRow("CPU, pointer moving (50 moves/s)", prog.cpuMoving, ref.cpuMoving, "%", "<= 3 x floor",
                 ratioAtMost(prog.cpuMoving, ref.cpuMoving, 3));
        PrintRow("X server CPU, pointer moving", prog.xCpuMoving, ref.xCpuMoving, "%", "<= 3 x floor",
                 ratioAtMost(prog.xCpuMoving, ref.xCpuMoving, 3));
        PrintRow("resident memory 5 s after start", prog.rss5, ref.rss5, "MB", "<= 30", prog.rss5 <= 30);
        PrintRow("resident memory after the 60 s", prog.rss65, ref.rss65, "MB", "<= 30, same as at 5 s",
                 prog.rss65 <= 30 && prog.rss65 - prog.rss5 < 0.5);
        PrintRow("exec to window mapped, median", prog.mapped.median, ref.mapped.median, "ms", "<= 100",
                 prog.mapped.median <= 100);
        if (!o.qtWindow.empty()) {
            PrintRow("exec to window mapped, vs an empty Qt window", prog.mapped.median, qt.mapped.median, "ms", "",
                     false);
        }
        PrintRow("exec to first reading shown, median", prog.firstReading.median, ref.firstReading.median, "ms", "",
                 false);
        PrintRow("window mapped to first reading, median", prog.mappedToReading.median, ref.mappedToReading.median,
                 "ms", "<= 25 (one tick)", prog.mappedToReading.median <= 25);
        PrintRow("window mapped to first reading, worst", prog.mappedToReading.p99, ref.mappedToReading.p99, "ms",
                 "", false);
        PrintRow("repaints per second, pointer still", prog.repaintsStill, NAN, "1/s", "0", prog.repaintsStill == 0);
        PrintRow("repaints per second, pointer moving", prog.repaintsMoving, NAN, "1/s", "", false);
        PrintRow("pixel change to new reading, median", prog.latency.median, ref.latency.median, "ms", "", false);
        PrintRow("pixel change to new reading, p99", prog.latency.p99, ref.latency.p99, "ms", "<= 50 (two ticks)",
                 prog.latency.p99 <= 50);
        PrintRow("full tick vs bare round trips, median", tick[0], tick[1], "us", "<= 1.3 x bare",
                 ratioAtMost(tick[0], tick[1], 1.3));
        PrintRow("full tick vs bare round trips, p99", tick[2], tick[3], "us", "<= 1.3 x bare",
                 ratioAtMost(tick[2], tick[3], 1.3));
        std::printf("\nCPU in %% of one core (user + system: the scheduler's runtime of every thread, /proc/PID/task/*/schedstat); the floor maps no window, except for the "
                    "start-up rows.\n");
        if (prog.latencyMissed + prog.latencyWrong + ref.latencyMissed + ref.latencyWrong > 0) {
            std::printf("latency samples missed (no new reading within 500 ms) / read wrong: Chromule %d / %d, "
                        "floor %d / %d\n",
                        prog.latencyMissed, prog.latencyWrong, ref.latencyMissed, ref.latencyWrong);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
