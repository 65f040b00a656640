#include "WindowLocator.h"

#include "VisibleFrame.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace chromule::platform::wayland {
namespace {

// How far apart the stream's word of the pointer and Qt's may come: the
// stream's frames follow the compositor's repaints, Qt's events its input,
// and either may be late on a busy machine. Too short, and a pointer that
// has just left the client area is read where the stream still has it on
// the window (tst_wayland's pausesOverItsOwnWindowTitleBarIncluded, tst_kde's
// pausesOverItsOwnWindow), or the window's place is learnt from a stale
// position; too long, and a pointer that leaves over the title bar pauses
// the reading that long.
constexpr Clock::duration kStreamLag = std::chrono::milliseconds(500);
// How far into the client area a desktop's frame may take the pointer, in
// the window's own (logical) pixels: KWin's resize zones reach inside it,
// where Qt hears nothing (tst_kde's pausesOverItsOwnWindow rests on each
// edge).
constexpr int kEdgeZone = 12;

} // namespace

void WindowLocator::Track(std::uintptr_t id)
{
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        // handle(): asking a window without one for its id would create it.
        if (w->handle() != nullptr && w->winId() == id) {
            if (window_ != nullptr) {
                window_->removeEventFilter(this);
            }
            window_ = w;
            inClientArea_ = false;
            w->installEventFilter(this);
            return;
        }
    }
}

bool WindowLocator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        const qreal ratio = window_->devicePixelRatio();
        const auto pixels = [ratio](QPointF p) {
            return Point{static_cast<std::int32_t>(std::floor(p.x() * ratio)),
                         static_cast<std::int32_t>(std::floor(p.y() * ratio))};
        };
        switch (event->type()) {
        case QEvent::Enter:
            inClientArea_ = true;
            local_ = pixels(static_cast<QEnterEvent*>(event)->position());
            localSince_ = Clock::now();
            left_.reset();
            break;
        case QEvent::MouseMove:
            local_ = pixels(static_cast<QMouseEvent*>(event)->position());
            localSince_ = Clock::now();
            break;
        case QEvent::Leave:
            inClientArea_ = false;
            local_.reset();
            candidate_.reset();
            left_ = Clock::now();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowLocator::LearnPlace(const StreamCursor& cursor)
{
    if (!local_) {
        return;
    }
    const Point corner{cursor.at.x - local_->x, cursor.at.y - local_->y};
    // Both must stand still, and the stream must have caught up with Qt:
    // either it spoke last, or neither has spoken for longer than it lags.
    const bool caughtUp = cursor.since > localSince_ || Clock::now() - std::max(cursor.since, localSince_) > kStreamLag;
    if (candidate_ == corner && caughtUp) {
        corner_ = corner;
    }
    candidate_ = corner;
}

bool WindowLocator::MissedLeave(const StreamCursor& cursor) const
{
    return local_ && cursor.since > localSince_ + kStreamLag;
}

void WindowLocator::Forget()
{
    candidate_.reset();
    corner_.reset();
}

bool WindowLocator::Holds(const StreamCursor& cursor)
{
    if (left_ && cursor.since < *left_ && Clock::now() - *left_ < kStreamLag) {
        return true;
    }
    const auto outer = Outer();
    if (!outer || !PtInRect(*outer, cursor.at)) {
        return false;
    }
    // Well inside: a compositor may take the pointer at the client area's
    // edges for its own frame (KWin's resize zones), where Qt hears nothing.
    const qreal ratio = window_->devicePixelRatio();
    const auto px = [ratio](int logical) { return static_cast<std::int32_t>(std::lround(logical * ratio)); };
    const Rect interior{corner_->x + px(kEdgeZone), corner_->y + px(kEdgeZone),
                        corner_->x + px(window_->width() - kEdgeZone), corner_->y + px(window_->height() - kEdgeZone)};
    if (PtInRect(interior, cursor.at) && Clock::now() - cursor.since > kStreamLag &&
        (!left_ || cursor.since > *left_)) {
        Forget();
        return false;
    }
    return true;
}

bool WindowLocator::KnownOff(Point p) const
{
    const auto outer = Outer();
    return outer && !PtInRect(*outer, p);
}

std::optional<Rect> WindowLocator::Outer() const
{
    if (!corner_ || window_ == nullptr || !window_->isVisible()) {
        return std::nullopt;
    }
    const qreal ratio = window_->devicePixelRatio();
    const QMargins frame = VisibleFrameMargins(*window_);
    const auto px = [ratio](int logical) { return static_cast<std::int32_t>(std::lround(logical * ratio)); };
    return Rect{corner_->x - px(frame.left()), corner_->y - px(frame.top()),
                corner_->x + px(window_->width() + frame.right()), corner_->y + px(window_->height() + frame.bottom())};
}

} // namespace chromule::platform::wayland
