#pragma once

// Where the tick looks: which screen rectangle goes into the sample buffer.
// The own-window test on outer bounds is the platform's, for the backends
// that know them.

#include <platform/Geometry.h>

namespace chromule::sampling {

using platform::Point;
using platform::Rect;
using platform::Size;

using platform::InsideOuterBounds;

// A 2W x 2H rectangle centred on the cursor, shifted (never resized) to lie
// within `monitor`, the bounds of the monitor that holds the cursor. The left
// and top edges are settled first, so on a monitor narrower than 2W the right
// edge wins and the rectangle reaches past the monitor's left edge.
[[nodiscard]] constexpr Rect CaptureRect(Point cursor, int w, int h, const Rect& monitor)
{
    Rect r = platform::InflateRect(Rect{cursor.x, cursor.y, cursor.x, cursor.y}, w, h);
    if (r.left < monitor.left) {
        r = platform::OffsetRect(r, monitor.left - r.left, 0);
    }
    if (r.top < monitor.top) {
        r = platform::OffsetRect(r, 0, monitor.top - r.top);
    }
    if (monitor.right < r.right) {
        r = platform::OffsetRect(r, monitor.right - r.right, 0);
    }
    if (monitor.bottom < r.bottom) {
        r = platform::OffsetRect(r, 0, monitor.bottom - r.bottom);
    }
    return r;
}

// The single-monitor form: a screen of the given size at the origin.
[[nodiscard]] constexpr Rect CaptureRect(Point cursor, int w, int h, int screenWidth, int screenHeight)
{
    return CaptureRect(cursor, w, h, Rect{0, 0, screenWidth, screenHeight});
}

// The cursor's own pixel inside a capture, in buffer coordinates.
[[nodiscard]] constexpr Point SamplePoint(Point cursor, const Rect& capture)
{
    return {cursor.x - capture.left, cursor.y - capture.top};
}

} // namespace chromule::sampling
