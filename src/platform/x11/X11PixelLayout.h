#pragma once

#include <platform/WindowSystem.h>

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace chromule::platform {

// How the root's pixels come in the server's images: where each channel sits
// in a pixel value, and whether rows can be copied as they are.
class X11PixelLayout {
public:
    X11PixelLayout(xcb_connection_t* connection, const xcb_screen_t& screen);

    [[nodiscard]] const PixelFormat& Format() const { return format_; }
    // A palette screen has no channel masks: it stores indices, not colours.
    [[nodiscard]] bool TrueColour() const;

    // Unpacks the pixels of `part` of `image`, which is of `bounds`, into
    // rows that start `stride` values apart at `out`, one pixel value each.
    // False when the image cannot be read.
    [[nodiscard]] bool Unpack(const xcb_get_image_reply_t& image, const Rect& bounds, const Rect& part,
                              std::uint32_t* out, std::size_t stride) const;

private:
    xcb_connection_t* connection_;
    PixelFormat format_;
    bool directCopy_ = false; // 32 bits a pixel in host byte order
};

} // namespace chromule::platform
