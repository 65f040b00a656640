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

    // Takes the events the server has sent without waiting, each through the
    // handler. Reading the socket costs a system call, so it is read at most
    // once a call, and once within kSocketReadInterval (unless `readNow`); in
    // between, only what replies brought in is taken. What one read leaves
    // (more than a buffer's worth) waits for the next. A tick that is told of
    // changes reads it at its start (`readNow`), which is all it may need to
    // learn.
    void PumpEvents(bool readNow);
    // A wait for a reply has just read the socket, which has queued whatever
    // the server sent before it.
    void SocketRead() { lastSocketRead_ = std::chrono::steady_clock::now(); }

    // Takes events as they come, each through the handler, until one that
    // `wanted` accepts (true) or the deadline (false). Sleeps in poll(), so
    // the wait costs nothing and ends the moment the event arrives. Sends
    // nothing: what it waits for must have been flushed.
    bool WaitForEvent(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(const xcb_generic_event_t&)>& wanted);

private:
    void TakeQueued();

    // Longer than a tick, so the check for minimised at a tick's start never
    // reads the socket; short enough that a restored window samples again
    // at once.
    static constexpr std::chrono::milliseconds kSocketReadInterval{100};

    struct Closer {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Closer> connection_;
    int screenNumber_ = 0;
    EventHandler handler_;
    std::chrono::steady_clock::time_point lastSocketRead_;
};

} // namespace chromule::platform
