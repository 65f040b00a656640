#pragma once

namespace chromule::ui {

// Lets a screen reader see the swatch's colour and the radio group's items
// as radio buttons (SwatchAccessible, RadioItemAccessible). Installed once,
// by the first control that needs it.
void InstallAccessibleFactory();

} // namespace chromule::ui
