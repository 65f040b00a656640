#pragma once

// One timer tick: decide whether to sample, capture around the cursor, pick
// the cursor's pixel, and say what of the window must change. The window
// hands in what it shows and applies what comes back; the tick never calls it.

#include "CanvasError.h"
#include "CaptureGeometry.h"
#include "SampleBuffer.h"

#include <notation/Notation.h>
#include <notation/TColor.h>
#include <platform/SystemColors.h>
#include <platform/WindowSystem.h>

#include <optional>
#include <string>
#include <string_view>

namespace chromule::sampling {

// Why a tick did not publish, or that it did.
enum class TickResult {
    Published, // sampled; the output says what of it is new
    Held,      // the hold is on
    Minimised, // the own window is minimised
    NoCursor,  // the pointer could not be read (e.g. on another X screen)
    CursorInOwnWindow,
    CaptureFailed,    // the screen did not give the rectangle this time
    PixelOutsideRead, // the copy came back without the cursor's own pixel
};

// What the window tells a tick: its controls' state and what it shows.
struct TickInput {
    bool held = false;
    // Size of the (invisible) sample image; the capture is twice as wide and high.
    Size imageSize;
    int notationIndex = notation::kHex;
    // The reading as the window shows it now.
    std::string_view shownText;
    notation::TColor shownSwatch = notation::clBtnFace;
    // What it says the reading's values encode (platform::ScreenImage's).
    std::string_view shownEncoding;
};

// What a tick asks of the window. Nothing in `text`, `swatch` or
// `encoding`: leave it as it is.
struct TickOutput {
    TickResult result = TickResult::Published;
    std::optional<std::string> text = std::nullopt;
    std::optional<notation::TColor> swatch = std::nullopt;
    // What the new reading's values encode where the screen says they are
    // not sRGB, as platform::ScreenImage::encoding; empty: sRGB.
    std::optional<std::string> encoding = std::nullopt;
    // Deliver the repaints the new reading causes now, ahead of the next
    // tick, rather than when the loop comes round to them.
    bool processPendingMessages = false;
};

// Decided before the screen is touched.
struct TickDecision {
    TickResult result = TickResult::Published;
    Point cursor;
    Rect capture;
};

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
    // is gone) or platform::ScreenUnreadableError; the window changes nothing then.
    [[nodiscard]] TickOutput Tick(const TickInput& input);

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
};

} // namespace chromule::sampling
