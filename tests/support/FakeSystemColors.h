#pragma once

// Desktop colours chosen so that no index answers with its own number: a
// notation that forgets to resolve a system colour, or resolves a plain one,
// shows up as the wrong text.

#include <platform/SystemColors.h>

#include <map>

namespace chromule::test {

class FakeSystemColors final : public platform::SystemColors {
public:
    // Index -> 0x00BBGGRR. Indices not in the map name no element.
    std::map<int, platform::Rgb> colors{
        {5, 0x00FFFFFF},  // window
        {8, 0x00332211},  // window text
        {15, 0x00D4D0C8}, // button face
    };
    mutable int calls = 0;

    [[nodiscard]] platform::Rgb GetSysColor(int index) const override
    {
        ++calls;
        const auto it = colors.find(index);
        return it == colors.end() ? 0 : it->second;
    }
};

} // namespace chromule::test
