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

class QObject;

namespace chromule::platform::wayland {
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

private:
    using Clock = std::chrono::steady_clock;

    // Asks the portal for the screen and opens its streams; throws as Start.
    void OpenCast(bool mayAsk);
    [[nodiscard]] bool SharingEnded() const;
    // What a read says once the cast has ended: nothing while it is not yet
    // known whether the monitors changed, or while the cast starts again
    // because they did; Unreadable once sharing is over.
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
    std::unique_ptr<QObject> screens_; // hears the desktop's monitors change
    std::optional<std::string> token_; // the newest restore token
    std::optional<Clock::time_point> screensChanged_;
    std::optional<Clock::time_point> castEnded_; // when a read first found it so
    bool startingAgain_ = false;
    bool over_ = false; // sharing has ended for good
    std::string whyUnreadable_;
    unsigned layoutChanges_ = 0;
    Clock::time_point cursorSince_;          // of the position the last GetCursorPos gave
    std::deque<wayland::StreamCursor> seen_; // the stream's positions as ticks found them, newest last
    std::optional<Point> caughtUpAt_;        // the last position read at, once the toolkit had caught up
};

} // namespace chromule::platform
