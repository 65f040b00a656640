#pragma once

// What tests ask an X server about its windows, each a round trip on a
// connection of their own: atoms and properties, a window found by name,
// whether a manager has taken it over or minimised it, its frame and client
// area, pixels read back, the key for a keysym; and the request that closes
// a window as its close button does.

#include "XReply.h"

#include <xcb/xcb.h>

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <optional>

namespace chromule::test::x11 {

using measure::Reply;

template <typename T> Reply<T> Own(T* reply)
{
    return Reply<T>(reply);
}

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What DrawablePixel gives when the server would not say.
inline constexpr std::uint32_t kNoPixel = 0xFFFFFFFF;

inline xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto reply = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

inline QByteArray Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    auto reply = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply) {
        return {};
    }
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

inline std::uint32_t Card32(const QByteArray& value, int index)
{
    std::uint32_t v = 0;
    if (value.size() >= (index + 1) * 4) {
        std::memcpy(&v, value.constData() + index * 4, 4);
    }
    return v;
}

// A viewable window named `name`, at most `depth` levels below `parent`.
inline xcb_window_t FindWindow(xcb_connection_t* c, xcb_window_t parent, int depth, const QByteArray& name = "Chromule")
{
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) {
        return XCB_WINDOW_NONE;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        if (Property(c, children[i], XCB_ATOM_WM_NAME) == name) {
            return children[i];
        }
        if (depth > 1) {
            if (const xcb_window_t found = FindWindow(c, children[i], depth - 1, name); found != XCB_WINDOW_NONE) {
                return found;
            }
        }
    }
    return XCB_WINDOW_NONE;
}

// The key that gives `keysym` when pressed on its own: the first whose
// row in the server's keyboard map starts with it; 0 when none does.
inline xcb_keycode_t KeycodeOf(xcb_connection_t* c, std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto map = Own(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!map || map->keysyms_per_keycode == 0) {
        return 0;
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int i = 0; i < count; ++i) {
        if (keysyms[i * map->keysyms_per_keycode] == keysym) {
            return static_cast<xcb_keycode_t>(setup->min_keycode + i);
        }
    }
    return 0;
}

// Framed and in the normal state: the manager has taken it over.
inline bool IsManaged(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    return tree && tree->parent != root && Card32(Property(c, window, Atom(c, "WM_STATE")), 0) == 1;
}

// Minimised, and the manager done with it: WM_STATE iconic, and the window
// itself unmapped, as the ICCCM has the manager leave it, so that a map of
// the window asks the manager to restore it.
inline bool IsIconified(xcb_connection_t* c, xcb_window_t window)
{
    auto attributes = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED &&
           Card32(Property(c, window, Atom(c, "WM_STATE")), 0) == 3;
}

// The top-level ancestor: the frame, borders included.
inline std::optional<Box> OuterBounds(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    xcb_window_t w = window;
    for (;;) {
        auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        if (tree->parent == root) {
            break;
        }
        w = tree->parent;
    }
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g) {
        return std::nullopt;
    }
    return Box{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
}

// The client area in root coordinates.
inline Box ClientBox(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!g || !origin) {
        return {};
    }
    return {origin->dst_x, origin->dst_y, g->width, g->height};
}

// One pixel of a window or pixmap, in its own coordinates.
inline std::uint32_t DrawablePixel(xcb_connection_t* c, xcb_drawable_t drawable, int x, int y)
{
    auto image =
        Own(xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                                              static_cast<std::int16_t>(y), 1, 1, ~0U),
                                nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) {
        return kNoPixel;
    }
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
    return pixel & 0x00FFFFFF;
}

// Read from the root, whose format is the one PixelOf speaks, whatever
// visual the window has.
inline std::uint32_t RootPixel(xcb_connection_t* c, xcb_window_t root, int x, int y)
{
    return DrawablePixel(c, root, x, y);
}

// Asks the window to close, as its close button does (WM_DELETE_WINDOW).
inline void RequestClose(xcb_connection_t* c, xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(c, "WM_PROTOCOLS");
    message.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

} // namespace chromule::test::x11
