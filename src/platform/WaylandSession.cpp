#include "WaylandSession.h"

#include <cstdlib>
#include <string_view>

namespace chromule::platform {

bool InWaylandSession()
{
    // As screenshot tools tell: the session type where the session manager
    // set it, the compositor's socket name where only that is there.
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    return (type != nullptr && std::string_view(type) == "wayland") || (socket != nullptr && *socket != '\0');
}

} // namespace chromule::platform
