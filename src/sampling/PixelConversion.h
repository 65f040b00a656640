#pragma once

// Raw screen pixel values to colours, by the visual's channel masks.

#include <notation/TColor.h>
#include <platform/WindowSystem.h>

#include <cstdint>

namespace chromule::sampling {

// Widens or narrows an n-bit channel value to 8 bits: wider channels keep
// their top 8 bits, narrower ones repeat their bits (5-bit 0b10000 -> 0x84),
// so full scale stays full scale and black stays black.
[[nodiscard]] constexpr std::uint32_t WidenChannel(std::uint32_t value, int bits)
{
    if (bits <= 0) {
        return 0;
    }
    if (bits >= 8) {
        return (value >> (bits - 8)) & 0xFF;
    }
    std::uint32_t out = 0;
    for (int pos = 8 - bits;; pos -= bits) {
        out |= pos >= 0 ? value << pos : value >> -pos;
        if (pos <= 0) {
            break;
        }
    }
    return out & 0xFF;
}

class PixelConverter {
public:
    constexpr explicit PixelConverter(const platform::PixelFormat& format)
        : red_(Channel::Of(format.redMask)), green_(Channel::Of(format.greenMask)), blue_(Channel::Of(format.blueMask))
    {
    }

    // Bits outside the three masks (padding, alpha) are ignored.
    [[nodiscard]] constexpr notation::TColor operator()(std::uint32_t pixel) const
    {
        return notation::TColor(red_.Get(pixel) | green_.Get(pixel) << 8 | blue_.Get(pixel) << 16);
    }

private:
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;

        static constexpr Channel Of(std::uint32_t mask)
        {
            Channel c{mask, 0, 0};
            if (mask == 0) {
                return c;
            }
            while (((mask >> c.shift) & 1U) == 0) {
                ++c.shift;
            }
            while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1U) != 0) {
                ++c.bits;
            }
            return c;
        }

        [[nodiscard]] constexpr std::uint32_t Get(std::uint32_t pixel) const
        {
            // Channels of 8 bits or more (nearly every screen) keep their top
            // 8 bits: one shift, no loop, for every pixel of every capture.
            if (bits >= 8) {
                return (pixel >> (shift + bits - 8)) & 0xFF;
            }
            return WidenChannel((pixel & mask) >> shift, bits);
        }
    };

    Channel red_;
    Channel green_;
    Channel blue_;
};

} // namespace chromule::sampling
