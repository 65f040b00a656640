// The floor a Wayland live meter is measured against: the bare work any meter
// must do on GNOME, and nothing else. It opens its own screen cast through
// the desktop's ScreenCast portal with the program's own handshake
// (ScreenCastPortal: CreateSession; SelectSources with types 1, the
// monitors, cursor_mode 4, the pointer as metadata, persist_mode 2 and a
// restore token whose consent is preseeded, so no dialog; Start;
// OpenPipeWireRemote), so mutter serves it the same stream; then, on every
// wake of that stream, it reads the one pixel under the metadata's pointer
// position from the newest mapped frame. Only the handshake and the stream
// core are the program's; the wake is the floor's own.
//
//   pw_floor --restore-token UUID
//
// Says on standard output:
//   R T X Y RRGGBB   the reading (position or colour) changed; T is when the
//                    wake began, CLOCK_MONOTONIC in nanoseconds
//   B N F            on SIGUSR1: the buffers and the whole frames taken so far
// Ends on SIGTERM or SIGINT with 0; 1 when it could not read, said on
// standard error.

#include <cast/CastReader.h>
#include <platform/wayland/ScreenCastPortal.h>

#include <QCoreApplication>

#include <pipewire/loop.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <pthread.h>

namespace {

using chromule::cast::CastReader;
using chromule::cast::Position;
using chromule::platform::wayland::ScreenCastPortal;

struct Reading {
    Position at;
    std::uint32_t rgb = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
};

} // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread starts (QtDBus starts one), so that only
    // PipeWire's loop takes them: SIGUSR1 would otherwise end the process.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGUSR1, SIGTERM, SIGINT}) {
        sigaddset(&handled, signal);
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args[1] != "--restore-token") {
        std::fprintf(stderr, "usage: pw_floor --restore-token UUID\n");
        return 2;
    }
    try {
        // The program's own handshake; never a dialog.
        ScreenCastPortal portal;
        const auto cast = portal.Start(args[2].toStdString(), ScreenCastPortal::AskAgain::No);
        std::optional<Reading> last;
        CastReader reader(
            {.node = cast.monitors.front().node, .fd = cast.pipewireFd, .cursorMetadata = true},
            [&](const chromule::cast::Wake& w) {
                const auto rgb = w.frame != nullptr && w.cursor ? w.frame->Rgb(w.cursor->x, w.cursor->y) : std::nullopt;
                if (!rgb || last == Reading{*w.cursor, *rgb}) {
                    return;
                }
                last = Reading{*w.cursor, *rgb};
                std::printf("R %lld %d %d %06X\n",
                            static_cast<long long>(std::chrono::nanoseconds(w.at.time_since_epoch()).count()),
                            w.cursor->x, w.cursor->y, *rgb);
                std::fflush(stdout);
            });
        const auto onSignal = [](void* data, int signal) {
            auto* r = static_cast<CastReader*>(data);
            if (signal == SIGUSR1) {
                std::printf("B %llu %llu\n", static_cast<unsigned long long>(r->Buffers()),
                            static_cast<unsigned long long>(r->Frames()));
                std::fflush(stdout);
            } else {
                r->Quit();
            }
        };
        for (const int signal : {SIGUSR1, SIGTERM, SIGINT}) {
            pw_loop_add_signal(reader.Loop(), signal, onSignal, &reader);
        }
        reader.Run();
        if (const std::string why = reader.Ended(); !why.empty()) {
            throw std::runtime_error(why);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pw_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
