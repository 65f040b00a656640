#pragma once

// The desktop's colours as the toolkit's palette has them: the same on every
// backend that draws through Qt, so they are not any one window system's.

#include <platform/SystemColors.h>

namespace chromule::platform {

class PaletteColors final : public SystemColors {
public:
    // The classic defaults while no application object (and so no palette)
    // exists.
    [[nodiscard]] Rgb GetSysColor(int index) const override;
};

} // namespace chromule::platform
