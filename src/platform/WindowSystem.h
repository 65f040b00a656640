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

// A native top-level window handle (an X window id); 0 stands for none.
using NativeWindow = std::uint32_t;

// A colour as 0x00BBGGRR: red in the low byte.
using Rgb = std::uint32_t;

enum class ReadStatus {
    Ok,
    Failed,         // this read did not work; the next one may
    Unreadable,     // the screen refuses to be read at all (an X server inside Wayland)
    ConnectionLost, // the display is gone; nothing will work again
};

// Where each channel sits in a pixel value, from the screen's visual.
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

// The desktop's current colours for window elements, by the classic indices
// (COLOR_WINDOWTEXT = 8, COLOR_BTNFACE = 15, ...).
class SystemColors {
public:
    virtual ~SystemColors() = default;
    // 0 for an index that names no element.
    [[nodiscard]] virtual Rgb GetSysColor(int index) const = 0;
};

// How far the window manager's frame reaches beyond a window's client area.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend constexpr bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

class WindowSystem : public SystemColors {
public:
    [[nodiscard]] virtual std::string Name() const = 0;

    // Cursor hotspot position; Failed when the pointer is on another screen.
    virtual ReadStatus GetCursorPos(Point& position) = 0;

    // Bounds of the monitor that holds `p`; the whole screen when none does
    // (a gap between monitors of unequal size).
    [[nodiscard]] virtual Rect MonitorBounds(Point p) = 0;

    // Size of the primary monitor.
    [[nodiscard]] virtual Size PrimaryScreenSize() = 0;

    // The program's own top-level window, for IsIconic and OwnWindowBounds.
    virtual void SetOwnWindow(NativeWindow window) = 0;
    // True while the own window is minimised, or not on screen at all (not
    // yet mapped by the window manager, or withdrawn).
    [[nodiscard]] virtual bool IsIconic() = 0;
    // Outer bounds of the own window, frame included; nothing before
    // SetOwnWindow or while they are unknown.
    [[nodiscard]] virtual std::optional<Rect> OwnWindowBounds() = 0;

    // The frame the window manager will put round the own window, asked
    // before it is first shown so that it can be placed by its outer bounds;
    // nothing when no manager answers within a short wait.
    [[nodiscard]] virtual std::optional<FrameExtents> RequestFrameExtents() = 0;
    // The frame round the own window as it stands once the window manager
    // has put it on screen, for a manager that does not tell it in advance:
    // waits a short while for the window to be mapped after it was shown;
    // nothing when it is not on screen by then.
    [[nodiscard]] virtual std::optional<FrameExtents> MappedFrameExtents() = 0;

    // True once the connection to the display has failed, or if it fails
    // within `within`. Asks the server nothing and only listens for the end
    // of the stream, so a server that hangs holds the caller no longer than
    // `within`.
    [[nodiscard]] virtual bool ConnectionLost(std::chrono::milliseconds within) = 0;

    // Copies `source` from the screen, pixel for pixel, into `image` (whose
    // storage is reused). On anything but Ok, `image` is unspecified.
    virtual ReadStatus CopyScreen(const Rect& source, ScreenImage& image) = 0;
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

} // namespace chromule::platform
