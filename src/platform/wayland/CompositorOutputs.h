#pragma once

// The compositor's monitors, each as its place in the desktop's own
// coordinates (xdg-output's logical position and size), heard on a
// connection of our own so that Qt's is never dispatched outside its loop.
// Read only when asked: the connection costs nothing between asks.

#include <platform/Geometry.h>

#include <memory>
#include <optional>
#include <vector>

struct wl_display;

namespace chromule::platform::wayland {

class CompositorOutputs {
public:
    // Connects to the session's compositor; without one (or without
    // xdg-output) every answer comes at once and holds no monitor.
    CompositorOutputs();
    ~CompositorOutputs();
    CompositorOutputs(const CompositorOutputs&) = delete;
    CompositorOutputs& operator=(const CompositorOutputs&) = delete;

    // Asks the compositor to answer once it has handled this request: all
    // that it has told of its monitors before then has come by the answer.
    void Ask();
    // Reads what has come, without waiting; true once the last Ask is
    // answered and every monitor heard of since has been described.
    [[nodiscard]] bool Answered();
    // Nothing where the compositor cannot tell (no connection, no
    // xdg-output).
    [[nodiscard]] std::optional<std::vector<Rect>> Places() const;

    struct State; // the protocol's listeners' (one thread: the caller's)

private:
    wl_display* display_ = nullptr;
    std::unique_ptr<State> state_;
};

} // namespace chromule::platform::wayland
