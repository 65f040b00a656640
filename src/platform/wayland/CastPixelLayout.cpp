/*
 * Lists the pixel formats offered to the compositor and gives the channel masks for each. Masks
 * apply to a pixel read as one native 32-bit word, so those of the byte-ordered formats depend on
 * the host's endianness. The list and the switch must agree: a format offered without masks could
 * be negotiated, but its frames would be dropped.
 */
#include "CastPixelLayout.h"

#include <spa/param/video/raw.h>

#include <array>
#include <bit>

namespace chromule::platform::wayland {
namespace {

// The mask of the byte at `offset` in memory, in a word read natively.
constexpr std::uint32_t ByteMask(int offset)
{
    // Offset 2 gives 0x00FF0000 on a little-endian host and 0x0000FF00 on a big-endian one.
    // Offsets must be 0 to 3.
    return std::endian::native == std::endian::little ? 0xFFU << (8 * offset) : 0xFFU << (8 * (3 - offset));
}

// Byte offsets of red, green and blue.
constexpr PixelFormat Bytes(int red, int green, int blue)
{
    return {ByteMask(red), ByteMask(green), ByteMask(blue)};
}

// Order matters: the first entry becomes the default in ConnectCapture, and the eight byte-ordered
// formats must stay in front, since OfferedFormats cuts the list after them on big-endian hosts.
constexpr std::array<std::uint32_t, 16> kOffered{
    SPA_VIDEO_FORMAT_BGRx,       SPA_VIDEO_FORMAT_BGRA,       SPA_VIDEO_FORMAT_RGBx,       SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB,       SPA_VIDEO_FORMAT_ARGB,       SPA_VIDEO_FORMAT_xBGR,       SPA_VIDEO_FORMAT_ABGR,
    SPA_VIDEO_FORMAT_xRGB_210LE, SPA_VIDEO_FORMAT_ARGB_210LE, SPA_VIDEO_FORMAT_xBGR_210LE, SPA_VIDEO_FORMAT_ABGR_210LE,
    SPA_VIDEO_FORMAT_RGBx_102LE, SPA_VIDEO_FORMAT_RGBA_102LE, SPA_VIDEO_FORMAT_BGRx_102LE, SPA_VIDEO_FORMAT_BGRA_102LE,
};

} // namespace

std::span<const std::uint32_t> OfferedFormats()
{
    // The 10-bit layouts are little-endian words, which a big-endian host
    // would read swapped.
    return std::span(kOffered).first(std::endian::native == std::endian::little ? kOffered.size() : 8);
}

std::optional<PixelFormat> PixelFormatOf(std::uint32_t spaFormat)
{
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        // Blue comes first in memory, so red is at offset 2. The x and alpha variants share masks,
        // as the fourth byte is ignored.
        return Bytes(2, 1, 0);
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return Bytes(0, 1, 2);
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
        return Bytes(1, 2, 3);
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
        return Bytes(3, 2, 1);
    default:
        break;
    }
    if constexpr (std::endian::native != std::endian::little) {
        return std::nullopt;
    }
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_xRGB_210LE:
    case SPA_VIDEO_FORMAT_ARGB_210LE:
        // Ten bits a channel from bit 20, 10 and 0; the top two bits are ignored.
        return PixelFormat{0x3FF00000, 0x000FFC00, 0x000003FF};
    case SPA_VIDEO_FORMAT_xBGR_210LE:
    case SPA_VIDEO_FORMAT_ABGR_210LE:
        return PixelFormat{0x000003FF, 0x000FFC00, 0x3FF00000};
    case SPA_VIDEO_FORMAT_RGBx_102LE:
    case SPA_VIDEO_FORMAT_RGBA_102LE:
        // Here the two ignored bits are the lowest, so the channels start at bits 22, 12 and 2.
        return PixelFormat{0xFFC00000, 0x003FF000, 0x00000FFC};
    case SPA_VIDEO_FORMAT_BGRx_102LE:
    case SPA_VIDEO_FORMAT_BGRA_102LE:
        return PixelFormat{0x00000FFC, 0x003FF000, 0xFFC00000};
    default:
        return std::nullopt;
    }
}

} // namespace chromule::platform::wayland
