#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace chromule::platform {

// A connection of its own to the X server (so that no reply waits on another
// library's event handling), and the events that arrive on it, each handed
// to the one handler that dispatches them.
class X11Connection {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t&)>;

    // Opens `display` (nullptr: $DISPLAY); throws DisplayError when it cannot.
    explicit X11Connection(const char* display);

    [[nodiscard]] xcb_connection_t* Get() const { return connection_.get(); }
    [[nodiscard]] int ScreenNumber() const { return screenNumber_; }
    // The screen the display named; nullptr when it has none by that number.
    [[nodiscard]] xcb_screen_t* Screen() const;
    [[nodiscard]] bool Lost() const;

    void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }

    // Takes the events that have come, each through the handler, without
    // waiting: those that the waits for replies have read already and, with
    // `readSocket`, what one read of the socket brings. The read costs a
    // system call, so it is one: what it leaves (more than a buffer's worth)
    // waits for the next.
    void TakeEvents(bool readSocket);

    // Takes events as they come, each through the handler, until one that
    // `wanted` accepts (true) or the deadline (false). Sleeps in poll(), so
    // the wait costs nothing and ends the moment the event arrives. Sends
    // nothing: what it waits for must have been flushed.
    bool WaitForEvent(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(const xcb_generic_event_t&)>& wanted);

private:
    struct Closer {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Closer> connection_;
    int screenNumber_ = 0;
    EventHandler handler_;
};

} // namespace chromule::platform
