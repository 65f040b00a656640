#pragma once

// The sample buffer: the last capture, pixel for pixel, with the cursor's
// own pixel in it. Empty, with no reading, until the first capture.

#include "CaptureGeometry.h"

#include <notation/TColor.h>

#include <optional>
#include <vector>

namespace chromule::sampling {

class SampleBuffer {
public:
    SampleBuffer() = default;

    [[nodiscard]] Size BufferSize() const { return size_; }
    [[nodiscard]] Point SamplePointInBuffer() const { return samplePoint_; }
    // Screen rectangle of the last capture.
    [[nodiscard]] Rect Source() const { return source_; }
    [[nodiscard]] bool HasReading() const { return hasReading_; }

    // The colour at the sample point; nothing before the first reading.
    [[nodiscard]] std::optional<notation::TColor> SampleColor() const
    {
        if (!hasReading_) {
            return std::nullopt;
        }
        return At(samplePoint_);
    }

    // Nothing outside the buffer or for a pixel the capture could not read.
    [[nodiscard]] std::optional<notation::TColor> At(Point p) const
    {
        if (!platform::PtInRect(valid_, p)) {
            return std::nullopt;
        }
        return pixels_[Index(p)];
    }

    // Makes room for a capture of `source`, every pixel white and none valid.
    void Reset(const Rect& source, Point samplePoint)
    {
        source_ = source;
        size_ = {source.Width(), source.Height()};
        samplePoint_ = samplePoint;
        valid_ = {};
        pixels_.assign(static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height),
                       notation::clWhite);
    }

    void Set(Point p, notation::TColor c) { pixels_[Index(p)] = c; }
    void MarkRead(const Rect& validInBuffer, bool hasReading)
    {
        valid_ = validInBuffer;
        hasReading_ = hasReading;
    }

    void swap(SampleBuffer& other) noexcept
    {
        std::swap(size_, other.size_);
        std::swap(source_, other.source_);
        std::swap(valid_, other.valid_);
        std::swap(samplePoint_, other.samplePoint_);
        std::swap(hasReading_, other.hasReading_);
        pixels_.swap(other.pixels_);
    }

private:
    [[nodiscard]] std::size_t Index(Point p) const
    {
        return static_cast<std::size_t>(p.y) * static_cast<std::size_t>(size_.width) + static_cast<std::size_t>(p.x);
    }

    Size size_;
    Rect source_;
    Rect valid_;
    Point samplePoint_;
    bool hasReading_ = false;
    std::vector<notation::TColor> pixels_;
};

} // namespace chromule::sampling
