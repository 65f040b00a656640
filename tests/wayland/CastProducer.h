#pragma once

// A PipeWire video source that drives itself, for tests that read a stream
// of the session's PipeWire without a desktop's: a monitor of one colour, a
// frame every `frameInterval`, on a thread loop of its own, in buffers of
// its own as a desktop's (sealed memfds). Whether its
// buffers have room for the pointer's position is the test's choice; the
// position itself is never set. Its format is BGRx, or those the test
// offers, with the colour description mutter 51 sends, or none.

#include <pipewire/pipewire.h>
#include <spa/param/video/raw.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace chromule::test::wayland {

// A format a monitor offers: its layout, and the colour its values encode
// (SPA_VIDEO_COLOR_PRIMARIES_*, SPA_VIDEO_TRANSFER_*; 0: not said),
// insisted on as mutter insists on HDR's.
struct ProducerFormat {
    std::uint32_t layout = SPA_VIDEO_FORMAT_BGRx;
    std::uint32_t primaries = 0;
    std::uint32_t transfer = 0;
    bool mandatory = false;
};

class CastProducer {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    static constexpr std::uint32_t kPixel = 0x00123456; // BGRx as one word: red 0x12, green 0x34, blue 0x56

    explicit CastProducer(bool roomForPointer, std::chrono::milliseconds frameInterval = std::chrono::milliseconds(40),
                          std::vector<ProducerFormat> formats = {{}})
        : roomForPointer_(roomForPointer), frameInterval_(frameInterval), formats_(std::move(formats))
    {
    }
    ~CastProducer();
    CastProducer(const CastProducer&) = delete;
    CastProducer& operator=(const CastProducer&) = delete;

    // Connects the stream and waits for its node; false (with why) if it
    // does not come.
    bool Start(QString& error);
    [[nodiscard]] std::uint32_t Node() const { return node_; }
    [[nodiscard]] int Frames() const { return frames_; }

private:
    static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* why);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnAddBuffer(void* data, pw_buffer* buffer);
    static void OnRemoveBuffer(void* data, pw_buffer* buffer);
    static void OnProcess(void* data);
    static void OnTimer(void* data, std::uint64_t expirations);

    bool roomForPointer_;
    std::chrono::milliseconds frameInterval_;
    std::vector<ProducerFormat> formats_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    spa_source* timer_ = nullptr;
    std::atomic<std::uint32_t> node_{SPA_ID_INVALID};
    std::atomic<int> frames_{0};
};

// A connection of the caller's own to the session's PipeWire, as a portal's
// OpenPipeWireRemote hands one out; -1 when there is none.
[[nodiscard]] int ConnectToPipeWire();

} // namespace chromule::test::wayland
