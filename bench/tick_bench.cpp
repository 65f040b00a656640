// What one full tick costs against the bare X round trips it cannot avoid.
//
// On the X server named by $DISPLAY, each iteration runs one Sampler::Tick
// (pointer query, own-window test, capture, conversion, pick, format) with
// its changes applied to a text and swatch in memory and, on a separate
// connection, the bare xcb_query_pointer + xcb_get_image of the same
// 2W x 2H rectangle. The program's window system polls here, as it
// does without the extensions that tell of changes. The two alternate order
// every iteration so that whatever else the machine does hits both alike.
// Figures are printed, never judged: the exit status says only whether the
// ticks worked.
//
//   tick_bench [--ticks N]

#include <harness/measure/Quantiles.h>
#include <harness/measure/Table.h>
#include <harness/x11/XCalls.h>
#include <harness/x11/XConnection.h>
#include <harness/x11/XReply.h>
#include <platform/palette/PaletteColors.h>
#include <platform/x11/X11WindowSystem.h>
#include <sampling/Tick.h>

#include <xcb/xcb.h>
#include <xcb/xcb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

using chromule::measure::Quantiles;
using chromule::measure::Reply;
using chromule::measure::Table;
using chromule::platform::Point;
using chromule::platform::Rect;
using chromule::platform::Size;
using chromule::sampling::TickOutput;
using chromule::sampling::TickResult;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 1000;
constexpr int kTicksPerMove = 8; // the reading changes on about one tick in eight

// What the window shows, as the ticks change it.
class ShownInMemory {
public:
    explicit ShownInMemory(Size imageSize) : imageSize_(imageSize) {}

    // One tick, its changes applied.
    TickResult Tick(chromule::sampling::Sampler& sampler)
    {
        const TickOutput output = sampler.Tick({false, imageSize_, chromule::notation::kHex, text_, swatch_, {}});
        if (output.text) {
            text_ = *output.text;
            ++textChanges_;
        }
        if (output.swatch) {
            swatch_ = *output.swatch;
        }
        return output.result;
    }

    [[nodiscard]] long TextChanges() const { return textChanges_; }

private:
    Size imageSize_;
    std::string text_;
    chromule::notation::TColor swatch_ = chromule::notation::clBtnFace;
    long textChanges_ = 0;
};

// The bench's own connection: it paints the root, moves the pointer, holds a
// stand-in for the program's window and does the bare round trips.
class Bench {
public:
    Bench() : x_(chromule::measure::XConnection::Open()), c_(x_.Get()), screen_(x_.Screen()) {}

    [[nodiscard]] int Width() const { return x_.Width(); }
    [[nodiscard]] int Height() const { return x_.Height(); }
    [[nodiscard]] int Depth() const { return x_.Depth(); }

    // Tiles the root with a 64x64 pattern of distinct colours, so that a
    // pointer move changes the reading.
    void PaintRoot()
    {
        constexpr int kTile = 64;
        const xcb_pixmap_t tile = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, tile, screen_->root, kTile, kTile);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, tile, 0, nullptr);
        xcb_image_t* image = xcb_image_create_native(c_, kTile, kTile, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root_depth,
                                                     nullptr, 0, nullptr);
        for (int y = 0; y < kTile; ++y) {
            for (int x = 0; x < kTile; ++x) {
                const std::uint32_t r = static_cast<std::uint32_t>(x) * 4;
                const std::uint32_t g = static_cast<std::uint32_t>(y) * 4;
                const std::uint32_t b = static_cast<std::uint32_t>(x ^ y) * 4 + 2;
                xcb_image_put_pixel(image, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                    r << 16 | g << 8 | b);
            }
        }
        xcb_image_put(c_, tile, gc, image, 0, 0, 0);
        xcb_image_destroy(image);
        x_.ShowRootBackground(tile);
        xcb_free_gc(c_, gc);
        xcb_free_pixmap(c_, tile);
    }

    // A small mapped top-level window, as the program has; waits until it
    // is viewable (framed, when a window manager runs).
    xcb_window_t ShowWindow()
    {
        const xcb_window_t w = chromule::measure::MapPlainWindow(c_, screen_, 40, 40, 300, 150);
        for (int i = 0; i < 200; ++i) {
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Give the manager a moment to settle its placement.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        x_.Sync();
        return w;
    }

    // Moves the pointer and waits until the server has done it, so that the
    // tick's own connection sees the new position.
    void Warp(Point p) const
    {
        x_.MovePointer(p.x, p.y);
        x_.Sync();
    }

    // The round trips a tick cannot do without. Returns false when either
    // fails; `overWindow` tells whether the pointer was over a child of the root.
    bool Bare(Size image, bool& overWindow)
    {
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr));
        if (!pointer) {
            return false;
        }
        overWindow = pointer->child != XCB_NONE;
        const int w = 2 * image.width;
        const int h = 2 * image.height;
        const int left = std::clamp(pointer->root_x - image.width, 0, Width() - w);
        const int top = std::clamp(pointer->root_y - image.height, 0, Height() - h);
        Reply<xcb_get_image_reply_t> pixels(
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                                              static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0U),
                                nullptr));
        return static_cast<bool>(pixels);
    }

private:
    chromule::measure::XConnection x_;
    // The bare round trips' own, as a meter's loop would hold them.
    xcb_connection_t* c_;
    const xcb_screen_t* screen_;
};

// Pointer positions spread over the whole screen, outside the own window's
// frame by more than a capture's reach.
class Positions {
public:
    Positions(int width, int height, Rect avoid) : width_(width), height_(height), avoid_(avoid) {}

    Point Next()
    {
        for (;;) {
            const Point p{static_cast<int>(Draw() % static_cast<std::uint32_t>(width_)),
                          static_cast<int>(Draw() % static_cast<std::uint32_t>(height_))};
            if (!chromule::platform::PtInRect(avoid_, p)) {
                return p;
            }
        }
    }

private:
    std::uint32_t Draw()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }

    int width_;
    int height_;
    Rect avoid_;
    std::uint64_t state_ = 0x5EED;
};

struct Row {
    Size image;
    Quantiles full;
    Quantiles bare;
    long textChanges = 0;
    long overWindow = 0;
};

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

bool Measure(chromule::platform::X11WindowSystem& ws, Bench& bench, Positions& positions, Size image, int ticks,
             Row& row)
{
    const chromule::platform::PaletteColors colors;
    chromule::sampling::Sampler sampler(ws, colors);
    ShownInMemory view(image);
    std::vector<double> full;
    std::vector<double> bare;
    full.reserve(static_cast<std::size_t>(ticks));
    bare.reserve(static_cast<std::size_t>(ticks));
    row = {image, {}, {}, 0, 0};
    long changesBefore = 0;

    for (int i = -kWarmup; i < ticks; ++i) {
        if (i == 0) {
            changesBefore = view.TextChanges();
        }
        if (i % kTicksPerMove == 0) {
            bench.Warp(positions.Next());
        }
        double fullUs = 0;
        double bareUs = 0;
        bool overWindow = false;
        TickResult result{};
        bool bareOk = false;
        const auto runTick = [&] {
            const auto t0 = Clock::now();
            result = view.Tick(sampler);
            fullUs = Micros(Clock::now() - t0);
        };
        const auto runBare = [&] {
            const auto t0 = Clock::now();
            bareOk = bench.Bare(image, overWindow);
            bareUs = Micros(Clock::now() - t0);
        };
        if (i % 2 == 0) {
            runTick();
            runBare();
        } else {
            runBare();
            runTick();
        }
        if (result != TickResult::Published || !bareOk) {
            std::fprintf(stderr, "tick_bench: tick %d: %s\n", i,
                         bareOk ? "the tick did not publish a reading" : "the bare round trips failed");
            return false;
        }
        if (i >= 0) {
            full.push_back(fullUs);
            bare.push_back(bareUs);
            row.overWindow += overWindow ? 1 : 0;
        }
    }
    row.full = chromule::measure::Summarise(std::move(full));
    row.bare = chromule::measure::Summarise(std::move(bare));
    row.textChanges = view.TextChanges() - changesBefore;
    return true;
}

// live_bench reads the 10x10 row back: keep its shape.
void PrintRows(const std::vector<Row>& rows)
{
    const Table table({{"image", 7, true},
                       {"capture", 8, true},
                       {"full med", 8, false, true},
                       {"bare med", 8},
                       {"ratio", 6},
                       {"full p99", 8, false, true},
                       {"bare p99", 8},
                       {"ratio", 6},
                       {"changes", 8, false, true},
                       {"on win", 8}},
                      false);
    table.PrintHeadings();
    for (const Row& r : rows) {
        table.PrintRow({std::to_string(r.image.width) + "x" + std::to_string(r.image.height),
                        std::to_string(2 * r.image.width) + "x" + std::to_string(2 * r.image.height),
                        Table::Fixed(r.full.median, 1), Table::Fixed(r.bare.median, 1),
                        Table::Fixed(r.full.median / r.bare.median), Table::Fixed(r.full.p99, 1),
                        Table::Fixed(r.bare.p99, 1), Table::Fixed(r.full.p99 / r.bare.p99),
                        std::to_string(r.textChanges), std::to_string(r.overWindow)});
    }
}

} // namespace

int main(int argc, char** argv)
{
    int ticks = 20000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
            ticks = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--ticks N]\n", argv[0]);
            return 2;
        }
    }
    if (ticks < 1) {
        std::fprintf(stderr, "tick_bench: --ticks needs a positive count\n");
        return 2;
    }

    try {
        Bench bench;
        bench.PaintRoot();
        const xcb_window_t window = bench.ShowWindow();
        // The polling path: told of changes, a still tick asks the server
        // nothing and there are no round trips to compare it with.
        setenv("CHROMULE_X11_POLL", "1", 1);
        const auto ws = chromule::platform::X11WindowSystem::Open();
        ws->SetOwnWindow(window);
        const Rect frame = ws->OwnWindowBounds().value_or(Rect{});
        // Own-window coordinates are primary-origin, the pointer's root-origin;
        // on one monitor at the origin they agree.
        constexpr int kReach = 2 * 12;
        Positions positions(bench.Width(), bench.Height(), chromule::platform::InflateRect(frame, kReach, kReach));

        std::vector<Row> rows;
        for (const Size image : {Size{10, 10}, Size{12, 12}}) {
            Row row;
            if (!Measure(*ws, bench, positions, image, ticks, row)) {
                return 1;
            }
            rows.push_back(row);
        }

        const char* display = std::getenv("DISPLAY");
        std::printf("Tick cost on display %s, screen %dx%d depth %d, %d ticks per size (after %d warm-up)\n",
                    display != nullptr ? display : "?", bench.Width(), bench.Height(), bench.Depth(), ticks, kWarmup);
        if (frame.IsEmpty()) {
            std::printf("own window: none found\n");
        } else {
            std::printf("own window: %dx%d at %d,%d, frame included; the pointer keeps away from it\n", frame.Width(),
                        frame.Height(), frame.left, frame.top);
        }
        std::printf("full = Sampler::Tick; bare = xcb_query_pointer + xcb_get_image of the capture; times in us\n\n");
        PrintRows(rows);
        std::printf("\ntarget: ratio at most 1.30 (changes: ticks whose text changed; on win: ticks with the pointer "
                    "over a window, should be 0)\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tick_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
