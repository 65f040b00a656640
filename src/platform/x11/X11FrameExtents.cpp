#include "X11FrameExtents.h"

#include "X11Atoms.h"
#include "X11Connection.h"
#include "X11OwnWindow.h"
#include "X11Reply.h"

namespace chromule::platform {

X11FrameExtents::X11FrameExtents(X11Connection& connection, X11OwnWindow& ownWindow, xcb_window_t root)
    : connection_(connection), ownWindow_(ownWindow), root_(root)
{
}

std::optional<FrameExtents> X11FrameExtents::Request()
{
    xcb_connection_t* c = connection_.Get();
    const xcb_window_t client = ownWindow_.Client();
    if (client == 0) {
        return std::nullopt;
    }
    const auto [atomSupported, atomRequest, atomExtents] =
        X11Atoms(c, {"_NET_SUPPORTED", "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS"}).Take();
    if (atomSupported == 0 || atomRequest == 0 || atomExtents == 0) {
        return std::nullopt;
    }
    // Only a manager that says it answers is asked; the others would leave
    // the wait to run out.
    const X11Reply<xcb_get_property_reply_t> supported(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root_, atomSupported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!supported || !ListsAtom(*supported, atomRequest)) {
        return std::nullopt;
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client;
    message.type = atomRequest;
    xcb_send_event(c, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);

    // The manager sets the property on the (still unmapped) window soon
    // after; the property change is selected on the window (X11OwnWindow::Set).
    const auto readExtents = [&]() -> std::optional<FrameExtents> {
        X11Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, client, atomExtents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16) {
            return std::nullopt;
        }
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        return FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[3])};
    };
    const bool changed = connection_.WaitForEvent(
        std::chrono::steady_clock::now() + kFrameExtentsWait, [&](const xcb_generic_event_t& e) {
            const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return (e.response_type & 0x7F) == XCB_PROPERTY_NOTIFY && p.window == client && p.atom == atomExtents;
        });
    return changed ? readExtents() : std::nullopt;
}

std::optional<FrameExtents> X11FrameExtents::Mapped()
{
    xcb_connection_t* c = connection_.Get();
    const xcb_window_t client = ownWindow_.Client();
    if (client == 0) {
        return std::nullopt;
    }
    // A reparenting manager frames the window before it maps it, and the
    // window is viewable only once its frame is mapped too, so the frame
    // is there by then. The frame's own map is heard of only once it is
    // known as the frame, hence the refresh on a reparent.
    const auto deadline = std::chrono::steady_clock::now() + kMapWait;
    while (!ownWindow_.Viewable()) {
        const bool moved = connection_.WaitForEvent(deadline, [](const xcb_generic_event_t& e) {
            const std::uint8_t type = e.response_type & 0x7F;
            return type == XCB_MAP_NOTIFY || type == XCB_REPARENT_NOTIFY;
        });
        if (!moved) {
            return std::nullopt;
        }
        if (ownWindow_.FrameStale()) {
            ownWindow_.RefreshFrame();
        }
    }
    ownWindow_.RefreshFrame();
    for (;;) {
        const auto geometry = xcb_get_geometry(c, client);
        const auto origin = xcb_translate_coordinates(c, client, root_, 0, 0);
        X11Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry, nullptr));
        X11Reply<xcb_translate_coordinates_reply_t> o(xcb_translate_coordinates_reply(c, origin, nullptr));
        if (!g || !o || !ownWindow_.FrameBounds()) {
            return std::nullopt;
        }
        const Rect& outer = *ownWindow_.FrameBounds();
        const FrameExtents frame{o->dst_x - outer.left, outer.right - (o->dst_x + g->width), o->dst_y - outer.top,
                                 outer.bottom - (o->dst_y + g->height)};
        if (frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0) {
            return frame;
        }
        // A manager may map its frame before it has grown it round the
        // window (KWin maps it at 1x1): the frame is final once it holds
        // the window.
        const bool changed = connection_.WaitForEvent(
            deadline, [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_CONFIGURE_NOTIFY; });
        if (!changed) {
            return std::nullopt;
        }
    }
}

} // namespace chromule::platform
