/*
 * Runs one tick from its checks, through the screen copy, to the changes the window must make.
 * DecideTick yields a rectangle or a reason to stop; Capture converts the copied pixels into a
 * spare buffer and swaps it in; Tick then compares colour, text and encoding with what the window
 * shows. Expected misses come back as a TickResult, while a lost connection or an unreadable
 * screen is thrown. RenderSample reads the same buffer, so it keeps answering from the last good
 * capture while ticks are held or fail.
 */
#include "Tick.h"

#include "PixelConversion.h"

#include <notation/Notation.h>

#include <utility>

namespace chromule::sampling {
namespace {

using platform::ReadStatus;

[[noreturn]] void ThrowFor(ReadStatus status, const platform::WindowSystem& windowSystem)
{
    if (status == ReadStatus::ConnectionLost) {
        throw DisplayLostError();
    }
    throw platform::ScreenUnreadableError(windowSystem.WhyUnreadable());
}

// The format counts as well as the pixels: equal raw values under other channel masks are other
// colours.
bool SameImage(const platform::ScreenImage& a, const platform::ScreenImage& b)
{
    return a.bounds == b.bounds && a.read == b.read && a.format == b.format && a.encoding == b.encoding &&
           a.pixels == b.pixels;
}

} // namespace

TickDecision DecideTick(bool held, Size imageSize, platform::WindowSystem& windowSystem,
                        const std::optional<Rect>& ahead)
{
    TickDecision d;
    if (held) {
        d.result = TickResult::Held;
        return d;
    }
    if (windowSystem.IsIconic()) {
        d.result = TickResult::Minimised;
        return d;
    }
    switch (const ReadStatus status = windowSystem.GetCursorPos(d.cursor, ahead)) {
    case ReadStatus::Ok:
        break;
    case ReadStatus::Failed:
        d.result = TickResult::NoCursor;
        return d;
    default:
        ThrowFor(status, windowSystem);
    }
    if (windowSystem.CursorInOwnWindow(d.cursor)) {
        d.result = TickResult::CursorInOwnWindow;
        return d;
    }
    // The image size is half the capture's: 8 by 8 with the cursor at (100, 100), away from the
    // monitor's edges, gives 92 to 108 both ways.
    d.capture = CaptureRect(d.cursor, imageSize.width, imageSize.height, windowSystem.MonitorBounds(d.cursor));
    return d;
}

Sampler::Sampler(platform::WindowSystem& windowSystem, const platform::SystemColors& colors)
    : windowSystem_(windowSystem), colors_(colors)
{
}

TickOutput Sampler::Tick(const TickInput& input)
{
    // Held or not: what the display has told meanwhile (every move of the
    // mouse) is taken, and the reads below answer from it.
    windowSystem_.BeginTick();
    // Expected again only once this tick has copied it again.
    const std::optional<Rect> ahead = std::exchange(lastCapture_, std::nullopt);
    const TickDecision decision = DecideTick(input.held, input.imageSize, windowSystem_, ahead);
    if (decision.result != TickResult::Published) {
        return {.result = decision.result};
    }
    if (const TickResult captured = Capture(decision); captured != TickResult::Published) {
        return {.result = captured};
    }

    TickOutput output;
    // Needs no check: Published from Capture means the buffer's sample point lies in its valid
    // part.
    const notation::TColor color = *buffer_.SampleColor();
    // A colour read from the screen is plain: its text depends on it and on
    // the notation alone, so the same reading is not formatted again.
    const int index = input.notationIndex;
    if (!formatted_ || formatted_->color != color || formatted_->index != index) {
        formatted_ = Formatted{color, index, notation::FormatColor(color, index, colors_)};
    }
    // An index that names no notation gives no text; the swatch and encoding below are still
    // compared.
    if (const std::optional<std::string>& text = formatted_->text; text && *text != input.shownText) {
        output.text = *text;
    }
    if (input.shownSwatch != color) {
        output.swatch = color;
    }
    // The copy the reading came from.
    if (converted_.encoding != input.shownEncoding) {
        output.encoding = converted_.encoding;
    }
    output.processPendingMessages = true;
    return output;
}

TickResult Sampler::Capture(const TickDecision& decision)
{
    if (decision.capture.IsEmpty()) {
        return TickResult::CaptureFailed;
    }
    switch (const ReadStatus status = windowSystem_.CopyScreen(decision.capture, screen_)) {
    case ReadStatus::Ok:
        // Set before the conversion, so a tick that ends in PixelOutsideRead still passes its
        // rectangle to the next cursor read.
        lastCapture_ = decision.capture;
        break;
    case ReadStatus::Failed:
        return TickResult::CaptureFailed;
    default:
        ThrowFor(status, windowSystem_);
    }

    const Rect& source = decision.capture;
    const Point samplePoint = SamplePoint(decision.cursor, source);
    // Equal pixels are not enough: at a monitor's edge the rectangle stays put while the sample
    // point moves inside it.
    if (buffer_.HasReading() && buffer_.Source() == source && buffer_.SamplePointInBuffer() == samplePoint &&
        SameImage(screen_, converted_)) {
        return TickResult::Published;
    }

    // Fill the spare buffer so that a capture that turns out unusable leaves
    // the last reading untouched.
    scratch_.Reset(source, samplePoint);
    // Set checks no bounds, so clipping to the source keeps each write inside the spare buffer.
    const Rect read = platform::IntersectRect(screen_.read, source);
    const PixelConverter convert(screen_.format);
    for (int y = read.top; y < read.bottom; ++y) {
        for (int x = read.left; x < read.right; ++x) {
            scratch_.Set({x - source.left, y - source.top}, convert(screen_.At({x, y})));
        }
    }
    // From screen to buffer coordinates: source at (92, 92) and read from (95, 92) give a valid
    // part starting at (3, 0).
    const Rect validInBuffer = platform::OffsetRect(read, -source.left, -source.top);
    if (!platform::PtInRect(validInBuffer, scratch_.SamplePointInBuffer())) {
        return TickResult::PixelOutsideRead;
    }
    scratch_.MarkRead(validInBuffer, true);
    buffer_.swap(scratch_);
    // Keeps converted_ paired with the pixels now in buffer_, for the comparison above and the
    // encoding Tick reports.
    std::swap(screen_, converted_);
    return TickResult::Published;
}

std::optional<std::string> Sampler::RenderSample(int notationIndex) const
{
    const auto color = buffer_.SampleColor();
    if (!color) {
        return std::nullopt;
    }
    return notation::FormatColor(*color, notationIndex, colors_);
}

} // namespace chromule::sampling
