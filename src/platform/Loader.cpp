/*
 * Lists the backends and opens the one that fits the session. The environment is read into a
 * Session first, and the choice then depends only on that and the list passed in, so it can be
 * made for other values without touching the environment. Opening comes last, and what a backend
 * throws there goes to the caller.
 */
#include "Loader.h"

#include "WaylandSession.h"

#include "null/NullWindowSystem.h"
#include "wayland/WaylandWindowSystem.h"
#include "x11/X11NoDisplay.h"
#include "x11/X11WindowSystem.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

namespace chromule::platform {
namespace {

// Gives each backend's static Open the one signature that Backend::open can point to.
template <typename System> std::unique_ptr<WindowSystem> Open()
{
    return System::Open();
}

// The one list of backends: a backend's own folder, its include above and
// its line here.
constexpr std::array kBackends{
    Backend{"x11", "xcb", &Open<X11WindowSystem>, &X11NoDisplayAdvice},
    Backend{"wayland", "wayland", &Open<WaylandWindowSystem>},
    Backend{"null", nullptr, &Open<NullWindowSystem>},
};

} // namespace

Session SessionFromEnvironment()
{
    const char* choice = std::getenv("CHROMULE_PLATFORM");
    // An unset variable and an empty one both mean no choice.
    return {choice != nullptr ? choice : "", InWaylandSession()};
}

std::span<const Backend> Backends()
{
    return kBackends;
}

const Backend& ChooseBackend(const Session& session, std::span<const Backend> backends)
{
    const auto named = [&](std::string_view name) {
        return std::find_if(backends.begin(), backends.end(), [&](const Backend& b) { return b.name == name; });
    };
    if (!session.choice.empty()) {
        // The name must match exactly, case included; an unknown one throws below instead of
        // falling back to another backend.
        if (const auto it = named(session.choice); it != backends.end()) {
            return *it;
        }
        std::string known;
        for (const Backend& b : backends) {
            known += (known.empty() ? "" : ", ") + std::string(b.name);
        }
        throw std::invalid_argument("CHROMULE_PLATFORM=" + session.choice + " names no backend of this build (" +
                                    known + ").");
    }
    if (const auto it = named("wayland"); session.wayland && it != backends.end()) {
        return *it;
    }
    // Also taken in a Wayland session when the list has no Wayland backend. The null backend is
    // used only when named.
    if (const auto it = named("x11"); it != backends.end()) {
        return *it;
    }
    throw DisplayError("This build has no backend for an X11 session.");
}

std::unique_ptr<WindowSystem> OpenWindowSystem()
{
    return ChooseBackend(SessionFromEnvironment()).open();
}

} // namespace chromule::platform
