/*
 * Caches the monitors' rectangles in root coordinates, primary first, and answers queries about
 * points given relative to the primary's top left corner. AskRandrVersion, TakeRandrVersion and
 * Watch run in that order, since the first read in Watch depends on what the version allows. After
 * that HandleEvent only marks the cache stale, and RefreshIfStale pays for the round trip, once
 * for however many events came before it.
 */
#include "X11Monitors.h"

#include "X11Reply.h"

namespace chromule::platform {

X11Monitors::X11Monitors(xcb_connection_t* connection, const xcb_screen_t& screen)
    : connection_(connection), root_(screen.root), rootBounds_{0, 0, screen.width_in_pixels, screen.height_in_pixels}
{
}

void X11Monitors::AskRandrVersion()
{
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (randr != nullptr && randr->present != 0) {
        randrVersion_ = xcb_randr_query_version(connection_, 1, 5);
    }
}

void X11Monitors::TakeRandrVersion()
{
    if (!randrVersion_) {
        return;
    }
    X11Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection_, *randrVersion_, nullptr));
    // Cleared before the reply is checked, as a cookie can be redeemed only once; a second call
    // returns early.
    randrVersion_.reset();
    if (!version) {
        return;
    }
    // Cached with the extension's presence: no round trip.
    randrEventBase_ = xcb_get_extension_data(connection_, &xcb_randr_id)->first_event;
    // Version 1.3 gives outputs but no monitors, 1.5 gives both, and a higher major version passes
    // whatever its minor.
    randrMonitors_ = version->major_version > 1 || version->minor_version >= 5;
    randrOutputs_ = version->major_version > 1 || version->minor_version >= 3;
    xcb_randr_select_input(connection_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
}

void X11Monitors::Watch()
{
    // The root's own size changes arrive as ConfigureNotify.
    const std::uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selected before the first read, so a change that comes in between still marks the cache
    // stale. The mask replaces whatever this connection had selected on the root before.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootMask);
    Refresh();
}

void X11Monitors::HandleEvent(const xcb_generic_event_t& event)
{
    const std::uint8_t type = event.response_type & 0x7F;
    // A base of 0 means RandR events were never selected. Without this test an error, which xcb
    // delivers with type 0, would pass for a screen change.
    if (randrEventBase_ != 0 &&
        (type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEventBase_ + XCB_RANDR_NOTIFY)) {
        stale_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY &&
               reinterpret_cast<const xcb_configure_notify_event_t&>(event).window == root_) {
        stale_ = true;
    }
}

void X11Monitors::RefreshIfStale()
{
    if (stale_) {
        Refresh();
    }
}

void X11Monitors::Refresh()
{
    xcb_connection_t* c = connection_;
    stale_ = false;
    const auto geometryCookie = xcb_get_geometry(c, root_);
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    if (randrMonitors_) {
        // The 1 asks for active monitors only. Both requests are sent before either reply is
        // awaited, so they share one round trip.
        monitorsCookie = xcb_randr_get_monitors(c, root_, 1);
    }
    if (X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr)); geometry) {
        rootBounds_ = {0, 0, geometry->width, geometry->height};
    }
    monitors_.clear();
    if (randrMonitors_) {
        X11Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(c, monitorsCookie, nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem != 0;
                 xcb_randr_monitor_info_next(&it)) {
                const Rect r{it.data->x, it.data->y, it.data->x + it.data->width, it.data->y + it.data->height};
                // An empty rectangle holds no point, yet could end up in front and be taken for
                // the primary.
                if (r.IsEmpty()) {
                    continue;
                }
                if (it.data->primary != 0) {
                    // Listed as A, B, C with C primary, they are kept as C, A, B. If none is
                    // flagged, the first listed serves as primary.
                    monitors_.insert(monitors_.begin(), r);
                } else {
                    monitors_.push_back(r);
                }
            }
        }
    }
    // Without RandR monitors the whole root stands in as one, so front() below has an element.
    if (monitors_.empty()) {
        monitors_.push_back(rootBounds_);
    }
    primary_ = monitors_.front();
}

Rect X11Monitors::MonitorBounds(Point p) const
{
    // With the primary at 1920,0 the point -100,50 becomes 1820,50 on the root, which lies on a
    // monitor to its left.
    const Point root{p.x + primary_.left, p.y + primary_.top};
    for (const Rect& m : monitors_) {
        if (PtInRect(m, root)) {
            return FromRoot(m);
        }
    }
    // Monitors need not fill the root, so a point in a gap, or off the root, gets the whole root's
    // bounds.
    return FromRoot(rootBounds_);
}

std::vector<Rect> X11Monitors::List() const
{
    std::vector<Rect> result;
    for (const Rect& m : monitors_) {
        result.push_back(FromRoot(m));
    }
    return result;
}

} // namespace chromule::platform
