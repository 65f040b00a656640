#include "VisibleFrame.h"

#include <QWindow>

#ifdef CHROMULE_QT_WAYLAND_PRIVATE
#include <QtWaylandClient/private/qwaylandwindow_p.h>
#endif

namespace chromule::platform::wayland {

QMargins VisibleFrameMargins(const QWindow& window)
{
    const QMargins frame = window.frameMargins();
#ifdef CHROMULE_QT_WAYLAND_PRIVATE
    // Only the Wayland plugin knows which part of its frame is shadow: the
    // part the compositor is told lies outside the window.
    if (const auto* w = dynamic_cast<const QtWaylandClient::QWaylandWindow*>(window.handle())) {
        return frame - w->windowContentMargins();
    }
#endif
    // Without that API (Qt before 6.8 draws no shadow) the frame is all window.
    return frame;
}

} // namespace chromule::platform::wayland
