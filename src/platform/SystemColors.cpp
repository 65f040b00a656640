/*
 * Supplies fixed colours by desktop index, from a table that is never changed.
 */
#include "SystemColors.h"

#include <array>
#include <cstddef>

namespace chromule::platform {

Rgb DefaultSysColor(int index)
{
    // The classic grey desktop scheme, 0x00BBGGRR, indices 0 to 30.
    static constexpr std::array<Rgb, 31> kColors{
        0xC0C0C0, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0xC0C0C0,
        0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080, 0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000,
        0xDFDFDF, 0x000000, 0xE1FFFF, 0x000000, 0xFF0000, 0xD08410, 0xB5B5B5, 0x800000, 0xC0C0C0,
    };
    // Checked before the cast, which would turn a negative index into a huge one. The 0 returned
    // is also a real entry, black, as at index 8, so callers cannot tell the two apart.
    if (index < 0 || index >= static_cast<int>(kColors.size())) {
        return 0;
    }
    return kColors[static_cast<std::size_t>(index)];
}

} // namespace chromule::platform
