#pragma once

// The monitors the desktop shares, each a PipeWire stream consumed on a
// thread of its own. The newest full frame is held (its buffer kept from the
// compositor until a newer one replaces it, mapped by the stream itself and
// never locked into memory) and the newest pointer position is kept, so
// the tick reads both at once and never waits for the compositor. A frame
// costs nothing until a tick copies the few pixels it needs.
//
// Which thread runs what; each reaches Shared only under its one lock:
//   PipeWire's data thread          OnProcess (the frames and the pointer, in
//   ("chromule-frames")             the cycle that brings them)
//   the loop's ("chromule-cast"),   a stream's formats, buffers and end,
//   or the owner's with the loop    PipeWire's errors and objects gone
//   locked (Release)
//   the owner's (the tick's)        Read once a tick, then Copy in the layout
//                                   read; the constructor and Release
// Release locks the loop, disconnects and destroys each stream (which waits
// for the data thread to let go, and removes the buffers, unmapping them,
// under the lock), unlocks, stops the loop and only then frees the rest.
//
// A monitor's frames and pointer may come from two casts of the desktop:
// then its stream of the one with the pointer as metadata brings the
// pointer alone (its frames never read), and its stream of the one with
// the pointer hidden brings the frames.

#include "CastBuffers.h"
#include "CastLayout.h"

#include <platform/WindowSystem.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
    // Throws ScreenUnreadableError when PipeWire cannot be reached, or when
    // a compositor's side of a stream offers no format the stream takes
    // (asked before the constructor returns; Snapshot::refused where the
    // answer comes later).
    explicit CastStreams(Source pointer, std::optional<Source> pixels = std::nullopt);
    ~CastStreams();
    CastStreams(const CastStreams&) = delete;
    CastStreams& operator=(const CastStreams&) = delete;

    // What a tick needs of the streams at one moment, read under one lock.
    struct Snapshot {
        // Counts the changes of the streams' layout (a monitor's new size):
        // the generation of `bounds`, so that what was learnt in an old
        // layout is forgotten, and a copy in a newer one refused.
        unsigned layoutChanges = 0;
        // Each monitor's pixels in the tick's coordinates, in this layout.
        std::vector<Rect> bounds;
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
        // Why the cast can never be read, where a compositor offers no
        // format that the streams take (cursor is Unreadable then): a
        // sentence for the user.
        std::optional<std::string> refused;

        // The monitor of this layout that holds `p`; all of them when none
        // does.
        [[nodiscard]] Rect MonitorBounds(Point p) const;
    };
    [[nodiscard]] Snapshot Read();
    // From the newest frame of the monitor that holds `source`, in the
    // layout a snapshot read (its layoutChanges): as Shared::Copy.
    ReadStatus Copy(unsigned layout, const Rect& source, ScreenImage& image);

    // What PipeWire's threads and the tick share, reached only under their
    // one lock; without PipeWire's calls, so that a test can drive it.
    struct Shared {
        // What the tick reads of one stream, in the streams' order.
        struct Monitor {
            StreamGeometry geometry;     // pixels: as its pointer's stream negotiated
            Rect bounds;                 // its pixels in the tick's coordinates
            std::optional<Point> cursor; // in the stream's pixels
            Clock::time_point cursorSince;
            HeldFrame frame;
            std::string encoding; // of its frames' values, as ScreenImage's
        };
        std::vector<Monitor> monitors;
        std::vector<StreamFormat> formats;  // each stream's, as negotiated
        bool ended = false;                 // a stream, or PipeWire, has gone
        std::optional<std::string> refused; // as Snapshot's; the cast has ended
        unsigned layoutChanges = 0;
        std::optional<Clock::time_point> firstFrame;
        bool pointerShared = false; // a buffer has had room for the pointer
        // The tick's last copy, of which frame of which monitor in which
        // layout: the tick's alone.
        struct LastCopy {
            unsigned layoutChanges = 0;
            std::size_t monitor = 0;
            unsigned frameChanges = 0;
            ScreenImage image;
        };
        std::optional<LastCopy> lastCopy;

        // Nothing of the cast is read again; the buffers go with the streams.
        void End();
        // Ends the cast, which could never be read, and says why.
        void Refuse(std::string why);
        // A stream of `monitor` has a new mode, of `pixels`: the frame held is
        // of the old one where the stream brings the frames, and the
        // pointer's stream lays the monitors out anew where its size changed.
        void NewMode(std::size_t monitor, Size pixels, bool bringsPointer, bool bringsFrames);
        [[nodiscard]] Snapshot Read() const;
        // Copies `source` from the newest frame of the monitor that holds it,
        // in the layout of generation `layout`. Failed once the layout has
        // changed since (the pixels at those bounds are another place's),
        // while that monitor has sent no frame, or where its frame does not
        // reach `source` (a frame of a smaller mode, the new one not yet
        // sent); Unreadable once the cast has ended.
        ReadStatus Copy(unsigned layout, const Rect& source, ScreenImage& image);

    private:
        void LayOut();
        [[nodiscard]] const Monitor* Holding(Point p) const;
    };

    struct Stream; // per monitor, PipeWire's thread's alone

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
};

} // namespace chromule::platform::wayland
