/*
 * Fetches images of the root with at most one request pending ahead of need. Prefetch sends it and
 * notes its sequence number; Read collects that reply when it covers the rectangle, or drops it
 * and asks afresh. Either way Take stores the outcome, and LastRead lends it out by pointer. A set
 * prefetchRect_ is what marks a request as pending.
 */
#include "X11Capture.h"

#include "X11MotionAndDamage.h"

#include <cstdint>
#include <utility>

namespace chromule::platform {
namespace {

constexpr std::uint8_t kBadMatch = 8;

} // namespace

X11Capture::X11Capture(xcb_connection_t* connection, xcb_window_t root, X11MotionAndDamage& changes)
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

X11Capture::Image X11Capture::Read(const Rect& r, bool& badMatch)
{
    if (prefetchRect_ && ContainsRect(*prefetchRect_, r)) {
        const Rect asked = *std::exchange(prefetchRect_, std::nullopt);
        // The exchange above has emptied prefetchRect_, without which LastRead would return
        // nothing. If 0,0-100,100 was prefetched and refused, a Read of 10,10-50,50 goes on to its
        // own request; a refusal of exactly `r` is final and gives an empty image.
        if (Take(prefetchSequence_, asked, badMatch) || asked == r) {
            return LastRead(r);
        }
        // Refused for the room round `r`, which `r` alone may not be.
    }
    DiscardPrefetch();
    (void)Take(RequestImage(r), r, badMatch);
    return LastRead(r);
}

bool X11Capture::Take(unsigned int sequence, const Rect& r, bool& badMatch)
{
    xcb_generic_error_t* error = nullptr;
    // Replaces the previous image even on failure, so pointers from an earlier Read end here.
    last_.reset(xcb_get_image_reply(connection_, {sequence}, &error));
    lastRect_ = r;
    const X11Reply<xcb_generic_error_t> refusal(error);
    badMatch = refusal && refusal->error_code == kBadMatch;
    return last_ != nullptr;
}

X11Capture::Image X11Capture::LastRead(const Rect& r) const
{
    // A prefetch asked for since is newer.
    if (!last_ || prefetchRect_ || !ContainsRect(lastRect_, r)) {
        return {};
    }
    return {last_.get(), lastRect_};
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
