#pragma once

#include "X11Atoms.h"

#include <platform/Geometry.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace chromule::platform {

// The program's own window as the server has it: its top-level ancestor (the
// manager's frame, or the window itself), that one's outer bounds, and
// whether the window is minimised or off screen; kept in step with the
// notifications selected on both.
class X11OwnWindow {
public:
    // Asks for the atoms of the window's states; TakeAtoms takes them, so
    // that other requests can share the round trip.
    X11OwnWindow(xcb_connection_t* connection, xcb_window_t root);
    void TakeAtoms();

    // The toolkit's window (0: none), tracked from now on.
    void Set(xcb_window_t client);
    [[nodiscard]] xcb_window_t Client() const { return client_; }

    // Marks what a move, reparent, map or state change made stale; a move of
    // the frame carries its new bounds.
    void HandleEvent(const xcb_generic_event_t& event);
    void RefreshIfStale();
    [[nodiscard]] bool FrameStale() const { return frameStale_; }
    void RefreshFrame();
    void RefreshIconic();

    // Root coordinates; nothing while they are unknown.
    [[nodiscard]] const std::optional<Rect>& FrameBounds() const { return frameBounds_; }
    [[nodiscard]] bool Iconic() const { return iconic_; }
    // Asks the server whether the window is on screen now.
    [[nodiscard]] bool Viewable() const;

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    X11Atoms<3> atoms_;
    std::uint32_t atomWmState_ = 0;
    std::uint32_t atomNetWmState_ = 0;
    std::uint32_t atomNetWmStateHidden_ = 0;

    xcb_window_t client_ = 0;
    xcb_window_t frame_ = 0;          // the top-level ancestor (the manager's frame, or the client)
    std::optional<Rect> frameBounds_; // root coordinates
    bool frameStale_ = false;
    bool iconic_ = false;
    bool iconicStale_ = false;
};

} // namespace chromule::platform
