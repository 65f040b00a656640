/*
 * Picks one of three messages from the environment: DISPLAY is looked at first, and
 * WAYLAND_DISPLAY matters only when DISPLAY is unset.
 */
#include "X11NoDisplay.h"

#include <cstdlib>

namespace chromule::platform {
namespace {

bool Unset(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, just like one that is absent.
    return value == nullptr || *value == '\0';
}

} // namespace

std::string X11NoDisplayAdvice()
{
    if (!Unset("DISPLAY")) {
        return "Chromule needs an X11 display to read the screen from.";
    }
    return Unset("WAYLAND_DISPLAY") ? "Chromule needs an X11 display to read the screen from, and DISPLAY is not set."
                                    : "Chromule needs an X11 session: this is a Wayland session, where no program can "
                                      "read other programs' pixels through X.";
}

} // namespace chromule::platform
