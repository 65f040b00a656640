#pragma once

#include <stdexcept>

namespace chromule::sampling {

// The capture failed in a way that leaves nothing to draw from.
class CanvasError : public std::runtime_error {
public:
    CanvasError() : std::runtime_error("Canvas does not allow drawing") {}
};

// The display went away; no later tick can work.
class DisplayLostError : public CanvasError {};

} // namespace chromule::sampling
