#pragma once

// What XCB hands out (replies, errors, events) is the caller's to free.

#include <cstdlib>
#include <memory>

namespace chromule::platform {

struct X11FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// An XCB reply, error or event, freed when it goes.
template <typename T> using X11Reply = std::unique_ptr<T, X11FreeDeleter>;

} // namespace chromule::platform
