/*
 * Compares each shared monitor with the compositor's present ones, by exact place or by shape
 * alone; one without a match means a change.
 */
#include "CastEnd.h"

#include <algorithm>
#include <cstdint>

namespace chromule::platform::wayland {
namespace {

// Cross-multiplied in 64 bits, so nothing is rounded or overflows: 1920x1080 matches 2560x1440,
// both products being 2764800.
bool SameShape(Size a, Rect b)
{
    // The portal's size may be the monitor's pixels or its scaled size.
    return static_cast<std::int64_t>(a.width) * b.Height() == static_cast<std::int64_t>(a.height) * b.Width();
}

bool StillThere(const SharedMonitor& monitor, const std::vector<Rect>& outputs)
{
    // Without a usable size there is nothing to compare, so the monitor counts as still there.
    if (!monitor.size || monitor.size->width <= 0 || monitor.size->height <= 0) {
        return true;
    }
    if (monitor.position) {
        const Rect place = RectFromOriginSize(*monitor.position, *monitor.size);
        return std::find(outputs.begin(), outputs.end(), place) != outputs.end();
    }
    return std::any_of(outputs.begin(), outputs.end(), [&](const Rect& r) { return SameShape(*monitor.size, r); });
}

} // namespace

bool SharedMonitorsChanged(const std::vector<SharedMonitor>& shared, const std::vector<Rect>& outputs)
{
    return std::any_of(shared.begin(), shared.end(),
                       [&](const SharedMonitor& monitor) { return !StillThere(monitor, outputs); });
}

} // namespace chromule::platform::wayland
