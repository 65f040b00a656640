#pragma once

// The window-system operations on X11, through a connection of its own (so
// that no reply waits on another library's event handling).

#include <platform/WindowSystem.h>
#include <platform/palette/PaletteColors.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace chromule::platform {

class X11WindowSystem final : public WindowSystem {
public:
    // Opens `display` (nullptr: $DISPLAY). Throws DisplayError when it cannot
    // be opened and ScreenUnreadableError when its screen cannot be read,
    // which includes an X server inside a Wayland session. Only for $DISPLAY
    // do the session's variables (XDG_SESSION_TYPE, WAYLAND_DISPLAY) count:
    // they describe the session's own display, not one named here.
    static std::unique_ptr<X11WindowSystem> Open(const char* display = nullptr);
    ~X11WindowSystem() override;

    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    [[nodiscard]] std::string Name() const override { return "x11"; }
    ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) override;
    [[nodiscard]] bool CursorInOwnWindow(Point cursor) override;
    [[nodiscard]] Rect MonitorBounds(Point p) override;
    ReadStatus CopyScreen(const Rect& source, ScreenImage& image) override;
    void SetOwnWindow(NativeWindow window) override;
    // The outer bounds answer it, frame included, which the toolkit's events
    // on the client window would miss.
    void SetPointerInOwnWindow(bool) override {}
    [[nodiscard]] bool IsIconic() override;
    [[nodiscard]] bool CanPlaceOwnWindow() const override { return true; }
    [[nodiscard]] Size PrimaryScreenSize() override;
    [[nodiscard]] std::optional<FrameExtents> RequestFrameExtents() override;
    [[nodiscard]] std::optional<FrameExtents> MappedFrameExtents() override;
    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds within) override;
    [[nodiscard]] Rgb GetSysColor(int index) const override;

    // Outer bounds of the own window, frame included; nothing before
    // SetOwnWindow or while they are unknown.
    [[nodiscard]] std::optional<Rect> OwnWindowBounds();

    // Monitors in primary-origin coordinates, primary first. For tests.
    [[nodiscard]] std::vector<Rect> Monitors();
    [[nodiscard]] PixelFormat Format() const { return format_; }

private:
    explicit X11WindowSystem(xcb_connection_t* connection, int screenNumber);

    void Initialise(bool sessionDisplay);
    // Takes the events the server has sent (moves, monitor changes, state
    // changes) without waiting, then refreshes what they made stale. Reading
    // the socket costs a system call, so it is read at most once within
    // kSocketReadInterval; in between, only what replies brought in is taken.
    // A sampling tick waits for replies anyway, so while it samples, events
    // arrive with them and the socket is never read just for events.
    void PumpEvents(bool readNow = false);
    void HandleEvent(const void* event); // an xcb_generic_event_t
    // Takes events as they come, each through HandleEvent, until one that
    // `wanted` accepts (true) or the deadline (false). Sleeps in poll(), so
    // the wait costs nothing and ends the moment the event arrives. Sends
    // nothing: what it waits for must have been flushed.
    template <typename Wanted> bool WaitForEvent(std::chrono::steady_clock::time_point deadline, Wanted wanted);
    [[nodiscard]] bool OwnWindowViewable();
    void RefreshMonitors();
    void RefreshOwnWindow();
    void RefreshIconic();
    [[nodiscard]] bool Lost();

    // Root coordinates <-> primary-origin coordinates.
    [[nodiscard]] Rect ToRoot(const Rect& r) const;
    [[nodiscard]] Rect FromRoot(const Rect& r) const;

    struct ConnectionCloser {
        void operator()(xcb_connection_t* c) const;
    };
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection_;
    int screenNumber_ = 0;
    std::uint32_t root_ = 0;
    std::uint8_t rootDepth_ = 0;
    PixelFormat format_;
    bool directCopy_ = false; // 32 bits a pixel in host byte order

    bool randrMonitors_ = false;
    std::uint8_t randrEventBase_ = 0;
    bool monitorsStale_ = true;
    Rect rootBounds_;            // root coordinates
    std::vector<Rect> monitors_; // root coordinates, primary first
    Rect primary_;               // root coordinates

    std::uint32_t client_ = 0;
    std::uint32_t frame_ = 0;         // the top-level ancestor (the manager's frame, or the client)
    std::optional<Rect> frameBounds_; // root coordinates
    bool frameStale_ = false;
    bool iconic_ = false;
    bool iconicStale_ = false;

    // Longer than a tick, so the check for minimised at a tick's start never
    // reads the socket; short enough that a restored window samples again
    // at once.
    static constexpr std::chrono::milliseconds kSocketReadInterval{100};
    std::chrono::steady_clock::time_point lastSocketRead_;

    // The capture that GetCursorPos asked for with the pointer (root
    // coordinates, clipped), until CopyScreen takes or discards it.
    void DiscardPrefetch();
    // Asks for the pixels of a rectangle in root coordinates, already
    // clipped to the root; the request's sequence number.
    [[nodiscard]] unsigned int RequestImage(const Rect& r);
    std::optional<Rect> prefetchRect_;
    unsigned int prefetchSequence_ = 0;

    std::uint32_t atomWmState_ = 0;
    std::uint32_t atomNetWmState_ = 0;
    std::uint32_t atomNetWmStateHidden_ = 0;

    PaletteColors palette_;
};

} // namespace chromule::platform
