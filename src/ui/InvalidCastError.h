#pragma once

#include <stdexcept>

namespace chromule::ui {

// A handler was given a sender of the wrong kind.
class InvalidCastError final : public std::runtime_error {
public:
    InvalidCastError() : std::runtime_error("Invalid class typecast") {}
};

} // namespace chromule::ui
