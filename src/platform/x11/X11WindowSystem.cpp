#include "X11WindowSystem.h"

#include "InsideWayland.h"
#include "X11Capture.h"
#include "X11Connection.h"
#include "X11FrameExtents.h"
#include "X11Monitors.h"
#include "X11MotionAndDamage.h"
#include "X11OwnWindow.h"
#include "X11PixelLayout.h"
#include "X11Reply.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace chromule::platform {
namespace {

// Where the pointer is on the root, or nothing when it is on another screen.
std::optional<Point> RootPosition(const xcb_query_pointer_reply_t& reply)
{
    return reply.same_screen != 0 ? std::optional<Point>(Point{reply.root_x, reply.root_y}) : std::nullopt;
}

// From one answer to the next; none when either was on another screen.
Point Step(const std::optional<Point>& from, const std::optional<Point>& to)
{
    if (!from || !to) {
        return {};
    }
    return {to->x - from->x, to->y - from->y};
}

} // namespace

std::unique_ptr<X11WindowSystem> X11WindowSystem::Open(const char* display)
{
    std::unique_ptr<X11WindowSystem> ws(new X11WindowSystem(std::make_unique<X11Connection>(display)));
    ws->Initialise(display == nullptr);
    return ws;
}

X11WindowSystem::X11WindowSystem(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

X11WindowSystem::~X11WindowSystem() = default;

void X11WindowSystem::Initialise(bool sessionDisplay)
{
    xcb_connection_t* c = connection_->Get();
    const xcb_screen_t* screen = connection_->Screen();
    if (screen == nullptr) {
        throw DisplayError("The X display has no screen " + std::to_string(connection_->ScreenNumber()) + ".");
    }
    root_ = screen->root;
    layout_ = std::make_unique<X11PixelLayout>(c, *screen);
    if (!layout_->TrueColour()) {
        // A palette screen stores indices, not colours; without a colour map
        // lookup every reading would be a guess.
        throw ScreenUnreadableError("Chromule needs a true-colour screen; this X screen has " +
                                    std::to_string(screen->root_depth) + "-bit palette colours.");
    }
    monitors_ = std::make_unique<X11Monitors>(c, *screen);
    changes_ = std::make_unique<X11MotionAndDamage>(c, root_);
    capture_ = std::make_unique<X11Capture>(c, root_, *changes_);
    ownWindow_ = std::make_unique<X11OwnWindow>(c, root_);
    frameExtents_ = std::make_unique<X11FrameExtents>(*connection_, *ownWindow_, root_);
    // Each takes the events about its own windows and ignores the rest.
    connection_->SetEventHandler([this](const xcb_generic_event_t& event) {
        monitors_->HandleEvent(event);
        ownWindow_->HandleEvent(event);
        changes_->HandleEvent(event);
    });

    // All asked before any answer is taken, so that the answers share the
    // waits.
    monitors_->AskRandrVersion();
    const char* poll = std::getenv("CHROMULE_X11_POLL");
    changes_->AskVersions(poll == nullptr || std::strcmp(poll, "1") != 0);
    ownWindow_->TakeAtoms();
    monitors_->TakeRandrVersion();
    if (InsideWayland(c, root_, sessionDisplay, monitors_->HasRandrOutputs())) {
        throw ScreenUnreadableError(
            "Chromule needs an X11 session. This display is an X server inside a Wayland session, "
            "which cannot read the pixels of other programs' windows, so no reading would be true.");
    }
    monitors_->Watch();
    // Only for an X11 session: inside Wayland nothing is read at all.
    changes_->TakeVersions();
}

void X11WindowSystem::TakeEvents(bool readSocket)
{
    if (readSocket) {
        lastSocketRead_ = std::chrono::steady_clock::now();
    }
    connection_->TakeEvents(readSocket);
    monitors_->RefreshIfStale();
    ownWindow_->RefreshIfStale();
}

bool X11WindowSystem::SocketReadDue() const
{
    return std::chrono::steady_clock::now() - lastSocketRead_ > kSocketReadInterval;
}

void X11WindowSystem::BeginTick()
{
    // What taking the last tick's events asked for (no more raw motion)
    // goes out now, if no request has carried it since; with nothing to
    // send this costs no system call.
    xcb_flush(connection_->Get());
    // Told of changes, a tick reads the socket here, which is all a still
    // one needs to learn. So does one whose window is off screen: no reply
    // brings its return in. Polling, the waits for the pointer's replies
    // read it.
    TakeEvents(changes_->Listening() || ownWindow_->Iconic() || SocketReadDue());
    TakePointerCheck();
}

bool X11WindowSystem::ConnectionLost(std::chrono::milliseconds within)
{
    // Nothing is sent (a write can block on a server that does not read);
    // what arrives meanwhile is taken as usual, and a server that has gone
    // shows as the end of the stream.
    connection_->WaitForEvent(std::chrono::steady_clock::now() + within,
                              [](const xcb_generic_event_t&) { return false; });
    return connection_->Lost();
}

ReadStatus X11WindowSystem::GetCursorPos(Point& position, const std::optional<Rect>& ahead)
{
    xcb_connection_t* c = connection_->Get();
    std::optional<Rect> prefetch;
    if (ahead) {
        if (const Rect clipped = IntersectRect(monitors_->ToRoot(*ahead), monitors_->RootBounds());
            !clipped.IsEmpty()) {
            prefetch = clipped;
        }
    }
    const auto now = X11MotionAndDamage::Clock::now();
    if (changes_->Listening()) {
        // Unmoved over unchanged pixels: the last answers still hold, and
        // CopyScreen answers from the last image.
        const bool pixelsHeld =
            !prefetch || (!changes_->PixelsMayHaveChanged() && capture_->LastRead(*prefetch).reply != nullptr);
        if (lastPointer_ && !changes_->PointerMayHaveMoved() && pixelsHeld) {
            if (changes_->PointerCheckDue(now)) {
                // Whether a warp moved it, asked without waiting: the answer
                // has come by the next tick, which takes it from what it
                // reads anyway, so a still tick never waits for the server.
                pointerCheck_ = xcb_query_pointer(c, root_).sequence;
                xcb_flush(c);
                changes_->PointerCheckSent(now);
            }
            return AnswerPointer(*lastPointer_, position);
        }
    }
    capture_->DiscardPrefetch();
    // Heard to have moved, or polled and found moving at the last tick, the
    // pointer is looked for along its way; else where it was.
    const bool mayHaveMoved =
        changes_->Listening() ? changes_->PointerMayHaveMoved() : lastStep_.x != 0 || lastStep_.y != 0;
    changes_->PointerAsked(now);
    const xcb_query_pointer_cookie_t query = xcb_query_pointer(c, root_);
    // Asked right behind the pointer, so the server reads both in the same
    // instant and the tick waits for the two replies at once.
    if (prefetch) {
        capture_->Prefetch(mayHaveMoved ? AlongLastStep(*prefetch) : *prefetch);
    }
    X11Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, query, nullptr));
    if (!reply) {
        lastPointer_.reset();
        return connection_->Lost() ? ReadStatus::ConnectionLost : ReadStatus::Failed;
    }
    // Waiting for the reply has read the socket and queued whatever the
    // server sent before the reply, a change of monitors among it: taken
    // now, the pointer is placed on the monitors as they were when it was.
    TakeEvents(false);
    lastSocketRead_ = std::chrono::steady_clock::now();
    const PointerReading before = lastPointer_.value_or(PointerReading{});
    lastPointer_ = PointerReading{RootPosition(*reply)};
    lastStep_ = Step(before.root, lastPointer_->root);
    return AnswerPointer(*lastPointer_, position);
}

Rect X11WindowSystem::AlongLastStep(const Rect& capture) const
{
    // A mouse reports at its own pace, so a tick may bring one of its steps
    // or two: the capture is asked for stretched over two more steps like
    // the last, with room round it for a turn. Then the tick that finds the
    // pointer moved takes its pixels from what came with the pointer,
    // instead of asking again and waiting twice. A leap is not followed: it
    // would read far more than it saves.
    constexpr int kTurn = 8;
    constexpr int kLongestStep = 48;
    if (std::abs(lastStep_.x) > kLongestStep || std::abs(lastStep_.y) > kLongestStep) {
        return capture;
    }
    const Rect both = UnionRect(capture, OffsetRect(capture, 2 * lastStep_.x, 2 * lastStep_.y));
    return IntersectRect(InflateRect(both, kTurn, kTurn), monitors_->RootBounds());
}

void X11WindowSystem::TakePointerCheck()
{
    if (!pointerCheck_) {
        return;
    }
    xcb_connection_t* c = connection_->Get();
    const unsigned int sequence = *std::exchange(pointerCheck_, std::nullopt);
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Only what has been read already: a server too slow to have answered
    // within a tick is asked again, and waited for, as after a move.
    if (xcb_poll_for_reply(c, sequence, &answer, &error) == 0) {
        xcb_discard_reply(c, sequence);
        changes_->PointerMoved();
        return;
    }
    const X11Reply<xcb_generic_error_t> failed(error);
    const X11Reply<xcb_query_pointer_reply_t> reply(static_cast<xcb_query_pointer_reply_t*>(answer));
    if (!reply || !lastPointer_ || RootPosition(*reply) != lastPointer_->root) {
        changes_->PointerMoved();
    }
}

ReadStatus X11WindowSystem::AnswerPointer(const PointerReading& reading, Point& position) const
{
    if (!reading.root) {
        return ReadStatus::Failed;
    }
    position = monitors_->FromRoot(*reading.root);
    return ReadStatus::Ok;
}

bool X11WindowSystem::CursorInOwnWindow(Point cursor)
{
    // The outer bounds answer it, frame included, which the toolkit's events
    // on the client window would miss.
    const std::optional<Rect> bounds = OwnWindowBounds();
    return bounds && InsideOuterBounds(cursor, *bounds);
}

Rect X11WindowSystem::MonitorBounds(Point p)
{
    return monitors_->MonitorBounds(p);
}

ReadStatus X11WindowSystem::CopyScreen(const Rect& source, ScreenImage& image)
{
    const Rect wanted = monitors_->ToRoot(source);
    // A request that reaches outside the root fails whole, so ask only for
    // the part that exists.
    const Rect clipped = IntersectRect(wanted, monitors_->RootBounds());
    if (clipped.IsEmpty()) {
        return ReadStatus::Failed;
    }
    bool badMatch = false;
    X11Capture::Image read;
    if (changes_->Listening() && !changes_->PixelsMayHaveChanged()) {
        read = capture_->LastRead(clipped);
    }
    if (read.reply == nullptr) {
        read = capture_->Read(clipped, badMatch);
    }
    if (read.reply == nullptr) {
        if (connection_->Lost()) {
            return ReadStatus::ConnectionLost;
        }
        if (!badMatch) {
            return ReadStatus::Failed;
        }
        // Either the root shrank before we heard of it, or the server refuses
        // to read it at all.
        const Rect before = monitors_->RootBounds();
        monitors_->Refresh();
        return before == monitors_->RootBounds() ? ReadStatus::Unreadable : ReadStatus::Failed;
    }

    image.bounds = source;
    image.read = monitors_->FromRoot(clipped);
    image.format = layout_->Format();
    const auto stride = static_cast<std::size_t>(source.Width());
    image.pixels.assign(stride * static_cast<std::size_t>(source.Height()), 0);
    std::uint32_t* const origin = image.pixels.data() + static_cast<std::size_t>(clipped.top - wanted.top) * stride +
                                  (clipped.left - wanted.left);
    return layout_->Unpack(*read.reply, read.bounds, clipped, origin, stride) ? ReadStatus::Ok : ReadStatus::Failed;
}

void X11WindowSystem::SetOwnWindow(NativeWindow window)
{
    // X window ids have 29 bits.
    ownWindow_->Set(static_cast<xcb_window_t>(window));
}

bool X11WindowSystem::IsIconic()
{
    return ownWindow_->Iconic();
}

Size X11WindowSystem::PrimaryScreenSize()
{
    // Asked while the window is being placed, before any tick has taken
    // what the server told.
    TakeEvents(SocketReadDue());
    return monitors_->PrimaryScreenSize();
}

std::optional<FrameExtents> X11WindowSystem::RequestFrameExtents()
{
    return frameExtents_->Request();
}

std::optional<FrameExtents> X11WindowSystem::MappedFrameExtents()
{
    return frameExtents_->Mapped();
}

std::optional<Rect> X11WindowSystem::OwnWindowBounds() const
{
    const std::optional<Rect>& bounds = ownWindow_->FrameBounds();
    if (!bounds) {
        return std::nullopt;
    }
    return monitors_->FromRoot(*bounds);
}

std::vector<Rect> X11WindowSystem::Monitors() const
{
    return monitors_->List();
}

PixelFormat X11WindowSystem::Format() const
{
    return layout_->Format();
}

bool X11WindowSystem::HearsOfChanges() const
{
    return changes_->Listening();
}

} // namespace chromule::platform
