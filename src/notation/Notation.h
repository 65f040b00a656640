#pragma once

// The three text forms of a colour and the named-colour table.

#include "TColor.h"

#include <platform/SystemColors.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chromule::notation {

struct NamedColor {
    TColor value;
    std::string_view name;
};

// The 52 identifiers in table order; the first entry whose value matches
// names the colour.
[[nodiscard]] std::span<const NamedColor> ColorIdentifiers();

// The name the table gives `c`, or nothing.
[[nodiscard]] std::optional<std::string_view> ColorName(TColor c);

// A system colour becomes the desktop's current colour for its index; any
// other value is returned as it is.
[[nodiscard]] TColor ResolveSystemColor(TColor c, const platform::SystemColors& system);

// "#RRGGBB" of the resolved colour, upper-case digits.
[[nodiscard]] std::string ColorToHexText(TColor c, const platform::SystemColors& system);
// "R,G,B" in decimal of `c` itself, unresolved.
[[nodiscard]] std::string ColorToRgbText(TColor c);
// The table's name, else "$" and the value in eight upper-case hex digits.
[[nodiscard]] std::string ColorToTColorText(TColor c);

// Notation indices as the radio group numbers them; -1 when none is chosen.
enum NotationIndex : int { kHex = 0, kRgb = 1, kTColor = 2 };

// The text for `notationIndex`, or nothing for an index that names no notation.
[[nodiscard]] std::optional<std::string> FormatColor(TColor c, int notationIndex, const platform::SystemColors& system);

} // namespace chromule::notation
