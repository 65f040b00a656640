#pragma once

// Reading a Wayland session's screen: the monitors the user shares through
// the desktop's ScreenCast portal, streamed over PipeWire with the pointer's
// position beside each frame. The window is drawn through Qt's Wayland
// plugin; the desktop places it, and the pointer over it is known from
// Qt's enter and leave, heard on the window itself (WindowLocator).

#include "CastLayout.h"
#include "CastStreams.h"

#include <platform/WindowSystem.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace chromule::platform::wayland {
class CompositorOutputs;
class ScreenCastPortal;
class WindowLocator;
} // namespace chromule::platform::wayland

namespace chromule::platform {

class WaylandWindowSystem final : public WindowSystem {
public:
    // Throws DisplayError when this is no Wayland session.
    [[nodiscard]] static std::unique_ptr<WaylandWindowSystem> Open();
    WaylandWindowSystem();
    ~WaylandWindowSystem() override;

    [[nodiscard]] std::string Name() const override { return "wayland"; }
    // Asks the portal for the screen (the desktop's dialog on the first
    // start) and opens the streams.
    void Start() override;

    ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) override;
    [[nodiscard]] bool CursorInOwnWindow(Point cursor) override;
    [[nodiscard]] Rect MonitorBounds(Point p) override;
    ReadStatus CopyScreen(const Rect& source, ScreenImage& image) override;
    [[nodiscard]] std::string WhyUnreadable() const override;

    void SetOwnWindow(NativeWindow window) override;
    // A Wayland client is not told that it is minimised.
    [[nodiscard]] bool IsIconic() override { return false; }

    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds within) override;
    [[nodiscard]] const char* ConnectionName() const override { return "the Wayland compositor"; }
    // The streams first, then the sessions: a session closed under a
    // running stream would end it with a message meant for the user.
    void Stop() override;

private:
    using Clock = std::chrono::steady_clock;

    // Asks the portal for the screen and opens its streams; throws as Start.
    void OpenCast(bool mayAsk);
    [[nodiscard]] bool SharingEnded() const;
    // What a read says once the cast has ended: nothing until the
    // compositor has said whether the shared monitors changed, or while the
    // cast starts again because they did; Unreadable once sharing is over.
    [[nodiscard]] ReadStatus AfterCastEnded();
    void StartCastAgain();
    void WatchScreens();
    // The position a tick may read at: the newest that the toolkit has had
    // time to say is over the own window; Failed while there is none yet.
    [[nodiscard]] ReadStatus Settled(Point& position);

    std::unique_ptr<wayland::ScreenCastPortal> portal_;       // the pointer's cast
    std::unique_ptr<wayland::ScreenCastPortal> framesPortal_; // the frames', where apart (FramesApart)
    std::unique_ptr<wayland::CastStreams> streams_;
    std::unique_ptr<wayland::WindowLocator> ownWindow_;
    std::unique_ptr<wayland::CompositorOutputs> outputs_;
    std::unique_ptr<QObject> screens_;           // hears monitors plugged in
    std::optional<std::string> token_;           // the newest restore token
    std::vector<wayland::SharedMonitor> shared_; // the monitors of the cast's streams, as the portal gave them
    bool judging_ = false;                       // the compositor is asked why the cast ended
    bool startingAgain_ = false;
    bool over_ = false; // sharing has ended for good
    std::string whyUnreadable_;
    unsigned layoutChanges_ = 0;
    std::optional<wayland::CastStreams::Snapshot> snapshot_; // what this tick's GetCursorPos read of the streams
    Clock::time_point cursorSince_;                          // of the position the last GetCursorPos gave
    std::deque<wayland::StreamCursor> seen_;                 // the stream's positions as ticks found them, newest last
    std::optional<Point> caughtUpAt_; // the last position read at, once the toolkit had caught up
};

} // namespace chromule::platform
