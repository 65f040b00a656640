#include "WaylandWindowSystem.h"

#include "OwnSurface.h"
#include "RestoreToken.h"
#include "ScreenCastPortal.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client-core.h>

#include <poll.h>

#include <cstdlib>

namespace chromule::platform {

std::unique_ptr<WaylandWindowSystem> WaylandWindowSystem::Open()
{
    // Qt would end the process without a word of ours on a display it
    // cannot reach, so it is tried here first.
    if (wl_display* display = wl_display_connect(nullptr)) {
        wl_display_disconnect(display);
        return std::make_unique<WaylandWindowSystem>();
    }
    const char* name = std::getenv("WAYLAND_DISPLAY");
    throw DisplayError(std::string("This is a Wayland session, but its display \"") +
                       (name != nullptr && name[0] != '\0' ? name : "wayland-0") +
                       "\" (WAYLAND_DISPLAY) cannot be reached.");
}

WaylandWindowSystem::WaylandWindowSystem() : surface_(std::make_unique<wayland::OwnSurface>()) {}
WaylandWindowSystem::~WaylandWindowSystem() = default;

void WaylandWindowSystem::Start()
{
    portal_ = std::make_unique<wayland::ScreenCastPortal>();
    const auto tokenPath = wayland::RestoreTokenPath();
    wayland::ScreenCast cast = portal_->Start(wayland::ReadRestoreToken(tokenPath));
    if (cast.restoreToken) {
        wayland::WriteRestoreToken(tokenPath, *cast.restoreToken);
    }
    streams_ = std::make_unique<wayland::CastStreams>(cast.pipewireFd, cast.monitors);
}

bool WaylandWindowSystem::SharingEnded() const
{
    // The streams say so themselves when they have gone.
    return streams_ == nullptr || (portal_ != nullptr && portal_->Closed());
}

ReadStatus WaylandWindowSystem::GetCursorPos(Point& position, const std::optional<Rect>& /*ahead*/)
{
    // Frames are in memory already: nothing to read ahead.
    if (SharingEnded()) {
        return ReadStatus::Unreadable;
    }
    return streams_->CursorPosition(position, cursorSince_);
}

void WaylandWindowSystem::SetOwnWindow(NativeWindow window)
{
    surface_->Track(window);
}

bool WaylandWindowSystem::CursorInOwnWindow(Point cursor)
{
    // Qt's enter and leave cover the client area; the title bar and borders
    // that Qt draws itself are known once the window's place is.
    const wayland::StreamCursor sample{cursor, cursorSince_};
    if (pointerInside_) {
        surface_->PointerInside(sample);
        return true;
    }
    return surface_->Holds(sample);
}

Rect WaylandWindowSystem::MonitorBounds(Point p)
{
    return streams_ != nullptr ? streams_->MonitorBounds(p) : Rect{};
}

ReadStatus WaylandWindowSystem::CopyScreen(const Rect& source, ScreenImage& image)
{
    if (SharingEnded()) {
        return ReadStatus::Unreadable;
    }
    return streams_->Copy(source, image);
}

std::string WaylandWindowSystem::WhyUnreadable() const
{
    // However sharing stopped (the desktop's indicator, the stream, PipeWire).
    return "The desktop has stopped sharing the screen, so Chromule cannot read it any more. Start Chromule again "
           "to share the screen again.";
}

bool WaylandWindowSystem::ConnectionLost(std::chrono::milliseconds within)
{
    QPlatformNativeInterface* native = qGuiApp != nullptr ? QGuiApplication::platformNativeInterface() : nullptr;
    auto* display =
        native != nullptr ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (display == nullptr) {
        return false;
    }
    if (wl_display_get_error(display) != 0) {
        return true;
    }
    // Listens only: a compositor that has gone closes the socket.
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

} // namespace chromule::platform
