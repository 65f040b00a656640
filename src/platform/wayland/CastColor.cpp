/*
 * Puts a stream's colour numbers into words for the user and lists the numbers the offer may take.
 * Both come from the same two tables, so a row added to one changes the wording and the offer
 * together. The only state is the two lists of numbers, each built on first use and kept from then
 * on.
 */
#include "CastColor.h"

#include <pipewire/version.h>
#include <spa/param/video/color.h>

#include <algorithm>
#include <array>
#include <utility>

namespace chromule::platform::wayland {
namespace {

using Name = std::pair<std::uint32_t, const char*>;

#if PW_CHECK_VERSION(1, 6, 0)
// Where the headers have these names, a number here that disagrees with them stops the build.
static_assert(kTransferPq == SPA_VIDEO_TRANSFER_SMPTE2084 && kTransferHlg == SPA_VIDEO_TRANSFER_ARIB_STD_B67);
static_assert(SPA_VIDEO_TRANSFER_BT2020_10 == 13 && SPA_VIDEO_TRANSFER_BT601 == 16);
static_assert(SPA_VIDEO_COLOR_PRIMARIES_SMPTEST428 == 9 && SPA_VIDEO_COLOR_PRIMARIES_EBU3213 == 12);
#endif

// sRGB's first: the offer's defaults.
constexpr std::array<Name, 12> kPrimaries{{
    {SPA_VIDEO_COLOR_PRIMARIES_BT709, "BT.709"},
    {SPA_VIDEO_COLOR_PRIMARIES_BT2020, "BT.2020"},
    {11, "Display P3"}, // SPA_VIDEO_COLOR_PRIMARIES_SMPTEEG432
    {10, "DCI-P3"},     // SPA_VIDEO_COLOR_PRIMARIES_SMPTERP431
    {SPA_VIDEO_COLOR_PRIMARIES_ADOBERGB, "Adobe RGB"},
    {SPA_VIDEO_COLOR_PRIMARIES_BT470M, "BT.470 M"},
    {SPA_VIDEO_COLOR_PRIMARIES_BT470BG, "BT.470 BG"},
    {SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M, "SMPTE 170M"},
    {SPA_VIDEO_COLOR_PRIMARIES_SMPTE240M, "SMPTE 240M"},
    {SPA_VIDEO_COLOR_PRIMARIES_FILM, "film"},
    {9, "CIE XYZ"},   // SPA_VIDEO_COLOR_PRIMARIES_SMPTEST428
    {12, "EBU 3213"}, // SPA_VIDEO_COLOR_PRIMARIES_EBU3213
}};

// Order matters, as Ids keeps it. With fewer rows than the size says, the rest would be {0,
// nullptr}, and Ids would list 0, the unknown transfer.
constexpr std::array<Name, 16> kTransfers{{
    {SPA_VIDEO_TRANSFER_GAMMA22, "gamma 2.2"},
    {SPA_VIDEO_TRANSFER_SRGB, "sRGB"},
    {kTransferPq, "PQ"},
    {kTransferHlg, "HLG"},
    {SPA_VIDEO_TRANSFER_GAMMA10, "linear"},
    {SPA_VIDEO_TRANSFER_GAMMA18, "gamma 1.8"},
    {SPA_VIDEO_TRANSFER_GAMMA20, "gamma 2.0"},
    {SPA_VIDEO_TRANSFER_GAMMA28, "gamma 2.8"},
    {SPA_VIDEO_TRANSFER_BT709, "BT.709"},
    {16, "BT.601"},         // SPA_VIDEO_TRANSFER_BT601
    {13, "BT.2020 10-bit"}, // SPA_VIDEO_TRANSFER_BT2020_10
    {SPA_VIDEO_TRANSFER_BT2020_12, "BT.2020 12-bit"},
    {SPA_VIDEO_TRANSFER_SMPTE240M, "SMPTE 240M"},
    {SPA_VIDEO_TRANSFER_ADOBERGB, "Adobe RGB"},
    {SPA_VIDEO_TRANSFER_LOG100, "logarithmic 100:1"},
    {SPA_VIDEO_TRANSFER_LOG316, "logarithmic 316:1"},
}};

// A number outside the table still gives a usable text: 14 becomes "PQ transfer", 99 "unknown
// transfer (99)".
template <std::size_t N> std::string NameOf(const std::array<Name, N>& names, std::uint32_t id, const char* what)
{
    const auto it = std::find_if(names.cbegin(), names.cend(), [id](const Name& n) { return n.first == id; });
    return it != names.cend() ? std::string(it->second) + " " + what
                              : std::string("unknown ") + what + " (" + std::to_string(id) + ")";
}

template <std::size_t N> std::array<std::uint32_t, N> Ids(const std::array<Name, N>& names)
{
    std::array<std::uint32_t, N> ids{};
    std::transform(names.cbegin(), names.cend(), ids.begin(), [](const Name& n) { return n.first; });
    return ids;
}

} // namespace

std::string NonSrgbEncoding(const StreamColor& color)
{
    const bool srgbPrimaries =
        color.primaries == SPA_VIDEO_COLOR_PRIMARIES_UNKNOWN || color.primaries == SPA_VIDEO_COLOR_PRIMARIES_BT709;
    const bool srgbTransfer = color.transfer == SPA_VIDEO_TRANSFER_UNKNOWN ||
                              color.transfer == SPA_VIDEO_TRANSFER_SRGB || color.transfer == SPA_VIDEO_TRANSFER_GAMMA22;
    // Any range but 16-235, the unknown one included, counts as full.
    const bool limited = color.range == SPA_VIDEO_COLOR_RANGE_16_235;
    if (srgbPrimaries && srgbTransfer && !limited) {
        return {};
    }
    // Once one part is off, every part the format states is named, sRGB's own too: BT.709 with PQ
    // gives "BT.709 primaries, PQ transfer". The text cannot be empty here, since whatever failed
    // the test above is a stated value and adds its part; callers can rely on empty meaning sRGB.
    std::string said;
    const auto add = [&said](const std::string& part) { said += (said.empty() ? "" : ", ") + part; };
    if (color.primaries != SPA_VIDEO_COLOR_PRIMARIES_UNKNOWN) {
        add(NameOf(kPrimaries, color.primaries, "primaries"));
    }
    if (color.transfer != SPA_VIDEO_TRANSFER_UNKNOWN) {
        add(NameOf(kTransfers, color.transfer, "transfer"));
    }
    if (limited) {
        add("limited range (16-235)");
    }
    return said;
}

std::span<const std::uint32_t> NamedPrimaries()
{
    // Static because the span only points at the array: a plain local would be gone on return.
    static const auto ids = Ids(kPrimaries);
    return ids;
}

std::span<const std::uint32_t> NamedTransfers()
{
    static const auto ids = Ids(kTransfers);
    return ids;
}

} // namespace chromule::platform::wayland
