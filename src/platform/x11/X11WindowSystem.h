#pragma once

// The window-system operations on X11, through a connection of its own (so
// that no reply waits on another library's event handling).

#include <platform/WindowSystem.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chromule::platform {

class X11Capture;
class X11MotionAndDamage;
class X11Connection;
class X11FrameExtents;
class X11Monitors;
class X11OwnWindow;
class X11PixelLayout;

// It places the own window itself (WindowPlacement), by the frame the
// window manager tells.
class X11WindowSystem final : public WindowSystem, private WindowPlacement {
public:
    // Opens `display` (nullptr: $DISPLAY). Throws DisplayError when it cannot
    // be opened and ScreenUnreadableError when its screen cannot be read,
    // which includes an X server inside a Wayland session. Only for $DISPLAY
    // do the session's variables (XDG_SESSION_TYPE, WAYLAND_DISPLAY) count:
    // they describe the session's own display, not one named here.
    // CHROMULE_X11_POLL=1 asks the server for the pointer and the pixels on
    // every tick, as without the extensions that tell of changes.
    static std::unique_ptr<X11WindowSystem> Open(const char* display = nullptr);
    ~X11WindowSystem() override;

    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    [[nodiscard]] std::string Name() const override { return "x11"; }
    [[nodiscard]] const char* ConnectionName() const override { return "the X display"; }
    void BeginTick() override;
    [[nodiscard]] bool IsIconic() override;
    ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) override;
    [[nodiscard]] bool CursorInOwnWindow(Point cursor) override;
    [[nodiscard]] Rect MonitorBounds(Point p) override;
    ReadStatus CopyScreen(const Rect& source, ScreenImage& image) override;
    void SetOwnWindow(NativeWindow window) override;
    [[nodiscard]] WindowPlacement* Placement() override { return this; }
    [[nodiscard]] bool ConnectionLost(std::chrono::milliseconds within) override;

    // Outer bounds of the own window, frame included; nothing before
    // SetOwnWindow or while they are unknown. As of the last BeginTick.
    [[nodiscard]] std::optional<Rect> OwnWindowBounds() const;

    // Monitors in primary-origin coordinates, primary first, as of the last
    // BeginTick. For tests.
    [[nodiscard]] std::vector<Rect> Monitors() const;
    [[nodiscard]] PixelFormat Format() const;
    // Whether the server tells of the pointer's moves and of drawing, so that
    // a tick in which neither happened asks it nothing. For tests.
    [[nodiscard]] bool HearsOfChanges() const;

private:
    // WindowPlacement
    [[nodiscard]] Size PrimaryScreenSize() override;
    [[nodiscard]] std::optional<FrameExtents> RequestFrameExtents() override;
    [[nodiscard]] std::optional<FrameExtents> MappedFrameExtents() override;

    explicit X11WindowSystem(std::unique_ptr<X11Connection> connection);

    void Initialise(bool sessionDisplay);
    // Takes the events that have come (moves, drawing, changes of the
    // monitors and of the own window) without waiting, with one read of the
    // socket when `readSocket`, then asks again for what they made stale.
    void TakeEvents(bool readSocket);
    // Whether no read of the socket, by TakeEvents or by a wait for a reply,
    // has taken in what the server sent for longer than kSocketReadInterval.
    [[nodiscard]] bool SocketReadDue() const;
    struct PointerReading;
    ReadStatus AnswerPointer(const PointerReading& reading, Point& position) const;
    // Takes the answer to the question a still tick sent, if any, and marks
    // the pointer moved unless it says the pointer is where it was.
    void TakePointerCheck();
    // What to read with the pointer when it may have moved since `capture`
    // (root coordinates) was read.
    [[nodiscard]] Rect AlongLastStep(const Rect& capture) const;

    // A read of the socket costs a system call. Longer than a tick, so that
    // a polling tick, whose waits for replies read it anyway, adds no read
    // of its own; short enough that a change of monitors or of the window
    // is heard at once.
    static constexpr std::chrono::milliseconds kSocketReadInterval{100};

    // First, so that it goes last: the others use it as they go.
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11PixelLayout> layout_;
    std::unique_ptr<X11Monitors> monitors_;
    std::unique_ptr<X11OwnWindow> ownWindow_;
    std::unique_ptr<X11FrameExtents> frameExtents_;
    std::unique_ptr<X11MotionAndDamage> changes_;
    std::unique_ptr<X11Capture> capture_;
    std::uint32_t root_ = 0;
    // The last pointer reply, answered again while the pointer has not moved:
    // its position (root coordinates), or nothing when it was on another screen.
    struct PointerReading {
        std::optional<Point> root;
    };
    std::optional<PointerReading> lastPointer_;
    // How far the pointer went between the last two answers (root pixels).
    Point lastStep_;
    // The sequence of a question for the pointer whose answer is not taken yet.
    std::optional<unsigned int> pointerCheck_;
    std::chrono::steady_clock::time_point lastSocketRead_;
};

} // namespace chromule::platform
