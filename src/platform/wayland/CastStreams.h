#pragma once

// The monitors the desktop shares, each a PipeWire stream consumed on a
// thread of its own. The newest full frame is held (its buffer kept from the
// compositor until a newer one replaces it, mapped by the stream itself and
// never locked into memory) and the newest pointer position is kept, so
// the tick reads both at once and never waits for the compositor. A frame
// costs nothing until a tick copies the few pixels it needs. What PipeWire's
// thread shares with the tick is reached only through their one lock.
//
// A monitor's frames and pointer may come from two casts of the desktop:
// then its stream of the one with the pointer as metadata brings the
// pointer alone (its frames never read), and its stream of the one with
// the pointer hidden brings the frames.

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

    // One cast, as the portal gave it.
    struct Source {
        int pipewireFd = -1;
        std::vector<SharedMonitor> monitors;
    };
    // Reads the pointer of `pointer`'s monitors, and their frames from
    // `pixels` where it shares the same monitor (MatchMonitors), else from
    // `pointer` too. Takes both casts' descriptors (closed on every path).
    // Throws ScreenUnreadableError when PipeWire cannot be reached.
    explicit CastStreams(Source pointer, std::optional<Source> pixels = std::nullopt);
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
    struct Core; // one PipeWire connection, a cast's
    // Connects to PipeWire through `fd` (taken); throws as the constructor.
    Core& Connect(int fd);
    void Release();
    // PipeWire's, on its thread: an object of the desktop's has gone.
    static void OnGlobalRemoved(void* data, std::uint32_t id);

    std::unique_ptr<Guarded<Shared>> shared_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    std::vector<std::unique_ptr<Core>> cores_;
    std::vector<std::unique_ptr<Stream>> streams_; // made before PipeWire's thread starts, fixed after
    // The tick's last copy, of which frame of which monitor.
    struct LastCopy {
        std::size_t monitor = 0;
        unsigned frameChanges = 0;
        ScreenImage image;
    };
    std::optional<LastCopy> lastCopy_;
};

} // namespace chromule::platform::wayland
