#include "CastReader.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace chromule::cast {
namespace {

// The four-byte formats, with where red, green and blue lie in each.
struct Layout {
    std::uint32_t format;
    std::array<int, 3> rgb;
};
constexpr std::array<Layout, 8> kLayouts{{
    {SPA_VIDEO_FORMAT_BGRx, {2, 1, 0}},
    {SPA_VIDEO_FORMAT_BGRA, {2, 1, 0}},
    {SPA_VIDEO_FORMAT_RGBx, {0, 1, 2}},
    {SPA_VIDEO_FORMAT_RGBA, {0, 1, 2}},
    {SPA_VIDEO_FORMAT_xRGB, {1, 2, 3}},
    {SPA_VIDEO_FORMAT_ARGB, {1, 2, 3}},
    {SPA_VIDEO_FORMAT_xBGR, {3, 2, 1}},
    {SPA_VIDEO_FORMAT_ABGR, {3, 2, 1}},
}};

// Mutter sends no cursor metadata at all unless the largest size offered
// holds its biggest sprite.
constexpr int CursorMetaSize(int side)
{
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

} // namespace

std::optional<std::uint32_t> Frame::Rgb(int x, int y) const
{
    if (pixels == nullptr || x < 0 || y < 0 || x >= width || y >= height) {
        return std::nullopt;
    }
    const std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
    return std::uint32_t{p[rgb[0]]} << 16 | std::uint32_t{p[rgb[1]]} << 8 | p[rgb[2]];
}

struct CastReader::State {
    Options options;
    OnWake onWake;
    pw_main_loop* mainLoop = nullptr;
    pw_thread_loop* threadLoop = nullptr;
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::optional<std::array<int, 3>> rgb; // of the negotiated format
    int width = 0;
    int height = 0;
    pw_buffer* held = nullptr; // the newest whole frame's
    Frame frame;
    std::optional<Position> cursor;
    std::atomic<std::uint64_t> buffers{0};
    std::atomic<std::uint64_t> frames{0};
    std::string ended;

    void End(std::string why)
    {
        if (ended.empty()) {
            ended = std::move(why);
        }
        if (mainLoop != nullptr) {
            pw_main_loop_quit(mainLoop);
        }
    }

    // The frame that `b` carries; nothing for one with the pointer alone,
    // a damaged one or one smaller than it claims.
    [[nodiscard]] std::optional<Frame> FrameOf(const pw_buffer* b) const
    {
        const spa_buffer* buf = b->buffer;
        if (!rgb || buf->n_datas < 1 || width <= 0 || height <= 0) {
            return std::nullopt;
        }
        const spa_data& d = buf->datas[0];
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        const bool damaged = (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0 ||
                             (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0);
        const std::int64_t row = static_cast<std::int64_t>(width) * 4;
        const std::int64_t stride = d.chunk->stride != 0 ? d.chunk->stride : row;
        if (d.data == nullptr || d.chunk->size == 0 || damaged || stride < row ||
            d.chunk->offset + stride * (height - 1) + row > d.maxsize) {
            return std::nullopt;
        }
        return Frame{static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, static_cast<std::int32_t>(stride),
                     width, height, *rgb};
    }

    static void OnProcess(void* data)
    {
        auto& s = *static_cast<State*>(data);
        Wake wake{Clock::now()};
        while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream)) {
            ++wake.buffers;
            if (s.options.cursorMetadata) {
                if (const auto* mc = static_cast<const spa_meta_cursor*>(
                        spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
                    s.cursor = spa_meta_cursor_is_valid(mc) ? std::optional(Position{mc->position.x, mc->position.y})
                                                            : std::nullopt;
                }
            }
            const std::optional<Frame> f = s.FrameOf(b);
            pw_buffer* back = f ? std::exchange(s.held, b) : b;
            if (f) {
                s.frame = *f;
                wake.newFrame = true;
                ++s.frames;
            }
            if (back != nullptr) {
                pw_stream_queue_buffer(s.stream, back);
            }
        }
        if (wake.buffers == 0) {
            return;
        }
        s.buffers += static_cast<std::uint64_t>(wake.buffers);
        wake.frame = s.held != nullptr ? &s.frame : nullptr;
        wake.cursor = s.cursor;
        s.onWake(wake);
    }

    static void OnRemoveBuffer(void* data, pw_buffer* b)
    {
        auto& s = *static_cast<State*>(data);
        if (s.held == b) {
            s.held = nullptr;
        }
    }

    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto& s = *static_cast<State*>(data);
        std::uint32_t mediaType = 0;
        std::uint32_t mediaSubtype = 0;
        spa_video_info_raw info{};
        if (param == nullptr || id != SPA_PARAM_Format || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(param, &info) < 0) {
            return;
        }
        s.rgb.reset();
        for (const Layout& l : kLayouts) {
            if (l.format == info.format) {
                s.rgb = l.rgb;
            }
        }
        s.width = static_cast<int>(info.size.width);
        s.height = static_cast<int>(info.size.height);
        // The frame held is of the old format, and its buffer about to go.
        if (s.held != nullptr) {
            pw_stream_queue_buffer(s.stream, std::exchange(s.held, nullptr));
        }
        s.AskForBuffers();
    }

    void AskForBuffers()
    {
        std::array<std::uint8_t, 1024> space{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
        std::array<const spa_pod*, 3> params{};
        std::uint32_t n = 0;
        // One buffer is held while the compositor fills the others.
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(8, 3, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        if (options.cursorMetadata) {
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64), CursorMetaSize(1), CursorMetaSize(1024))));
        }
        pw_stream_update_params(stream, params.data(), n);
    }

    static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto& s = *static_cast<State*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            s.End(std::string("stream error: ") + (error != nullptr ? error : "none given"));
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            s.End("the stream was disconnected");
        }
    }

    void Connect()
    {
        static constexpr pw_stream_events kEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStateChanged;
            e.param_changed = OnParamChanged;
            e.remove_buffer = OnRemoveBuffer;
            e.process = OnProcess;
            return e;
        }();
        stream = pw_stream_new(core, "chromule-bench",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (stream == nullptr) {
            throw std::runtime_error("PipeWire would not make a stream");
        }
        pw_stream_add_listener(stream, &listener, &kEvents, this);

        std::array<std::uint8_t, 1024> space{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
        spa_pod_frame object{};
        spa_pod_frame choice{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
        spa_pod_builder_id(&b, kLayouts.front().format);
        for (const Layout& l : kLayouts) {
            spa_pod_builder_id(&b, l.format);
        }
        spa_pod_builder_pop(&b, &choice);
        const spa_rectangle size{1280, 720};
        const spa_rectangle smallest{1, 1};
        const spa_rectangle largest{16384, 16384};
        // A rate of 0: frames only when the screen changes.
        const spa_fraction none{0, 1};
        const spa_fraction fastest{1000, 1};
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&none, &none, &fastest), 0);
        const auto* format = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_DONT_RECONNECT);
        if (pw_stream_connect(stream, PW_DIRECTION_INPUT, options.node, flags, &format, 1) < 0) {
            throw std::runtime_error("PipeWire would not connect a stream to node " + std::to_string(options.node));
        }
    }

    void Release()
    {
        if (threadLoop != nullptr) {
            pw_thread_loop_stop(threadLoop);
        }
        if (stream != nullptr) {
            spa_hook_remove(&listener);
        }
        const auto drop = [](auto*& p, auto destroy) {
            if (p != nullptr) {
                destroy(p);
                p = nullptr;
            }
        };
        drop(stream, pw_stream_destroy);
        drop(core, pw_core_disconnect);
        drop(context, pw_context_destroy);
        drop(threadLoop, pw_thread_loop_destroy);
        drop(mainLoop, pw_main_loop_destroy);
    }
};

CastReader::CastReader(const Options& options, OnWake onWake) : s_(std::make_unique<State>())
{
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    State& s = *s_;
    s.options = options;
    s.onWake = std::move(onWake);
    if (options.ownThread) {
        s.threadLoop = pw_thread_loop_new("bench-cast", nullptr);
        s.loop = s.threadLoop != nullptr ? pw_thread_loop_get_loop(s.threadLoop) : nullptr;
    } else {
        s.mainLoop = pw_main_loop_new(nullptr);
        s.loop = s.mainLoop != nullptr ? pw_main_loop_get_loop(s.mainLoop) : nullptr;
    }
    s.context = s.loop != nullptr ? pw_context_new(s.loop, nullptr, 0) : nullptr;
    if (s.context != nullptr) {
        s.core = options.fd >= 0 ? pw_context_connect_fd(s.context, options.fd, nullptr, 0)
                                 : pw_context_connect(s.context, nullptr, 0);
    } else if (options.fd >= 0) {
        ::close(options.fd);
    }
    try {
        if (s.core == nullptr) {
            throw std::runtime_error("cannot connect to PipeWire");
        }
        s.Connect();
        if (s.threadLoop != nullptr && pw_thread_loop_start(s.threadLoop) < 0) {
            throw std::runtime_error("PipeWire's thread would not start");
        }
    } catch (...) {
        s.Release();
        throw;
    }
}

CastReader::~CastReader()
{
    s_->Release();
}

pw_loop* CastReader::Loop() const
{
    return s_->loop;
}

void CastReader::Run()
{
    if (s_->mainLoop != nullptr && s_->ended.empty()) {
        pw_main_loop_run(s_->mainLoop);
    }
}

void CastReader::Quit()
{
    if (s_->mainLoop != nullptr) {
        pw_main_loop_quit(s_->mainLoop);
    }
}

void CastReader::Locked(const std::function<void(const Frame*)>& use) const
{
    if (s_->threadLoop != nullptr) {
        pw_thread_loop_lock(s_->threadLoop);
    }
    use(s_->held != nullptr ? &s_->frame : nullptr);
    if (s_->threadLoop != nullptr) {
        pw_thread_loop_unlock(s_->threadLoop);
    }
}

std::string CastReader::Ended() const
{
    std::string why;
    Locked([&](const Frame*) { why = s_->ended; });
    return why;
}

std::uint64_t CastReader::Buffers() const
{
    return s_->buffers;
}

std::uint64_t CastReader::Frames() const
{
    return s_->frames;
}

} // namespace chromule::cast
