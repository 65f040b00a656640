#pragma once

// What a test or a benchmark does the same on any Wayland desktop of its own
// (scripts/with-wayland.sh's mutter, scripts/with-kde.sh's KWin): find
// colours in a picture of the screen, start the built program as the
// session would, and hand it the restore token that lets it start without
// the screen-cast dialog.

#include <harness/qt/Waits.h>

#include <QByteArray>
#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace chromule::test::wayland {

// For anything the session should do at once; long, as machines are shared.
inline constexpr int kDeadlineMs = 10000;

// The smallest rectangle holding every pixel of `image` that is `rgb`
// (alpha ignored); nullopt when there is none.
std::optional<QRect> BoundsOf(const QImage& image, QRgb rgb);
// The same for every pixel that is not `rgb`: what covers a background.
std::optional<QRect> BoundsOfAllBut(const QImage& image, QRgb rgb);

// "#RRGGBB", as failure messages show a colour.
QString HexColour(QRgb rgb);

// The environment to start the built program in: the session's, with no
// platform of Qt's or of the program's forced.
QProcessEnvironment ProgramEnvironment();

// Where the program keeps its restore token: the session's state directory.
QString ProgramTokenFile();
// Readable by all: the program's own is readable by the user alone, which
// shows that it has replaced this one.
bool WriteProgramToken(const QByteArray& content);
// Trimmed; empty when there is none.
QByteArray ReadProgramToken();

// How many video streams the process `pid` reads from the session's PipeWire
// now, as pw-dump lists them: one for each monitor of each screen cast it has
// open. nullopt (and why, in `error`) when PipeWire could not be asked.
std::optional<int> VideoStreamsOf(qint64 pid, QString* error = nullptr);

} // namespace chromule::test::wayland
