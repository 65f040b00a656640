// Writes one frame of a screen-cast PipeWire stream as a binary PPM (P6):
//   screengrab --node ID --output FILE [--timeout-ms N]
// The stream (a mutter RecordMonitor stream, best without the cursor) must
// be kept alive by whoever asked mutter for it, until this exits. The first
// buffer that holds a whole frame is the one written; buffers that only move
// the cursor, or that are marked corrupted, are passed over. Exits 0 once the
// file is written, 1 on any failure (said on standard error), 2 on bad use.

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// State shared between main and the stream and timer callbacks, each of which gets a pointer to it
// as `data`. They run inside main's pw_main_loop_run, so there is no lock. It lives on main's
// stack and has to outlast the stream and the timer.
struct Grab {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw info{};
    // Set once a raw video format has been parsed into `info`. Until then the size in `info` is
    // zero and no buffer is accepted.
    bool haveFormat = false;
    // Points into argv and is not owned.
    const char* output = nullptr;
    bool written = false;
    std::string error;
};

// Byte offsets of red, green and blue in a 4-byte pixel of `format`.
bool ChannelOffsets(uint32_t format, std::array<int, 3>& rgb)
{
    // Offsets count bytes in memory order: BGRx is stored blue, green, red, filler, so red is at
    // 2, green at 1 and blue at 0. The cases match the formats main offers; one added there needs
    // a case here too.
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        rgb = {2, 1, 0};
        return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        rgb = {0, 1, 2};
        return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
        rgb = {1, 2, 3};
        return true;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
        rgb = {3, 2, 1};
        return true;
    default:
        return false;
    }
}

// Keeps only the first reason, since one failure can set off others, then ends the loop so that
// main can print it and exit.
void Fail(Grab& g, const std::string& why)
{
    if (g.error.empty()) {
        g.error = why;
    }
    pw_main_loop_quit(g.loop);
}

bool WritePpm(Grab& g, const uint8_t* pixels, int32_t stride)
{
    std::array<int, 3> at{};
    if (!ChannelOffsets(g.info.format, at)) {
        Fail(g, "negotiated a format it cannot read: " + std::to_string(g.info.format));
        return false;
    }
    const uint32_t w = g.info.size.width;
    const uint32_t h = g.info.size.height;
    // The frame goes to a neighbouring file that is renamed at the end, so a reader waiting for
    // `output` does not find half an image under that name.
    const std::string part = std::string(g.output) + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        Fail(g, "cannot write " + part + ": " + std::strerror(errno));
        return false;
    }
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    // PPM rows are packed with three bytes a pixel and no padding, so a row is gathered here
    // before it is written.
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        // Rows in the buffer may be padded, so they are stepped by stride and not by width: at
        // width 1366 a row holds 5464 bytes, but with a stride of 5504 row 2 starts at byte 11008.
        const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = src[x * 4 + at[c]];
            }
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    // fclose flushes what is still buffered, so it must succeed before the rename; if it fails,
    // the file at `output` is left as it was.
    const bool ok = std::fclose(f) == 0 && std::rename(part.c_str(), g.output) == 0;
    if (!ok) {
        Fail(g, "cannot write " + std::string(g.output));
    }
    return ok;
}

// Drains the buffers that are ready until one has been written or none is left. Every buffer taken
// is queued again, used or not, because the producer needs it back to send further frames.
void OnProcess(void* data)
{
    auto& g = *static_cast<Grab*>(data);
    pw_buffer* b = nullptr;
    while (!g.written && (b = pw_stream_dequeue_buffer(g.stream)) != nullptr) {
        spa_buffer* buf = b->buffer;
        const spa_data& d = buf->datas[0];
        // Null when the buffer carries no header metadata; the chunk's own flags are then the only
        // sign of corruption.
        const auto* header =
            static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        const bool corrupted =
            (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
        const uint32_t w = g.info.size.width;
        const uint32_t h = g.info.size.height;
        // A stride of zero is taken to mean packed rows of four bytes a pixel.
        const int32_t stride = d.chunk->stride ? d.chunk->stride : static_cast<int32_t>(w * 4);
        // The last row needs only its pixels, not its padding. For 1280x720 with a stride of 5376
        // that is 5376 * 719 + 5120 = 3870464 bytes after the offset, which must fit in maxsize.
        // The stride test comes first and keeps a negative stride from being cast to a huge
        // unsigned value.
        const bool whole =
            g.haveFormat && d.data && d.chunk->size > 0 && !corrupted && stride >= int32_t(w * 4) &&
            static_cast<uint64_t>(d.chunk->offset) + static_cast<uint64_t>(stride) * (h - 1) + w * 4 <= d.maxsize;
        // When WritePpm fails it has already recorded the reason and quit the loop, so only
        // success is handled here.
        if (whole && WritePpm(g, static_cast<const uint8_t*>(d.data) + d.chunk->offset, stride)) {
            g.written = true;
            pw_main_loop_quit(g.loop);
        }
        pw_stream_queue_buffer(g.stream, b);
    }
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto& g = *static_cast<Grab*>(data);
    // A null param means the format was cleared, and other ids are not about the format.
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &g.info) < 0) {
        return;
    }
    g.haveFormat = true;

    // The pods built below lie inside this array, so it must live until pw_stream_update_params
    // returns.
    std::array<uint8_t, 1024> space{};
    spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<uint32_t>(space.size()));
    // Asks for 4 buffers, with 2 to 16 accepted, and for a single block because OnProcess reads
    // only datas[0]. The memory types are limited to ones the CPU can read through a plain
    // pointer. The second entry asks for the header metadata that carries the corrupted flag.
    std::array<const spa_pod*, 2> params{
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
    };
    pw_stream_update_params(g.stream, params.data(), static_cast<uint32_t>(params.size()));
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto& g = *static_cast<Grab*>(data);
    // Losing the connection counts as a failure only while no frame has been written.
    if (state == PW_STREAM_STATE_ERROR) {
        Fail(g, std::string("stream error: ") + (error ? error : "(none given)"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED && !g.written) {
        Fail(g, "the stream was disconnected before a frame came");
    }
}

// Should this fire in the same turn of the loop as a success, the success stands, because main
// looks at `written` first.
void OnTimeout(void* data, uint64_t)
{
    Fail(*static_cast<Grab*>(data), "no whole frame came in time");
}

int Usage()
{
    std::fputs("usage: screengrab --node ID --output FILE [--timeout-ms N]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Grab g;
    uint32_t node = PW_ID_ANY;
    long timeoutMs = 10000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so an argument in last place is a usage error: in "--node 42
        // --output" the last word has nothing after it.
        if (i + 1 >= argc) {
            return Usage();
        }
        if (arg == "--node") {
            node = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--output") {
            g.output = argv[++i];
        } else if (arg == "--timeout-ms") {
            timeoutMs = std::strtol(argv[++i], nullptr, 10);
        } else {
            return Usage();
        }
    }
    // PW_ID_ANY marks a node that was not given. A timeout that is not a number parses as 0 and is
    // refused here as well.
    if (node == PW_ID_ANY || g.output == nullptr || timeoutMs <= 0) {
        return Usage();
    }

    pw_init(&argc, &argv);
    g.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(g.loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    int status = 1;
    if (core == nullptr) {
        std::fprintf(stderr, "screengrab: cannot connect to PipeWire: %s\n", std::strerror(errno));
    } else {
        g.stream = pw_stream_new(core, "chromule-screengrab",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                   PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        // The listener keeps a pointer to this table, so it is static. Handlers not set here stay
        // null and are not called.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStateChanged;
            e.param_changed = OnParamChanged;
            e.process = OnProcess;
            return e;
        }();
        pw_stream_add_listener(g.stream, &g.listener, &events, &g);

        std::array<uint8_t, 1024> space{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<uint32_t>(space.size()));
        const spa_rectangle preferred = SPA_RECTANGLE(1280, 720);
        const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
        const spa_rectangle largest = SPA_RECTANGLE(16384, 16384);
        // 0/1 stands for a variable frame rate, which a source that sends frames only on change
        // may offer.
        const spa_fraction rate = SPA_FRACTION(0, 1);
        const spa_fraction fastest = SPA_FRACTION(1000, 1);
        // The count of 9 includes the default, which comes first, so BGRx appears twice and eight
        // formats are offered. Like the pods in OnParamChanged, this one points into `space`.
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                                   SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &rate, &fastest)));
        spa_source* timer = pw_loop_add_timer(loop, OnTimeout, &g);
        // Split into seconds and nanoseconds: 10500 ms becomes 10 s and 500000000 ns.
        timespec after{timeoutMs / 1000, (timeoutMs % 1000) * 1000000};
        // Fires once, relative to now. It is armed before connecting so that the limit covers
        // negotiation as well as the wait for a frame.
        pw_loop_update_timer(loop, timer, &after, nullptr, false);
        // MAP_BUFFERS has PipeWire map the memory, which gives OnProcess a usable `data` pointer
        // for memfd buffers. Without RT_PROCESS the process callback stays on the main loop.
        if (pw_stream_connect(g.stream, PW_DIRECTION_INPUT, node,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                              &format, 1) < 0) {
            g.error = "cannot connect a stream to node " + std::to_string(node);
        } else {
            pw_main_loop_run(g.loop);
        }
        if (g.written) {
            status = 0;
        } else {
            std::fprintf(stderr, "screengrab: node %u: %s\n", node, g.error.c_str());
        }
        // Released in reverse order of creation, while `g` and the loop that the callbacks use
        // still exist.
        pw_loop_destroy_source(loop, timer);
        pw_stream_destroy(g.stream);
        pw_core_disconnect(core);
    }
    pw_context_destroy(context);
    pw_main_loop_destroy(g.loop);
    pw_deinit();
    return status;
}
