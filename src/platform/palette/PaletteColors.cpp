#include "PaletteColors.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>

namespace chromule::platform {
namespace {

Rgb FromQColor(const QColor& c)
{
    return static_cast<Rgb>(c.red()) | static_cast<Rgb>(c.green()) << 8 | static_cast<Rgb>(c.blue()) << 16;
}

} // namespace

Rgb PaletteColors::GetSysColor(int index) const
{
    if (QGuiApplication::instance() == nullptr) {
        return DefaultSysColor(index);
    }
    // The classic element indices, mapped to the roles of the desktop palette.
    using R = QPalette::ColorRole;
    using G = QPalette::ColorGroup;
    struct Role {
        G group;
        R role;
    };
    static constexpr std::array<Role, 31> kRoles{{
        {G::Active, R::Mid},             // 0 scroll bar
        {G::Active, R::Dark},            // 1 desktop background
        {G::Active, R::Highlight},       // 2 active caption
        {G::Inactive, R::Mid},           // 3 inactive caption
        {G::Active, R::Window},          // 4 menu
        {G::Active, R::Base},            // 5 window
        {G::Active, R::Shadow},          // 6 window frame
        {G::Active, R::WindowText},      // 7 menu text
        {G::Active, R::WindowText},      // 8 window text
        {G::Active, R::HighlightedText}, // 9 caption text
        {G::Active, R::Window},          // 10 active border
        {G::Inactive, R::Window},        // 11 inactive border
        {G::Active, R::Dark},            // 12 application workspace
        {G::Active, R::Highlight},       // 13 highlight
        {G::Active, R::HighlightedText}, // 14 highlighted text
        {G::Active, R::Button},          // 15 button face
        {G::Active, R::Dark},            // 16 button shadow
        {G::Disabled, R::Text},          // 17 grey text
        {G::Active, R::ButtonText},      // 18 button text
        {G::Inactive, R::WindowText},    // 19 inactive caption text
        {G::Active, R::Light},           // 20 button highlight
        {G::Active, R::Shadow},          // 21 3D dark shadow
        {G::Active, R::Midlight},        // 22 3D light
        {G::Active, R::ToolTipText},     // 23 info text
        {G::Active, R::ToolTipBase},     // 24 info background
        {G::Active, R::NoRole},          // 25 unused
        {G::Active, R::Link},            // 26 hot-tracked item
        {G::Active, R::Highlight},       // 27 gradient of the active caption
        {G::Inactive, R::Mid},           // 28 gradient of the inactive caption
        {G::Active, R::Highlight},       // 29 menu highlight
        {G::Active, R::Window},          // 30 menu bar
    }};
    if (index < 0 || index >= static_cast<int>(kRoles.size()) || kRoles[index].role == R::NoRole) {
        return 0;
    }
    const QPalette palette = QGuiApplication::palette();
    return FromQColor(palette.color(kRoles[index].group, kRoles[index].role));
}

} // namespace chromule::platform
