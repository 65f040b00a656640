#include "WaylandWindowSystem.h"

#include "CastEnd.h"
#include "CompositorOutputs.h"
#include "MutterRelease.h"
#include "RestoreToken.h"
#include "ScreenCastPortal.h"
#include "WindowLocator.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <wayland-client-core.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>

namespace chromule::platform {
namespace {

// How much sooner than the toolkit's enter a compositor may tell the
// stream that the pointer has moved onto the own window: KWin does by a few
// milliseconds, and a tick that read at once would read the window's own
// pixel (tst_kde's holdsFromThePointersFirstMomentOverTheWindow). Unless it
// is known to be off the window, a position is read only once this old.
constexpr std::chrono::milliseconds kEnterLead{30};
constexpr std::size_t kPositionsKept = 8;

// Frames with never room for the pointer for this long: the desktop does
// not share its position, whatever it offers.
constexpr std::chrono::seconds kPointerAwaited{5};

// Whether the monitors' frames need a cast of their own, with the pointer
// hidden. mutter sends every stream of a cast with the pointer as metadata a
// pointer-only frame whenever any monitor of the desktop, shared or not,
// starts a frame, and drops a whole frame that comes sooner than one refresh
// after the last frame of either kind, to try again a refresh later. Up to
// mutter 50 that pointer-only frame goes out even while the monitor has a
// frame pending (sync_cursor_state), so with two monitors the other's frame
// can come between each time: one monitor's stream has the pointer but never
// a frame again (mutter 48: a monitor's stream had pixels in none of 251
// buffers while the pointer moved on it for four seconds, and
// tst_waylandmonitors fails with one cast). A cast that hides the pointer
// sends no pointer-only frames. With one monitor the one cast does.
//
// mutter 51 keeps each stream's damage and sends a whole frame wherever the
// pointer-only one would have gone out with damage pending
// (meta-stream-source-monitor.c, "Don't record cursor-only frame with
// damage"), so the one cast brings every frame. Nothing the stream carries
// tells the two apart: no param, buffer flag or interface version marks it
// (mutter's ScreenCast API is at version 4 and the portal's at 5 on both),
// and the fault shows only as a frame that never comes, which no event
// says. So it is told by the release of the mutter that casts; where that
// cannot be read, the frames get their cast.
constexpr int kMutterSendsPendingFrames = 51;

bool FramesApart()
{
    if (QGuiApplication::screens().size() < 2) {
        return false;
    }
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QString service = QStringLiteral("org.gnome.Mutter.ScreenCast");
    if (bus == nullptr || !bus->isServiceRegistered(service).value()) {
        return false;
    }
    const QDBusReply<uint> pid = bus->servicePid(service);
    const std::optional<int> release = pid.isValid() ? wayland::MutterReleaseOf(pid.value()) : std::nullopt;
    return !release || *release < kMutterSendsPendingFrames;
}

// Qt's connection to the compositor; nothing before the application object.
wl_display* ToolkitDisplay()
{
    QPlatformNativeInterface* native = qGuiApp != nullptr ? QGuiApplication::platformNativeInterface() : nullptr;
    return native != nullptr ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
}

// Whether the compositor has told Qt of the pointer entering or leaving a
// window, which Qt has not yet handed on: its reader thread reads the
// socket, the main thread dispatches what was read into Qt's queue, and only
// a later turn of the loop delivers it. The queue is looked at, never
// delivered from here: keys and clicks wait in it too, and no handler may
// run inside a tick.
bool ToolkitHasNewsOfThePointer()
{
    if (wl_display* display = ToolkitDisplay()) {
        wl_display_dispatch_pending(display);
    }
    using Queue = QWindowSystemInterfacePrivate;
    return Queue::peekWindowSystemEvent(Queue::Enter) != nullptr ||
           Queue::peekWindowSystemEvent(Queue::Leave) != nullptr;
}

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

WaylandWindowSystem::WaylandWindowSystem()
    : ownWindow_(std::make_unique<wayland::WindowLocator>()), outputs_(std::make_unique<wayland::CompositorOutputs>())
{
}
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
    const auto keepToken = [this](const wayland::ScreenCast& cast) {
        if (cast.restoreToken) {
            // A token serves once: the desktop gives a new one with each start.
            token_ = cast.restoreToken;
            wayland::WriteRestoreToken(wayland::RestoreTokenPath(), *cast.restoreToken);
        }
    };
    portal_ = std::make_unique<ScreenCastPortal>();
    wayland::ScreenCast cast =
        portal_->Start(token_, mayAsk ? ScreenCastPortal::AskAgain::Yes : ScreenCastPortal::AskAgain::No);
    keepToken(cast);
    std::vector<wayland::SharedMonitor> shared = cast.monitors;
    std::optional<wayland::CastStreams::Source> frames;
    const bool apart = FramesApart(); // asks the bus
    // Only on the consent the desktop has just handed back a token for: the
    // user is never asked twice. A desktop that hands none back has dropped
    // the old one too. One that hands back a token for a consent it has
    // lost shows its dialog for it, which is closed at once
    // (xdg-desktop-portal-gnome 43 when the monitors change during a start:
    // tst_waylandmonitors' readsAgainByItselfAfterAMonitorChangesSize).
    if (cast.restoreToken && apart) {
        framesPortal_ = std::make_unique<ScreenCastPortal>();
        try {
            wayland::ScreenCast hidden =
                framesPortal_->Start(token_, ScreenCastPortal::AskAgain::Never, ScreenCastPortal::Pointer::Hidden);
            keepToken(hidden);
            shared.insert(shared.end(), hidden.monitors.begin(), hidden.monitors.end());
            frames = wayland::CastStreams::Source{hidden.pipewireFd, hidden.monitors};
        } catch (const ScreenUnreadableError& e) {
            // The one cast's frames, then, as far as the desktop sends them.
            std::fprintf(stderr, "chromule: the monitors' frames come with the pointer's (%s)\n", e.what());
            framesPortal_.reset();
        }
    } else if (apart) {
        std::fputs("chromule: the monitors' frames come with the pointer's (the desktop kept no consent to share "
                   "them again)\n",
                   stderr);
    }
    streams_ = std::make_unique<wayland::CastStreams>(wayland::CastStreams::Source{cast.pipewireFd, cast.monitors},
                                                      std::move(frames));
    shared_ = std::move(shared);
    layoutChanges_ = 0;
    seen_.clear();
    ownWindow_->Forget();
}

void WaylandWindowSystem::WatchScreens()
{
    screens_ = std::make_unique<QObject>();
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, screens_.get(), [this] {
        // A second monitor plugged in: the frames get their cast now.
        if (streams_ != nullptr && framesPortal_ == nullptr && !startingAgain_ && !over_ && !judging_ &&
            FramesApart()) {
            startingAgain_ = true;
            QTimer::singleShot(0, screens_.get(), [this] { StartCastAgain(); });
        }
    });
}

bool WaylandWindowSystem::SharingEnded() const
{
    // The streams say so themselves when they have gone.
    return streams_ == nullptr || (portal_ != nullptr && portal_->Closed()) ||
           (framesPortal_ != nullptr && framesPortal_->Closed());
}

ReadStatus WaylandWindowSystem::AfterCastEnded()
{
    if (over_) {
        return ReadStatus::Unreadable;
    }
    if (startingAgain_) {
        return ReadStatus::Failed;
    }
    // Whether the monitors changed under the cast is asked of the compositor
    // now that its end is known (CastEnd.h says why its answer tells).
    if (!judging_) {
        judging_ = true;
        outputs_->Ask();
    }
    if (!outputs_->Answered()) {
        return ReadStatus::Failed;
    }
    judging_ = false;
    // A user who turns a monitor or changes its mode has stopped nothing:
    // sharing starts again on the consent given, asking nothing. A cast
    // that ends with its monitors as they were was stopped on purpose.
    const auto places = outputs_->Places();
    if (places && wayland::SharedMonitorsChanged(shared_, *places) && screens_ != nullptr) {
        startingAgain_ = true;
        // Outside the tick: the portal's answers are waited for in a loop.
        QTimer::singleShot(0, screens_.get(), [this] { StartCastAgain(); });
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
    framesPortal_.reset();
    portal_.reset();
    try {
        OpenCast(false);
    } catch (const ScreenUnreadableError& e) {
        std::fprintf(stderr, "chromule: %s\n", e.what());
        streams_.reset();
        over_ = true;
        whyUnreadable_ = kSharingStopped;
    }
    startingAgain_ = false;
}

ReadStatus WaylandWindowSystem::GetCursorPos(Point& position, const std::optional<Rect>& /*ahead*/)
{
    // Frames are in memory already: nothing to read ahead.
    snapshot_.reset();
    if (SharingEnded()) {
        return AfterCastEnded();
    }
    // The rest of the tick answers from this one read of the streams.
    const wayland::CastStreams::Snapshot& now = snapshot_.emplace(streams_->Read());
    if (now.layoutChanges != layoutChanges_) {
        layoutChanges_ = now.layoutChanges;
        seen_.clear();
        ownWindow_->Forget();
    }
    if (now.refused) {
        // The desktop's answer came after the streams had started.
        if (!over_) {
            std::fprintf(stderr, "chromule: %s\n", now.refused->c_str());
        }
        over_ = true;
        whyUnreadable_ = *now.refused;
        return ReadStatus::Unreadable;
    }
    if (const auto since = now.framesWithoutPointerSince; since && Clock::now() - *since > kPointerAwaited) {
        whyUnreadable_ = kNoPointer;
        return ReadStatus::Unreadable;
    }
    const ReadStatus status = now.cursor;
    if (status == ReadStatus::Ok) {
        position = now.position;
        cursorSince_ = now.since;
        return Settled(position);
    }
    seen_.clear();
    // The streams have ended before the portal said so.
    return status == ReadStatus::Unreadable ? AfterCastEnded() : status;
}

ReadStatus WaylandWindowSystem::Settled(Point& position)
{
    if (seen_.empty() || seen_.back().at != position) {
        seen_.push_back({position, cursorSince_});
        if (seen_.size() > kPositionsKept) {
            seen_.pop_front();
        }
    }
    // Where the stream says it before the toolkit, a position just moved to
    // may lie on the own window without the window knowing yet, and its
    // pixel would be the window's own. Off a window whose place is known
    // there is nothing to wait for.
    if (ownWindow_->KnownOff(position)) {
        return ReadStatus::Ok;
    }
    const Clock::time_point now = Clock::now();
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
        if (now - it->since >= kEnterLead) {
            position = it->at;
            cursorSince_ = it->since;
            // Once for each position read at: a still pointer costs nothing.
            // News of an enter or a leave is heard by the next tick, once
            // the loop has handed it on.
            if (!ownWindow_->InClientArea() && position != caughtUpAt_) {
                if (ToolkitHasNewsOfThePointer()) {
                    return ReadStatus::Failed;
                }
                caughtUpAt_ = position;
            }
            return ReadStatus::Ok;
        }
    }
    return ReadStatus::Failed;
}

void WaylandWindowSystem::Stop()
{
    over_ = true;
    streams_.reset();
    framesPortal_.reset();
    portal_.reset();
}

void WaylandWindowSystem::SetOwnWindow(NativeWindow window)
{
    ownWindow_->Track(window);
}

bool WaylandWindowSystem::CursorInOwnWindow(Point cursor)
{
    // Qt's enter and leave cover the client area; the title bar and borders
    // that Qt draws itself are known once the window's place is.
    if (ownWindow_->InClientArea() && (seen_.empty() || !ownWindow_->MissedLeave(seen_.back()))) {
        // Where the window is, from where the stream has the pointer now.
        if (!seen_.empty()) {
            ownWindow_->LearnPlace(seen_.back());
        }
        return true;
    }
    return ownWindow_->Holds({cursor, cursorSince_});
}

Rect WaylandWindowSystem::MonitorBounds(Point p)
{
    return snapshot_ ? snapshot_->MonitorBounds(p) : Rect{};
}

ReadStatus WaylandWindowSystem::CopyScreen(const Rect& source, ScreenImage& image)
{
    // A cast that has ended since the pointer was read is judged on the
    // next read.
    if (SharingEnded()) {
        return over_ ? ReadStatus::Unreadable : ReadStatus::Failed;
    }
    if (!snapshot_) {
        return ReadStatus::Failed;
    }
    // From the layout the pointer was read in, or nothing.
    const ReadStatus status = streams_->Copy(snapshot_->layoutChanges, source, image);
    return status == ReadStatus::Unreadable ? ReadStatus::Failed : status;
}

std::string WaylandWindowSystem::WhyUnreadable() const
{
    return whyUnreadable_.empty() ? kSharingStopped : whyUnreadable_;
}

bool WaylandWindowSystem::ConnectionLost(std::chrono::milliseconds within)
{
    wl_display* display = ToolkitDisplay();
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
