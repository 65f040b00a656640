// The floor a live colour meter is measured against: the bare X calls that
// any meter must make, 40 times a second, and nothing else. One
// xcb_query_pointer and one xcb_get_image of the capture around the pointer
// (clipped to the root), the pointer's own pixel taken out of it.
//
//   ref_loop [--capture N] [--window] [--report]
//
// --capture N  the capture's side in pixels (default 20, the program's at
//              the design text height)
// --window     also maps a plain top-level window of the program's size, so
//              that start-up has a floor to be compared with
// --report     writes "ready" after the first reading and then one line per
//              change of the reading ("#RRGGBB"), so that a driver can time
//              them

#include <harness/x11/XCalls.h>
#include <harness/x11/XConnection.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr long kTickNs = 25'000'000; // 40 Hz
constexpr int kWindowWidth = 185;
constexpr int kWindowHeight = 146;

// 24- and 32-bit TrueColor only: the floor does not need to be general.
std::uint32_t PixelAt(const xcb_get_image_reply_t* reply, int width, int x, int y)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(xcb_get_image_data(reply));
    std::uint32_t p = 0;
    std::memcpy(&p, data + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4, 4);
    return p & 0xFFFFFFu;
}

void AddNs(timespec& t, long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int side = 20;
    bool window = false;
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--capture") == 0 && i + 1 < argc) {
            side = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--window") == 0) {
            window = true;
        } else if (std::strcmp(argv[i], "--report") == 0) {
            report = true;
        } else {
            std::fprintf(stderr, "usage: %s [--capture N] [--window] [--report]\n", argv[0]);
            return 2;
        }
    }
    if (side < 2) {
        std::fprintf(stderr, "ref_loop: --capture needs a side of at least 2\n");
        return 2;
    }

    const chromule::measure::XConnection x;
    if (!x.IsOpen()) {
        std::fprintf(stderr, "ref_loop: cannot open the X display\n");
        return 1;
    }
    if (x.Depth() != 24 && x.Depth() != 32) {
        std::fprintf(stderr, "ref_loop: needs a 24- or 32-bit screen\n");
        return 1;
    }
    if (window) {
        chromule::measure::MapPlainWindow(x.Get(), x.Screen(), (x.Width() - kWindowWidth) / 2,
                                          (x.Height() - kWindowHeight) / 2, kWindowWidth, kWindowHeight, "ref_loop");
    }
    // From here on, bare XCB calls only: this loop is the floor.
    xcb_connection_t* const c = x.Get();
    const xcb_screen_t* const screen = x.Screen();
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const int w = std::min(side, width);
    const int h = std::min(side, height);

    bool first = true;
    std::uint32_t last = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
        if (pointer == nullptr) {
            if (xcb_connection_has_error(c) != 0) {
                return 0; // the server went away: the run is over
            }
        } else {
            const int left = std::clamp(pointer->root_x - side / 2, 0, width - w);
            const int top = std::clamp(pointer->root_y - side / 2, 0, height - h);
            xcb_get_image_reply_t* image =
                xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                  static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                                                  static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0U),
                                    nullptr);
            if (image != nullptr) {
                const std::uint32_t pixel = PixelAt(image, w, pointer->root_x - left, pointer->root_y - top);
                if (report && (first || pixel != last)) {
                    if (first) {
                        std::printf("ready\n");
                    }
                    std::printf("#%06X\n", pixel);
                    std::fflush(stdout);
                }
                first = false;
                last = pixel;
                std::free(image);
            }
            std::free(pointer);
        }
        AddNs(next, kTickNs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}
