#pragma once

#include <xcb/xcb.h>

namespace chromule::platform {

// An X server that runs inside a Wayland session sees only its own clients'
// windows; what it hands out for the rest of the screen is not what the user
// sees. The session says so in its variables, which describe only its own
// display. Newer servers also say so with an extension; older ones (Xwayland
// 22) only name their RandR outputs XWAYLAND0, XWAYLAND1, ..., the one sign
// left when they are reached without the session's variables (over ssh, from
// a script). `randrOutputs`: the server has RandR 1.3, so asking for the
// outputs cannot close the connection.
[[nodiscard]] bool InsideWayland(xcb_connection_t* c, xcb_window_t root, bool sessionDisplay, bool randrOutputs);

} // namespace chromule::platform
