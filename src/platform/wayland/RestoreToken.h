#pragma once

// The one thing the program stores: the token with which the desktop lets a
// later start share the screen again without asking, in
// $XDG_STATE_HOME/chromule/restore-token (~/.local/state by default).

#include <filesystem>
#include <optional>
#include <string>

namespace chromule::platform::wayland {

[[nodiscard]] std::filesystem::path RestoreTokenPath();

// The stored token; nothing when there is none, or when what is stored
// cannot be a token (the desktop then asks again).
[[nodiscard]] std::optional<std::string> ReadRestoreToken(const std::filesystem::path& path);

// Replaces the stored token in one step, readable by the user alone; a
// message on standard error when it cannot (the desktop will ask again).
void WriteRestoreToken(const std::filesystem::path& path, const std::string& token);

} // namespace chromule::platform::wayland
