#pragma once

// The form's design: where each control sits at 96 pixels per inch with a
// text height of 13, and how that design follows the text height that the
// running system measures for the form's font.

#include <platform/Geometry.h>

namespace chromule::ui {

using platform::Rect;
using platform::Size;

struct ControlGeometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const ControlGeometry&, const ControlGeometry&) = default;
};

inline constexpr int kDesignTextHeight = 13;
inline constexpr int kDesignPixelsPerInch = 96;
// The form font's height in pixels at the design resolution (8 points).
inline constexpr int kDesignFontPixels = 11;

// Client area; the panel is wider and the window clips it.
inline constexpr Size kDesignClientSize{185, 146};
inline constexpr ControlGeometry kLabel3{16, 112, 161, 33};
inline constexpr ControlGeometry kImage1{64, 48, 10, 10};
inline constexpr ControlGeometry kPanel1{0, 0, 193, 41};
inline constexpr ControlGeometry kResult{88, 80, 97, 21};
inline constexpr ControlGeometry kCheckBox1{0, 81, 81, 25};
inline constexpr ControlGeometry kRadioGroup1{0, 40, 185, 41};

// value * textHeight / 13, rounded to the nearest (halves away from zero).
[[nodiscard]] constexpr int ScaleValue(int value, int textHeight)
{
    const long long scaled = 2LL * value * textHeight;
    const long long d = 2LL * kDesignTextHeight;
    return static_cast<int>(scaled >= 0 ? (scaled + kDesignTextHeight) / d : -((-scaled + kDesignTextHeight) / d));
}

// Left and top are scaled; width and height are what lies between the
// scaled edges, so neighbours that touched at design time still touch.
[[nodiscard]] constexpr ControlGeometry ScaleGeometry(const ControlGeometry& g, int textHeight)
{
    const int left = ScaleValue(g.left, textHeight);
    const int top = ScaleValue(g.top, textHeight);
    return {left, top, ScaleValue(g.left + g.width, textHeight) - left, ScaleValue(g.top + g.height, textHeight) - top};
}

[[nodiscard]] constexpr Size ScaleSize(Size s, int textHeight)
{
    return {ScaleValue(s.width, textHeight), ScaleValue(s.height, textHeight)};
}

// A single-line edit is as high as its font makes it: the text plus its
// border, 21 at the design text height.
[[nodiscard]] constexpr int EditHeightFor(int textHeight)
{
    return textHeight + (kResult.height - kDesignTextHeight);
}

// The font height after the resolution step: rescaled when the screen's
// resolution differs and the stored height is not already the default
// 8-point height there.
[[nodiscard]] constexpr int FontPixelsFor(int pixelsPerInch)
{
    if (pixelsPerInch <= 0 || (2 * 8 * pixelsPerInch + 72) / (2 * 72) == kDesignFontPixels) {
        return kDesignFontPixels;
    }
    return (2 * kDesignFontPixels * pixelsPerInch + kDesignPixelsPerInch) / (2 * kDesignPixelsPerInch);
}

// At the design height nothing moves.
static_assert(ScaleGeometry(kPanel1, kDesignTextHeight) == kPanel1);
static_assert(ScaleGeometry(kLabel3, kDesignTextHeight) == kLabel3);
static_assert(ScaleSize(kDesignClientSize, kDesignTextHeight) == kDesignClientSize);

// Top-left of a window of `outer` size centred on a screen of `screen`
// size; never negative.
[[nodiscard]] constexpr platform::Point CentredOrigin(Size screen, Size outer)
{
    const int x = (screen.width - outer.width) / 2;
    const int y = (screen.height - outer.height) / 2;
    return {x < 0 ? 0 : x, y < 0 ? 0 : y};
}

} // namespace chromule::ui
