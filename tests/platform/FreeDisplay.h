#pragma once

// A display number that no X server has, held for as long as this object
// lives: its lock file is ours, so no server that starts meanwhile takes it.

#include <string>

namespace chromule::test {

class FreeDisplay {
public:
    FreeDisplay();
    ~FreeDisplay();
    FreeDisplay(const FreeDisplay&) = delete;
    FreeDisplay& operator=(const FreeDisplay&) = delete;

    [[nodiscard]] bool IsHeld() const { return !lockFile_.empty(); }
    // ":N", empty when no number could be held.
    [[nodiscard]] std::string Display() const { return display_; }

private:
    std::string display_;
    std::string lockFile_;
};

} // namespace chromule::test
