#pragma once

#include "X11Reply.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chromule::platform {

// The atoms of a few names, asked for all at once when constructed and
// answered by Take, so that other requests sent in between share the one
// round trip.
template <std::size_t N> class X11Atoms {
public:
    X11Atoms(xcb_connection_t* connection, const std::string_view (&names)[N]) : connection_(connection)
    {
        for (std::size_t i = 0; i < N; ++i) {
            cookies_[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
        }
    }

    // The atoms in the order of the names; 0 for one the server did not
    // answer. Taken once.
    [[nodiscard]] std::array<std::uint32_t, N> Take()
    {
        std::array<std::uint32_t, N> atoms{};
        for (std::size_t i = 0; i < N; ++i) {
            X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies_[i], nullptr));
            atoms[i] = reply ? reply->atom : 0;
        }
        return atoms;
    }

private:
    xcb_connection_t* connection_;
    std::array<xcb_intern_atom_cookie_t, N> cookies_{};
};

// Whether a property reply that holds a list of atoms lists `atom`.
[[nodiscard]] inline bool ListsAtom(const xcb_get_property_reply_t& list, std::uint32_t atom)
{
    if (list.format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(&list));
    const int count = xcb_get_property_value_length(&list) / 4;
    return std::find(atoms, atoms + count, atom) != atoms + count;
}

} // namespace chromule::platform
