#pragma once

// Where the shared monitors' pixels lie in the coordinates that the tick
// works in, and which monitor holds the pointer.
//
// The portal tells each stream's place and size in the desktop's own units
// (logical pixels where the desktop scales monitors, none at all on some
// desktops), while the frames and the pointer's position come in the
// stream's own pixels, which are the monitor's physical ones. Adding the
// one to the other overlaps a scaled monitor with its neighbour. So every
// stream gets a rectangle of its own pixels, its origin the desktop place
// scaled by the largest scale of all, which keeps the monitors' arrangement
// and never makes two of them overlap. A point then belongs to one stream
// alone, and a reading is taken from the stream that holds it, pixel for
// pixel.

#include <platform/Geometry.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace chromule::platform::wayland {

// A shared monitor, as the portal and its stream describe it.
struct StreamGeometry {
    std::optional<Point> desktopPosition; // the portal's, in desktop units
    std::optional<Size> desktopSize;      // the portal's, in desktop units
    Size pixels;                          // the stream's own; empty until negotiated
};

// Each stream's rectangle of its own pixels, in the order given; an empty one
// for a stream whose size is not known yet. Where the portal gives no place
// for some stream, or the places it gives would make streams overlap (a
// monitor turned since), the streams lie side by side in a row instead, in
// the desktop's order from left to right where it is known.
[[nodiscard]] std::vector<Rect> LayOutStreams(std::span<const StreamGeometry> streams);

// For each monitor of one cast, the same monitor in another cast of the same
// desktop (by its index there): the one with the same place and size where
// the portal gives them, else, where neither cast places any monitor and
// both share as many, the one at the same index. Nothing for a monitor
// the other cast lacks; none is matched twice.
[[nodiscard]] std::vector<std::optional<std::size_t>> MatchMonitors(std::span<const StreamGeometry> cast,
                                                                    std::span<const StreamGeometry> other);

// The pointer as the streams reported it, and since when.
struct StreamCursor {
    Point at;
    std::chrono::steady_clock::time_point since;
};

// What a stream last said of the pointer.
struct CursorReport {
    Size pixels;                                 // the stream's size
    std::optional<Point> at;                     // in the stream's pixels; unset while hidden or away
    std::chrono::steady_clock::time_point since; // when `at` last changed
};

// The stream that holds the pointer: of those whose last position lies
// inside their own pixels, the one whose position changed last. A compositor
// goes on reporting the pointer to a monitor for a while after it has left
// (while its sprite still overlaps), at positions past that monitor's edge;
// those are not on that monitor. Nothing while no stream holds it.
[[nodiscard]] std::optional<std::size_t> StreamHoldingCursor(std::span<const CursorReport> reports);

} // namespace chromule::platform::wayland
