/*
 * Learns the window's corner on the desktop from pairs of pointer positions and tests points
 * against it. The event filter keeps the pointer's place in the client area of the window given to
 * Track, PointerInside subtracts it from a desktop position, and Holds answers from the last
 * confirmed corner.
 */
#include "OwnSurface.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>

#include <cmath>

namespace chromule::platform::wayland {

void OwnSurface::Track(std::uintptr_t id)
{
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->winId() == id) {
            if (window_ != nullptr) {
                window_->removeEventFilter(this);
            }
            window_ = w;
            w->installEventFilter(this);
            return;
        }
    }
}

bool OwnSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        const qreal ratio = window_->devicePixelRatio();
        const auto pixels = [ratio](QPointF p) {
            return Point{static_cast<std::int32_t>(std::floor(p.x() * ratio)),
                         static_cast<std::int32_t>(std::floor(p.y() * ratio))};
        };
        switch (event->type()) {
        case QEvent::Enter:
            local_ = pixels(static_cast<QEnterEvent*>(event)->position());
            break;
        case QEvent::MouseMove:
            local_ = pixels(static_cast<QMouseEvent*>(event)->position());
            break;
        // The corner outlives this: over the title bar Qt reports no pointer, and Holds must still
        // answer there.
        case QEvent::Leave:
            local_.reset();
            candidate_.reset();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OwnSurface::PointerInside(Point cursor)
{
    if (!local_) {
        return;
    }
    // The stream's position and Qt's arrive apart: a moving pointer gives a
    // different corner on every read, a resting one the same.
    const Point corner{cursor.x - local_->x, cursor.y - local_->y};
    // Cursor (500, 300) with local (20, 10) gives corner (480, 290); only a second read giving the
    // same stores it. Until then an earlier corner stays in force.
    if (candidate_ == corner) {
        corner_ = corner;
    }
    candidate_ = corner;
}

bool OwnSurface::Holds(Point cursor) const
{
    if (!corner_ || window_ == nullptr || !window_->isVisible()) {
        return false;
    }
    const qreal ratio = window_->devicePixelRatio();
    const QMargins frame = window_->frameMargins();
    const auto px = [ratio](int logical) { return static_cast<std::int32_t>(std::lround(logical * ratio)); };
    // Margins and size are logical, the corner is in pixels: at ratio 1.5 a 30-unit title bar
    // reaches 45 pixels above the corner.
    const Rect outer{corner_->x - px(frame.left()), corner_->y - px(frame.top()),
                     corner_->x + px(window_->width() + frame.right()),
                     corner_->y + px(window_->height() + frame.bottom())};
    return PtInRect(outer, cursor);
}

} // namespace chromule::platform::wayland
