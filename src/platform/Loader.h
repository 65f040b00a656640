#pragma once

#include "WindowSystem.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace chromule::platform {

// One backend this build has.
struct Backend {
    std::string_view name; // as CHROMULE_PLATFORM names it
    // The Qt platform plugin the window must be drawn through for this
    // backend to know it; nullptr leaves the choice to Qt.
    const char* qtPlatform;
    // Throws DisplayError or ScreenUnreadableError when it cannot serve.
    std::unique_ptr<WindowSystem> (*open)();
    // What the user is told besides the DisplayError's own message when
    // `open` fails; nullptr: that message says it all.
    std::string (*whyOpenFailed)() = nullptr;
};

// What the session's variables say.
struct Session {
    std::string choice;   // CHROMULE_PLATFORM; empty: by the session
    bool wayland = false; // XDG_SESSION_TYPE=wayland, or WAYLAND_DISPLAY set
};

[[nodiscard]] Session SessionFromEnvironment();

// Every backend of this build.
[[nodiscard]] std::span<const Backend> Backends();

// The backend that CHROMULE_PLATFORM names; without it, the Wayland backend
// in a Wayland session where `backends` has one, else X11 (which says why it
// cannot read inside Wayland). Throws std::invalid_argument for a name that
// is not among `backends`.
[[nodiscard]] const Backend& ChooseBackend(const Session& session, std::span<const Backend> backends = Backends());

// The backend for this process's session, opened.
[[nodiscard]] std::unique_ptr<WindowSystem> OpenWindowSystem();

} // namespace chromule::platform
