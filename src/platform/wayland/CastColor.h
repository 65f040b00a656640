#pragma once

// What a screen-cast stream's format says of the colour its pixel values
// encode (PipeWire's colour primaries, transfer function and range, which
// mutter 51 sends), and which of those the offer takes where a compositor
// insists on one (mutter for a monitor in HDR mode: BT.2020 and PQ).

#include <cstdint>
#include <span>
#include <string>

namespace chromule::platform::wayland {

// SPA_VIDEO_COLOR_PRIMARIES_*, SPA_VIDEO_TRANSFER_* and
// SPA_VIDEO_COLOR_RANGE_*, each 0 where the format says nothing.
struct StreamColor {
    std::uint32_t primaries = 0;
    std::uint32_t transfer = 0;
    std::uint32_t range = 0;
    friend constexpr bool operator==(const StreamColor&, const StreamColor&) = default;
};

// PipeWire 1.6 named these; the headers of 1.4 and 0.3 do not, but the
// values are the protocol's, whichever headers a build has.
inline constexpr std::uint32_t kTransferPq = 14;  // SPA_VIDEO_TRANSFER_SMPTE2084
inline constexpr std::uint32_t kTransferHlg = 15; // SPA_VIDEO_TRANSFER_ARIB_STD_B67

// Empty where the values are sRGB-encoded SDR: BT.709 primaries, the sRGB
// or the 2.2 curve, full range, and whatever the format does not say
// counted as such. Else what they are, for the user: "BT.2020 primaries,
// PQ transfer".
[[nodiscard]] std::string NonSrgbEncoding(const StreamColor& color);

// The primaries and transfer functions the offer takes where the compositor
// insists on one: every one named above, sRGB's first.
[[nodiscard]] std::span<const std::uint32_t> NamedPrimaries();
[[nodiscard]] std::span<const std::uint32_t> NamedTransfers();

} // namespace chromule::platform::wayland
