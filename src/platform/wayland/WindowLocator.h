#pragma once

// Where the own window is on a Wayland desktop, which never tells a client,
// and whether the pointer is over it. Qt's enter and leave on the window say
// when the pointer is over its client area; the pointer tells the rest: while it rests inside the window, its place on
// the desktop (from the stream) less its place in the window (from Qt) is
// the window's corner. The title bar and borders Qt draws around the window
// are then known too, though Qt reports no pointer over them.
//
// The stream's position arrives apart from Qt's, up to a few ticks later or
// sooner, so each is taken with the moment it last changed.

#include "CastLayout.h"

#include <platform/Geometry.h>

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>
#include <cstdint>
#include <optional>

namespace chromule::platform::wayland {

using Clock = std::chrono::steady_clock;

class WindowLocator final : public QObject {
public:
    // The toolkit's id for the window; ignored while no window has it.
    void Track(std::uintptr_t id);

    // Whether Qt has the pointer over the client area: between its enter
    // and its leave on the window.
    [[nodiscard]] bool InClientArea() const { return inClientArea_; }
    // Called on each read while InClientArea(): learns the window's place.
    void LearnPlace(const StreamCursor& cursor);
    // Whether Qt, which says the pointer is over the client area, has missed
    // its leaving: the stream has seen it move long after Qt last did. (A
    // pointer device that goes, as when a compositor rebuilds its seat,
    // leaves no leave behind.)
    [[nodiscard]] bool MissedLeave(const StreamCursor& cursor) const;
    // Whether `cursor` is on the window, its title bar and borders included,
    // or may still be: the stream has not yet told where the pointer went
    // since it left the client area. Asked while Qt has the pointer off the
    // client area: a pointer that rests on the client area as learnt, with
    // no word from Qt, shows that the window has gone elsewhere (dragged by
    // its title bar, which Qt is not told of), and its place is forgotten.
    [[nodiscard]] bool Holds(const StreamCursor& cursor);
    // Whether `p` is known to lie off the window, title bar and borders
    // included: false while the window's place is not known.
    [[nodiscard]] bool KnownOff(Point p) const;
    // The window's place is to be learnt again: the positions the stream
    // gives have changed their meaning (another layout, another cast).
    void Forget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's outer bounds on the desktop, once its place is known.
    [[nodiscard]] std::optional<Rect> Outer() const;

    QPointer<QWindow> window_;
    bool inClientArea_ = false;
    std::optional<Point> local_; // the pointer in the client area, in pixels
    Clock::time_point localSince_;
    std::optional<Clock::time_point> left_; // when Qt last said it left
    std::optional<Point> candidate_;
    std::optional<Point> corner_; // the client area's, on the desktop
};

} // namespace chromule::platform::wayland
