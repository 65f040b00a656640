/*
 * Turns the server's image replies into rows of 32-bit pixel values. The constructor settles once
 * where the root visual's channels sit and whether the server stores pixels of the root's depth as
 * this machine would. Unpack relies on that to choose between copying whole rows and fetching each
 * pixel through xcb-image. Neither path moves channels, so the values have to be read with the
 * masks from Format.
 */
#include "X11PixelLayout.h"

#include <xcb/xcb_image.h>

#include <bit>
#include <cstring>
#include <memory>

namespace chromule::platform {
namespace {

// Unpack gives the image a null base, so this frees xcb-image's own struct and leaves the pixel
// bytes to the reply that owns them.
struct ImageDeleter {
    void operator()(xcb_image_t* image) const { xcb_image_destroy(image); }
};

PixelFormat FormatOfVisual(const xcb_screen_t& screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem != 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen.root_visual) {
                return {visuals.data->red_mask, visuals.data->green_mask, visuals.data->blue_mask};
            }
        }
    }
    return {};
}

} // namespace

X11PixelLayout::X11PixelLayout(xcb_connection_t* connection, const xcb_screen_t& screen)
    : connection_(connection), format_(FormatOfVisual(screen))
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool hostLsbFirst = std::endian::native == std::endian::little;
    const bool sameOrder = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) == hostLsbFirst;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
        // Depth is not storage size: 24-bit colour may take 32 bits a pixel. With no entry for the
        // root's depth, directCopy_ stays false.
        if (f.data->depth == screen.root_depth) {
            directCopy_ = sameOrder && f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
        }
    }
}

bool X11PixelLayout::TrueColour() const
{
    return format_.redMask != 0 && format_.greenMask != 0 && format_.blueMask != 0;
}

bool X11PixelLayout::Unpack(const xcb_get_image_reply_t& image, const Rect& bounds, const Rect& part,
                            std::uint32_t* out, std::size_t stride) const
{
    // The offsets below become unsigned, so a part that sticks out would read outside the image.
    if (!ContainsRect(bounds, part)) {
        return false;
    }
    const std::uint8_t* data = xcb_get_image_data(&image);
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(&image));
    const auto row = [&](int y) { return out + static_cast<std::size_t>(y) * stride; };
    const int x0 = part.left - bounds.left;
    const int y0 = part.top - bounds.top;

    if (directCopy_ && length >= static_cast<std::size_t>(bounds.Width()) * bounds.Height() * 4) {
        // 32 bits a pixel in this machine's byte order: rows are copied as they are.
        const auto imageRow = static_cast<std::size_t>(bounds.Width()) * 4;
        for (int y = 0; y < part.Height(); ++y) {
            // With bounds 200 wide at (100, 50) and part at (110, 53), x0 is 10 and y0 is 3, so
            // the first row starts at byte 3 * 800 + 40 = 2440.
            std::memcpy(row(y), data + static_cast<std::size_t>(y0 + y) * imageRow + static_cast<std::size_t>(x0) * 4,
                        static_cast<std::size_t>(part.Width()) * 4);
        }
        return true;
    }
    // Any other layout (16 bits, the other byte order) is unpacked by xcb-image.
    std::unique_ptr<xcb_image_t, ImageDeleter> decoded(
        xcb_image_create_native(connection_, static_cast<std::uint16_t>(bounds.Width()),
                                static_cast<std::uint16_t>(bounds.Height()), XCB_IMAGE_FORMAT_Z_PIXMAP, image.depth,
                                nullptr, static_cast<std::uint32_t>(length), const_cast<std::uint8_t*>(data)));
    if (!decoded) {
        return false;
    }
    for (int y = 0; y < part.Height(); ++y) {
        std::uint32_t* pixels = row(y);
        for (int x = 0; x < part.Width(); ++x) {
            pixels[x] = xcb_image_get_pixel(decoded.get(), static_cast<std::uint32_t>(x0 + x),
                                            static_cast<std::uint32_t>(y0 + y));
        }
    }
    return true;
}

} // namespace chromule::platform
