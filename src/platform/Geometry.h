#pragma once

// Points and rectangles in native screen pixels.
//
// Coordinates have their origin at the top-left pixel of the primary monitor
// and may be negative (a monitor left of or above the primary one). Rectangles
// are half-open: a point is inside when left <= x < right and top <= y < bottom,
// so the right and bottom edges belong to the neighbour.

#include <algorithm>
#include <cstdint>

namespace chromule::platform {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    [[nodiscard]] constexpr std::int32_t Width() const { return right - left; }
    [[nodiscard]] constexpr std::int32_t Height() const { return bottom - top; }
    [[nodiscard]] constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

[[nodiscard]] constexpr Rect RectFromOriginSize(Point origin, Size size)
{
    return {origin.x, origin.y, origin.x + size.width, origin.y + size.height};
}

[[nodiscard]] constexpr bool PtInRect(const Rect& r, Point p)
{
    return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
}

[[nodiscard]] constexpr Rect InflateRect(const Rect& r, std::int32_t dx, std::int32_t dy)
{
    return {r.left - dx, r.top - dy, r.right + dx, r.bottom + dy};
}

[[nodiscard]] constexpr Rect OffsetRect(const Rect& r, std::int32_t dx, std::int32_t dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Whether all of `inner` lies in `outer`; an empty `inner` lies anywhere.
[[nodiscard]] constexpr bool ContainsRect(const Rect& outer, const Rect& inner)
{
    return inner.IsEmpty() || (outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
                               inner.bottom <= outer.bottom);
}

// The smallest rectangle that holds both; an empty one adds nothing.
[[nodiscard]] constexpr Rect UnionRect(const Rect& a, const Rect& b)
{
    if (a.IsEmpty()) {
        return b;
    }
    if (b.IsEmpty()) {
        return a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Empty (all zero) when the rectangles do not overlap.
[[nodiscard]] constexpr Rect IntersectRect(const Rect& a, const Rect& b)
{
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return r.IsEmpty() ? Rect{} : r;
}

// Whether `cursor` is over a window of these outer bounds (frame included):
// the own-window test of a backend that knows them. Half-open: the window's
// left and top edges are inside, right and bottom not.
[[nodiscard]] constexpr bool InsideOuterBounds(Point cursor, const Rect& outerBounds)
{
    return PtInRect(outerBounds, cursor);
}

[[nodiscard]] constexpr bool InsideOuterBounds(Point cursor, int left, int top, int width, int height)
{
    return InsideOuterBounds(cursor, Rect{left, top, left + width, top + height});
}

} // namespace chromule::platform
