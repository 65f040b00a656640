#pragma once

// A bare consumer of one screen-cast PipeWire stream, as the Wayland
// benchmarks' floor and their screen watcher both need it: every buffer is
// taken as it comes, the newest whole frame stays mapped (its buffer held
// until a newer one replaces it), the pointer's position is taken from the
// buffers' metadata when asked for, and the owner hears of every wake with
// both. Only the program's stream core (src/platform/wayland/CastBuffers.h),
// what every reader of a screen cast shares.

#include <platform/wayland/CastBuffers.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct pw_loop;

namespace chromule::cast {

using Clock = std::chrono::steady_clock;

// A whole frame, mapped; good until the next wake.
using Frame = platform::wayland::CastFrame;
using Position = platform::Point;

// What one wake of the stream brought.
struct Wake {
    Clock::time_point at;
    int buffers = 0;              // taken in this wake
    bool newFrame = false;        // a whole frame among them
    const Frame* frame = nullptr; // the newest so far, null before the first
    // The newest position the metadata gave, kept across wakes; nothing
    // while the pointer is hidden or elsewhere, or without metadata.
    std::optional<Position> cursor;
};

class CastReader {
public:
    struct Options {
        std::uint32_t node = 0;
        int fd = -1;                 // a PipeWire remote of the portal's, taken; -1: the session's PipeWire
        bool cursorMetadata = false; // ask for the pointer's position with every buffer
        bool ownThread = false;      // else the caller runs the loop with Run()
    };
    using OnWake = std::function<void(const Wake&)>;

    // Throws std::runtime_error when PipeWire cannot be reached or will not
    // connect the stream.
    CastReader(const Options& options, OnWake onWake);
    ~CastReader();
    CastReader(const CastReader&) = delete;
    CastReader& operator=(const CastReader&) = delete;

    // The loop it runs on, for the owner's own sources (signals).
    [[nodiscard]] pw_loop* Loop() const;
    // Runs the loop until Quit(), or until the stream ends.
    void Run();
    void Quit();
    // With the stream's thread kept out (the loop's lock): for reading what
    // its wakes left behind, and the newest frame (null before the first).
    void Locked(const std::function<void(const Frame*)>& use) const;

    // Why the stream ended; empty while it runs.
    [[nodiscard]] std::string Ended() const;
    [[nodiscard]] std::uint64_t Buffers() const;
    [[nodiscard]] std::uint64_t Frames() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace chromule::cast
