#include "WaylandWindowSystem.h"

#include "OwnSurface.h"
#include "RestoreToken.h"
#include "ScreenCastPortal.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client-core.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>

namespace chromule::platform {
namespace {

// A desktop that ends the cast because its monitors changed tells its
// clients of the new monitors about the same moment, before or after.
constexpr std::chrono::milliseconds kMonitorsChangeAround{1500};
// Frames with never room for the pointer for this long: the desktop does
// not share its position, whatever it offers.
constexpr std::chrono::seconds kPointerAwaited{5};

constexpr const char* kSharingStopped =
    "The desktop has stopped sharing the screen, so Chromule cannot read it any more. Start Chromule again to "
    "share the screen again.";
constexpr const char* kNoPointer =
    "The desktop shares the screen but sends no pointer position with it, though it offered to, so Chromule cannot "
    "tell which pixel to read.";

} // namespace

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
    token_ = wayland::ReadRestoreToken(wayland::RestoreTokenPath());
    OpenCast(true);
    WatchScreens();
}

void WaylandWindowSystem::OpenCast(bool mayAsk)
{
    using wayland::ScreenCastPortal;
    portal_ = std::make_unique<ScreenCastPortal>();
    wayland::ScreenCast cast =
        portal_->Start(token_, mayAsk ? ScreenCastPortal::AskAgain::Yes : ScreenCastPortal::AskAgain::No);
    if (cast.restoreToken) {
        // A token serves once: the desktop gives a new one with each start.
        token_ = cast.restoreToken;
        wayland::WriteRestoreToken(wayland::RestoreTokenPath(), *cast.restoreToken);
    }
    streams_ = std::make_unique<wayland::CastStreams>(cast.pipewireFd, cast.monitors);
    layoutChanges_ = 0;
    surface_->Forget();
}

void WaylandWindowSystem::WatchScreens()
{
    screens_ = std::make_unique<QObject>();
    const auto changed = [this] { screensChanged_ = Clock::now(); };
    const auto watch = [this, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, screens_.get(), changed);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, screens_.get(), [watch, changed](QScreen* screen) {
        watch(screen);
        changed();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, screens_.get(), changed);
}

bool WaylandWindowSystem::SharingEnded() const
{
    // The streams say so themselves when they have gone.
    return streams_ == nullptr || (portal_ != nullptr && portal_->Closed());
}

ReadStatus WaylandWindowSystem::AfterCastEnded()
{
    if (over_) {
        return ReadStatus::Unreadable;
    }
    if (startingAgain_) {
        return ReadStatus::Failed;
    }
    const Clock::time_point now = Clock::now();
    if (!castEnded_) {
        castEnded_ = now;
    }
    // A user who turns a monitor or changes its mode has stopped nothing:
    // sharing starts again on the consent given, asking nothing. A cast
    // that ends with no such change was stopped on purpose.
    if (screensChanged_ && *screensChanged_ + kMonitorsChangeAround >= *castEnded_ && screens_ != nullptr) {
        startingAgain_ = true;
        // Outside the tick: the portal's answers are waited for in a loop.
        QTimer::singleShot(0, screens_.get(), [this] { StartCastAgain(); });
        return ReadStatus::Failed;
    }
    if (now - *castEnded_ < kMonitorsChangeAround) {
        return ReadStatus::Failed;
    }
    over_ = true;
    whyUnreadable_ = kSharingStopped;
    return ReadStatus::Unreadable;
}

void WaylandWindowSystem::StartCastAgain()
{
    std::fputs("chromule: the monitors have changed; sharing the screen again\n", stderr);
    // The old cast's frames are of monitors that are no more.
    streams_.reset();
    portal_.reset();
    try {
        OpenCast(false);
    } catch (const ScreenUnreadableError& e) {
        std::fprintf(stderr, "chromule: %s\n", e.what());
        streams_.reset();
        over_ = true;
        whyUnreadable_ = kSharingStopped;
    }
    screensChanged_.reset();
    castEnded_.reset();
    startingAgain_ = false;
}

ReadStatus WaylandWindowSystem::GetCursorPos(Point& position, const std::optional<Rect>& /*ahead*/)
{
    // Frames are in memory already: nothing to read ahead.
    if (SharingEnded()) {
        return AfterCastEnded();
    }
    if (const unsigned changes = streams_->LayoutChanges(); changes != layoutChanges_) {
        layoutChanges_ = changes;
        surface_->Forget();
    }
    if (const auto since = streams_->FramesWithoutPointerSince(); since && Clock::now() - *since > kPointerAwaited) {
        whyUnreadable_ = kNoPointer;
        return ReadStatus::Unreadable;
    }
    const ReadStatus status = streams_->CursorPosition(position, cursorSince_);
    // The streams have ended before the portal said so.
    return status == ReadStatus::Unreadable ? AfterCastEnded() : status;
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
    // A cast that has ended since the pointer was read is judged on the
    // next read.
    if (SharingEnded()) {
        return over_ ? ReadStatus::Unreadable : ReadStatus::Failed;
    }
    const ReadStatus status = streams_->Copy(source, image);
    return status == ReadStatus::Unreadable ? ReadStatus::Failed : status;
}

std::string WaylandWindowSystem::WhyUnreadable() const
{
    return whyUnreadable_.empty() ? kSharingStopped : whyUnreadable_;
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
