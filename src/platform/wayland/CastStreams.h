#pragma once

// The monitors the desktop shares, each a PipeWire stream consumed on a
// thread of its own. The newest full frame stays mapped (its buffer is held
// until a newer one replaces it) and the newest pointer position is kept, so
// the tick reads both at once and never waits for the compositor. A frame
// costs nothing until a tick copies the few pixels it needs. What PipeWire's
// thread shares with the tick is reached only through their one lock.

#include "CastBuffers.h"

#include <platform/WindowSystem.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace chromule::platform::wayland {

template <typename T> class Guarded;

class CastStreams {
public:
    using Clock = std::chrono::steady_clock;

    // Takes `pipewireFd` (closed on every path). Throws ScreenUnreadableError
    // when PipeWire cannot be reached through it.
    CastStreams(int pipewireFd, const std::vector<SharedMonitor>& monitors);
    ~CastStreams();
    CastStreams(const CastStreams&) = delete;
    CastStreams& operator=(const CastStreams&) = delete;

    // What a tick needs of the streams at one moment, read under one lock.
    struct Snapshot {
        // Counts the changes of the streams' layout (a monitor's new size),
        // so that what was learnt in the old one is forgotten.
        unsigned layoutChanges = 0;
        // Since when frames have come while no buffer has had room for the
        // pointer's position; nothing once one has, or while no frame has
        // come. (A pointer that is hidden, or on a monitor not shared,
        // still has its room, left empty.)
        std::optional<Clock::time_point> framesWithoutPointerSince;
        // The pointer: Failed while no shared monitor holds it (another
        // monitor, or hidden); Unreadable once sharing ended.
        ReadStatus cursor = ReadStatus::Failed;
        // With cursor Ok: its hotspot, in the pixels of the stream that holds
        // it as laid out by LayOutStreams, and since when the stream has
        // said so.
        Point position;
        Clock::time_point since;
    };
    [[nodiscard]] Snapshot Read();
    // The shared monitor that holds `p`; all of them when none does.
    [[nodiscard]] Rect MonitorBounds(Point p);
    // From the newest frame of the monitor that holds `source`; Failed while
    // that monitor has sent no frame yet.
    ReadStatus Copy(const Rect& source, ScreenImage& image);

    struct Stream; // per monitor, PipeWire's thread's alone
    struct Shared; // what PipeWire's thread and the tick share

private:
    friend struct Stream;
    void Release();
    // PipeWire's, on its thread: an object of the desktop's has gone.
    static void OnGlobalRemoved(void* data, std::uint32_t id);

    std::unique_ptr<Guarded<Shared>> shared_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> coreListener_;
    std::vector<std::unique_ptr<Stream>> streams_; // made before PipeWire's thread starts, fixed after
};

} // namespace chromule::platform::wayland
