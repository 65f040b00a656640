#pragma once

#include "X11Reply.h"

#include <platform/Geometry.h>

#include <xcb/xcb.h>

#include <optional>

namespace chromule::platform {

class X11Changes;

// Images of the root, the one asked for ahead (with the pointer) until a
// Read of the same rectangle takes it or it is discarded, and the last one
// read. Rectangles are in root coordinates, already clipped to the root: a
// request that reaches outside it fails whole.
class X11Capture {
public:
    // `changes` is told before each image is asked for.
    X11Capture(xcb_connection_t* connection, xcb_window_t root, X11Changes& changes);
    ~X11Capture();

    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Asks for the pixels of `r` now, without waiting for them.
    void Prefetch(const Rect& r);
    void DiscardPrefetch();

    // The pixels of `r`: the prefetched reply when it is of `r`, else a new
    // request's. Nothing when the server refused; `badMatch` then says
    // whether it refused because the rectangle is not all on the root. The
    // reply is kept until the next Read.
    [[nodiscard]] const xcb_get_image_reply_t* Read(const Rect& r, bool& badMatch);
    // The last Read's reply when it was of `r` and nothing has been asked for
    // ahead since; nothing otherwise.
    [[nodiscard]] const xcb_get_image_reply_t* LastRead(const Rect& r) const;

private:
    // The request's sequence number.
    [[nodiscard]] unsigned int RequestImage(const Rect& r);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    X11Changes& changes_;
    std::optional<Rect> prefetchRect_;
    unsigned int prefetchSequence_ = 0;
    X11Reply<xcb_get_image_reply_t> last_;
    Rect lastRect_;
};

} // namespace chromule::platform
