#pragma once

// The monitors the desktop shares, each a PipeWire stream consumed on a
// thread of its own. The newest full frame stays mapped (its buffer is held
// until a newer one replaces it) and the newest pointer position is kept, so
// the tick reads both at once and never waits for the compositor. A frame
// costs nothing until a tick copies the few pixels it needs.

#include <platform/WindowSystem.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace chromule::platform::wayland {

// A monitor as the portal shares it, in the desktop's units (see
// CastLayout.h); a desktop may leave out either.
struct SharedMonitor {
    std::uint32_t node = 0;
    std::optional<Point> position;
    std::optional<Size> size;
};

class CastStreams {
public:
    // Takes `pipewireFd` (closed on every path). Throws ScreenUnreadableError
    // when PipeWire cannot be reached through it.
    CastStreams(int pipewireFd, const std::vector<SharedMonitor>& monitors);
    ~CastStreams();
    CastStreams(const CastStreams&) = delete;
    CastStreams& operator=(const CastStreams&) = delete;

    // The pointer's hotspot, in the pixels of the stream that holds it as
    // laid out by LayOutStreams, and since when the stream has said so:
    // Failed while no shared monitor holds it (another monitor, or hidden);
    // Unreadable once sharing ended.
    ReadStatus CursorPosition(Point& position, std::chrono::steady_clock::time_point& since);
    // The shared monitor that holds `p`; all of them when none does.
    [[nodiscard]] Rect MonitorBounds(Point p);
    // From the newest frame of the monitor that holds `source`; Failed while
    // that monitor has sent no frame yet.
    ReadStatus Copy(const Rect& source, ScreenImage& image);

    // Counts the changes of the streams' layout (a monitor's new size), so
    // that what was learnt in the old one is forgotten.
    [[nodiscard]] unsigned LayoutChanges();
    // Since when frames have come while no buffer has had room for the
    // pointer's position; nothing once one has, or while no frame has come.
    // (A pointer that is hidden, or on a monitor not shared, still has its
    // room, left empty.)
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> FramesWithoutPointerSince();

    struct Stream; // per monitor, shared with PipeWire's thread

private:
    friend struct Stream;
    void Release();
    // PipeWire's, on its thread: an object of the desktop's has gone.
    static void OnGlobalRemoved(void* data, std::uint32_t id);
    // With mutex_ held:
    void End();
    void LayOut();
    [[nodiscard]] Stream* Holding(Point p);

    std::mutex mutex_;   // guards what the tick reads of every Stream, and what follows
    bool ended_ = false; // a stream, or PipeWire, has gone
    unsigned layoutChanges_ = 0;
    std::optional<std::chrono::steady_clock::time_point> firstFrame_;
    bool pointerShared_ = false; // a buffer has had room for the pointer
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> coreListener_;
    std::vector<std::unique_ptr<Stream>> streams_;
};

} // namespace chromule::platform::wayland
