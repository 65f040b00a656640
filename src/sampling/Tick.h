#pragma once

// One timer tick: decide whether to sample, capture around the cursor, pick
// the cursor's pixel and publish it to the window.

#include "CaptureGeometry.h"
#include "SampleBuffer.h"

#include <notation/TColor.h>
#include <platform/SystemColors.h>
#include <platform/WindowSystem.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace chromule::sampling {

// What the tick reads from and writes to the main window.
class TickView {
public:
    virtual ~TickView() = default;
    [[nodiscard]] virtual bool Held() const = 0;
    [[nodiscard]] virtual int NotationIndex() const = 0;
    // Size of the (invisible) sample image; the capture is twice as wide and high.
    [[nodiscard]] virtual Size ImageSize() const = 0;
    [[nodiscard]] virtual std::string ResultText() const = 0;
    virtual void SetResultText(const std::string& text) = 0;
    [[nodiscard]] virtual notation::TColor SwatchColor() const = 0;
    virtual void SetSwatchColor(notation::TColor color) = 0;
    virtual void ProcessPendingMessages() = 0;
};

// Why a tick did not publish, or that it did.
enum class TickResult {
    Published, // sampled; text and swatch written where they changed
    Nested,    // fell due inside another tick
    Held,      // the hold is on
    Minimised, // the own window is minimised
    NoCursor,  // the pointer could not be read (e.g. on another X screen)
    CursorInOwnWindow,
    CaptureFailed, // the screen did not give the rectangle this time
    Unreadable,    // the cursor's pixel could not be read
};

// Decided before the screen is touched.
struct TickDecision {
    TickResult result = TickResult::Published;
    Point cursor;
    Rect capture;
};

// The capture failed in a way that leaves nothing to draw from.
class CanvasError : public std::runtime_error {
public:
    CanvasError() : std::runtime_error("Canvas does not allow drawing") {}
};

// The display went away; no later tick can work.
class DisplayLostError : public CanvasError {};

// Checks, in order and each only when the ones before passed: hold,
// minimised, cursor position, cursor over the own window. Asks the window
// system nothing once a check fails. Called after the window system's
// BeginTick. `ahead`: the capture the last tick
// copied, which the window system may read together with the cursor.
[[nodiscard]] TickDecision DecideTick(bool held, Size imageSize, platform::WindowSystem& windowSystem,
                                      const std::optional<Rect>& ahead = std::nullopt);

class Sampler {
public:
    // `colors` resolve the system colours a notation may name.
    Sampler(platform::WindowSystem& windowSystem, const platform::SystemColors& colors);

    // The timer's tick. Throws CanvasError (DisplayLostError when the display
    // is gone) or platform::ScreenUnreadableError; publishes nothing then.
    TickResult Tick(TickView& view);

    // The held reading in another notation; nothing before the first reading
    // or for an index that names no notation.
    [[nodiscard]] std::optional<std::string> RenderSample(int notationIndex) const;

    [[nodiscard]] const SampleBuffer& Buffer() const { return buffer_; }

private:
    TickResult Capture(const TickDecision& decision);

    platform::WindowSystem& windowSystem_;
    const platform::SystemColors& colors_;
    platform::ScreenImage screen_;
    // The copy the buffer was last filled from, so that a copy of the same
    // pixels (a still pointer over an unchanged screen) is not converted again.
    platform::ScreenImage converted_;
    SampleBuffer buffer_;
    SampleBuffer scratch_;
    // The last reading's text.
    struct Formatted {
        notation::TColor color;
        int index = 0;
        std::optional<std::string> text;
    };
    std::optional<Formatted> formatted_;
    // What the last tick copied; nothing when it copied nothing (held, or
    // the pointer over the own window), so that no pixels are asked for in
    // vain.
    std::optional<Rect> lastCapture_;
    bool ticking_ = false;
};

} // namespace chromule::sampling
