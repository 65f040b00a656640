#pragma once

// One screen-cast PipeWire stream as a consumer sees it, shared by every
// reader of one (the program's streams, the benchmarks' reader, the tests'
// screen grabber): what it offers the compositor, what it asks for once a
// format is agreed, and what each buffer carries. Each reader keeps its own
// loop, thread and locking.

#include "CastColor.h"

#include <platform/WindowSystem.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct pw_core;
struct pw_stream;
struct pw_buffer;
struct spa_buffer;
struct spa_pod;
struct spa_pod_builder;

namespace chromule::platform::wayland {

// A monitor as the portal shares it, in the desktop's units (see
// CastLayout.h); a desktop may leave out either.
struct SharedMonitor {
    std::uint32_t node = 0;
    std::optional<Point> position;
    std::optional<Size> size;
};

// The format agreed with the compositor.
struct StreamFormat {
    std::uint32_t spa = 0; // SPA_VIDEO_FORMAT_*
    Size size;
    std::optional<PixelFormat> pixels; // nothing for a format not offered
    StreamColor color;                 // what the compositor says its values encode
};

// A whole frame, mapped or left in the file the compositor shares it in:
// good while its buffer is held.
struct CastFrame {
    const std::uint8_t* pixels = nullptr; // its first row, where mapped
    int fd = -1;                          // else the file it lies in (a memfd)
    std::int64_t fileOffset = 0;          // and its first row's offset there
    std::int32_t stride = 0;
    int width = 0;
    int height = 0;
    PixelFormat format;

    // Copies `area`, inside the frame, row by row to `to` (rows `toStride`
    // words apart), as native words laid out as `format` says. False when
    // the file would not give them.
    [[nodiscard]] bool Read(const Rect& area, std::uint32_t* to, std::size_t toStride) const;
    // The pixel at (x, y), inside the frame, as one native word; nothing
    // when it cannot be read.
    [[nodiscard]] std::optional<std::uint32_t> Word(int x, int y) const;
    // 0xRRGGBB, the top 8 bits of each channel; nothing outside the frame.
    [[nodiscard]] std::optional<std::uint32_t> Rgb(int x, int y) const;
};

// What one buffer carries.
struct BufferContents {
    // Nothing for a buffer with the pointer alone, an empty or damaged one,
    // one too small for what it claims, or one neither mapped nor in a
    // file of its own.
    std::optional<CastFrame> frame;
    // The pointer's position, when the buffer has room for it: in the
    // stream's pixels, unset while it is hidden or on another monitor.
    std::optional<std::optional<Point>> cursor;
};
[[nodiscard]] BufferContents ContentsOf(const spa_buffer& buffer, const StreamFormat& format);

// What one wake's queued buffers brought, all taken at once.
struct Taken {
    int buffers = 0;
    int frames = 0;              // whole ones among them
    pw_buffer* newest = nullptr; // the newest whole frame's, still dequeued
    CastFrame frame;             // what it carries
    // The newest position of those buffers that had room for it.
    std::optional<std::optional<Point>> cursor;
};
// Dequeues every buffer queued; all but the newest whole frame's go
// straight back.
[[nodiscard]] Taken TakeQueued(pw_stream* stream, const StreamFormat& format);

// The newest whole frame, its buffer kept from the compositor until a newer
// one replaces it.
struct HeldFrame {
    pw_buffer* buffer = nullptr;
    CastFrame frame;
    // Counts the frames held, and their drops: what was read of one frame
    // stands while it is unchanged.
    unsigned changes = 0;

    [[nodiscard]] explicit operator bool() const { return buffer != nullptr; }
    // Holds `b`; returns the buffer held before (null if none), for its
    // owner to queue back.
    [[nodiscard]] pw_buffer* Replace(pw_buffer* b, const CastFrame& f);
    // The stream has taken its buffer back (PipeWire's remove_buffer).
    void Removed(const pw_buffer* b);
    // A new format, or the stream's end: the frame is of the old one, and
    // its buffer goes with the others (no queueing it back).
    void Drop()
    {
        buffer = nullptr;
        frame = {};
        ++changes;
    }
};

// A consumer stream on `core`, or null. As a screen capture, so that the
// session manager links it as one.
[[nodiscard]] pw_stream* NewCaptureStream(pw_core* core, const char* name);

struct CaptureOptions {
    // A node that goes ends the stream rather than leaving it to wait for
    // another.
    bool stayGone = true;
    // Buffers are handed over on PipeWire's data thread, within the cycle
    // that brings them, rather than later on the stream's loop.
    bool inCycle = false;
    // The frames' pixels are mapped by PipeWire; without, by MapFrame where
    // the reader asks, else read from their file (CastFrame::Read).
    bool mapFrames = true;
};
// A frame mapped by MapFrame, and the span of it that reads have touched
// since ForgetReadPages (bytes from `base`).
struct FrameMapping {
    void* base = nullptr;
    std::size_t length = 0;
    std::size_t readFrom = 0;
    std::size_t readTo = 0;

    // A read of `area` of `frame` (which lies in this mapping).
    void Read(const CastFrame& frame, const Rect& area);
};
// Maps a buffer's frame that PipeWire has left unmapped, where its file
// (a memfd) is sealed against shrinking and holds the whole frame: pages
// mapped past a file's end would end the program on a read. Its data then
// reads as if PipeWire had mapped it; nothing is in memory until read.
// Nothing where it maps none.
[[nodiscard]] std::optional<FrameMapping> MapFrame(spa_buffer& buffer);
// Unmaps what MapFrame mapped, before the buffer goes.
void UnmapFrame(spa_buffer& buffer, const FrameMapping& mapping);
// Lets go of the pages that reads of a mapped frame have brought into
// memory: they stay in the compositor's file, and are read from it again
// when wanted. So the reader's memory does not grow with the monitor as
// the pointer goes round it.
void ForgetReadPages(FrameMapping& mapping);

// Connects `stream` to `node`, offering every format of OfferedFormats at
// any size, frames only when something changes, with whatever colour the
// compositor says or insists on (sRGB's where it has it). False when
// PipeWire refuses.
[[nodiscard]] bool ConnectCapture(pw_stream* stream, std::uint32_t node, CaptureOptions options);
// Whether that offer and `enumFormat`, one of the compositor's EnumFormat
// params, have a format in common: where none of the compositor's has,
// PipeWire can never link the stream, and it never starts.
[[nodiscard]] bool OfferTakes(const spa_pod* enumFormat);
// What an EnumFormat param offers, for the user: "RGBA_F16 in BT.2020
// primaries, PQ transfer".
[[nodiscard]] std::string DescribeOffered(const spa_pod* enumFormat);

// The format a Format param agrees on; nothing for any other param, or
// one that is no raw video.
[[nodiscard]] std::optional<StreamFormat> FormatOf(std::uint32_t id, const spa_pod* param);

// How many buffers to ask for: one is held while the compositor fills the
// others.
struct BufferCounts {
    int wanted = 4;
    int atLeast = 3;
};
// Asks, once a format is agreed, for mapped buffers of one block with the
// header's flags, and with room for the pointer's position when
// `cursorRoom`.
void AskForBuffers(pw_stream* stream, BufferCounts counts, bool cursorRoom);

// The Meta params AskForBuffers sends, for a producer to offer: the
// header's flags, and room for the pointer beside a sprite of up to 64 x 64
// (`anyRoom`: or of 1 to 1024 a side, as a consumer takes it; mutter sends
// no cursor metadata at all when the largest room offered is smaller than
// its sprites may be, and tst_wayland then reads nothing).
[[nodiscard]] const spa_pod* HeaderMetaParam(spa_pod_builder& b);
[[nodiscard]] const spa_pod* CursorMetaParam(spa_pod_builder& b, bool anyRoom);

} // namespace chromule::platform::wayland
