#pragma once

#include <notation/TColor.h>
#include <platform/SystemColors.h>

#include <QColor>

namespace chromule::ui {

// The desktop colour for a colour value, system colours resolved.
[[nodiscard]] QColor ToQColor(notation::TColor color, const platform::SystemColors& system);

} // namespace chromule::ui
