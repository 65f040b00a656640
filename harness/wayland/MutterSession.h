#pragma once

// What a test inside scripts/with-wayland.sh (a headless mutter) uses to
// drive that session and to look at it: a pointer and keyboard through
// mutter's remote desktop API, its monitors through DisplayConfig, the
// monitor's pixels through a screen-cast stream, the clipboard, and the
// permission that lets the screen-cast portal start without its chooser.
// The painter and what any Wayland desktop shares come with it (Painter.h,
// Desktop.h). Every wait has a generous deadline; what could not be done is
// said, never hung on.

#include "Desktop.h"
#include "Painter.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace chromule::test::wayland {

// X keysyms, as the remote desktop API takes keys; a character's keysym is
// its Latin-1 code ('c').
inline constexpr quint32 kControlL = 0xffe3;
inline constexpr quint32 kShiftL = 0xffe1;
inline constexpr quint32 kReturn = 0xff0d;
inline constexpr quint32 kEscape = 0xff1b;
// mutter's modifier for moving a window by a press anywhere in it.
inline constexpr quint32 kSuperL = 0xffeb;
// Linux input event codes of mouse buttons.
inline constexpr qint32 kLeftButton = 0x110;
inline constexpr qint32 kRightButton = 0x111;

class MonitorStream;

// A monitor as mutter's DisplayConfig tells it.
struct Monitor {
    QString connector; // "Meta-0": what a stream, a painter and a grab name it by
    // vendor:product:serial, "MetaVendor:MetaVirtualMonitor:0x00": what the
    // portal's restore data names it by
    QString match;
    QSize pixels;        // its own pixels, as its stream has them (rotation included)
    QRect desktop;       // where it is in the desktop's layout
    double scale = 1;    // of the desktop on it
    quint32 transform{}; // 0 upright, 1 turned by 90 degrees, ...
};

// The release of the session's mutter, as `mutter --version` says it
// ("mutter 48.7": 48); nullopt (and why, in `error`) when it does not.
std::optional<int> MutterRelease(QString* error = nullptr);

// The monitors in mutter's order (the primary first, then as laid out);
// empty (and why, in `error`) when mutter does not answer.
QList<Monitor> Monitors(QString* error = nullptr);
// Turns the monitor `connector` (its size changes unless it is square), as
// Settings would, for this session only; the others stay where they are.
// Returns once mutter has applied it.
bool TransformMonitor(const QString& connector, quint32 transform, QString* error = nullptr);

// A remote desktop session of mutter's, bound to a screen-cast stream of each
// monitor (cursor as metadata) so that absolute motion has coordinates to
// mean: each monitor's own pixels. Mutter ends it when this object goes, the
// test leaves the bus, or the monitors change (make a new one then).
//
// Mutter makes the session's pointer and keyboard on their first use and
// drops what they send until the seat has them; the constructor makes both
// and waits for the seat. Headless mutter also hides the pointer's sprite
// until the first relative motion; the constructor then moves one pixel
// right and back, so the sprite is shown and the pointer is where it was (one
// pixel left of there at the right edge): in a fresh session at (16, 16) up
// to mutter 48, at (0, 0) from mutter 49, which dropped that default.
class RemoteInput {
public:
    RemoteInput();
    ~RemoteInput();
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    [[nodiscard]] bool IsReady() const { return ready_; }
    // Why it is not ready, or why the last call that failed did.
    [[nodiscard]] QString Error() const { return error_; }

    // In the pixels of monitor `monitor` (an index into Monitors()), whatever
    // its scale and the layout. Mutter passes fractions on to the client
    // under the pointer and clamps to 0 <= x < width, 0 <= y < height.
    bool MoveTo(double x, double y, int monitor = 0);
    // A finger down and up at once: the pointer's sprite hides until the
    // pointer moves again.
    bool Touch(double x, double y, int monitor = 0);
    bool MoveBy(double dx, double dy);
    bool Press(quint32 keysym);
    bool Release(quint32 keysym);
    bool Tap(quint32 keysym);
    // Pressed in order, released in reverse: {kControlL, 'c'} is Ctrl+C.
    bool Chord(const QList<quint32>& keysyms);
    bool Click(qint32 button = kLeftButton);
    // One half of a click, for a drag.
    bool Button(qint32 button, bool pressed);

    // The clipboard's text, as mutter hands it to this session; nullopt
    // when nothing is copied or no answer came in time. (wl-paste would map
    // a window of its own to be given the keyboard, as mutter offers no
    // data-control protocol. The keyboard then went back to the painter now
    // and then, and a copy made just after it took the focus was refused.)
    std::optional<QString> ClipboardText(int timeoutMs = kDeadlineMs);

private:
    bool Notify(const QString& method, const QVariantList& arguments);
    bool Key(quint32 keysym, bool pressed);

    [[nodiscard]] QString StreamPath(int monitor) const;

    QString session_;                                     // the remote desktop session's object path
    std::vector<std::unique_ptr<MonitorStream>> streams_; // in the order of Monitors()
    bool ready_ = false;
    bool clipboard_ = false; // enabled on the session
    QString error_;
};

// The monitor `connector` (the primary when empty) as it is now, without the
// pointer, in its own pixels, read through a screen-cast stream of its own
// by the screengrab helper; nullopt (and why, in `error`) when no frame came.
std::optional<QImage> GrabScreen(QString* error = nullptr, const QString& connector = {});

// Writes the permission-store entry that lets an unsandboxed program's
// screen-cast portal session with restore token `uuidToken` (a UUID) start
// on the monitors that `monitorMatches` name (Monitor::match) without asking
// anyone. Needs the session's portal (not --no-portal).
bool PreseedScreenCast(const QString& uuidToken,
                       const QStringList& monitorMatches = {"MetaVendor:MetaVirtualMonitor:0x00"});

} // namespace chromule::test::wayland
