#include "X11OwnWindow.h"

#include "X11Reply.h"

namespace chromule::platform {
namespace {

constexpr std::uint32_t kWmStateIconic = 3;

Rect FromXGeometry(int x, int y, int width, int height, int border)
{
    return {x, y, x + width + 2 * border, y + height + 2 * border};
}

} // namespace

X11OwnWindow::X11OwnWindow(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root), atoms_(connection, {"WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
{
}

void X11OwnWindow::TakeAtoms()
{
    const auto [wmState, netWmState, netWmStateHidden] = atoms_.Take();
    atomWmState_ = wmState;
    atomNetWmState_ = netWmState;
    atomNetWmStateHidden_ = netWmStateHidden;
}

void X11OwnWindow::Set(xcb_window_t client)
{
    client_ = client;
    frame_ = 0;
    frameBounds_.reset();
    iconic_ = false;
    if (client == 0) {
        return;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, client_, XCB_CW_EVENT_MASK, &mask);
    RefreshFrame();
    RefreshIconic();
}

void X11OwnWindow::HandleEvent(const xcb_generic_event_t& event)
{
    switch (event.response_type & 0x7F) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.window == frame_ && e.event == frame_ && (event.response_type & 0x80) == 0) {
            // A real notification about the top-level window, whose parent is
            // the root: its position is already in root coordinates.
            frameBounds_ = FromXGeometry(e.x, e.y, e.width, e.height, e.border_width);
        }
        break;
    }
    case XCB_REPARENT_NOTIFY:
    case XCB_DESTROY_NOTIFY:
        frameStale_ = true;
        break;
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
        iconicStale_ = true;
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.window == client_ && (e.atom == atomWmState_ || e.atom == atomNetWmState_)) {
            iconicStale_ = true;
        }
        break;
    }
    default:
        break; // errors of unchecked requests (a window that went away) and the rest
    }
}

void X11OwnWindow::RefreshIfStale()
{
    if (frameStale_) {
        RefreshFrame();
    }
    if (iconicStale_) {
        RefreshIconic();
    }
}

void X11OwnWindow::RefreshFrame()
{
    xcb_connection_t* c = connection_;
    frameStale_ = false;
    frameBounds_.reset();
    if (client_ == 0) {
        return;
    }
    // Climb to the child of the root: the window manager's frame, or the
    // client itself when nothing reparented it.
    xcb_window_t top = client_;
    for (int depth = 0; depth < 16; ++depth) {
        X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree) {
            return; // the window is gone
        }
        if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        top = tree->parent;
    }
    if (top != frame_ && top != client_) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &mask);
    }
    frame_ = top;
    // Asked after selecting the events, so no move between the two is missed.
    if (X11Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr)); g) {
        frameBounds_ = FromXGeometry(g->x, g->y, g->width, g->height, g->border_width);
    }
}

void X11OwnWindow::RefreshIconic()
{
    xcb_connection_t* c = connection_;
    iconicStale_ = false;
    iconic_ = false;
    if (client_ == 0) {
        return;
    }
    const auto attributes = xcb_get_window_attributes(c, client_);
    const auto wmState = xcb_get_property(c, 0, client_, atomWmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    const auto netState = xcb_get_property(c, 0, client_, atomNetWmState_, XCB_ATOM_ATOM, 0, 64);
    // Not on screen yet (the manager has still to frame, place and map it),
    // or no longer: until it is, where it will be is not known, and a reading
    // could come from under it.
    if (X11Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes, nullptr));
        !a || a->map_state != XCB_MAP_STATE_VIEWABLE) {
        iconic_ = true;
    }
    if (X11Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, wmState, nullptr));
        r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4) {
        iconic_ = iconic_ || *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get())) == kWmStateIconic;
    }
    if (X11Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, netState, nullptr)); r) {
        iconic_ = iconic_ || ListsAtom(*r, atomNetWmStateHidden_);
    }
}

bool X11OwnWindow::Viewable() const
{
    xcb_connection_t* c = connection_;
    X11Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client_), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace chromule::platform
