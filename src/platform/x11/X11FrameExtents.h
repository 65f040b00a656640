#pragma once

#include <platform/WindowSystem.h>

#include <xcb/xcb.h>

#include <chrono>
#include <optional>

namespace chromule::platform {

class X11Connection;
class X11OwnWindow;

// The frame that the window manager puts round the own window: asked of the
// manager before the window is shown, or measured once it is on screen.
// Both wait for the manager's events; what arrives meanwhile goes through the
// connection's handler as always.
class X11FrameExtents {
public:
    X11FrameExtents(X11Connection& connection, X11OwnWindow& ownWindow, xcb_window_t root);

    [[nodiscard]] std::optional<FrameExtents> Request();
    [[nodiscard]] std::optional<FrameExtents> Mapped();

private:
    // Both waits end as soon as the manager has done its part; the bound is
    // for a manager that never does, on a machine that may be busy. Waiting
    // for the map costs nothing to see: until it, the window is not on
    // screen anyway.
    static constexpr std::chrono::milliseconds kFrameExtentsWait{250};
    static constexpr std::chrono::milliseconds kMapWait{2000};

    X11Connection& connection_;
    X11OwnWindow& ownWindow_;
    xcb_window_t root_;
};

} // namespace chromule::platform
