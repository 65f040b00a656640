#pragma once

#include <cstdlib>
#include <memory>

namespace chromule::measure {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// An XCB reply or event, freed as XCB wants.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace chromule::measure
