#pragma once

// The X calls that the benchmarks and the tests' servers all make, on a
// connection of their own.

#include <xcb/xcb.h>

#include <cstdint>

namespace chromule::measure {

// A round trip: whatever was sent before it has been done.
void Sync(xcb_connection_t* c);
// Moves the pointer in `root`'s coordinates as a program's warp does (no
// device moved, so no raw motion is sent); flushed, not waited for.
void Warp(xcb_connection_t* c, xcb_window_t root, int x, int y);
// Moves it as a mouse does, through XTEST: programs that listen for the
// devices' raw motion hear of it; flushed, not waited for.
void MovePointer(xcb_connection_t* c, xcb_window_t root, int x, int y);
// Presses or releases one key as a keyboard does, through XTEST: that key
// alone, with no modifier pressed for it; flushed, not waited for.
void SendKey(xcb_connection_t* c, xcb_keycode_t keycode, bool pressed);
// Makes `pixmap` the background of `root` and shows it at once; the pixmap
// may be freed after.
void ShowBackground(xcb_connection_t* c, xcb_window_t root, xcb_pixmap_t pixmap);
// A plain white top-level window, mapped and flushed; named when `name`
// is given.
xcb_window_t MapPlainWindow(xcb_connection_t* c, const xcb_screen_t* screen, int x, int y, int width, int height,
                            const char* name = nullptr);

} // namespace chromule::measure
