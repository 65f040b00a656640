#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace chromule::platform {

// What the server tells of the pointer's moves (XInput 2 raw motion) and of
// drawing anywhere on the screen (a DAMAGE object on the root), so that a
// tick in which the pointer did not move and nothing was drawn can answer
// from the last reads instead of asking the server again.
//
// Raw motion comes from the devices, so a move that a program makes with
// WarpPointer (xdotool mousemove, a window manager's warp on focus) sends
// none: once kPointerConfirm has passed since the pointer was last asked
// for, it is asked for again without waiting, and the answer, taken at the
// next tick, says whether it moved. Drawing is heard of whoever draws, a
// compositing manager's own painting included (tst_stillpointer reads every
// change under xcompmgr and under picom, with its XRender and GLX back ends
// alike). Any other event the connection takes (monitors, the own window)
// counts as a change of both.
class X11MotionAndDamage {
public:
    using Clock = std::chrono::steady_clock;
    // Asked at the first tick after it, and answered at the next: a warped
    // pointer is read within 150 ms.
    static constexpr std::chrono::milliseconds kPointerConfirm{100};

    X11MotionAndDamage(xcb_connection_t* connection, xcb_window_t root);
    ~X11MotionAndDamage();
    X11MotionAndDamage(const X11MotionAndDamage&) = delete;
    X11MotionAndDamage& operator=(const X11MotionAndDamage&) = delete;

    // Asks which versions of XInput and DAMAGE the server speaks (nothing
    // when it lacks either, or when `wanted` is false); the answers are taken
    // by TakeVersions, so that other requests can share the round trip.
    void AskVersions(bool wanted);
    // Takes the answers and, with XInput 2.1 (raw events during other
    // clients' grabs too) and DAMAGE 1.1, starts listening.
    void TakeVersions();
    [[nodiscard]] bool Listening() const { return damage_ != 0; }

    void HandleEvent(const xcb_generic_event_t& event);

    // Whether the pointer may have moved since it was last asked for.
    [[nodiscard]] bool PointerMayHaveMoved() const { return pointerMoved_; }
    // Whether it is time to ask whether a warp moved it.
    [[nodiscard]] bool PointerCheckDue(Clock::time_point now) const;
    // A question for the pointer, whose answer is taken later, is sent now.
    void PointerCheckSent(Clock::time_point now) { pointerAsked_ = now; }
    // An answer to it says the pointer is not where it was.
    void PointerMoved() { pointerMoved_ = true; }
    // Whether anything may have been drawn since pixels were last asked for.
    [[nodiscard]] bool PixelsMayHaveChanged() const { return pixelsChanged_; }

    // The pointer is being asked for now.
    void PointerAsked(Clock::time_point now);
    // Pixels are about to be asked for: the damage heard of so far is taken
    // off first, in the same stream, so that what is drawn from here on is
    // heard of again and none of it is lost between the two requests.
    void PixelsAsked();

private:
    // Selects the devices' raw motion on the root, or no longer.
    void WatchPointer(bool watch);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::optional<unsigned int> inputVersion_; // request sequences
    std::optional<unsigned int> damageVersion_;
    std::uint8_t inputOpcode_ = 0;
    std::uint8_t damageEvent_ = 0;
    std::uint32_t damage_ = 0; // 0: not listening
    bool touch_ = false;       // XInput 2.2: raw touch events too
    bool watchingPointer_ = false;

    bool pointerMoved_ = true;
    bool pixelsChanged_ = true;
    std::optional<Clock::time_point> pointerAsked_;
};

} // namespace chromule::platform
