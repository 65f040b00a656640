#pragma once

// Why a cast has ended: the desktop's monitors changed under it, or someone
// (mostly the user, from the desktop's sharing indicator) stopped it. The
// portal says neither; the compositor's monitors tell, once it has answered
// a request sent after the end was heard (CompositorOutputs): mutter ends a
// monitor's stream in the same turn that it tells its clients of the new
// monitors, and only when that monitor is gone or its place in the desktop
// has changed; KWin resizes a stream whose monitor changes and ends it only
// when the monitor goes.

#include "CastBuffers.h"

#include <platform/Geometry.h>

#include <vector>

namespace chromule::platform::wayland {

// Whether a monitor that the cast shared is no longer in `outputs` (each
// monitor's place in the desktop's own coordinates, as the compositor has it
// now) as the portal described it. Where the portal gave a position, the
// place must be the same; where it gave a size alone (KWin), some monitor of
// the same shape must remain. Unsure means no: a cast that the user stopped
// is never shared again without asking, while a cast ended by a change that
// goes unseen only asks the user to start again.
[[nodiscard]] bool SharedMonitorsChanged(const std::vector<SharedMonitor>& shared, const std::vector<Rect>& outputs);

} // namespace chromule::platform::wayland
