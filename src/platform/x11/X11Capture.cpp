#include "X11Capture.h"

#include "X11Changes.h"

#include <cstdint>

namespace chromule::platform {
namespace {

constexpr std::uint8_t kBadMatch = 8;

} // namespace

X11Capture::X11Capture(xcb_connection_t* connection, xcb_window_t root, X11Changes& changes)
    : connection_(connection), root_(root), changes_(changes)
{
}

X11Capture::~X11Capture()
{
    DiscardPrefetch();
}

void X11Capture::Prefetch(const Rect& r)
{
    DiscardPrefetch();
    prefetchSequence_ = RequestImage(r);
    prefetchRect_ = r;
}

void X11Capture::DiscardPrefetch()
{
    if (prefetchRect_) {
        xcb_discard_reply(connection_, prefetchSequence_);
        prefetchRect_.reset();
    }
}

const xcb_get_image_reply_t* X11Capture::Read(const Rect& r, bool& badMatch)
{
    xcb_get_image_cookie_t cookie{};
    if (prefetchRect_ && *prefetchRect_ == r) {
        cookie.sequence = prefetchSequence_;
        prefetchRect_.reset();
    } else {
        DiscardPrefetch();
        cookie.sequence = RequestImage(r);
    }
    xcb_generic_error_t* error = nullptr;
    last_.reset(xcb_get_image_reply(connection_, cookie, &error));
    lastRect_ = r;
    const X11Reply<xcb_generic_error_t> refusal(error);
    badMatch = refusal && refusal->error_code == kBadMatch;
    return last_.get();
}

const xcb_get_image_reply_t* X11Capture::LastRead(const Rect& r) const
{
    // A prefetch asked for since is newer.
    return last_ && lastRect_ == r && !prefetchRect_ ? last_.get() : nullptr;
}

unsigned int X11Capture::RequestImage(const Rect& r)
{
    changes_.PixelsAsked();
    return xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(r.left),
                         static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.Width()),
                         static_cast<std::uint16_t>(r.Height()), ~0U)
        .sequence;
}

} // namespace chromule::platform
