#pragma once

// Where the own window is on a Wayland desktop, which never tells a client.
// The pointer tells instead: while it rests inside the window, its place on
// the desktop (from the stream) less its place in the window (from Qt) is
// the window's corner. The title bar and borders Qt draws around the window
// are then known too, though Qt reports no pointer over them.

#include <platform/Geometry.h>

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <optional>

namespace chromule::platform::wayland {

class OwnSurface final : public QObject {
public:
    // The toolkit's id for the window; ignored while no window has it.
    void Track(std::uintptr_t id);

    // The cursor as just read, while the pointer is over the window's
    // client area. The corner counts once two reads in a row agree on it.
    void PointerInside(Point cursor);
    // Whether `cursor` is on the window, its title bar and borders included;
    // false while the corner is not known.
    [[nodiscard]] bool Holds(Point cursor) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> window_;
    std::optional<Point> local_; // the pointer in the client area, in pixels
    std::optional<Point> candidate_;
    std::optional<Point> corner_; // the client area's, on the desktop
};

} // namespace chromule::platform::wayland
