#pragma once

// The stream formats that every screen-cast reader takes (CastBuffers.h),
// and where their channels sit in a pixel read as one native 32-bit word.

#include <platform/WindowSystem.h>

#include <cstdint>
#include <optional>
#include <span>

namespace chromule::platform::wayland {

// The SPA video formats offered to the compositor, most wanted first: every
// 32-bit RGB layout with 8 or 10 bits a channel.
[[nodiscard]] std::span<const std::uint32_t> OfferedFormats();

// Channel masks of an offered format; nothing for any other.
[[nodiscard]] std::optional<PixelFormat> PixelFormatOf(std::uint32_t spaFormat);

} // namespace chromule::platform::wayland
