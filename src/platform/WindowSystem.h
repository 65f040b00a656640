#pragma once

// The window-system operations that sampling and notation call, in plain
// types. Every position and rectangle is in native pixels with the origin at
// the primary monitor's top-left (see Geometry.h); backends translate.

#include "Geometry.h"
#include "WindowPlacement.h"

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
    // What the values encode where the screen says they are not sRGB (a
    // desktop that streams a monitor in HDR mode as it is): a phrase for the
    // user, "BT.2020 primaries, PQ transfer". Empty where they are sRGB, or
    // where nothing says otherwise (every X11 screen).
    std::string encoding;
    std::vector<std::uint32_t> pixels;

    [[nodiscard]] std::uint32_t At(Point p) const
    {
        return pixels[static_cast<std::size_t>(p.y - bounds.top) * static_cast<std::size_t>(bounds.Width()) +
                      static_cast<std::size_t>(p.x - bounds.left)];
    }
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

    // --- One tick, in this order ---

    // The tick's first call, held or not: takes what the display has told
    // since the last one (the pointer's moves, drawing, changes of the
    // monitors and of the own window) without waiting, so that the calls
    // below answer from it.
    virtual void BeginTick() {}

    // True while the own window is minimised, or not on screen at all (not
    // yet mapped, or withdrawn).
    [[nodiscard]] virtual bool IsIconic() = 0;

    // The cursor hotspot. `ahead` is the rectangle
    // the tick expects to copy (the one the last tick copied; nothing when
    // it copied none): a backend that can reads its pixels in the same
    // instant, and a CopyScreen of exactly that rectangle before the next
    // GetCursorPos answers from that read. A still pointer then costs the
    // tick one wait on the display, not two. Failed when the pointer cannot
    // be read where it is (on another screen, or hidden).
    virtual ReadStatus GetCursorPos(Point& position, const std::optional<Rect>& ahead) = 0;

    // Whether `cursor`, as just read, is over the own window, its frame and
    // title bar included. A backend answers from the window's outer bounds
    // where it knows them (X11), or from the toolkit's enter and leave on
    // the window, which it hears itself, where a client knows only its own
    // surface (Wayland). False before SetOwnWindow and while it is not known.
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
    // Placing the own window, where the program may; nullptr where the
    // desktop places windows itself and tells a client neither their
    // position nor their frame (Wayland), and where there is no desktop to
    // place them on (null): the window is then shown where the toolkit puts
    // it.
    [[nodiscard]] virtual WindowPlacement* Placement() { return nullptr; }

    // --- The connection ---

    // True once the connection to the display has failed, or if it fails
    // within `within`. Asks the display nothing and only listens for the end
    // of the stream, so a display that hangs holds the caller no longer than
    // `within`.
    [[nodiscard]] virtual bool ConnectionLost(std::chrono::milliseconds within) = 0;
    // What the connection is to, for the sentence that says it was lost.
    [[nodiscard]] virtual const char* ConnectionName() const { return "the display"; }

    // Called once the window has closed, while the toolkit's application
    // object (and its bus) still lives: a backend ends what it has asked of
    // the desktop, before the desktop would end it on the bus's close.
    virtual void Stop() {}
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
