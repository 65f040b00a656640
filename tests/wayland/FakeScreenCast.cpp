/*
 * Plays a screen-cast portal with a live PipeWire stream behind it. Register starts the producer
 * first, whose stream runs on a thread loop of its own, and claims the bus name last, so a caller
 * who sees the name finds the objects and the node in place. The portal methods return a request
 * path at once, and the Response signal follows from the event loop; the one for Start carries the
 * producer's node id. The node id and the frame count are atomics, as PipeWire's thread writes
 * them while the test's thread reads them.
 */
#include "FakeScreenCast.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include <platform/wayland/CastBuffers.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// The offered format, the buffer sizes and the portal's answer all derive from these. At four
// bytes a pixel a row is 64 * 4 = 256 bytes and a frame 256 * 48 = 12288.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr std::uint32_t kPixel = 0x00123456; // BGRx as one word: red 0x12, green 0x34, blue 0x56
// One frame every 40 ms makes 25 a second.
constexpr int kFrameIntervalMs = 40;

// Travels as the D-Bus structure (ii), for a stream's position and its size.
struct IntPair {
    int a = 0;
    int b = 0;
};

// One entry of Start's `streams`, a(ua{sv}).
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};

// The order of the fields here is their order on the wire. Without the structure around them the
// two numbers would go out as separate values instead of one (ii).
QDBusArgument& operator<<(QDBusArgument& arg, const IntPair& p)
{
    arg.beginStructure();
    arg << p.a << p.b;
    arg.endStructure();
    return arg;
}
// qDBusRegisterMetaType needs both directions of a type, so the reading operators have to exist
// although this code only sends. They must take the fields in the order the writers put them.
const QDBusArgument& operator>>(const QDBusArgument& arg, IntPair& p)
{
    arg.beginStructure();
    arg >> p.a >> p.b;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const PortalStream& s)
{
    arg.beginStructure();
    arg << s.node << s.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalStream& s)
{
    arg.beginStructure();
    arg >> s.node >> s.properties;
    arg.endStructure();
    return arg;
}

} // namespace

// The macro has to stand at global scope, after the types are complete; QVariant::fromValue and
// the registration in FakeScreenCast's constructor depend on it.
Q_DECLARE_METATYPE(IntPair)
Q_DECLARE_METATYPE(PortalStream)

namespace chromule::test::wayland {

// A PipeWire video source that drives itself: a frame of one colour every
// few tens of milliseconds, on a thread loop of its own.
class CastProducer {
public:
    explicit CastProducer(bool roomForPointer) : roomForPointer_(roomForPointer) {}
    // Stopping the loop first ends its thread, so no callback can run while the stream, core and
    // context are taken down, and no lock is needed. The loop goes last, as the context was made
    // on it. The null checks let a Start that failed halfway be undone as well.
    ~CastProducer()
    {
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
    static void OnProcess(void* data);
    static void OnTimer(void* data, std::uint64_t expirations);

    // Set before PipeWire's thread exists and not changed afterwards, so OnParamChanged may read
    // it there without a lock.
    bool roomForPointer_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    // Linked into the stream's list of listeners, so it must stay at the same address while the
    // stream lives.
    spa_hook listener_{};
    spa_source* timer_ = nullptr;
    // SPA_ID_INVALID means no node yet; Start waits for this to change.
    std::atomic<std::uint32_t> node_{SPA_ID_INVALID};
    std::atomic<int> frames_{0};
};

// The node id is taken once the stream is paused or streaming. The signal goes out on other
// changes too: it merely wakes Start, which looks at node_ again and goes back to waiting if it is
// still invalid.
void CastProducer::OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* /*why*/)
{
    auto* p = static_cast<CastProducer*>(data);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        p->node_ = pw_stream_get_node_id(p->stream_);
    }
    pw_thread_loop_signal(p->loop_, false);
}

// Once a format is set, says what buffers the stream wants and which metadata they carry. A null
// param means the format was cleared, and there is nothing to negotiate then.
void CastProducer::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* p = static_cast<CastProducer*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    // The pods built below lie in this array on the stack, so they have to be handed to
    // pw_stream_update_params before the function returns.
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[3];
    std::uint32_t n = 0;
    // Four buffers by preference, anything from 2 to 8 accepted, each one block of 12288 bytes
    // with rows of 256.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(kWidth * kHeight * 4), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kWidth * 4)));
    params[n++] = chromule::platform::wayland::HeaderMetaParam(b);
    // Without this param the buffers have no cursor metadata, and the lookup in OnProcess finds
    // null.
    if (p->roomForPointer_) {
        params[n++] = chromule::platform::wayland::CursorMetaParam(b, false);
    }
    pw_stream_update_params(p->stream_, params, n);
}

void CastProducer::OnProcess(void* data)
{
    auto* p = static_cast<CastProducer*>(data);
    // Null when no buffer is free, for example while the consumer still holds them; that tick then
    // sends no frame and is not counted.
    pw_buffer* buffer = pw_stream_dequeue_buffer(p->stream_);
    if (buffer == nullptr) {
        return;
    }
    spa_data& d = buffer->buffer->datas[0];
    // The memory is there to write to because Start asks for mapped buffers; the size check keeps
    // the fill of 12288 bytes inside the block.
    if (d.data != nullptr && d.maxsize >= static_cast<std::uint32_t>(kWidth * kHeight * 4)) {
        auto* words = static_cast<std::uint32_t*>(d.data);
        // On a little-endian machine the word lies in memory as 56 34 12 00, which is the blue,
        // green, red, unused order of BGRx.
        std::fill(words, words + kWidth * kHeight, kPixel);
        d.chunk->offset = 0;
        d.chunk->size = kWidth * kHeight * 4;
        d.chunk->stride = kWidth * 4;
        d.chunk->flags = SPA_CHUNK_FLAG_NONE;
    }
    // The room stays empty: the pointer is never placed.
    if (auto* cursor = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        // An id of 0 tells the consumer that the metadata holds no cursor. It is written for each
        // frame, as buffers are used again.
        cursor->id = 0;
    }
    pw_stream_queue_buffer(p->stream_, buffer);
    ++p->frames_;
}

// A driver stream has to start its own cycles. The trigger makes PipeWire call OnProcess, which
// does the painting.
void CastProducer::OnTimer(void* data, std::uint64_t /*expirations*/)
{
    auto* p = static_cast<CastProducer*>(data);
    pw_stream_trigger_process(p->stream_);
}

bool CastProducer::Start(QString& error)
{
    // The stream keeps a pointer to this table rather than a copy, hence static: a local one would
    // be gone when the first callback came.
    static constexpr pw_stream_events kEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnStateChanged;
        e.param_changed = OnParamChanged;
        e.process = OnProcess;
        return e;
    }();
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("fake-cast", nullptr);
    // A null from one step passes through to the next, so the single check of core_ covers the
    // loop, the context and the connection.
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
    // A rate of 0/1 stands for a variable one; the timer alone sets the pace.
    const spa_fraction rate{0, 1};
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    // DRIVER is what allows OnTimer to trigger cycles, and MAP_BUFFERS is what fills in the data
    // pointer OnProcess paints through.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, &format, 1) < 0) {
        error = "the fake monitor's stream would not connect";
        return false;
    }
    // Created before the thread runs, so no lock is needed yet. It does not fire until it is given
    // an interval below.
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), OnTimer, this);
    if (pw_thread_loop_start(loop_) < 0) {
        error = "PipeWire's thread would not start";
        return false;
    }
    // From here on the loop's thread is running, and its objects may be touched only under this
    // lock.
    pw_thread_loop_lock(loop_);
    // 40 * 1000000 = 40000000 ns, used both for the first tick and for the repeats, counted from
    // now.
    timespec interval{0, kFrameIntervalMs * 1000000L};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &interval, &interval, false);
    // The wait gives up the lock while it sleeps, which lets OnStateChanged run. Each wake-up
    // starts a new wait of up to 10 seconds; a nonzero result is a timeout and ends the loop with
    // node_ still invalid.
    while (node_ == SPA_ID_INVALID) {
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

// Answers Close on every path below the one it is registered at, and notes
// the path.
class ClosedPaths final : public QDBusVirtualObject {
public:
    [[nodiscard]] QStringList Paths() const { return paths_; }

    QString introspect(const QString& /*path*/) const override { return {}; }
    // Returning false leaves the message to QtDBus, which answers that there is no such method.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Close")) {
            return false;
        }
        // One object serves both the request and the session tree, so the two kinds of path are
        // mixed here, in order of arrival.
        paths_ << message.path();
        connection.send(message.createReply());
        return true;
    }

private:
    QStringList paths_;
};

const QString kDesktop = QStringLiteral("/org/freedesktop/portal/desktop");

// The list needs a registration of its own besides its element, as Start sends it inside a variant
// as a(ua{sv}). The producer is only constructed here; Register starts it.
FakeScreenCast::FakeScreenCast(const FakePortalOptions& options)
    : options_(options), producer_(std::make_unique<CastProducer>(options.roomForPointer)),
      closed_(std::make_unique<ClosedPaths>())
{
    qDBusRegisterMetaType<IntPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
}

// This body runs before the members are destroyed, so the bus has let go of closed_ by the time it
// dies. The two subtrees were registered with SubPath and are removed as trees.
FakeScreenCast::~FakeScreenCast()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(kDesktop + "/request", QDBusConnection::UnregisterTree);
    bus.unregisterObject(kDesktop + "/session", QDBusConnection::UnregisterTree);
    bus.unregisterObject(kDesktop);
}

bool FakeScreenCast::Register()
{
    if (!producer_->Start(error_)) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(kDesktop, this, QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots) ||
        !bus.registerVirtualObject(kDesktop + "/request", closed_.get(), QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(kDesktop + "/session", closed_.get(), QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        error_ = "the portal's name on the session bus is taken: " + bus.lastError().message();
        return false;
    }
    return true;
}

QStringList FakeScreenCast::Closed() const
{
    return closed_->Paths();
}

int FakeScreenCast::FramesSent() const
{
    return producer_->Frames();
}

// A caller ":1.42" with the token "t1" gets the path
// /org/freedesktop/portal/desktop/request/1_42/t1. It can work this out beforehand and listen
// there before it makes the call.
QDBusObjectPath FakeScreenCast::Answer(const QDBusMessage& message, const QVariantMap& options,
                                       const QVariantMap& results, uint code)
{
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path =
        kDesktop + "/request/" + sender + "/" + options.value(QStringLiteral("handle_token")).toString();
    if (message.member() == options_.unanswered) {
        unansweredRequest_ = path;
        return QDBusObjectPath(path);
    }
    // A timer of zero fires only when control is back in the event loop, so the method returns its
    // path first. The values are captured by copy because the arguments are gone by then, and
    // `this` as context drops the answer if the portal is destroyed meanwhile.
    QTimer::singleShot(0, this, [path, results, code] {
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        QDBusConnection::sessionBus().send(response);
    });
    return QDBusObjectPath(path);
}

// The session is noted before the answer, so Sessions() lists it even when this method's request
// stays unanswered.
QDBusObjectPath FakeScreenCast::CreateSession(const QVariantMap& options, const QDBusMessage& message)
{
    const QString session =
        kDesktop + "/session/fake/" + options.value(QStringLiteral("session_handle_token")).toString();
    sessions_ << session;
    return Answer(message, options, {{QStringLiteral("session_handle"), session}});
}

QDBusObjectPath FakeScreenCast::SelectSources(const QDBusObjectPath& /*session*/, const QVariantMap& options,
                                              const QDBusMessage& message)
{
    return Answer(message, options, {});
}

// Offers the producer's node as a monitor of 64 by 48 at the desktop's origin. The type 1 agrees
// with what SourceTypes() announces.
QDBusObjectPath FakeScreenCast::Start(const QDBusObjectPath& /*session*/, const QString& /*parent*/,
                                      const QVariantMap& options, const QDBusMessage& message)
{
    const PortalStream stream{producer_->Node(),
                              {{QStringLiteral("position"), QVariant::fromValue(IntPair{0, 0})},
                               {QStringLiteral("size"), QVariant::fromValue(IntPair{kWidth, kHeight})},
                               {QStringLiteral("source_type"), 1U}}};
    // Cancelled: what a desktop answers when the user says no.
    return Answer(message, options, {{QStringLiteral("streams"), QVariant::fromValue(QList<PortalStream>{stream})}},
                  options_.declines ? 1U : 0U);
}

QDBusUnixFileDescriptor FakeScreenCast::OpenPipeWireRemote(const QDBusObjectPath& /*session*/,
                                                           const QVariantMap& /*options*/)
{
    // A connection of the caller's own to the session's PipeWire.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/pipewire-0";
    // The address was zeroed and at most its size less one is copied, so the path stays
    // terminated; a longer one would be cut short.
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    QDBusUnixFileDescriptor remote;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        // setFileDescriptor keeps a duplicate, so the original is closed below whether or not the
        // connection worked. On failure the caller gets an invalid descriptor.
        remote.setFileDescriptor(fd);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return remote;
}

} // namespace chromule::test::wayland
