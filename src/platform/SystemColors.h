#pragma once

#include <cstdint>

namespace chromule::platform {

// A colour as 0x00BBGGRR: red in the low byte.
using Rgb = std::uint32_t;

// The desktop's current colours for window elements, by the classic indices
// (COLOR_WINDOWTEXT = 8, COLOR_BTNFACE = 15, ...).
class SystemColors {
public:
    virtual ~SystemColors() = default;
    // 0 for an index that names no element.
    [[nodiscard]] virtual Rgb GetSysColor(int index) const = 0;
};

// The classic default scheme, for when no desktop palette is there.
[[nodiscard]] Rgb DefaultSysColor(int index);

} // namespace chromule::platform
