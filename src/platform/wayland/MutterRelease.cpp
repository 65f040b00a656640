#include "MutterRelease.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace chromule::platform::wayland {
namespace {

// libmutter-11.so.0 (mutter 43) to libmutter-18 (mutter 50), then
// libmutter-51 for mutter 51: the API version ran 32 behind the release.
constexpr int kLastApiNumbered = 18;
constexpr int kApiBehindRelease = 32;

} // namespace

std::optional<int> MutterReleaseInMap(std::string_view maps)
{
    static constexpr std::string_view kName = "/libmutter-";
    for (std::size_t at = maps.find(kName); at != std::string_view::npos; at = maps.find(kName, at + 1)) {
        // libmutter-clutter-11 and the like are its parts, not libmutter.
        std::size_t end = at + kName.size();
        int number = 0;
        while (end < maps.size() && std::isdigit(static_cast<unsigned char>(maps[end])) != 0 && number < 10000) {
            number = number * 10 + (maps[end++] - '0');
        }
        if (end > at + kName.size() && maps.substr(end, 3) == ".so") {
            return number <= kLastApiNumbered ? number + kApiBehindRelease : number;
        }
    }
    return std::nullopt;
}

std::optional<int> MutterReleaseOf(long long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    if (!in) {
        return std::nullopt;
    }
    const std::string maps{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return MutterReleaseInMap(maps);
}

} // namespace chromule::platform::wayland
