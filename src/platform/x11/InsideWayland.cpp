/*
 * Decides whether an X connection leads to Xwayland by trying the signs in order of cost: the
 * session's variables, then the extension, then the names of the RandR outputs. Requests go out in
 * batches before their replies are awaited, so even the longest path takes two round trips,
 * however many outputs there are. A reply that fails counts as no sign.
 */
#include "InsideWayland.h"

#include "X11Reply.h"

#include <platform/WaylandSession.h>

#include <xcb/randr.h>

#include <optional>
#include <string_view>
#include <vector>

namespace chromule::platform {
namespace {

constexpr std::string_view kXwaylandName = "XWAYLAND";

} // namespace

bool InsideWayland(xcb_connection_t* c, xcb_window_t root, bool sessionDisplay, bool randrOutputs)
{
    if (sessionDisplay && InWaylandSession()) {
        return true;
    }
    // Both asked at once: one round trip, and one more for the outputs' names.
    const auto extension = xcb_query_extension(c, kXwaylandName.size(), kXwaylandName.data());
    std::optional<xcb_randr_get_screen_resources_current_cookie_t> resourcesCookie;
    if (randrOutputs) {
        resourcesCookie = xcb_randr_get_screen_resources_current(c, root);
    }
    X11Reply<xcb_query_extension_reply_t> xwayland(xcb_query_extension_reply(c, extension, nullptr));
    const bool announced = xwayland && xwayland->present != 0;
    if (!resourcesCookie) {
        return announced;
    }
    // Collected even when the extension has already settled the answer, since a reply that nobody
    // takes would stay queued in the connection.
    X11Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, *resourcesCookie, nullptr));
    if (announced || !resources) {
        return announced;
    }
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        cookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));
    }
    bool named = false;
    for (const auto& cookie : cookies) {
        X11Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(c, cookie, nullptr));
        if (output) {
            const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                                        static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
            // A prefix match, so XWAYLAND0 and XWAYLAND1 both count. The loop runs on after a hit
            // because each remaining cookie still has a reply to collect.
            named = named || name.starts_with(kXwaylandName);
        }
    }
    return named;
}

} // namespace chromule::platform
