/*
 * Wraps short XCB request sequences on a connection the caller owns. Most calls only flush, so
 * their effect may come later; ShowBackground ends in Sync and returns once the server has
 * processed its requests. Errors of the unchecked requests surface in the caller's event queue.
 */
#include "XCalls.h"

#include "XReply.h"

#include <xcb/xtest.h>

#include <cstring>

namespace chromule::measure {

void Sync(xcb_connection_t* c)
{
    // The server handles one connection's requests in order, so this reply proves the earlier ones
    // were processed; its content is dropped.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void Warp(xcb_connection_t* c, xcb_window_t root, int x, int y)
{
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    xcb_flush(c);
}

void MovePointer(xcb_connection_t* c, xcb_window_t root, int x, int y)
{
    // Detail 0 makes x and y absolute positions on root; 1 would make them offsets.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_flush(c);
}

void SendKey(xcb_connection_t* c, xcb_keycode_t keycode, bool pressed)
{
    xcb_test_fake_input(c, pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

void ShowBackground(xcb_connection_t* c, xcb_window_t root, xcb_pixmap_t pixmap)
{
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
    // Changing the attribute repaints nothing by itself; width and height 0 extend the clear to
    // the window's far edges.
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    Sync(c);
}

xcb_window_t MapPlainWindow(xcb_connection_t* c, const xcb_screen_t* screen, int x, int y, int width, int height,
                            const char* name)
{
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    if (name != nullptr) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::strlen(name)), name);
    }
    // Mapped last, so a window manager handling the map already finds the name.
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

} // namespace chromule::measure
