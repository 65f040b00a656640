// Writes one frame of a screen-cast PipeWire stream as a binary PPM (P6):
//   screengrab --node ID --output FILE [--timeout-ms N]
// The stream (a mutter RecordMonitor stream, best without the cursor) must
// be kept alive by whoever asked mutter for it, until this exits. The first
// buffer that holds a whole frame is the one written; buffers that only move
// the cursor, or that are marked corrupted, are passed over. Exits 0 once the
// file is written, 1 on any failure (said on standard error), 2 on bad use.

#include <platform/wayland/CastBuffers.h>

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace cast = chromule::platform::wayland;

struct Grab {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::optional<cast::StreamFormat> format;
    // Points into argv and is not owned.
    const char* output = nullptr;
    bool written = false;
    std::string error;
};

// Keeps only the first reason, since one failure can set off others, then ends the loop so that
// main can print it and exit.
void Fail(Grab& g, const std::string& why)
{
    if (g.error.empty()) {
        g.error = why;
    }
    pw_main_loop_quit(g.loop);
}

bool WritePpm(Grab& g, const cast::CastFrame& frame)
{
    const std::string part = std::string(g.output) + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        Fail(g, "cannot write " + part + ": " + std::strerror(errno));
        return false;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", frame.width, frame.height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(frame.width) * 3);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t rgb = *frame.Rgb(x, y);
            row[x * 3] = static_cast<std::uint8_t>(rgb >> 16);
            row[x * 3 + 1] = static_cast<std::uint8_t>(rgb >> 8);
            row[x * 3 + 2] = static_cast<std::uint8_t>(rgb);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    const bool ok = std::fclose(f) == 0 && std::rename(part.c_str(), g.output) == 0;
    if (!ok) {
        Fail(g, "cannot write " + std::string(g.output));
    }
    return ok;
}

void OnProcess(void* data)
{
    auto& g = *static_cast<Grab*>(data);
    pw_buffer* b = nullptr;
    while (!g.written && (b = pw_stream_dequeue_buffer(g.stream)) != nullptr) {
        const auto frame = g.format ? cast::ContentsOf(*b->buffer, *g.format).frame : std::nullopt;
        if (frame && WritePpm(g, *frame)) {
            g.written = true;
            pw_main_loop_quit(g.loop);
        }
        pw_stream_queue_buffer(g.stream, b);
    }
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto& g = *static_cast<Grab*>(data);
    const auto format = cast::FormatOf(id, param);
    if (!format) {
        return;
    }
    g.format = format;
    if (!format->pixels) {
        Fail(g, "negotiated a format it cannot read: " + std::to_string(g.format->spa));
        return;
    }
    cast::AskForBuffers(g.stream, {.wanted = 4, .atLeast = 2}, false);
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
    if (node == PW_ID_ANY || g.output == nullptr || timeoutMs <= 0) {
        return Usage();
    }

    pw_init(&argc, &argv);
    g.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(g.loop);
    // While no thread is inside the main loop (before pw_main_loop_run and
    // after it returns), PipeWire calls the stream's callbacks straight from
    // its data thread, beside this one tearing the stream down. Entered for
    // the stream's whole life, the loop keeps them all on this thread.
    pw_loop_enter(loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    int status = 1;
    if (core == nullptr) {
        std::fprintf(stderr, "screengrab: cannot connect to PipeWire: %s\n", std::strerror(errno));
    } else {
        g.stream = cast::NewCaptureStream(core, "chromule-screengrab");
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStateChanged;
            e.param_changed = OnParamChanged;
            e.process = OnProcess;
            return e;
        }();
        pw_stream_add_listener(g.stream, &g.listener, &events, &g);
        spa_source* timer = pw_loop_add_timer(loop, OnTimeout, &g);
        timespec after{timeoutMs / 1000, (timeoutMs % 1000) * 1000000};
        pw_loop_update_timer(loop, timer, &after, nullptr, false);
        if (!cast::ConnectCapture(g.stream, node, {.stayGone = false})) {
            g.error = "cannot connect a stream to node " + std::to_string(node);
        } else {
            pw_main_loop_run(g.loop);
        }
        if (g.written) {
            status = 0;
        } else {
            std::fprintf(stderr, "screengrab: node %u: %s\n", node, g.error.c_str());
        }
        pw_loop_destroy_source(loop, timer);
        pw_stream_destroy(g.stream);
        pw_core_disconnect(core);
    }
    pw_context_destroy(context);
    pw_loop_leave(loop);
    pw_main_loop_destroy(g.loop);
    pw_deinit();
    return status;
}
