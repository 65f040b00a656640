#pragma once

// Which release of mutter a process runs, from the libmutter that its memory
// map shows loaded (mutter itself, or GNOME Shell, which is built on it).

#include <optional>
#include <string_view>

namespace chromule::platform::wayland {

// From the text of /proc/PID/maps: libmutter's name carries its API
// version, 11 in mutter 43 up to 18 in mutter 50, and from mutter 51 on the
// release itself. nullopt where no libmutter is mapped.
[[nodiscard]] std::optional<int> MutterReleaseInMap(std::string_view maps);
// Of process `pid`; nullopt also where its map cannot be read (another
// user's process, or a pid of another namespace).
[[nodiscard]] std::optional<int> MutterReleaseOf(long long pid);

} // namespace chromule::platform::wayland
