#include "CastStreams.h"

#include "CastColor.h"
#include "CastLayout.h"
#include "Guarded.h"

#include <pipewire/pipewire.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <unistd.h>

namespace chromule::platform::wayland {
namespace {

// One buffer holds the frame being read while the compositor fills others.
// Each is a whole monitor's frame (width x height x 4 bytes), mapped by the
// stream itself and never locked into memory: only the few rows a tick
// reads come in, so the program's memory does not grow with the monitor
// (the "shared memory (the stream's buffers)" row of make bench's Wayland
// table, bench/wayland_bench.cpp).
constexpr BufferCounts kBuffers{.wanted = 4, .atLeast = 3};
// How much of a buffer reads may keep in memory before its pages are let go
// (ForgetReadPages). A read brings in the rows around the pointer (some
// 100 KB on a full-HD monitor, 300 KB at 4K); kept, they serve the next
// frames in that buffer without faulting them in again, but as the pointer
// goes round the monitor they would add up to the whole frame.
constexpr std::size_t kReadKept = 256 << 10;
// A stream that brings the pointer alone holds none of its buffers.
constexpr BufferCounts kPointerBuffers{.wanted = 2, .atLeast = 2};
// How long the constructor waits for the compositor's side of each stream to
// say what it offers, should PipeWire not answer at all: a round trip.
constexpr int kOfferAnswerSeconds = 5;

void Init()
{
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

} // namespace

struct CastStreams::Core {
    pw_core* core = nullptr;
    spa_hook hook{};
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
};

// PipeWire's threads' alone; what they share with each other and with the
// tick is the owner's Shared, under its lock.
struct CastStreams::Stream {
    // What it brings of its monitor.
    enum class Role { PointerAndFrames, Pointer, Frames };

    CastStreams* owner = nullptr;
    Role role = Role::PointerAndFrames;
    std::size_t index = 0;   // of its format in Shared
    std::size_t monitor = 0; // of its Monitor in Shared
    pw_core* core = nullptr;
    pw_registry* registry = nullptr; // its core's
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::uint32_t node = 0; // the desktop's, that it reads
    bool connected = false;
    // The desktop's side, asked what formats it offers: where none is one
    // the offer takes, PipeWire never links the two, and the stream would
    // wait for ever without a word from either (WirePlumber 0.4 says
    // nothing; 0.5 ends the stream with "no more input formats").
    pw_proxy* producer = nullptr;
    spa_hook producerListener{};
    spa_hook producerProxyListener{};
    bool answered = false; // it has told them all, or cannot be asked
    bool takes = false;    // one of them is one the offer takes
    std::vector<std::string> offered;
    // An end heard before the answer, which says whether it was the link's.
    std::optional<std::string> endBeforeAnswer;

    void Connect();
    void AskProducer();
    // Says the stream has ended, once for the cast, and ends it.
    void Ended(const std::string& why);
    // PipeWire's callbacks, on its thread.
    static void OnProcess(void* data);
    // Takes what is queued: the newest pointer position and frame.
    void Take(Shared& shared);
    static void OnAddBuffer(void* data, pw_buffer* buffer);
    static void OnRemoveBuffer(void* data, pw_buffer* buffer);
    // Unmaps a buffer's frame that OnAddBuffer mapped (its user_data the
    // FrameMapping), under the owner's lock.
    static void Unmap(pw_buffer* buffer);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void OnProducerParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                                const spa_pod* param);
    static void OnProducerDone(void* data, int seq);
    static void OnProducerError(void* data, int seq, int res, const char* message);
};

using Stream = CastStreams::Stream;

void Stream::OnProcess(void* data)
{
    // Frames come on the thread PipeWire runs its cycles on, which has no
    // name of its own on every release (PipeWire 0.3 gives it that of the
    // thread that made the context): named, it shows in top, and make bench
    // counts its wakes as the buffers taken.
    static thread_local const bool named = [] {
        pthread_setname_np(pthread_self(), "chromule-frames");
        return true;
    }();
    (void)named;
    auto* s = static_cast<Stream*>(data);
    const auto shared = s->owner->shared_->Lock();
    // Where the pointer comes in a cast of its own, what mutter has sent of
    // it before this frame (a pointer-only buffer at every frame's start,
    // the pointer hidden or moved among them) is taken first: the two
    // streams' wakes come in either order, and a frame read with the
    // pointer's older news would be read where the pointer no longer is.
    // (Once ended, the other stream may be on its way out: Release.)
    if (s->role == Role::Frames && !shared->ended) {
        for (const auto& other : s->owner->streams_) {
            if (other->role == Role::Pointer && other->monitor == s->monitor && other->stream != nullptr) {
                other->Take(*shared);
            }
        }
    }
    s->Take(*shared);
}

void Stream::Take(Shared& shared)
{
    Shared::Monitor& m = shared.monitors[monitor];
    // Take everything queued: the newest pointer position and the newest
    // frame count, the rest goes straight back.
    const Taken taken = TakeQueued(stream, shared.formats[index]);
    if (role != Role::Frames) {
        if (taken.cursor && *taken.cursor != m.cursor) {
            m.cursor = *taken.cursor;
            m.cursorSince = Clock::now();
        }
        // Buffers with no room for the pointer at all: it will never come.
        shared.pointerShared = shared.pointerShared || taken.cursor.has_value();
    }
    if (taken.newest != nullptr && role == Role::Pointer) {
        pw_stream_queue_buffer(stream, taken.newest);
    } else if (taken.newest != nullptr) {
        if (pw_buffer* released = m.frame.Replace(taken.newest, taken.frame)) {
            pw_stream_queue_buffer(stream, released);
        }
        if (!shared.firstFrame) {
            shared.firstFrame = Clock::now();
        }
    }
}

void Stream::OnAddBuffer(void* data, pw_buffer* buffer)
{
    auto* s = static_cast<Stream*>(data);
    // Mapped by PipeWire, a frame would be locked whole into memory; here
    // only the rows a tick reads come in, and go again.
    if (s->role == Role::Pointer) {
        return;
    }
    const auto shared = s->owner->shared_->Lock();
    if (const auto mapping = MapFrame(*buffer->buffer)) {
        buffer->user_data = new FrameMapping(*mapping);
    }
}

void Stream::OnRemoveBuffer(void* data, pw_buffer* buffer)
{
    auto* s = static_cast<Stream*>(data);
    if (s->role != Role::Pointer) {
        const auto shared = s->owner->shared_->Lock();
        shared->monitors[s->monitor].frame.Removed(buffer);
        Unmap(buffer);
    }
}

void Stream::Unmap(pw_buffer* buffer)
{
    auto* mapping = static_cast<FrameMapping*>(buffer->user_data);
    if (mapping == nullptr) {
        return;
    }
    UnmapFrame(*buffer->buffer, *mapping);
    delete mapping;
    buffer->user_data = nullptr;
}

void Stream::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* s = static_cast<Stream*>(data);
    const auto format = FormatOf(id, param);
    if (!format) {
        return;
    }
    const std::string encoding = NonSrgbEncoding(format->color);
    {
        const auto shared = s->owner->shared_->Lock();
        shared->formats[s->index] = *format;
        shared->NewMode(s->monitor, format->size, s->role != Role::Frames, s->role != Role::Pointer);
        if (s->role != Role::Pointer) {
            std::string& was = shared->monitors[s->monitor].encoding;
            if (!encoding.empty() && encoding != was) {
                std::fprintf(stderr,
                             "chromule: the desktop streams a monitor in %s, not sRGB: its readings are those "
                             "values\n",
                             encoding.c_str());
            }
            was = encoding;
        }
    }
    AskForBuffers(s->stream, s->role == Role::Pointer ? kPointerBuffers : kBuffers, s->role != Role::Frames);
}

void Stream::OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error)
{
    auto* s = static_cast<Stream*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        s->connected = true;
    }
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && s->connected)) {
        const std::string why = error != nullptr ? error : pw_stream_state_as_string(state);
        if (!s->answered) {
            s->endBeforeAnswer = why;
            return;
        }
        s->Ended(why);
    }
}

void Stream::Ended(const std::string& why)
{
    const auto shared = owner->shared_->Lock();
    // Said once for the cast: its other streams end with it.
    if (!shared->ended) {
        std::fprintf(stderr, "chromule: the screen-cast stream ended (%s)\n", why.c_str());
    }
    shared->End();
}

void Stream::AskProducer()
{
    static constexpr pw_node_events kNodeEvents = [] {
        pw_node_events e{};
        e.version = PW_VERSION_NODE_EVENTS;
        e.param = OnProducerParam;
        return e;
    }();
    static constexpr pw_proxy_events kProxyEvents = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.done = OnProducerDone;
        e.error = OnProducerError;
        return e;
    }();
    producer =
        registry != nullptr
            ? static_cast<pw_proxy*>(pw_registry_bind(registry, node, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0))
            : nullptr;
    if (producer == nullptr) {
        // Not asked, nothing known: the stream is left to start as it may.
        answered = takes = true;
        return;
    }
    pw_proxy_add_listener(producer, &producerProxyListener, &kProxyEvents, this);
    auto* producerNode = reinterpret_cast<pw_node*>(producer);
    pw_node_add_listener(producerNode, &producerListener, &kNodeEvents, this);
    pw_node_enum_params(producerNode, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    // Its answer is all in once this comes back.
    pw_proxy_sync(producer, 0);
}

void Stream::OnProducerParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/, std::uint32_t /*next*/,
                             const spa_pod* param)
{
    auto* s = static_cast<Stream*>(data);
    if (id != SPA_PARAM_EnumFormat || s->answered) {
        return;
    }
    if (OfferTakes(param)) {
        s->takes = true;
    } else if (std::string said = DescribeOffered(param);
               !said.empty() && std::find(s->offered.cbegin(), s->offered.cend(), said) == s->offered.cend()) {
        s->offered.push_back(std::move(said));
    }
}

void Stream::OnProducerDone(void* data, int /*seq*/)
{
    auto* s = static_cast<Stream*>(data);
    if (s->answered) {
        return;
    }
    s->answered = true;
    if (!s->takes) {
        std::string offered;
        for (const std::string& o : s->offered) {
            offered += (offered.empty() ? "" : "; ") + o;
        }
        s->owner->shared_->Lock()->Refuse(
            offered.empty() ? std::string("The screen cannot be read: the desktop's stream offers no video format.")
                            : "The screen cannot be read: the desktop offers its stream only in formats that "
                              "Chromule does not read (" +
                                  offered + ").");
    } else if (s->endBeforeAnswer) {
        s->Ended(*s->endBeforeAnswer);
    }
    pw_thread_loop_signal(s->owner->loop_, false);
}

void Stream::OnProducerError(void* data, int /*seq*/, int /*res*/, const char* /*message*/)
{
    // Not to be asked (a portal that grants less): nothing known.
    auto* s = static_cast<Stream*>(data);
    if (!s->answered) {
        s->takes = true;
        OnProducerDone(data, 0);
    }
}

void Stream::Connect()
{
    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnStateChanged;
        e.param_changed = OnParamChanged;
        e.add_buffer = OnAddBuffer;
        e.remove_buffer = OnRemoveBuffer;
        e.process = OnProcess;
        return e;
    }();
    stream = NewCaptureStream(core, "chromule");
    if (stream == nullptr) {
        throw ScreenUnreadableError("The screen cannot be read: PipeWire would not open the shared screen's stream.");
    }
    pw_stream_add_listener(stream, &listener, &kStreamEvents, this);
    // A monitor that goes stays gone: its stream ends rather than waiting
    // for another to connect to. Buffers are taken and given back within
    // the cycle that brings them, as PipeWire hands one buffer back to the
    // compositor a cycle, and the compositor starts a cycle only with a
    // buffer in hand: a reader that fell behind under load, holding them
    // all for a moment, got none again, and its monitor's pointer and pixels
    // stopped for good (tst_waylandmonitors on a busy machine).
    if (!ConnectCapture(stream, node, {.stayGone = true, .inCycle = true, .mapFrames = false})) {
        throw ScreenUnreadableError(
            "The screen cannot be read: PipeWire would not connect the shared screen's stream.");
    }
    AskProducer();
}

void Stream::OnCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* message)
{
    // Errors about single objects come through their own streams.
    if (id != PW_ID_CORE) {
        return;
    }
    auto* owner = static_cast<CastStreams*>(data);
    const auto shared = owner->shared_->Lock();
    // Once the cast has ended, PipeWire's complaints about the objects that
    // went with it are no news.
    if (!shared->ended) {
        std::fprintf(stderr, "chromule: PipeWire: %s (%s)\n", message != nullptr ? message : "error",
                     std::strerror(-res));
    }
    shared->End();
}

// A session manager may leave a stream whose desktop node has gone paused,
// waiting, instead of ending it (WirePlumber 0.5 does, whatever the stream's
// flags): the node's going is the cast's end. tst_wayland's
// sharingThatEndsLeavesOneBoxAndTheLastReading ends a cast so.
void CastStreams::OnGlobalRemoved(void* data, std::uint32_t id)
{
    auto* owner = static_cast<CastStreams*>(data);
    const bool ours =
        std::any_of(owner->streams_.cbegin(), owner->streams_.cend(), [id](const auto& s) { return s->node == id; });
    if (!ours) {
        return;
    }
    const auto shared = owner->shared_->Lock();
    if (!shared->ended) {
        std::fputs("chromule: the screen-cast stream ended (the desktop's stream has gone)\n", stderr);
    }
    shared->End();
}

CastStreams::CastStreams(Source pointer, std::optional<Source> pixels) : shared_(std::make_unique<Guarded<Shared>>())
{
    const auto closeAll = [&] {
        for (int* fd : {&pointer.pipewireFd, pixels ? &pixels->pipewireFd : nullptr}) {
            if (fd != nullptr && *fd >= 0) {
                ::close(std::exchange(*fd, -1));
            }
        }
    };
    Init();
    loop_ = pw_thread_loop_new("chromule-cast", nullptr);
    // PipeWire locks every buffer it maps into memory, a whole frame each,
    // and with it the room for the pointer's sprite: nothing here needs them
    // resident.
    context_ = loop_ != nullptr ? pw_context_new(pw_thread_loop_get_loop(loop_),
                                                 pw_properties_new("mem.allow-mlock", "false", nullptr), 0)
                                : nullptr;
    if (context_ == nullptr || pointer.pipewireFd < 0 || (pixels && pixels->pipewireFd < 0)) {
        closeAll();
        Release();
        throw ScreenUnreadableError("The screen cannot be read: PipeWire could not be started in this program.");
    }
    std::vector<StreamGeometry> pointerPlaces;
    std::vector<StreamGeometry> pixelPlaces;
    for (const SharedMonitor& m : pointer.monitors) {
        pointerPlaces.push_back({m.position, m.size, {}});
    }
    for (const SharedMonitor& m : pixels ? pixels->monitors : std::vector<SharedMonitor>{}) {
        pixelPlaces.push_back({m.position, m.size, {}});
    }
    const std::vector<std::optional<std::size_t>> framesFrom = MatchMonitors(pointerPlaces, pixelPlaces);
    {
        // PipeWire's thread has not started yet; the lock only hands it out.
        const auto shared = shared_->Lock();
        for (const StreamGeometry& place : pointerPlaces) {
            Shared::Monitor added;
            added.geometry = place;
            shared->monitors.push_back(added);
        }
    }
    try {
        const auto add = [this](Core& core, std::uint32_t node, std::size_t monitor, Stream::Role role) {
            auto s = std::make_unique<Stream>();
            s->owner = this;
            s->role = role;
            s->index = streams_.size();
            s->monitor = monitor;
            s->core = core.core;
            s->registry = core.registry;
            s->node = node;
            Stream& added = *s;
            streams_.push_back(std::move(s));
            shared_->Lock()->formats.emplace_back();
            added.Connect();
        };
        Core& pointerCore = Connect(std::exchange(pointer.pipewireFd, -1));
        Core* pixelCore = pixels ? &Connect(std::exchange(pixels->pipewireFd, -1)) : nullptr;
        for (std::size_t i = 0; i < pointer.monitors.size(); ++i) {
            if (!framesFrom[i]) {
                add(pointerCore, pointer.monitors[i].node, i, Stream::Role::PointerAndFrames);
                continue;
            }
            add(pointerCore, pointer.monitors[i].node, i, Stream::Role::Pointer);
            add(*pixelCore, pixels->monitors[*framesFrom[i]].node, i, Stream::Role::Frames);
        }
    } catch (...) {
        closeAll();
        Release();
        throw;
    }
    if (pw_thread_loop_start(loop_) < 0) {
        Release();
        throw ScreenUnreadableError("The screen cannot be read: PipeWire's thread would not start.");
    }
    // A stream that could never start is refused here, as any screen that
    // cannot be read, once each desktop's side has said what it offers.
    pw_thread_loop_lock(loop_);
    const auto answered = [this] {
        return std::all_of(streams_.cbegin(), streams_.cend(), [](const auto& s) { return s->answered; });
    };
    while (!answered() && pw_thread_loop_timed_wait(loop_, kOfferAnswerSeconds) == 0) {
    }
    const std::optional<std::string> refused = shared_->Lock()->refused;
    pw_thread_loop_unlock(loop_);
    if (refused) {
        Release();
        throw ScreenUnreadableError(*refused);
    }
}

CastStreams::Core& CastStreams::Connect(int fd)
{
    auto core = std::make_unique<Core>();
    core->core = pw_context_connect_fd(context_, fd, nullptr, 0);
    if (core->core == nullptr) {
        throw ScreenUnreadableError("The screen cannot be read: the desktop's PipeWire connection does not answer.");
    }
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = Stream::OnCoreError;
        return e;
    }();
    pw_core_add_listener(core->core, &core->hook, &kCoreEvents, this);
    static constexpr pw_registry_events kRegistryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = OnGlobalRemoved;
        return e;
    }();
    core->registry = pw_core_get_registry(core->core, PW_VERSION_REGISTRY, 0);
    if (core->registry != nullptr) {
        pw_registry_add_listener(core->registry, &core->registryHook, &kRegistryEvents, this);
    }
    cores_.push_back(std::move(core));
    return *cores_.back();
}

CastStreams::~CastStreams()
{
    Release();
}

void CastStreams::Release()
{
    // PipeWire's data thread takes frames until a stream is disconnected,
    // which waits for it to let go: with the loop locked, as on its own
    // thread, so that the buffers are removed (and unmapped, OnRemoveBuffer)
    // while nothing else is at them. Ended first, our own end is not news.
    if (loop_ != nullptr) {
        pw_thread_loop_lock(loop_);
    }
    shared_->Lock()->End();
    for (auto& s : streams_) {
        if (s->producer != nullptr) {
            spa_hook_remove(&s->producerListener);
            spa_hook_remove(&s->producerProxyListener);
            pw_proxy_destroy(s->producer);
            s->producer = nullptr;
        }
        if (s->stream != nullptr) {
            pw_stream_disconnect(s->stream);
            pw_stream_destroy(s->stream);
            s->stream = nullptr;
        }
    }
    if (loop_ != nullptr) {
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    // Nothing runs on the loop now: the rest goes from here.
    streams_.clear();
    for (auto& core : cores_) {
        if (core->registry != nullptr) {
            spa_hook_remove(&core->registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(core->registry));
            core->registry = nullptr;
        }
        pw_core_disconnect(core->core);
    }
    cores_.clear();
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
}

Rect CastStreams::Snapshot::MonitorBounds(Point p) const
{
    const auto it = std::find_if(bounds.cbegin(), bounds.cend(), [p](const Rect& b) { return PtInRect(b, p); });
    if (it != bounds.cend()) {
        return *it;
    }
    Rect all;
    for (const Rect& b : bounds) {
        all = UnionRect(all, b);
    }
    return all;
}

CastStreams::Snapshot CastStreams::Read()
{
    return shared_->Lock()->Read();
}

ReadStatus CastStreams::Copy(unsigned layout, const Rect& source, ScreenImage& image)
{
    return shared_->Lock()->Copy(layout, source, image);
}

void CastStreams::Shared::End()
{
    ended = true;
    for (Monitor& m : monitors) {
        m.frame.Drop();
        m.cursor.reset();
    }
}

void CastStreams::Shared::Refuse(std::string why)
{
    if (!refused) {
        refused = std::move(why);
    }
    End();
}

void CastStreams::Shared::NewMode(std::size_t monitor, Size pixels, bool bringsPointer, bool bringsFrames)
{
    // The frame's buffer is about to go; a pointer position in the old
    // mode means nothing.
    Monitor& m = monitors[monitor];
    if (bringsFrames) {
        m.frame.Drop();
    }
    if (bringsPointer && m.geometry.pixels != pixels) {
        m.cursor.reset();
        m.geometry.pixels = pixels;
        LayOut();
    }
}

void CastStreams::Shared::LayOut()
{
    std::vector<StreamGeometry> geometries;
    geometries.reserve(monitors.size());
    for (const Monitor& m : monitors) {
        geometries.push_back(m.geometry);
    }
    const std::vector<Rect> bounds = LayOutStreams(geometries);
    bool moved = false;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        moved = moved || monitors[i].bounds != bounds[i];
        monitors[i].bounds = bounds[i];
    }
    layoutChanges += moved ? 1 : 0;
}

const CastStreams::Shared::Monitor* CastStreams::Shared::Holding(Point p) const
{
    const auto it =
        std::find_if(monitors.cbegin(), monitors.cend(), [p](const Monitor& m) { return PtInRect(m.bounds, p); });
    return it != monitors.cend() ? &*it : nullptr;
}

CastStreams::Snapshot CastStreams::Shared::Read() const
{
    Snapshot now;
    now.layoutChanges = layoutChanges;
    now.framesWithoutPointerSince = pointerShared ? std::nullopt : firstFrame;
    now.bounds.reserve(monitors.size());
    for (const Monitor& m : monitors) {
        now.bounds.push_back(m.bounds);
    }
    if (ended) {
        now.cursor = ReadStatus::Unreadable;
        now.refused = refused;
        return now;
    }
    std::vector<CursorReport> reports;
    reports.reserve(monitors.size());
    for (const Monitor& m : monitors) {
        reports.push_back({m.geometry.pixels, m.cursor, m.cursorSince});
    }
    if (const auto holding = StreamHoldingCursor(reports)) {
        const Monitor& m = monitors[*holding];
        now.cursor = ReadStatus::Ok;
        now.position = {m.bounds.left + m.cursor->x, m.bounds.top + m.cursor->y};
        now.since = m.cursorSince;
    }
    return now;
}

ReadStatus CastStreams::Shared::Copy(unsigned layout, const Rect& source, ScreenImage& image)
{
    if (ended) {
        return ReadStatus::Unreadable;
    }
    // A capture lies inside the monitor that holds the pointer, as read in
    // the tick's layout.
    const Monitor* m = Holding({source.left + source.Width() / 2, source.top + source.Height() / 2});
    if (layout != layoutChanges || m == nullptr || !m->frame || source.IsEmpty()) {
        return ReadStatus::Failed;
    }
    // The same pixels of the same frame at the same place: a still pointer
    // over a still screen reads nothing again.
    const auto monitor = static_cast<std::size_t>(m - monitors.data());
    if (lastCopy && lastCopy->layoutChanges == layout && lastCopy->monitor == monitor &&
        lastCopy->frameChanges == m->frame.changes && lastCopy->image.bounds == source) {
        image = lastCopy->image;
        return ReadStatus::Ok;
    }
    lastCopy.reset();
    const CastFrame& f = m->frame.frame;
    const Point origin{m->bounds.left, m->bounds.top};
    const Rect read = IntersectRect(source, RectFromOriginSize(origin, {f.width, f.height}));
    // A frame of a smaller mode than its monitor's new one, which has not
    // come yet, may not reach the pointer.
    if (read.IsEmpty()) {
        return ReadStatus::Failed;
    }
    image.bounds = source;
    image.read = read;
    image.format = f.format;
    image.encoding = m->encoding;
    image.pixels.resize(static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(source.Height()));
    std::uint32_t* to = image.pixels.data() + static_cast<std::size_t>(read.top - source.top) * source.Width() +
                        (read.left - source.left);
    const Rect inFrame = OffsetRect(read, -origin.x, -origin.y);
    if (!f.Read(inFrame, to, static_cast<std::size_t>(source.Width()))) {
        return ReadStatus::Failed;
    }
    lastCopy = LastCopy{layout, monitor, m->frame.changes, image};
    if (auto* mapping = static_cast<FrameMapping*>(m->frame.buffer->user_data)) {
        mapping->Read(f, inFrame);
        if (mapping->readTo - mapping->readFrom > kReadKept) {
            ForgetReadPages(*mapping);
        }
    }
    return ReadStatus::Ok;
}

} // namespace chromule::platform::wayland
