#include "Loader.h"

#include "NullWindowSystem.h"
#include "x11/X11WindowSystem.h"

#include <cstdlib>
#include <string_view>

namespace chromule::platform {

std::unique_ptr<WindowSystem> OpenWindowSystem()
{
    const char* choice = std::getenv("CHROMULE_PLATFORM");
    if (choice != nullptr && std::string_view(choice) == "null") {
        return std::make_unique<NullWindowSystem>();
    }
    return X11WindowSystem::Open();
}

} // namespace chromule::platform
