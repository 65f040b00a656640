// The soak: the real main window on the X server named by $DISPLAY, ticked
// as fast as it goes (each tick the full Timer1Timer: pointer, own-window
// test, capture, conversion, text and swatch, repaint) while the pointer
// moves over a patterned root. Prints the resident memory and the X
// resources that this process's connections hold (windows, pixmaps, graphics
// contexts, through the X-Resource extension) after a warm-up, along the
// way and at the end. Figures are printed, never judged: the exit status
// says only whether the readings followed the pointer.
//
//   soak [--ticks N]   (200,000 unless given)

#include <harness/measure/Usage.h>
#include <harness/x11/XConnection.h>
#include <harness/x11/XReply.h>
#include <platform/palette/PaletteColors.h>
#include <platform/x11/X11WindowSystem.h>
#include <ui/Application.h>
#include <ui/TMain.h>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using chromule::measure::Reply;
using chromule::platform::X11WindowSystem;
namespace ui = chromule::ui;

constexpr long kDefaultTicks = 200000;
constexpr long kWarmupTicks = 2000;
constexpr int kTicksPerMove = 8;
constexpr int kReports = 4;

long ResidentKiB()
{
    return chromule::measure::ResidentKiB(getpid());
}

struct XResources {
    int clients = 0;
    std::map<std::string, long> byType; // WINDOW, PIXMAP, GC, ...
};

// The soak's own connection: it paints the root, moves the pointer and asks
// the server what the program's connections hold (its own left out).
class Observer {
public:
    Observer() : x_(chromule::measure::XConnection::Open()), c_(x_.Get()), screen_(x_.Screen())
    {
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(c_, &xcb_res_id);
        if (res == nullptr || res->present == 0) {
            throw std::runtime_error("the X server lacks the X-Resource extension");
        }
        Reply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(c_, xcb_res_query_version(c_, 1, 2), nullptr));
        if (!version || (version->server_major == 1 && version->server_minor < 2)) {
            throw std::runtime_error("the X server's X-Resource extension is older than 1.2");
        }
    }

    [[nodiscard]] int Width() const { return x_.Width(); }
    [[nodiscard]] int Height() const { return x_.Height(); }

    // Vertical stripes of distinct colours, a few pixels wide, so that
    // nearly every move of the pointer changes the reading.
    void PaintRoot()
    {
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, pixmap, screen_->root, Width(), Height());
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, pixmap, 0, nullptr);
        constexpr int kStripe = 3;
        for (int x = 0; x < Width(); x += kStripe) {
            const auto i = static_cast<std::uint32_t>(x / kStripe);
            const std::uint32_t pixel = ((i * 37) & 0xFF) << 16 | ((i * 91) & 0xFF) << 8 | ((i * 13 + 7) & 0xFF);
            xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &pixel);
            const xcb_rectangle_t stripe{static_cast<std::int16_t>(x), 0, kStripe,
                                         static_cast<std::uint16_t>(Height())};
            xcb_poly_fill_rectangle(c_, pixmap, gc, 1, &stripe);
        }
        x_.ShowRootBackground(pixmap);
        xcb_free_gc(c_, gc);
        xcb_free_pixmap(c_, pixmap);
    }

    void Warp(int x, int y) const
    {
        // As a mouse moves it, so that the program hears of every move.
        x_.MovePointer(x, y);
        x_.Sync();
    }

    // What every other connection of this process holds on the server.
    XResources OfThisProcess()
    {
        XResources result;
        const xcb_res_client_id_spec_t all{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Reply<xcb_res_query_client_ids_reply_t> ids(
            xcb_res_query_client_ids_reply(c_, xcb_res_query_client_ids(c_, 1, &all), nullptr));
        if (!ids) {
            return result;
        }
        const std::uint32_t own = xcb_get_setup(c_)->resource_id_base;
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem != 0;
             xcb_res_client_id_value_next(&it)) {
            // The client the entry names (its value, the pid, follows it).
            [[maybe_unused]] const auto& [id, valueBytes] = *it.data;
            const std::uint32_t client = id.client;
            if (xcb_res_client_id_value_value_length(it.data) < 1 ||
                *xcb_res_client_id_value_value(it.data) != static_cast<std::uint32_t>(getpid()) || client == own) {
                continue;
            }
            ++result.clients;
            Reply<xcb_res_query_client_resources_reply_t> resources(
                xcb_res_query_client_resources_reply(c_, xcb_res_query_client_resources(c_, client), nullptr));
            if (!resources) {
                continue;
            }
            for (auto t = xcb_res_query_client_resources_types_iterator(resources.get()); t.rem != 0;
                 xcb_res_type_next(&t)) {
                result.byType[AtomName(t.data->resource_type)] += t.data->count;
            }
        }
        return result;
    }

private:
    std::string AtomName(xcb_atom_t atom)
    {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
        if (!name) {
            return "atom " + std::to_string(atom);
        }
        return {xcb_get_atom_name_name(name.get()),
                static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get()))};
    }

    chromule::measure::XConnection x_;
    xcb_connection_t* c_;
    const xcb_screen_t* screen_;
};

long Total(const XResources& x)
{
    long total = 0;
    for (const auto& entry : x.byType) {
        total += entry.second;
    }
    return total;
}

long Count(const XResources& x, const char* type)
{
    const auto it = x.byType.find(type);
    return it != x.byType.end() ? it->second : 0;
}

void Report(const char* label, long tick, long rss, const XResources& x)
{
    std::printf(
        "%-6s tick %7ld  RSS %7ld KiB  X: %d clients, %ld windows, %ld pixmaps, %ld GCs, %ld resources in all\n", label,
        tick, rss, x.clients, Count(x, "WINDOW"), Count(x, "PIXMAP"), Count(x, "GC"), Total(x));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    long ticks = kDefaultTicks;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
            ticks = std::strtol(argv[++i], nullptr, 10);
        }
    }
    if (ticks < 1) {
        std::fprintf(stderr, "usage: soak [--ticks N]\n");
        return 2;
    }
    try {
        qputenv("QT_QPA_PLATFORM", "xcb");
        Observer observer;
        observer.PaintRoot();
        auto windowSystem = X11WindowSystem::Open();
        ui::Application app(argc, argv);
        const chromule::platform::PaletteColors colors;
        ui::TMain main(*windowSystem, colors);
        main.Timer1->stop(); // ticked here, back to back
        main.ShowAtStart();
        QCoreApplication::processEvents();

        // Anywhere left of the window, which opens at the screen's centre.
        std::mt19937 random(20261216);
        const int reach = observer.Width() / 2 - 200;
        const auto move = [&] {
            observer.Warp(static_cast<int>(random() % static_cast<std::uint32_t>(reach)),
                          static_cast<int>(random() % static_cast<std::uint32_t>(observer.Height())));
        };

        long changes = 0;
        QString last;
        const auto tick = [&](long i) {
            if (i % kTicksPerMove == 0) {
                move();
            }
            main.Timer1Timer(main.Timer1);
            QCoreApplication::processEvents();
            if (main.t_Result->text() != last) {
                last = main.t_Result->text();
                ++changes;
            }
        };

        for (long i = 0; i < kWarmupTicks; ++i) {
            tick(i);
        }
        const long rssStart = ResidentKiB();
        const XResources xStart = observer.OfThisProcess();
        std::printf("soak: %ld ticks on a %dx%d screen, the pointer moved every %d ticks\n", ticks, observer.Width(),
                    observer.Height(), kTicksPerMove);
        Report("start", 0, rssStart, xStart);

        const auto begin = std::chrono::steady_clock::now();
        changes = 0;
        for (long i = 1; i <= ticks; ++i) {
            tick(i);
            if (i % (ticks / kReports > 0 ? ticks / kReports : 1) == 0 && i != ticks) {
                Report("", i, ResidentKiB(), observer.OfThisProcess());
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const long rssEnd = ResidentKiB();
        const XResources xEnd = observer.OfThisProcess();
        Report("end", ticks, rssEnd, xEnd);

        std::printf("%.1f s, %.0f ticks/s; the reading changed %ld times\n", seconds, ticks / seconds, changes);
        std::printf("RSS growth %+ld KiB (target: within 1024 KiB); X resources %ld -> %ld\n", rssEnd - rssStart,
                    Total(xStart), Total(xEnd));
        if (changes < ticks / kTicksPerMove / 4) {
            std::fprintf(stderr, "soak: the reading hardly followed the pointer\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
