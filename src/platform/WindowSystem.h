#pragma once

// The window-system operations that sampling and notation call, in plain
// types. Every position and rectangle is in native pixels with the origin at
// the primary monitor's top-left (see Geometry.h); backends translate.

#include "Geometry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace chromule::platform {

// The toolkit's id for the program's own top-level window (its winId). A
// backend whose windows have ids the program may use (X11) reads it; one
// that knows the window only through the toolkit ignores it.
using NativeWindow = std::uintptr_t;

enum class ReadStatus {
    Ok,
    Failed,         // this read did not work; the next one may
    Unreadable,     // the screen refuses to be read at all (an X server inside Wayland)
    ConnectionLost, // the display is gone; nothing will work again
};

// Where each channel sits in a pixel value.
struct PixelFormat {
    std::uint32_t redMask = 0xFF0000;
    std::uint32_t greenMask = 0x00FF00;
    std::uint32_t blueMask = 0x0000FF;
    friend constexpr bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// A copy of a screen rectangle, one raw pixel value per pixel, row by row.
// Only the pixels inside `read` came from the screen (a request is clipped to
// what exists); the others hold nothing meaningful.
struct ScreenImage {
    Rect bounds;
    Rect read;
    PixelFormat format;
    std::vector<std::uint32_t> pixels;

    [[nodiscard]] std::uint32_t At(Point p) const
    {
        return pixels[static_cast<std::size_t>(p.y - bounds.top) * static_cast<std::size_t>(bounds.Width()) +
                      static_cast<std::size_t>(p.x - bounds.left)];
    }
};

// How far the desktop's frame (title bar and borders) reaches beyond a
// window's client area.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend constexpr bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    [[nodiscard]] virtual std::string Name() const = 0;

    // Called once the toolkit's application object exists, before the own
    // window is made. A backend that must first ask the desktop for the
    // screen (a dialog, a stream) does it here. Throws ScreenUnreadableError
    // (SharingDeclinedError when the user said no) or DisplayError.
    virtual void Start() {}

    // --- What one tick reads, in this order ---

    // The tick's first read: the cursor hotspot. `ahead` is the rectangle
    // the tick expects to copy (the one the last tick copied; nothing when
    // it copied none): a backend that can reads its pixels in the same
    // instant, and a CopyScreen of exactly that rectangle before the next
    // GetCursorPos answers from that read. A still pointer then costs the
    // tick one wait on the display, not two. Failed when the pointer cannot
    // be read where it is (on another screen, or hidden).
    virtual ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) = 0;

    // Whether `cursor`, as just read, is over the own window, its frame and
    // title bar included. A backend answers from the window's outer bounds
    // where it knows them (X11), or from the toolkit's enter and leave
    // (SetPointerInOwnWindow) where a window knows only its own surface.
    // False before SetOwnWindow and while it is not known.
    [[nodiscard]] virtual bool CursorInOwnWindow(Point cursor) = 0;

    // Bounds of the monitor that holds `p`; the whole screen when none does
    // (a gap between monitors of unequal size).
    [[nodiscard]] virtual Rect MonitorBounds(Point p) = 0;

    // Copies `source` from the screen, pixel for pixel, into `image` (whose
    // storage is reused). On anything but Ok, `image` is unspecified.
    virtual ReadStatus CopyScreen(const Rect& source, ScreenImage& image) = 0;

    // Why the screen cannot be read, once a read has said Unreadable: a
    // sentence for the user.
    [[nodiscard]] virtual std::string WhyUnreadable() const
    {
        return "The screen cannot be read: the display server refuses to hand out its pixels.";
    }

    // --- The program's own window ---

    // Called once the toolkit has created the window, before it is shown.
    virtual void SetOwnWindow(NativeWindow window) = 0;
    // The toolkit's enter and leave events on the own window's surfaces.
    virtual void SetPointerInOwnWindow(bool inside) = 0;
    // True while the own window is minimised, or not on screen at all (not
    // yet mapped, or withdrawn).
    [[nodiscard]] virtual bool IsIconic() = 0;

    // --- Placing the own window, where the program may ---

    // False where the desktop places windows itself and tells a client
    // neither its position nor its frame (Wayland); the calls below are not
    // made then.
    [[nodiscard]] virtual bool CanPlaceOwnWindow() const = 0;
    // Size of the primary monitor.
    [[nodiscard]] virtual Size PrimaryScreenSize() = 0;
    // The frame the desktop will put round the own window, asked before it
    // is first shown so that it can be placed by its outer bounds; nothing
    // when nobody answers within a short wait.
    [[nodiscard]] virtual std::optional<FrameExtents> RequestFrameExtents() = 0;
    // The frame round the own window as it stands once the desktop has put
    // it on screen, for a desktop that does not tell it in advance: waits a
    // short while for the window to appear after it was shown; nothing when
    // it is not on screen by then.
    [[nodiscard]] virtual std::optional<FrameExtents> MappedFrameExtents() = 0;

    // --- The connection ---

    // Takes what the display has told (the pointer's moves, drawing) without
    // waiting, for a tick that asks it nothing (the hold is on), so that
    // none of it is left waiting.
    virtual void TakeEvents() {}

    // True once the connection to the display has failed, or if it fails
    // within `within`. Asks the display nothing and only listens for the end
    // of the stream, so a display that hangs holds the caller no longer than
    // `within`.
    [[nodiscard]] virtual bool ConnectionLost(std::chrono::milliseconds within) = 0;
};

// The display cannot be opened at all.
class DisplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The display is there but its screen cannot be read (every read refused).
class ScreenUnreadableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user declined to share the screen when the desktop asked.
class SharingDeclinedError : public ScreenUnreadableError {
public:
    using ScreenUnreadableError::ScreenUnreadableError;
};

} // namespace chromule::platform
