/*
 * Places the monitors' pixels in one coordinate space, pairs the monitors of two casts and picks
 * the stream that holds the pointer. The layout tries the scaled desktop places first and falls
 * back to a row when a place is missing or rectangles overlap. Results refer to streams by their
 * index in the input, even where a sorted order is used on the way. Nothing is kept between calls,
 * so a layout must be computed anew once a stream's size or place changes.
 */
#include "CastLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace chromule::platform::wayland {
namespace {

// How many of its own pixels a stream has to one desktop unit; 1 where
// either size is unknown.
double ScaleOf(const StreamGeometry& s)
{
    if (!s.desktopSize || s.desktopSize->width <= 0 || s.desktopSize->height <= 0 || s.pixels.width <= 0 ||
        s.pixels.height <= 0) {
        return 1.0;
    }
    // The two ratios can differ by rounding of the desktop size: 2560 x 1440 pixels shown as 1707
    // x 960 units give 1.4997 and 1.5. The larger one is taken so that the scaled desktop
    // rectangle isn't smaller than the pixels.
    return std::max(static_cast<double>(s.pixels.width) / s.desktopSize->width,
                    static_cast<double>(s.pixels.height) / s.desktopSize->height);
}

std::int32_t Scaled(std::int32_t desktop, double scale)
{
    // Rounds halves up on both sides of zero: 2.5 becomes 3 and -2.5 becomes -2, where std::round
    // would give -3.
    return static_cast<std::int32_t>(std::floor(desktop * scale + 0.5));
}

bool AnyOverlap(const std::vector<Rect>& rects)
{
    for (std::size_t i = 0; i < rects.size(); ++i) {
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            if (!IntersectRect(rects[i], rects[j]).IsEmpty()) {
                return true;
            }
        }
    }
    return false;
}

std::vector<Rect> InARow(std::span<const StreamGeometry> streams)
{
    // Sorts indices rather than streams, so that each rectangle can be stored at its stream's own
    // index.
    std::vector<std::size_t> order(streams.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const bool placed = std::all_of(streams.begin(), streams.end(),
                                    [](const StreamGeometry& s) { return s.desktopPosition.has_value(); });
    if (placed) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Point pa = *streams[a].desktopPosition;
            const Point pb = *streams[b].desktopPosition;
            return pa.x != pb.x ? pa.x < pb.x : pa.y < pb.y;
        });
    }
    std::vector<Rect> rects(streams.size());
    std::int32_t x = 0;
    for (const std::size_t i : order) {
        rects[i] = RectFromOriginSize({x, 0}, streams[i].pixels);
        // A negative width counts as 0, so the row never runs backwards. Widths of 1920 and 2560
        // start at 0 and 1920.
        x += std::max(streams[i].pixels.width, 0);
    }
    return rects;
}

} // namespace

std::vector<Rect> LayOutStreams(std::span<const StreamGeometry> streams)
{
    const bool placed = std::all_of(streams.begin(), streams.end(),
                                    [](const StreamGeometry& s) { return s.desktopPosition.has_value(); });
    if (!placed) {
        return InARow(streams);
    }
    // Scaled by the largest scale, each monitor's desktop rectangle holds its
    // own pixels, and desktop rectangles that do not overlap stay apart.
    double largest = 0;
    // Example: a monitor of 3840 pixels over 1920 units at x = 0 has a neighbour of scale 1 at x =
    // 1920. Unscaled, the neighbour would start inside the first one's pixels; with the largest
    // scale, 2, it starts at 3840.
    for (const StreamGeometry& s : streams) {
        largest = std::max(largest, ScaleOf(s));
    }
    std::vector<Rect> rects;
    rects.reserve(streams.size());
    for (const StreamGeometry& s : streams) {
        rects.push_back(RectFromOriginSize(
            {Scaled(s.desktopPosition->x, largest), Scaled(s.desktopPosition->y, largest)}, s.pixels));
    }
    return AnyOverlap(rects) ? InARow(streams) : rects;
}

std::vector<std::optional<std::size_t>> MatchMonitors(std::span<const StreamGeometry> cast,
                                                      std::span<const StreamGeometry> other)
{
    std::vector<std::optional<std::size_t>> matches(cast.size());
    const auto unplaced = [](const StreamGeometry& s) { return !s.desktopPosition && !s.desktopSize; };
    // The index is trusted only if no monitor on either side has a place or a size; a single known
    // value sends all of them through the comparison below.
    if (cast.size() == other.size() && std::all_of(cast.begin(), cast.end(), unplaced) &&
        std::all_of(other.begin(), other.end(), unplaced)) {
        std::iota(matches.begin(), matches.end(), std::size_t{0});
        return matches;
    }
    std::vector<bool> taken(other.size(), false);
    for (std::size_t i = 0; i < cast.size(); ++i) {
        const StreamGeometry& s = cast[i];
        if (!s.desktopPosition || !s.desktopSize) {
            continue;
        }
        for (std::size_t j = 0; j < other.size(); ++j) {
            // An unset value on the other side never equals a set one, so partly described
            // monitors stay unmatched. Marking matches as taken pairs mirrored monitors, alike in
            // place and size, one to one in index order.
            if (!taken[j] && other[j].desktopPosition == s.desktopPosition && other[j].desktopSize == s.desktopSize) {
                taken[j] = true;
                matches[i] = j;
                break;
            }
        }
    }
    return matches;
}

std::optional<std::size_t> StreamHoldingCursor(std::span<const CursorReport> reports)
{
    std::optional<std::size_t> holding;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const CursorReport& r = reports[i];
        if (!r.at || !PtInRect(RectFromOriginSize({}, r.pixels), *r.at)) {
            continue;
        }
        // The comparison is strict, so on equal times the lower index wins.
        if (!holding || r.since > reports[*holding].since) {
            holding = i;
        }
    }
    return holding;
}

} // namespace chromule::platform::wayland
