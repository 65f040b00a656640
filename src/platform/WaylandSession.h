#pragma once

namespace chromule::platform {

// Whether this process runs in a Wayland session, as the session's variables
// say: XDG_SESSION_TYPE=wayland, or WAYLAND_DISPLAY set. They describe the
// session's own displays, not one named on purpose.
[[nodiscard]] bool InWaylandSession();

} // namespace chromule::platform
