#pragma once

#include <QMargins>

class QWindow;

namespace chromule::platform::wayland {

// The title bar and borders that Qt draws around `window`, in its logical
// pixels, without the shadow that Qt's own title bar may draw outside them
// (Qt 6.8's on GNOME): the desktop shows through a shadow, and a pixel
// there is the desktop's, not the window's.
[[nodiscard]] QMargins VisibleFrameMargins(const QWindow& window);

} // namespace chromule::platform::wayland
