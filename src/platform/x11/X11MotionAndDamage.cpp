#include "X11MotionAndDamage.h"

#include "X11Reply.h"

#include <xcb/damage.h>
#include <xcb/xinput.h>

namespace chromule::platform {
namespace {

bool Present(xcb_connection_t* c, xcb_extension_t* extension)
{
    const xcb_query_extension_reply_t* e = xcb_get_extension_data(c, extension);
    return e != nullptr && e->present != 0;
}

} // namespace

X11MotionAndDamage::X11MotionAndDamage(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root)
{
}

X11MotionAndDamage::~X11MotionAndDamage()
{
    if (damage_ != 0) {
        xcb_damage_destroy(connection_, damage_);
        xcb_flush(connection_);
    }
}

void X11MotionAndDamage::AskVersions(bool wanted)
{
    // A request of an extension the server lacks would close the connection.
    if (!wanted || !Present(connection_, &xcb_input_id) || !Present(connection_, &xcb_damage_id)) {
        return;
    }
    inputVersion_ = xcb_input_xi_query_version(connection_, 2, 2).sequence;
    damageVersion_ = xcb_damage_query_version(connection_, 1, 1).sequence;
}

void X11MotionAndDamage::TakeVersions()
{
    if (!inputVersion_ || !damageVersion_) {
        return;
    }
    const X11Reply<xcb_input_xi_query_version_reply_t> input(
        xcb_input_xi_query_version_reply(connection_, {*inputVersion_}, nullptr));
    const X11Reply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(connection_, {*damageVersion_}, nullptr));
    inputVersion_.reset();
    damageVersion_.reset();
    const bool input21 =
        input && (input->major_version > 2 || (input->major_version == 2 && input->minor_version >= 1));
    const bool damage11 = damage && (damage->major_version > 1 || damage->minor_version >= 1);
    if (!input21 || !damage11) {
        return;
    }
    touch_ = input->major_version > 2 || input->minor_version >= 2;
    WatchPointer(true);
    // Cached with the extensions' presence: no round trip.
    inputOpcode_ = xcb_get_extension_data(connection_, &xcb_input_id)->major_opcode;
    damageEvent_ = xcb_get_extension_data(connection_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    // One event each time the damage goes from none to some: a screen that
    // is drawn on all the time costs one event per read, not one per drawing.
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    pointerMoved_ = true;
    pixelsChanged_ = true;
}

void X11MotionAndDamage::WatchPointer(bool watch)
{
    const std::uint32_t rawMotion =
        XCB_INPUT_XI_EVENT_MASK_RAW_MOTION |
        (touch_ ? XCB_INPUT_XI_EVENT_MASK_RAW_TOUCH_BEGIN | XCB_INPUT_XI_EVENT_MASK_RAW_TOUCH_UPDATE |
                      XCB_INPUT_XI_EVENT_MASK_RAW_TOUCH_END
                : 0U);
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, watch ? rawMotion : 0U};
    xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
    watchingPointer_ = watch;
}

void X11MotionAndDamage::HandleEvent(const xcb_generic_event_t& event)
{
    if (damage_ == 0) {
        return;
    }
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == damageEvent_) {
        pixelsChanged_ = true;
    } else if (type == XCB_GE_GENERIC &&
               reinterpret_cast<const xcb_ge_generic_event_t&>(event).extension == inputOpcode_) {
        pointerMoved_ = true;
        // One move is all there is to know until the pointer is asked for
        // again: a mouse sends hundreds a second, to be read for nothing.
        if (watchingPointer_) {
            WatchPointer(false);
        }
    } else {
        // Errors of unchecked requests, the monitors, the own window: rare,
        // and safest taken as a change of everything.
        pointerMoved_ = true;
        pixelsChanged_ = true;
    }
}

bool X11MotionAndDamage::PointerCheckDue(Clock::time_point now) const
{
    return !pointerAsked_ || now - *pointerAsked_ >= kPointerConfirm;
}

void X11MotionAndDamage::PointerAsked(Clock::time_point now)
{
    // Sent ahead of the question, so that no move after the answer goes
    // unheard.
    if (damage_ != 0 && !watchingPointer_) {
        WatchPointer(true);
    }
    pointerMoved_ = false;
    pointerAsked_ = now;
}

void X11MotionAndDamage::PixelsAsked()
{
    if (damage_ != 0) {
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        pixelsChanged_ = false;
    }
}

} // namespace chromule::platform
