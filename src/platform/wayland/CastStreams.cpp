#include "CastStreams.h"

#include "CastLayout.h"
#include "CastPixelLayout.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace chromule::platform::wayland {
namespace {

// Room for a pointer sprite of up to this size beside the position. The
// position is all that is read, but mutter sends no cursor metadata at all
// when the largest size offered is smaller than its sprites may be.
constexpr std::size_t CursorMetaSize(int side)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(side) * side * 4;
}

// One buffer holds the frame being read while the compositor fills others.
// Each is a whole monitor's frame (33 MB at 4K), mapped for as long as the
// stream lives: few, then.
constexpr int kBuffersWanted = 4;
constexpr int kBuffersAtLeast = 3;

void Init()
{
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

} // namespace

struct CastStreams::CoreListener {
    spa_hook hook{};
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
};

// Everything below `tick reads`, and the format, is guarded by the owner's
// mutex: frames arrive on PipeWire's data thread, formats on its loop's.
// The rest belongs to PipeWire.
struct CastStreams::Stream {
    CastStreams* owner = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::uint32_t node = 0; // the desktop's, that it reads
    bool connected = false;

    // --- tick reads ---
    std::optional<PixelFormat> format; // negotiated
    Size negotiated;
    StreamGeometry geometry;     // pixels: as negotiated
    Rect bounds;                 // its pixels in the tick's coordinates
    std::optional<Point> cursor; // in the stream's pixels
    std::chrono::steady_clock::time_point cursorSince;
    struct Frame {
        pw_buffer* buffer = nullptr;
        const std::uint8_t* pixels = nullptr;
        std::int32_t stride = 0;
        Size size;
        PixelFormat format;
    } frame;

    void Connect(std::uint32_t node);
    void AskForBuffers();
    // PipeWire's callbacks, on its thread.
    static void OnProcess(void* data);
    static void OnRemoveBuffer(void* data, pw_buffer* buffer);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);

    // The frame a buffer carries; nothing for a buffer with the pointer
    // alone, a damaged one, or one too small for what it claims.
    [[nodiscard]] std::optional<Frame> FrameOf(pw_buffer* b) const
    {
        const spa_buffer* buf = b->buffer;
        if (!format || buf->n_datas < 1 || negotiated.width <= 0 || negotiated.height <= 0) {
            return std::nullopt;
        }
        const spa_data& d = buf->datas[0];
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        if (d.data == nullptr || d.chunk == nullptr || d.chunk->size == 0 ||
            (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0 ||
            (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0)) {
            return std::nullopt;
        }
        const std::uint64_t row = static_cast<std::uint64_t>(negotiated.width) * 4;
        const std::int64_t stride = d.chunk->stride != 0 ? d.chunk->stride : static_cast<std::int64_t>(row);
        const std::uint64_t needed =
            d.chunk->offset + static_cast<std::uint64_t>(stride) * (negotiated.height - 1) + row;
        if (stride < static_cast<std::int64_t>(row) || needed > d.maxsize) {
            return std::nullopt;
        }
        return Frame{b, static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, static_cast<std::int32_t>(stride),
                     negotiated, *format};
    }
};

using Stream = CastStreams::Stream;

void Stream::OnProcess(void* data)
{
    auto* s = static_cast<Stream*>(data);
    CastStreams& owner = *s->owner;
    const std::lock_guard lock(owner.mutex_);
    // Take everything queued: the newest pointer position and the newest
    // frame count, the rest goes straight back.
    pw_buffer* newest = nullptr;
    std::optional<Stream::Frame> frame;
    std::optional<std::optional<Point>> cursor;
    while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
        if (const auto* mc = static_cast<const spa_meta_cursor*>(
                spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
            // Unset while the pointer is hidden or away from this monitor.
            cursor = spa_meta_cursor_is_valid(mc) ? std::optional(Point{mc->position.x, mc->position.y}) : std::nullopt;
        }
        if (auto f = s->FrameOf(b)) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(s->stream, newest);
            }
            newest = b;
            frame = f;
        } else {
            pw_stream_queue_buffer(s->stream, b);
        }
    }
    if (cursor && *cursor != s->cursor) {
        s->cursor = *cursor;
        s->cursorSince = std::chrono::steady_clock::now();
    }
    // Buffers with no room for the pointer at all: it will never come.
    owner.pointerShared_ = owner.pointerShared_ || cursor.has_value();
    if (frame) {
        if (s->frame.buffer != nullptr) {
            pw_stream_queue_buffer(s->stream, s->frame.buffer);
        }
        s->frame = *frame;
        if (!owner.firstFrame_) {
            owner.firstFrame_ = std::chrono::steady_clock::now();
        }
    }
}

void Stream::OnRemoveBuffer(void* data, pw_buffer* buffer)
{
    auto* s = static_cast<Stream*>(data);
    const std::lock_guard lock(s->owner->mutex_);
    if (s->frame.buffer == buffer) {
        s->frame = {};
    }
}

void Stream::AskForBuffers()
{
    Stream& s = *this;
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffersWanted, kBuffersAtLeast, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64), CursorMetaSize(1), CursorMetaSize(1024))));
    pw_stream_update_params(s.stream, params, 3);
}

void Stream::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* s = static_cast<Stream*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    {
        const std::lock_guard lock(s->owner->mutex_);
        s->format = PixelFormatOf(info.format);
        s->negotiated = {static_cast<std::int32_t>(info.size.width), static_cast<std::int32_t>(info.size.height)};
        // A new mode: the frame held is of the old one, and its buffer is
        // about to go; a pointer position in the old one means nothing.
        s->frame = {};
        if (s->geometry.pixels != s->negotiated) {
            s->cursor.reset();
            s->geometry.pixels = s->negotiated;
            s->owner->LayOut();
        }
    }
    s->AskForBuffers();
}

void Stream::OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error)
{
    auto* s = static_cast<Stream*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        s->connected = true;
    }
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && s->connected)) {
        const std::lock_guard lock(s->owner->mutex_);
        // Said once for the cast: its other streams end with it.
        if (!s->owner->ended_) {
            std::fprintf(stderr, "chromule: the screen-cast stream ended (%s)\n",
                         error != nullptr ? error : pw_stream_state_as_string(state));
        }
        s->owner->End();
    }
}

void Stream::Connect(std::uint32_t node)
{
    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnStateChanged;
        e.param_changed = OnParamChanged;
        e.remove_buffer = OnRemoveBuffer;
        e.process = OnProcess;
        return e;
    }();
    Stream& s = *this;
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    const auto formats = OfferedFormats();
    spa_pod_builder_id(&b, formats.front()); // the default
    for (const std::uint32_t f : formats) {
        spa_pod_builder_id(&b, f);
    }
    spa_pod_builder_pop(&b, &choice);
    const spa_rectangle size{1280, 720};
    const spa_rectangle smallest{1, 1};
    const spa_rectangle largest{16384, 16384};
    // Frames only when something changes: a rate of 0 lets the compositor
    // send none while the screen stands still.
    const spa_fraction rate{0, 1};
    const spa_fraction slowest{0, 1};
    const spa_fraction fastest{1000, 1};
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));

    s.stream = pw_stream_new(s.owner->core_, "chromule",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s.stream == nullptr) {
        throw ScreenUnreadableError("The screen cannot be read: PipeWire would not open the shared screen's stream.");
    }
    pw_stream_add_listener(s.stream, &s.listener, &kStreamEvents, &s);
    // A monitor that goes stays gone: its stream ends rather than waiting
    // for another to connect to. Buffers are taken and given back within
    // the cycle that brings them (RT_PROCESS), as PipeWire hands one buffer
    // back to the compositor a cycle, and the compositor starts a cycle
    // only with a buffer in hand: a reader that fell behind under load,
    // holding them all for a moment, got none again, and its monitor's
    // pointer and pixels stopped for good (tst_waylandmonitors on a busy
    // machine).
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node, flags, &param, 1) < 0) {
        throw ScreenUnreadableError(
            "The screen cannot be read: PipeWire would not connect the shared screen's stream.");
    }
}

void Stream::OnCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* message)
{
    // Errors about single objects come through their own streams.
    if (id != PW_ID_CORE) {
        return;
    }
    auto* owner = static_cast<CastStreams*>(data);
    const std::lock_guard lock(owner->mutex_);
    // Once the cast has ended, PipeWire's complaints about the objects that
    // went with it are no news.
    if (!owner->ended_) {
        std::fprintf(stderr, "chromule: PipeWire: %s (%s)\n", message != nullptr ? message : "error",
                     std::strerror(-res));
    }
    owner->End();
}

// A session manager may leave a stream whose desktop node has gone paused,
// waiting, instead of ending it (WirePlumber 0.5 does, whatever the stream's
// flags): the node's going is the cast's end.
void CastStreams::OnGlobalRemoved(void* data, std::uint32_t id)
{
    auto* owner = static_cast<CastStreams*>(data);
    const std::lock_guard lock(owner->mutex_);
    const bool ours =
        std::any_of(owner->streams_.cbegin(), owner->streams_.cend(), [id](const auto& s) { return s->node == id; });
    if (!ours) {
        return;
    }
    if (!owner->ended_) {
        std::fputs("chromule: the screen-cast stream ended (the desktop's stream has gone)\n", stderr);
    }
    owner->End();
}

CastStreams::CastStreams(int pipewireFd, const std::vector<SharedMonitor>& monitors)
{
    Init();
    loop_ = pw_thread_loop_new("chromule-cast", nullptr);
    context_ = loop_ != nullptr ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
    if (context_ == nullptr || pipewireFd < 0) {
        if (pipewireFd >= 0) {
            ::close(pipewireFd);
        }
        Release();
        throw ScreenUnreadableError("The screen cannot be read: PipeWire could not be started in this program.");
    }
    core_ = pw_context_connect_fd(context_, pipewireFd, nullptr, 0);
    if (core_ == nullptr) {
        Release();
        throw ScreenUnreadableError("The screen cannot be read: the desktop's PipeWire connection does not answer.");
    }
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = Stream::OnCoreError;
        return e;
    }();
    coreListener_ = std::make_unique<CoreListener>();
    pw_core_add_listener(core_, &coreListener_->hook, &kCoreEvents, this);
    static constexpr pw_registry_events kRegistryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = OnGlobalRemoved;
        return e;
    }();
    coreListener_->registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (coreListener_->registry != nullptr) {
        pw_registry_add_listener(coreListener_->registry, &coreListener_->registryHook, &kRegistryEvents, this);
    }
    try {
        for (const SharedMonitor& m : monitors) {
            auto s = std::make_unique<Stream>();
            s->owner = this;
            s->geometry.desktopPosition = m.position;
            s->geometry.desktopSize = m.size;
            s->node = m.node;
            Stream& added = *s;
            streams_.push_back(std::move(s));
            added.Connect(m.node);
        }
    } catch (...) {
        Release();
        throw;
    }
    if (pw_thread_loop_start(loop_) < 0) {
        Release();
        throw ScreenUnreadableError("The screen cannot be read: PipeWire's thread would not start.");
    }
}

CastStreams::~CastStreams()
{
    Release();
}

void CastStreams::Release()
{
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    for (auto& s : streams_) {
        if (s->stream != nullptr) {
            // Our own end is no news.
            spa_hook_remove(&s->listener);
            pw_stream_destroy(s->stream);
            s->stream = nullptr;
        }
    }
    streams_.clear();
    if (coreListener_ != nullptr && coreListener_->registry != nullptr) {
        spa_hook_remove(&coreListener_->registryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(coreListener_->registry));
        coreListener_->registry = nullptr;
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    coreListener_.reset();
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
}

void CastStreams::End()
{
    ended_ = true;
    // Nothing of the cast is read again; the buffers go with the streams.
    for (auto& s : streams_) {
        s->frame = {};
        s->cursor.reset();
    }
}

void CastStreams::LayOut()
{
    std::vector<StreamGeometry> geometries;
    geometries.reserve(streams_.size());
    for (const auto& s : streams_) {
        geometries.push_back(s->geometry);
    }
    const std::vector<Rect> bounds = LayOutStreams(geometries);
    bool moved = false;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        moved = moved || streams_[i]->bounds != bounds[i];
        streams_[i]->bounds = bounds[i];
    }
    layoutChanges_ += moved ? 1 : 0;
}

CastStreams::Stream* CastStreams::Holding(Point p)
{
    for (auto& s : streams_) {
        if (PtInRect(s->bounds, p)) {
            return s.get();
        }
    }
    return nullptr;
}

ReadStatus CastStreams::CursorPosition(Point& position, std::chrono::steady_clock::time_point& since)
{
    const std::lock_guard lock(mutex_);
    if (ended_) {
        return ReadStatus::Unreadable;
    }
    std::vector<CursorReport> reports;
    reports.reserve(streams_.size());
    for (const auto& s : streams_) {
        reports.push_back({s->geometry.pixels, s->cursor, s->cursorSince});
    }
    const auto holding = StreamHoldingCursor(reports);
    if (!holding) {
        return ReadStatus::Failed;
    }
    const Stream& s = *streams_[*holding];
    position = {s.bounds.left + s.cursor->x, s.bounds.top + s.cursor->y};
    since = s.cursorSince;
    return ReadStatus::Ok;
}

Rect CastStreams::MonitorBounds(Point p)
{
    const std::lock_guard lock(mutex_);
    if (const Stream* s = Holding(p)) {
        return s->bounds;
    }
    Rect all;
    for (const auto& s : streams_) {
        all = UnionRect(all, s->bounds);
    }
    return all;
}

unsigned CastStreams::LayoutChanges()
{
    const std::lock_guard lock(mutex_);
    return layoutChanges_;
}

std::optional<std::chrono::steady_clock::time_point> CastStreams::FramesWithoutPointerSince()
{
    const std::lock_guard lock(mutex_);
    return pointerShared_ ? std::nullopt : firstFrame_;
}

ReadStatus CastStreams::Copy(const Rect& source, ScreenImage& image)
{
    const std::lock_guard lock(mutex_);
    if (ended_) {
        return ReadStatus::Unreadable;
    }
    // A capture lies inside the monitor that holds the pointer.
    const Stream* s = Holding({source.left + source.Width() / 2, source.top + source.Height() / 2});
    if (s == nullptr || s->frame.buffer == nullptr || source.IsEmpty()) {
        return ReadStatus::Failed;
    }
    const Stream::Frame& f = s->frame;
    const Point origin{s->bounds.left, s->bounds.top};
    image.bounds = source;
    image.read = IntersectRect(source, RectFromOriginSize(origin, f.size));
    image.format = f.format;
    image.pixels.resize(static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(source.Height()));
    for (int y = image.read.top; y < image.read.bottom; ++y) {
        const std::uint8_t* from = f.pixels + static_cast<std::ptrdiff_t>(y - origin.y) * f.stride +
                                   static_cast<std::ptrdiff_t>(image.read.left - origin.x) * 4;
        std::uint32_t* to = image.pixels.data() + static_cast<std::size_t>(y - source.top) * source.Width() +
                            (image.read.left - source.left);
        std::memcpy(to, from, static_cast<std::size_t>(image.read.Width()) * 4);
    }
    return ReadStatus::Ok;
}

} // namespace chromule::platform::wayland
