#pragma once

#include "DefaultHandler.h"

namespace chromule::ui {

// The desktop's own: xdg-open with the address as its one argument, started
// directly (no shell ever sees the address). Waits a few seconds at most for
// its verdict, with the event loop running.
class DesktopHandler final : public DefaultHandler {
public:
    ShellResult Open(const char* file, const char* parameters, const char* directory) override;
};

} // namespace chromule::ui
