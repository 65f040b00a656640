#pragma once

#include "X11Reply.h"

#include <platform/Geometry.h>

#include <xcb/xcb.h>

#include <optional>

namespace chromule::platform {

class X11MotionAndDamage;

// Images of the root, the one asked for ahead (with the pointer) until a
// Read of a rectangle inside it takes it or it is discarded, and the last one
// read. Rectangles are in root coordinates, already clipped to the root: a
// request that reaches outside it fails whole.
class X11Capture {
public:
    // `changes` is told before each image is asked for.
    X11Capture(xcb_connection_t* connection, xcb_window_t root, X11MotionAndDamage& changes);
    ~X11Capture();

    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Asks for the pixels of `r` now, without waiting for them.
    void Prefetch(const Rect& r);
    void DiscardPrefetch();

    // A reply, and the rectangle of the root it holds.
    struct Image {
        const xcb_get_image_reply_t* reply = nullptr;
        Rect bounds;
    };

    // An image that holds `r`: the prefetched reply when it does, else a new
    // request's, of `r` alone. No reply when the server refused; `badMatch`
    // then says whether it refused because the rectangle is not all on the
    // root. The reply is kept until the next Read.
    [[nodiscard]] Image Read(const Rect& r, bool& badMatch);
    // The last Read's image when it holds `r` and nothing has been asked for
    // ahead since; no reply otherwise.
    [[nodiscard]] Image LastRead(const Rect& r) const;

private:
    // The request's sequence number.
    [[nodiscard]] unsigned int RequestImage(const Rect& r);
    // Waits for the reply to the request for `r` and keeps it as the last
    // read; false when the server refused.
    bool Take(unsigned int sequence, const Rect& r, bool& badMatch);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    X11MotionAndDamage& changes_;
    std::optional<Rect> prefetchRect_;
    unsigned int prefetchSequence_ = 0;
    X11Reply<xcb_get_image_reply_t> last_;
    Rect lastRect_;
};

} // namespace chromule::platform
