/*
 * Turns a colour value into one of three texts, chosen by index in FormatColor. Only the hex form
 * asks the desktop for a system colour's present value; the other two work on the bits as given.
 * The identifier table serves both the listing of names and the lookup by value, and nothing here
 * keeps state between calls.
 */
#include "Notation.h"

#include <array>
#include <cstdio>

namespace chromule::notation {
namespace {

// System(8) is 0xFF000008: the top byte makes the value negative as a signed number, which is how
// IsSystemColor knows it.
constexpr TColor System(int index)
{
    return TColor(kSystemColorBase | static_cast<std::uint32_t>(index));
}

// Index 25 has no entry, so 0xFF000019 gets no name and is written as $FF000019.
constexpr std::array<NamedColor, 52> kIdentifiers{{
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {System(10), "clActiveBorder"},
    {System(2), "clActiveCaption"},
    {System(12), "clAppWorkSpace"},
    {System(1), "clBackground"},
    {System(15), "clBtnFace"},
    {System(20), "clBtnHighlight"},
    {System(16), "clBtnShadow"},
    {System(18), "clBtnText"},
    {System(9), "clCaptionText"},
    {clDefault, "clDefault"},
    {System(27), "clGradientActiveCaption"},
    {System(28), "clGradientInactiveCaption"},
    {System(17), "clGrayText"},
    {System(13), "clHighlight"},
    {System(14), "clHighlightText"},
    {System(26), "clHotLight"},
    {System(11), "clInactiveBorder"},
    {System(3), "clInactiveCaption"},
    {System(19), "clInactiveCaptionText"},
    {System(24), "clInfoBk"},
    {System(23), "clInfoText"},
    {System(4), "clMenu"},
    {System(30), "clMenuBar"},
    {System(29), "clMenuHighlight"},
    {System(7), "clMenuText"},
    {clNone, "clNone"},
    {System(0), "clScrollBar"},
    {System(21), "cl3DDkShadow"},
    {System(22), "cl3DLight"},
    {System(5), "clWindow"},
    {System(6), "clWindowFrame"},
    {System(8), "clWindowText"},
}};

} // namespace

std::span<const NamedColor> ColorIdentifiers()
{
    return kIdentifiers;
}

std::optional<std::string_view> ColorName(TColor c)
{
    // All 32 bits must match: 0xFF000008 is clWindowText even while the desktop shows it as black,
    // and 0x00000000 is clBlack.
    for (const NamedColor& entry : kIdentifiers) {
        if (entry.value == c) {
            return entry.name;
        }
    }
    return std::nullopt;
}

TColor ResolveSystemColor(TColor c, const platform::SystemColors& system)
{
    // clNone (0x1FFFFFFF) and clDefault (0x20000000) are positive, so they pass through unchanged
    // and the hex form shows just their low 24 bits: #FFFFFF and #000000.
    if (!c.IsSystemColor()) {
        return c;
    }
    // The desktop answers 0x00BBGGRR; keep only those bits so the result is plain.
    return TColor(system.GetSysColor(c.SystemIndex()) & 0x00FFFFFF);
}

std::string ColorToHexText(TColor c, const platform::SystemColors& system)
{
    const TColor plain = ResolveSystemColor(c, system);
    // Room for "#", six digits and the terminating null. Red comes first in the text though it is
    // the low byte: 0x0000FF gives #FF0000.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", plain.Red(), plain.Green(), plain.Blue());
    return text;
}

std::string ColorToRgbText(TColor c)
{
    // The longest text, "255,255,255", takes 11 characters and the null.
    char text[12];
    std::snprintf(text, sizeof text, "%u,%u,%u", c.Red(), c.Green(), c.Blue());
    return text;
}

std::string ColorToTColorText(TColor c)
{
    if (const auto name = ColorName(c)) {
        return std::string(*name);
    }
    // "$", eight digits and the null.
    char text[10];
    std::snprintf(text, sizeof text, "$%08X", c.Bits());
    return text;
}

std::optional<std::string> FormatColor(TColor c, int notationIndex, const platform::SystemColors& system)
{
    switch (notationIndex) {
    case kHex:
        return ColorToHexText(c, system);
    case kRgb:
        return ColorToRgbText(c);
    case kTColor:
        return ColorToTColorText(c);
    // Reached with -1, when no notation is chosen.
    default:
        return std::nullopt;
    }
}

} // namespace chromule::notation
