#pragma once

#include "Geometry.h"

#include <optional>

namespace chromule::platform {

// How far the desktop's frame (title bar and borders) reaches beyond a
// window's client area.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend constexpr bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// Placing the own window: offered by a backend whose desktop lets a client
// put its windows where it likes and tells it their frames (X11). Asked
// while the window is being shown, before the first tick.
class WindowPlacement {
public:
    virtual ~WindowPlacement() = default;

    // Size of the primary monitor; empty when it is not known.
    [[nodiscard]] virtual Size PrimaryScreenSize() = 0;
    // The frame the desktop will put round the own window, asked before it
    // is first shown so that it can be placed by its outer bounds; nothing
    // when nobody answers within a short wait.
    [[nodiscard]] virtual std::optional<FrameExtents> RequestFrameExtents() = 0;
    // The frame round the own window as it stands once the desktop has put
    // it on screen, for a desktop that does not tell it in advance: waits a
    // short while for the window to appear after it was shown; nothing when
    // it is not on screen by then.
    [[nodiscard]] virtual std::optional<FrameExtents> MappedFrameExtents() = 0;
};

} // namespace chromule::platform
