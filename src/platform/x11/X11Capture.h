#pragma once

#include "X11Reply.h"

#include <platform/Geometry.h>

#include <xcb/xcb.h>

#include <optional>

namespace chromule::platform {

// Images of the root, and the one asked for ahead (with the pointer) until a
// Read of the same rectangle takes it or it is discarded. Rectangles are in
// root coordinates, already clipped to the root: a request that reaches
// outside it fails whole.
class X11Capture {
public:
    X11Capture(xcb_connection_t* connection, xcb_window_t root);
    ~X11Capture();

    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Asks for the pixels of `r` now, without waiting for them.
    void Prefetch(const Rect& r);
    void DiscardPrefetch();

    // The pixels of `r`: the prefetched reply when it is of `r`, else a new
    // request's. Nothing when the server refused; `badMatch` then says
    // whether it refused because the rectangle is not all on the root.
    [[nodiscard]] X11Reply<xcb_get_image_reply_t> Read(const Rect& r, bool& badMatch);

private:
    // The request's sequence number.
    [[nodiscard]] unsigned int RequestImage(const Rect& r);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::optional<Rect> prefetchRect_;
    unsigned int prefetchSequence_ = 0;
};

} // namespace chromule::platform
