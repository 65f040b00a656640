/*
 * Reads one PipeWire screen-cast stream and hands the owner a Wake for each batch of buffers it
 * takes. The constructor builds loop, context, core and stream in that order, each made from the
 * one before; from then on PipeWire's callbacks do the work on the loop's thread, passing through
 * State. The loop is run either by the caller through Run() or by a thread of its own, and which
 * of the two loop pointers is set tells later methods the mode. With its own thread, held and
 * ended are shared and read under the loop's lock, while the two counters are atomic.
 */
#include "CastReader.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace chromule::cast {

namespace wayland = platform::wayland;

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
    wayland::StreamFormat format; // negotiated
    wayland::HeldFrame held;
    std::optional<Position> cursor;
    std::atomic<std::uint64_t> buffers{0};
    std::atomic<std::uint64_t> frames{0};
    std::string ended;

    // The first reason wins: a stream error followed by a disconnection still reads "stream error:
    // ...".
    void End(std::string why)
    {
        if (ended.empty()) {
            ended = std::move(why);
        }
        if (mainLoop != nullptr) {
            pw_main_loop_quit(mainLoop);
        }
    }

    static void OnProcess(void* data)
    {
        auto& s = *static_cast<State*>(data);
        Wake wake;
        // Taken before the buffers are, so the time does not include the work of taking them.
        wake.at = Clock::now();
        const wayland::Taken taken = wayland::TakeQueued(s.stream, s.format);
        if (taken.buffers == 0) {
            return;
        }
        // Without a new position in this wake the last one stays.
        if (taken.cursor) {
            s.cursor = *taken.cursor;
        }
        if (taken.newest != nullptr) {
            // The buffer that the new frame displaces goes back to the stream, or the compositor
            // would run out of buffers to fill.
            if (pw_buffer* back = s.held.Replace(taken.newest, taken.frame)) {
                pw_stream_queue_buffer(s.stream, back);
            }
            wake.newFrame = true;
        }
        wake.buffers = taken.buffers;
        s.buffers += static_cast<std::uint64_t>(taken.buffers);
        s.frames += static_cast<std::uint64_t>(taken.frames);
        // Set even when this wake brought no whole frame; newFrame tells the two cases apart.
        wake.frame = s.held ? &s.held.frame : nullptr;
        wake.cursor = s.cursor;
        s.onWake(wake);
    }

    static void OnRemoveBuffer(void* data, pw_buffer* b) { static_cast<State*>(data)->held.Removed(b); }

    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto& s = *static_cast<State*>(data);
        const auto format = wayland::FormatOf(id, param);
        // Not a usable format, so the one in force stays.
        if (!format) {
            return;
        }
        s.format = *format;
        // The frame held is of the old format, and its buffer about to go.
        s.held.Drop();
        // One buffer is held while the compositor fills the others; the
        // watcher sees every frame.
        wayland::AskForBuffers(s.stream, {.wanted = 8, .atLeast = 3}, s.options.cursorMetadata);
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
        // Static because the listener keeps a pointer to this table, not a copy.
        static constexpr pw_stream_events kEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStateChanged;
            e.param_changed = OnParamChanged;
            e.remove_buffer = OnRemoveBuffer;
            e.process = OnProcess;
            return e;
        }();
        stream = wayland::NewCaptureStream(core, "chromule-bench");
        if (stream == nullptr) {
            throw std::runtime_error("PipeWire would not make a stream");
        }
        // Listening starts before connecting, so that no early state or format event is lost.
        pw_stream_add_listener(stream, &listener, &kEvents, this);
        if (!wayland::ConnectCapture(stream, options.node, {.stayGone = true})) {
            throw std::runtime_error("PipeWire would not connect a stream to node " + std::to_string(options.node));
        }
    }

    // Also cleans up after a constructor that failed halfway: whatever was not made is null and
    // skipped.
    void Release()
    {
        // Stopping waits for the thread to finish, so no callback runs during the rest; it also
        // means the reader must not be destroyed from inside OnWake.
        if (threadLoop != nullptr) {
            pw_thread_loop_stop(threadLoop);
        }
        // Unhooked first, so that destroying the stream calls nothing back into this State.
        if (stream != nullptr) {
            spa_hook_remove(&listener);
        }
        const auto drop = [](auto*& p, auto destroy) {
            if (p != nullptr) {
                destroy(p);
                p = nullptr;
            }
        };
        // The reverse of the order of creation, as each object uses the ones below it.
        drop(stream, pw_stream_destroy);
        drop(core, pw_core_disconnect);
        drop(context, pw_context_destroy);
        drop(threadLoop, pw_thread_loop_destroy);
        drop(mainLoop, pw_main_loop_destroy);
    }
};

CastReader::CastReader(const Options& options, OnWake onWake) : s_(std::make_unique<State>())
{
    // A function-local static, so PipeWire is initialised once however many readers are made.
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
    // A failure at any step leaves null for the next, down to the single check of core below.
    s.context = s.loop != nullptr ? pw_context_new(s.loop, nullptr, 0) : nullptr;
    if (s.context != nullptr) {
        // pw_context_connect_fd takes over the descriptor even when it fails, so it is closed by
        // hand only where there is no context to give it to.
        s.core = options.fd >= 0 ? pw_context_connect_fd(s.context, options.fd, nullptr, 0)
                                 : pw_context_connect(s.context, nullptr, 0);
    } else if (options.fd >= 0) {
        ::close(options.fd);
    }
    // The destructor does not run when a constructor throws, hence the Release here.
    try {
        if (s.core == nullptr) {
            throw std::runtime_error("cannot connect to PipeWire");
        }
        s.Connect();
        // Started last, so the setup above needs no lock.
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
    // A stream that ended before this call has already used up its quit, and the loop would then
    // run on with nothing to stop it.
    if (s_->mainLoop != nullptr && s_->ended.empty()) {
        pw_main_loop_run(s_->mainLoop);
    }
}

// Does nothing when the reader has its own thread, which runs until destruction.
void CastReader::Quit()
{
    if (s_->mainLoop != nullptr) {
        pw_main_loop_quit(s_->mainLoop);
    }
}

// The thread holds this lock while it runs callbacks, so a long `use` delays the next wake. When
// the caller runs the loop there is no lock, and this belongs on the loop's thread.
void CastReader::Locked(const std::function<void(const Frame*)>& use) const
{
    if (s_->threadLoop != nullptr) {
        pw_thread_loop_lock(s_->threadLoop);
    }
    use(s_->held ? &s_->held.frame : nullptr);
    if (s_->threadLoop != nullptr) {
        pw_thread_loop_unlock(s_->threadLoop);
    }
}

std::string CastReader::Ended() const
{
    std::string why;
    // Copied under the lock, since End may be writing the string on the stream's thread.
    Locked([&](const Frame*) { why = s_->ended; });
    return why;
}

// Needs no lock, but Buffers() and Frames() read one after the other may straddle a wake.
std::uint64_t CastReader::Buffers() const
{
    return s_->buffers;
}

std::uint64_t CastReader::Frames() const
{
    return s_->frames;
}

} // namespace chromule::cast
