#pragma once

#include "WindowSystem.h"

#include <memory>

namespace chromule::platform {

// The window system of this session: X11 on $DISPLAY, or the null backend
// when CHROMULE_PLATFORM=null (tests without a display). Throws DisplayError
// or ScreenUnreadableError when X11 cannot serve.
[[nodiscard]] std::unique_ptr<WindowSystem> OpenWindowSystem();

} // namespace chromule::platform
