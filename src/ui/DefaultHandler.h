#pragma once

#include <cstdint>

namespace chromule::ui {

// Results follow the classic shell convention: above 32 is success, 32 or
// less an error code.
using ShellResult = std::uint32_t;

// Who carries out the default action. Replaced in tests.
class DefaultHandler {
public:
    virtual ~DefaultHandler() = default;
    // Strings are null-terminated and shorter than kShellSlotSize.
    virtual ShellResult Open(const char* file, const char* parameters, const char* directory) = 0;
};

} // namespace chromule::ui
