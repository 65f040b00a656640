#pragma once

// What a test inside scripts/with-kde.sh uses to drive that KWin session and
// to look at it: the pointer and keys through KWin's fake input, the screen
// through KWin's screenshot interface, the clipboard through wl-paste, and
// the permission that lets KDE's screen-cast portal start without its
// chooser. The painter and what any Wayland desktop shares come from
// harness/wayland (Painter.h, Desktop.h); this session's painter is a build
// of its own (PainterProgram). Every wait has a generous deadline; what
// could not be done is said, never hung on.

#include <harness/wayland/Desktop.h>
#include <harness/wayland/Painter.h>

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace chromule::test::kde {

// Linux input event codes, as fake input takes keys and buttons.
inline constexpr quint32 kKeyEscape = 1;
inline constexpr quint32 kKeyTab = 15;
inline constexpr quint32 kKeyEnter = 28;
inline constexpr quint32 kKeyLeftCtrl = 29;
inline constexpr quint32 kKeyA = 30;
inline constexpr quint32 kKeyC = 46;
inline constexpr quint32 kKeyLeftShift = 42;
inline constexpr quint32 kKeySpace = 57;
inline constexpr quint32 kKeyUp = 103;
inline constexpr quint32 kKeyLeft = 105;
inline constexpr quint32 kKeyRight = 106;
inline constexpr quint32 kKeyDown = 108;
inline constexpr quint32 kButtonLeft = 0x110;

// The painter for wayland::Painter here: the harness's, with a pointer of
// one transparent pixel (TransparentPointer.cpp), as KWin paints the
// pointer's sprite into the output's frames.
QString PainterProgram();

// A Wayland connection of the test's own to KWin's org_kde_kwin_fake_input,
// which moves the session's one pointer and types on its one keyboard. Each
// call returns once KWin has handled it (a round trip).
class FakeInput {
public:
    FakeInput();
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    [[nodiscard]] bool IsReady() const { return input_ != nullptr; }
    [[nodiscard]] QString Error() const { return error_; }

    // In the output's pixels; KWin clamps to the output.
    bool MoveTo(double x, double y);
    bool Button(quint32 code, bool pressed);
    bool Click(quint32 code = kButtonLeft);
    // Pressed in order, released in reverse: {kKeyLeftCtrl, kKeyC} is Ctrl+C.
    bool Chord(const QList<quint32>& codes);

private:
    bool Sent();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
    QString error_;
};

// The output as KWin composites it now, without the pointer's sprite;
// nullopt (and why, in `error`) when KWin gave no picture.
std::optional<QImage> GrabScreen(QString* error = nullptr);

// Where KWin shows a window: its frame (title bar and borders that KWin
// draws, no shadow) and its client area, in the output's pixels.
struct WindowPlace {
    QRect frame;
    QRect client;
};
// The place of the one window whose title is `caption`, asked of KWin
// through a script of its own; nullopt (and why, in `error`) when there is
// no such window or KWin did not tell.
std::optional<WindowPlace> FindWindow(const QString& caption, QString* error = nullptr);

// The clipboard's text through wl-paste (KWin offers it the data-control
// protocol, so it needs no window and no keyboard focus); nullopt when
// nothing is copied or wl-paste failed.
std::optional<QString> ClipboardText();

// Writes the permission-store entry that lets an unsandboxed program's
// screen-cast portal session with restore token `uuidToken` (a UUID) start
// on the session's one output without asking anyone, with the restore data
// that KDE's portal itself stores: a Qt 5 QDataStream of {outputs: the
// outputs' unique ids (their places, "0x0"), windows: none}.
bool PreseedScreenCast(const QString& uuidToken);

} // namespace chromule::test::kde
