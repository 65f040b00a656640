#include "FormPlacement.h"

#include "FormLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace chromule::ui {

FormPlacement::FormPlacement(QWidget& window, platform::WindowSystem& windowSystem)
    : window_(window), windowSystem_(windowSystem)
{
}

void FormPlacement::PlaceBeforeShowing()
{
    if (platform::WindowPlacement* placement = windowSystem_.Placement(); placement != nullptr) {
        PlaceCentred({}, *placement);
    }
}

void FormPlacement::Show()
{
    if (platform::WindowPlacement* placement = windowSystem_.Placement(); placement != nullptr) {
        ShowCentred(*placement);
    } else {
        window_.show();
    }
}

void FormPlacement::ShowCentred(platform::WindowPlacement& placement)
{
    // Placed by its outer bounds, so the frame must be known before the
    // first showing; moving the window once it is up would make it jump.
    const std::optional<platform::FrameExtents> told = placement.RequestFrameExtents();
    frame_ = told.value_or(platform::FrameExtents{});
    PlaceCentred(frame_, placement);
    window_.show();
    // A manager that does not tell the frame in advance puts it round the
    // window as it maps it; one that does may tell a frame that it changes as
    // it maps the window (fluxbox tells a resize handle, then drops it once it
    // sees the fixed size that Qt sets only as it shows the window). Moved
    // then, once, to the frame it got, before Qt has painted anything in it:
    // the loop that would paint has not run yet.
    QGuiApplication::sync();
    if (const auto measured = placement.MappedFrameExtents(); measured && *measured != frame_) {
        frame_ = *measured;
        PlaceCentred(frame_, placement);
        // Sent now, ahead of the first paint.
        QGuiApplication::sync();
    }
}

QMargins FormPlacement::FrameMargins() const
{
    const qreal ratio = window_.devicePixelRatioF();
    return {qRound(frame_.left / ratio), qRound(frame_.top / ratio), qRound(frame_.right / ratio),
            qRound(frame_.bottom / ratio)};
}

void FormPlacement::PlaceCentred(const platform::FrameExtents& frame, platform::WindowPlacement& placement)
{
    const qreal ratio = window_.devicePixelRatioF();
    const Size outer{qRound(window_.width() * ratio) + frame.left + frame.right,
                     qRound(window_.height() * ratio) + frame.top + frame.bottom};
    Size screen = placement.PrimaryScreenSize();
    QPoint primaryOrigin;
    if (const QScreen* primary = QGuiApplication::primaryScreen(); primary != nullptr) {
        primaryOrigin = primary->geometry().topLeft();
        if (screen.width <= 0 || screen.height <= 0) {
            screen = {qRound(primary->geometry().width() * ratio), qRound(primary->geometry().height() * ratio)};
        }
    }
    const platform::Point origin = CentredOrigin(screen, outer);
    // By the client area: move() would take the frame's corner once Qt has
    // heard of the frame, and the manager keeps the client where it is put
    // (static gravity).
    const platform::Point client{origin.x + frame.left, origin.y + frame.top};
    window_.setGeometry(
        QRect(primaryOrigin + QPoint(qRound(client.x / ratio), qRound(client.y / ratio)), window_.size()));
}

} // namespace chromule::ui
