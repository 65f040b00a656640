/*
 * Builds loop, context, core and stream, each from the one before, then starts the loop's thread
 * and waits until the stream has a node. From then on callbacks do the work: an agreed format
 * leads to the buffer requirements, each new buffer gets its memory, and a timer triggers cycles
 * in which a frame is painted and queued. node_ and frames_ are atomic because callers read them
 * while that thread writes them.
 */
#include "CastProducer.h"

#include <platform/wayland/CastBuffers.h>

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace chromule::test::wayland {

CastProducer::~CastProducer()
{
    // The thread stops first, so no callback runs on it while the rest is taken apart. The loop
    // itself goes last, since stream, core and context work on it. The null checks let a Start
    // that failed halfway be cleaned up too.
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    if (stream_ != nullptr) {
        pw_stream_destroy(stream_);
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
    }
}

void CastProducer::OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* /*why*/)
{
    auto* p = static_cast<CastProducer*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        p->node_ = pw_stream_get_node_id(p->stream_);
    }
    // Sent on every change of state, so Start has to look at node_ again after each wake-up.
    pw_thread_loop_signal(p->loop_, false);
}

void CastProducer::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* p = static_cast<CastProducer*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // The pods lie in storage on the stack, so they must be handed over before this method
    // returns.
    const spa_pod* params[3];
    std::uint32_t n = 0;
    // Asks for four buffers but takes two to eight, each one block of 64 * 48 * 4 = 12288 bytes,
    // with lines of 64 * 4 = 256.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(kWidth * kHeight * 4), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kWidth * 4),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[n++] = chromule::platform::wayland::HeaderMetaParam(b);
    if (p->roomForPointer_) {
        params[n++] = chromule::platform::wayland::CursorMetaParam(b, false);
    }
    pw_stream_update_params(p->stream_, params, n);
}

void CastProducer::OnAddBuffer(void* /*data*/, pw_buffer* buffer)
{
    // In a memfd of its own, sealed and mapped, as the desktops share a
    // frame: a reader that does not ask PipeWire to map it maps it itself.
    spa_data& d = buffer->buffer->datas[0];
    // On entry the type is a mask of the kinds allowed; below it is overwritten with the one kind
    // chosen, which is what OnRemoveBuffer compares.
    if ((d.type & (1U << SPA_DATA_MemFd)) == 0) {
        return;
    }
    constexpr auto kSize = static_cast<std::uint32_t>(kWidth * kHeight * 4);
    const int fd = ::memfd_create("fake-monitor", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void* mapped = MAP_FAILED;
    // The size is set before the seals, which forbid changing it afterwards. Writing stays
    // allowed, as OnProcess needs it.
    if (fd >= 0 && ::ftruncate(fd, kSize) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0) {
        mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // Still MAP_FAILED if any step above failed, so one check covers them all; the descriptor may
    // exist by then and is closed.
    if (mapped == MAP_FAILED) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = fd;
    d.mapoffset = 0;
    d.maxsize = kSize;
    d.data = mapped;
}

void CastProducer::OnRemoveBuffer(void* /*data*/, pw_buffer* buffer)
{
    spa_data& d = buffer->buffer->datas[0];
    if (d.type == SPA_DATA_MemFd && d.data != nullptr) {
        ::munmap(d.data, d.maxsize);
        ::close(static_cast<int>(d.fd));
        // Cleared so that a second call would neither unmap nor close again.
        d.data = nullptr;
        d.fd = -1;
    }
}

void CastProducer::OnProcess(void* data)
{
    auto* p = static_cast<CastProducer*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(p->stream_);
    // No buffer is free, for instance while the reader holds them all: this frame is dropped and
    // not counted.
    if (buffer == nullptr) {
        return;
    }
    spa_data& d = buffer->buffer->datas[0];
    // Only a mapped buffer of at least 12288 bytes is painted, but a dequeued one goes back to the
    // stream either way.
    if (d.data != nullptr && d.maxsize >= static_cast<std::uint32_t>(kWidth * kHeight * 4)) {
        auto* words = static_cast<std::uint32_t*>(d.data);
        std::fill(words, words + kWidth * kHeight, kPixel);
        d.chunk->offset = 0;
        d.chunk->size = kWidth * kHeight * 4;
        d.chunk->stride = kWidth * 4;
        d.chunk->flags = SPA_CHUNK_FLAG_NONE;
    }
    // The room stays empty: the pointer is never placed.
    if (auto* cursor = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        cursor->id = 0;
    }
    pw_stream_queue_buffer(p->stream_, buffer);
    ++p->frames_;
}

void CastProducer::OnTimer(void* data, std::uint64_t /*expirations*/)
{
    // The stream drives its graph, so each expiry has to start a cycle; OnProcess is called as
    // part of it.
    auto* p = static_cast<CastProducer*>(data);
    pw_stream_trigger_process(p->stream_);
}

bool CastProducer::Start(QString& error)
{
    // The listener keeps a pointer to this table, not a copy, so it has to outlive Start, hence
    // static. Events not set here stay null and are skipped.
    static constexpr pw_stream_events kEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnStateChanged;
        e.param_changed = OnParamChanged;
        e.add_buffer = OnAddBuffer;
        e.remove_buffer = OnRemoveBuffer;
        e.process = OnProcess;
        return e;
    }();
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("fake-cast", nullptr);
    // A failed step leaves null and skips those after it, so the check of core_ covers all three.
    context_ = loop_ != nullptr ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
    core_ = context_ != nullptr ? pw_context_connect(context_, nullptr, 0) : nullptr;
    if (core_ == nullptr) {
        error = "the session's PipeWire cannot be reached";
        return false;
    }
    stream_ =
        pw_stream_new(core_, "fake-monitor",
                      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);

    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_rectangle size{kWidth, kHeight};
    // 0/1 is PipeWire's way of saying that the rate varies.
    const spa_fraction rate{0, 1};
    // The entries point into storage, so both must last until pw_stream_connect has read them.
    std::vector<const spa_pod*> formats;
    for (const ProducerFormat& f : formats_) {
        spa_pod_frame object{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(f.layout),
                            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_Fraction(&rate), 0);
        // As mutter 51 says it (meta-stream-source.c, push_format_object).
        const std::uint32_t insisted = f.mandatory ? SPA_POD_PROP_FLAG_MANDATORY : 0;
        // Zero leaves the property out altogether. With the mandatory flag, a reader whose own
        // format lacks the property does not match this one.
        if (f.primaries != 0) {
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_colorPrimaries, insisted);
            spa_pod_builder_id(&b, f.primaries);
        }
        if (f.transfer != 0) {
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_transferFunction, insisted);
            spa_pod_builder_id(&b, f.transfer);
        }
        formats.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object)));
    }
    // DRIVER lets OnTimer start the cycles; ALLOC_BUFFERS leaves the memory to OnAddBuffer.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, formats.data(),
                          static_cast<std::uint32_t>(formats.size())) < 0) {
        error = "the fake monitor's stream would not connect";
        return false;
    }
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), OnTimer, this);
    if (pw_thread_loop_start(loop_) < 0) {
        error = "PipeWire's thread would not start";
        return false;
    }
    // Once the thread runs, the loop and its timer may be touched from here only under the lock.
    pw_thread_loop_lock(loop_);
    const auto ns = std::chrono::nanoseconds(frameInterval_).count();
    // The default of 40 ms becomes 0 s and 40000000 ns; 1500 ms would become 1 s and 500000000 ns,
    // as the second field must stay below one second.
    timespec interval{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &interval, &interval, false);
    while (node_ == SPA_ID_INVALID) {
        // Waiting gives up the lock so that OnStateChanged can run, and takes it again before
        // node_ is tested. The ten seconds count for each wait, not for the whole loop.
        if (pw_thread_loop_timed_wait(loop_, 10) != 0) {
            break;
        }
    }
    pw_thread_loop_unlock(loop_);
    if (node_ == SPA_ID_INVALID) {
        error = "the fake monitor's stream got no node";
        return false;
    }
    return true;
}

int ConnectToPipeWire()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/pipewire-0";
    // The address is zeroed and its last byte never written, so the path stays terminated even
    // when cut off.
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace chromule::test::wayland
