#pragma once

#include <platform/Geometry.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace chromule::platform {

// The root's bounds and the monitors on it, primary first, kept in step with
// the server's notifications; and the way between root coordinates and the
// primary-origin ones that the rest of the program uses.
class X11Monitors {
public:
    X11Monitors(xcb_connection_t* connection, const xcb_screen_t& screen);

    // Asks which RandR the server speaks, when it has RandR at all; the
    // answer is taken by TakeRandrVersion, so that other requests can share
    // the round trip.
    void AskRandrVersion();
    // Takes the answer and selects RandR's notifications.
    void TakeRandrVersion();
    // The server has RandR 1.3, so asking for its outputs cannot close the
    // connection.
    [[nodiscard]] bool HasRandrOutputs() const { return randrOutputs_; }
    // Selects the root's size changes and reads the monitors.
    void Watch();

    // Marks the monitors stale on a change of the root or of RandR's setup.
    void HandleEvent(const xcb_generic_event_t& event);
    void RefreshIfStale();
    void Refresh();

    [[nodiscard]] const Rect& RootBounds() const { return rootBounds_; } // root coordinates
    // Primary-origin coordinates from here on.
    [[nodiscard]] Rect MonitorBounds(Point p) const;
    [[nodiscard]] Size PrimaryScreenSize() const { return {primary_.Width(), primary_.Height()}; }
    [[nodiscard]] std::vector<Rect> List() const;

    // Root coordinates <-> primary-origin coordinates.
    [[nodiscard]] Rect ToRoot(const Rect& r) const { return OffsetRect(r, primary_.left, primary_.top); }
    [[nodiscard]] Rect FromRoot(const Rect& r) const { return OffsetRect(r, -primary_.left, -primary_.top); }
    [[nodiscard]] Point FromRoot(Point p) const { return {p.x - primary_.left, p.y - primary_.top}; }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;

    std::optional<xcb_randr_query_version_cookie_t> randrVersion_;
    bool randrMonitors_ = false;
    bool randrOutputs_ = false;
    std::uint8_t randrEventBase_ = 0; // 0 until RandR's notifications are selected

    bool stale_ = true;
    Rect rootBounds_;            // root coordinates
    std::vector<Rect> monitors_; // root coordinates, primary first
    Rect primary_;               // root coordinates
};

} // namespace chromule::platform
