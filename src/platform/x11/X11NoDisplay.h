#pragma once

#include <string>

namespace chromule::platform {

// What the user is told, after why the X display would not open, of what
// the program needs: an X display, or an X session where the session is
// Wayland's.
[[nodiscard]] std::string X11NoDisplayAdvice();

} // namespace chromule::platform
