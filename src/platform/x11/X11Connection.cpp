/*
 * Opens the X connection and feeds its events to one handler, either by draining what has come
 * (TakeEvents) or by sleeping until a wanted event or a deadline (WaitForEvent). Each event is
 * freed after its handler call, so a handler must copy what it keeps. The handler is called
 * unchecked and has to be set before either method runs.
 */
#include "X11Connection.h"

#include "X11Reply.h"

#include <platform/WindowSystem.h>

#include <poll.h>

#include <cstdlib>
#include <string>

namespace chromule::platform {

X11Connection::X11Connection(const char* display)
{
    connection_.reset(xcb_connect(display, &screenNumber_));
    // xcb_connect reports failure through an error state, not a null pointer. The failed
    // connection still needs disconnecting, which connection_ does when the constructor throws.
    if (xcb_connection_has_error(connection_.get()) != 0) {
        const char* name = display != nullptr ? display : std::getenv("DISPLAY");
        throw DisplayError(std::string("Cannot open the X display \"") + (name != nullptr ? name : "") + "\".");
    }
}

xcb_screen_t* X11Connection::Screen() const
{
    int screenNumber = screenNumber_;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())); it.rem != 0;
         --screenNumber, xcb_screen_next(&it)) {
        // Counts down while stepping: for screen 1 the first pass sees 1, the second 0 and
        // returns. A number past the last screen runs the iterator out.
        if (screenNumber == 0) {
            return it.data;
        }
    }
    return nullptr;
}

bool X11Connection::Lost() const
{
    return xcb_connection_has_error(connection_.get()) != 0;
}

void X11Connection::TakeEvents(bool readSocket)
{
    xcb_connection_t* c = connection_.get();
    const auto takeRead = [&] {
        while (X11Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) {
            handler_(*event);
        }
    };
    // What replies brought in first; then one read of the socket, and what
    // it brought. Reading again until the socket is empty would cost a tick
    // that was told something a second system call, to learn nothing more.
    takeRead();
    if (readSocket) {
        if (X11Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            handler_(*event);
            takeRead();
        }
    }
}

bool X11Connection::WaitForEvent(std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool(const xcb_generic_event_t&)>& wanted)
{
    xcb_connection_t* c = connection_.get();
    for (;;) {
        // Emptied before sleeping, because poll() sees only the socket and would not wake for
        // events xcb has already read into its queue.
        while (X11Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            const bool hit = wanted(*event);
            handler_(*event);
            if (hit) {
                return true;
            }
        }
        if (Lost()) {
            return false;
        }
        // Rounded up: with 0.4 ms left, truncation would give 0 and end the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        // The result is not needed: after data, a timeout or a signal, the loop checks events,
        // connection and deadline again.
        poll(&socket, 1, static_cast<int>(left));
    }
}

} // namespace chromule::platform
