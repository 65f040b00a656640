// Mutter's remote desktop, display and screen-cast calls and the screen
// grabber's process behind MutterSession.h.

#include "MutterSession.h"

#include "DBusCall.h"
#include "MonitorStream.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <wayland-client.h>

#include <poll.h>
#include <unistd.h>

namespace chromule::test::wayland {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

// Mutter makes a remote desktop session's pointer and keyboard on their
// first use, and what they send before the seat has them reaches nobody.
// Waits until the seat of WAYLAND_DISPLAY has both.
bool AwaitPointerAndKeyboard(QString& error)
{
    constexpr uint32_t kBoth = WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD;
    // Both listeners get this through their data pointer, so it has to outlive the display
    // connection below.
    struct State {
        wl_seat* seat = nullptr;
        uint32_t capabilities = 0;
    } state;
    static const wl_registry_listener registryListener{
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            auto* s = static_cast<State*>(data);
            // Binds the first seat announced and passes over later ones.
            if (!s->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
                s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            }
        },
        [](void*, wl_registry*, uint32_t) {}};
    // wl_seat's name event came with version 2; the seat is bound at version 1, so the second
    // handler can be null.
    static const wl_seat_listener seatListener{
        [](void* data, wl_seat*, uint32_t capabilities) { static_cast<State*>(data)->capabilities = capabilities; },
        nullptr};

    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        error = "cannot connect to the Wayland display";
        return false;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &state);
    // The registry's globals are announced within this roundtrip, so a seat still null afterwards
    // means there is none to wait for.
    wl_display_roundtrip(display);
    if (state.seat) {
        // Has to be added before the next dispatch, or the capabilities event would find no
        // listener and be lost.
        wl_seat_add_listener(state.seat, &seatListener, &state);
        QDeadlineTimer deadline(kDeadlineMs);
        while ((state.capabilities & kBoth) != kBoth && !deadline.hasExpired()) {
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            // Requests such as the bind wait in the client's buffer until flushed; without this,
            // poll could wait for the answer to a request that was not sent.
            wl_display_flush(display);
            // Poll gets only the time that is left, so many small events cannot stretch the wait.
            // A negative dispatch means the connection failed, and waiting on would be pointless.
            if (poll(&fd, 1, static_cast<int>(deadline.remainingTime())) > 0 && wl_display_dispatch(display) < 0) {
                break;
            }
        }
        wl_seat_destroy(state.seat);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // A missing seat, a lost connection and a passed deadline all end here, judged by the
    // capabilities alone. The pointer is bit 1 and the keyboard bit 2, so a seat with only a
    // pointer has 1 of the 3 needed.
    if ((state.capabilities & kBoth) != kBoth) {
        error = QStringLiteral("the seat has no pointer and keyboard (capabilities %1)").arg(state.capabilities);
        return false;
    }
    return true;
}

const QString kDisplayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");

// A monitor's id in DisplayConfig: connector, vendor, product, serial.
QStringList MonitorIdentity(const QDBusArgument& in)
{
    QString connector, vendor, product, serial;
    // Extraction moves `in` on although it is const: afterwards it stands behind the whole
    // structure, where the caller goes on reading.
    in.beginStructure();
    in >> connector >> vendor >> product >> serial;
    in.endStructure();
    return {connector, vendor, product, serial};
}

// What Monitors() and TransformMonitor() read of GetCurrentState.
struct DisplayState {
    quint32 serial = 0;
    bool logicalLayout = false; // desktop pixels are the scaled ones
    bool layoutChosen = false;  // the layout may (and must) be said anew
    struct Entry {
        Monitor monitor;
        QString mode; // the current one's id
        bool primary = false;
    };
    QList<Entry> entries;
};

// Joins two lists of the reply by connector: the monitors give mode and pixels, the logical
// monitors give position, scale and transform. The extractions must follow the reply's signature
// exactly, with each begin matched by its end. A monitor that belongs to no logical monitor is
// listed too, but gets no position or scale here.
std::optional<DisplayState> CurrentState(QString& error)
{
    // Call leaves `error` alone on success, so it must come in empty: an old text in it would be
    // taken for a failure of this call.
    const QDBusMessage reply =
        Call(kDisplayConfig, "/org/gnome/Mutter/DisplayConfig", kDisplayConfig, "GetCurrentState", {}, error);
    if (!error.isEmpty() || reply.arguments().size() != 4) {
        error = "DisplayConfig.GetCurrentState: " + error;
        return std::nullopt;
    }
    DisplayState state;
    state.serial = reply.arguments()[0].toUInt();
    const auto monitors = reply.arguments()[1].value<QDBusArgument>();
    monitors.beginArray();
    while (!monitors.atEnd()) {
        DisplayState::Entry e;
        monitors.beginStructure();
        const QStringList identity = MonitorIdentity(monitors);
        e.monitor.connector = identity[0];
        // Vendor, product and serial without the connector: ABC, X1 and 42 become "ABC:X1:42".
        e.monitor.match = identity.mid(1).join(':');
        monitors.beginArray();
        while (!monitors.atEnd()) {
            QString id;
            int width = 0, height = 0;
            double refresh = 0, preferredScale = 0;
            QList<double> scales;
            QVariantMap properties;
            monitors.beginStructure();
            monitors >> id >> width >> height >> refresh >> preferredScale >> scales >> properties;
            monitors.endStructure();
            // All modes have to be read to get past them, but only the current one is kept. A
            // monitor without a current mode keeps an empty mode id.
            if (properties.value("is-current").toBool()) {
                e.mode = id;
                e.monitor.pixels = QSize(width, height);
            }
        }
        monitors.endArray();
        QVariantMap properties;
        monitors >> properties;
        monitors.endStructure();
        state.entries.append(e);
    }
    monitors.endArray();
    const auto properties = qdbus_cast<QVariantMap>(reply.arguments()[3]);
    // A missing property reads as 0 and so counts as the physical layout, where desktop pixels are
    // the monitor's own.
    state.logicalLayout = properties.value("layout-mode").toUInt() == 1;
    state.layoutChosen = properties.value("supports-changing-layout-mode").toBool();

    const auto logical = reply.arguments()[2].value<QDBusArgument>();
    logical.beginArray();
    while (!logical.atEnd()) {
        int x = 0, y = 0;
        double scale = 1;
        quint32 transform = 0;
        bool primary = false;
        QStringList connectors;
        logical.beginStructure();
        logical >> x >> y >> scale >> transform >> primary;
        logical.beginArray();
        while (!logical.atEnd()) {
            connectors.append(MonitorIdentity(logical)[0]);
        }
        logical.endArray();
        // Read only to move past it to the structure's end.
        QVariantMap ignored;
        logical >> ignored;
        logical.endStructure();
        // Mirrored monitors share one logical monitor, so several entries can take the same
        // position, scale and transform.
        for (DisplayState::Entry& e : state.entries) {
            if (!connectors.contains(e.monitor.connector)) {
                continue;
            }
            Monitor& m = e.monitor;
            m.scale = scale;
            m.transform = transform;
            e.primary = primary;
            // Turned a quarter (1, 3, and their flipped 5, 7): width and height swap.
            if (transform % 2 == 1) {
                m.pixels.transpose();
            }
            // Must follow the transposing, so that the desktop size is turned as well. 3840x2160
            // at scale 2 covers 1920x1080 in the logical layout, or 1080x1920 when turned a
            // quarter; in the physical layout the scale does not shrink it.
            const QSize desktop = state.logicalLayout ? m.pixels / scale : m.pixels;
            m.desktop = QRect(QPoint(x, y), desktop);
        }
    }
    logical.endArray();
    return state;
}

} // namespace

// The order matters: the remote desktop session is created, its id is read, a stream for each
// monitor is bound to that id, and only then is the session started, after which the streams'
// nodes can be awaited. A step that fails leaves its reason in error_, and no input is sent.
RemoteInput::RemoteInput()
{
    session_ =
        PathOf(Call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession", {}, error_));
    if (!error_.isEmpty()) {
        return;
    }
    const QDBusMessage id = Call(kRemoteDesktop, session_, "org.freedesktop.DBus.Properties", "Get",
                                 {kRemoteDesktop + ".Session", "SessionId"}, error_);
    if (!error_.isEmpty()) {
        return;
    }
    // Properties.Get wraps its answer in a D-Bus variant, which has to be opened before the string
    // can be read.
    const QString sessionId = id.arguments().front().value<QDBusVariant>().variant().toString();
    const QList<Monitor> monitors = Monitors(&error_);
    for (const Monitor& m : monitors) {
        // The first stream makes the screen-cast session and the later ones join it by its path.
        // They are kept in the order of Monitors(), which is what the `monitor` index of MoveTo
        // and Touch counts in.
        streams_.push_back(std::make_unique<MonitorStream>(2, sessionId, m.connector,
                                                           streams_.empty() ? QString() : streams_[0]->Session()));
        error_ = streams_.back()->Error();
        if (!error_.isEmpty()) {
            return;
        }
    }
    if (monitors.isEmpty()) {
        error_ = "no monitors: " + error_;
        return;
    }
    // Starts the bound streams along with the input, so they need no Start() of their own.
    Call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", "Start", {}, error_);
    for (const auto& stream : streams_) {
        // Once one stream has failed the others are not waited for, so the first reason is kept
        // and the deadlines do not add up.
        if (error_.isEmpty() && !stream->AwaitNode()) {
            error_ = stream->Error();
        }
    }
    // The first moves and the Shift tap make the devices and may be lost;
    // the moves after the wait show the sprite and leave the pointer where
    // it was.
    ready_ = error_.isEmpty() && MoveBy(1, 0) && MoveBy(-1, 0) && Tap(kShiftL) && AwaitPointerAndKeyboard(error_) &&
             MoveBy(1, 0) && MoveBy(-1, 0);
}

RemoteInput::~RemoteInput()
{
    // The path is empty when CreateSession failed, and then there is nothing to stop.
    if (!session_.isEmpty()) {
        QString ignored;
        Call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", "Stop", {}, ignored);
    }
}

QString RemoteInput::StreamPath(int monitor) const
{
    // An index outside the list gives an empty path instead of reading past its end.
    return monitor >= 0 && static_cast<std::size_t>(monitor) < streams_.size() ? streams_[monitor]->Path() : QString();
}

bool RemoteInput::Notify(const QString& method, const QVariantList& arguments)
{
    // Looks at the first stream's node and not at ready_, because the constructor sends its first
    // input through here before ready_ is set. Node() is 0 as long as no node is known.
    if (streams_.empty() || !streams_[0]->Node()) {
        error_ = "no remote desktop session";
        return false;
    }
    QString error;
    Call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", method, arguments, error);
    // A call that works does not clear error_, so after a success it may still hold an older
    // failure.
    if (!error.isEmpty()) {
        error_ = error;
    }
    return error.isEmpty();
}

std::optional<QString> RemoteInput::ClipboardText(int timeoutMs)
{
    const QString interface = kRemoteDesktop + ".Session";
    QString error;
    // Enabled once, at the first read; when that fails clipboard_ stays false and the next read
    // tries again.
    if (!clipboard_) {
        Call(kRemoteDesktop, session_, interface, "EnableClipboard", {QVariantMap{}}, error);
        clipboard_ = error.isEmpty();
    }
    const QDBusMessage reply =
        clipboard_ ? Call(kRemoteDesktop, session_, interface, "SelectionRead", {"text/plain;charset=utf-8"}, error)
                   : QDBusMessage();
    if (!error.isEmpty() || reply.arguments().isEmpty()) {
        // Mutter's answer when nothing is copied is an error too.
        error_ = error;
        return std::nullopt;
    }
    // Mutter writes what the owner sends into the pipe, then closes it.
    const QDBusUnixFileDescriptor pipe = reply.arguments().front().value<QDBusUnixFileDescriptor>();
    QByteArray text;
    // One deadline for the whole transfer, not for each chunk.
    const QDeadlineTimer deadline(timeoutMs);
    // `pipe` owns the descriptor and closes it when it goes out of scope; `ready` only borrows the
    // number, so `pipe` has to live as long as the loop.
    pollfd ready{pipe.fileDescriptor(), POLLIN, 0};
    while (pipe.isValid() && poll(&ready, 1, static_cast<int>(deadline.remainingTime())) > 0) {
        char chunk[4096];
        const ssize_t got = read(ready.fd, chunk, sizeof chunk);
        // The end of the file is the only way to a result: text cut off by the deadline is not
        // returned. Decoding waits until here because a chunk may end in the middle of a UTF-8
        // character.
        if (got == 0) {
            return QString::fromUtf8(text);
        }
        if (got < 0 && errno != EINTR) {
            break;
        }
        // An interrupted read gives -1, which becomes an append of nothing, and the loop polls
        // again.
        text.append(chunk, std::max<ssize_t>(got, 0));
    }
    error_ = QStringLiteral("the clipboard's text did not come in time");
    return std::nullopt;
}

bool RemoteInput::MoveTo(double x, double y, int monitor)
{
    return Notify("NotifyPointerMotionAbsolute", {StreamPath(monitor), x, y});
}

bool RemoteInput::Touch(double x, double y, int monitor)
{
    constexpr quint32 kSlot = 0;
    // Down and up name the same slot, which makes them one finger's tap. When the down fails no up
    // is sent.
    return Notify("NotifyTouchDown", {StreamPath(monitor), kSlot, x, y}) && Notify("NotifyTouchUp", {kSlot});
}

bool RemoteInput::MoveBy(double dx, double dy)
{
    return Notify("NotifyPointerMotionRelative", {dx, dy});
}

bool RemoteInput::Key(quint32 keysym, bool pressed)
{
    return Notify("NotifyKeyboardKeysym", {keysym, pressed});
}

bool RemoteInput::Press(quint32 keysym)
{
    return Key(keysym, true);
}

bool RemoteInput::Release(quint32 keysym)
{
    return Key(keysym, false);
}

bool RemoteInput::Tap(quint32 keysym)
{
    return Chord({keysym});
}

bool RemoteInput::Chord(const QList<quint32>& keysyms)
{
    bool ok = true;
    for (const quint32 k : keysyms) {
        // The press stands before `&& ok` so that it is sent even after an earlier one failed. For
        // Ctrl and V the whole call sends Ctrl down, V down, V up, Ctrl up.
        ok = Press(k) && ok;
    }
    // Released even when a press failed, so that no key stays down.
    for (auto k = keysyms.crbegin(); k != keysyms.crend(); ++k) {
        ok = Release(*k) && ok;
    }
    return ok;
}

bool RemoteInput::Button(qint32 button, bool pressed)
{
    return Notify("NotifyPointerButton", {button, pressed});
}

bool RemoteInput::Click(qint32 button)
{
    // Unlike Chord, this sends no release when the press failed.
    return Button(button, true) && Button(button, false);
}

// Takes the number before the first dot, so "mutter 48.1" gives 48. The text must begin with
// "mutter ": a warning printed ahead of it, which the merged channels would include, gives
// nullopt.
std::optional<int> MutterRelease(QString* error)
{
    QProcess version;
    version.setProcessChannelMode(QProcess::MergedChannels);
    version.start("mutter", {"--version"});
    const bool ended = version.waitForFinished(kDeadlineMs);
    const QString said = QString::fromUtf8(version.readAll()).trimmed();
    static const QRegularExpression release(QStringLiteral("^mutter (\\d+)\\."));
    const auto match = release.match(said);
    // Filled in before the kill below, which would replace the reason errorString() gives.
    if (error) {
        *error = match.hasMatch() ? QString() : "mutter --version said: " + (ended ? said : version.errorString());
    }
    if (!ended) {
        version.kill();
        version.waitForFinished();
    }
    return match.hasMatch() ? std::optional(match.captured(1).toInt()) : std::nullopt;
}

// An empty list can mean a failed call or no monitors; only `error` tells the two apart.
QList<Monitor> Monitors(QString* error)
{
    QString why;
    QList<Monitor> monitors;
    if (const auto state = CurrentState(why)) {
        for (const auto& e : state->entries) {
            monitors.append(e.monitor);
        }
    }
    if (error) {
        *error = why;
    }
    return monitors;
}

// Reads the current state, writes all of it out again with one transform changed, and then looks
// until the change shows. Every monitor has to be in the request, as ApplyMonitorsConfig takes a
// complete layout and one left out would be switched off. Positions, scales and modes are sent
// back as they were read.
bool TransformMonitor(const QString& connector, quint32 transform, QString* error)
{
    QString why;
    const auto state = CurrentState(why);
    // GVariant text, as QtDBus would want a registered type for each
    // structure of ApplyMonitorsConfig's arguments; gdbus types it by the
    // method's signature.
    QStringList logical;
    bool found = false;
    // Without a state this walks an empty list, and the reason CurrentState gave keeps the later
    // steps from running.
    for (const auto& e : state ? state->entries : QList<DisplayState::Entry>{}) {
        const Monitor& m = e.monitor;
        const quint32 t = m.connector == connector ? transform : m.transform;
        found = found || m.connector == connector;
        // A primary monitor DP-1 at the origin, scale 1, turned by transform 1 and in mode M
        // becomes (0, 0, 1.000000, 1, true, [('DP-1', 'M', @a{sv} {})]).
        logical.append(QStringLiteral("(%1, %2, %3, %4, %5, [('%6', '%7', @a{sv} {})])")
                           .arg(m.desktop.x())
                           .arg(m.desktop.y())
                           .arg(m.scale, 0, 'f', 6)
                           .arg(t)
                           .arg(e.primary ? "true" : "false", m.connector, e.mode));
    }
    if (state && !found) {
        why = "no monitor " + connector;
    }
    if (why.isEmpty()) {
        // Where the layout can be chosen, one left unsaid is mutter's default,
        // not the current one (mutter 48 defaults to the logical layout).
        const QString properties =
            state->layoutChosen ? QStringLiteral("{'layout-mode': <uint32 %1>}").arg(state->logicalLayout ? 1 : 2)
                                : QStringLiteral("@a{sv} {}");
        // The serial passed below ties the request to the state read above: mutter refuses it if
        // the configuration has changed since.
        QProcess apply;
        apply.setProcessChannelMode(QProcess::MergedChannels);
        // Method 1: for this session only, without the dialog that asks to keep it.
        apply.start("gdbus", {"call", "--session", "--dest", kDisplayConfig, "--object-path",
                              "/org/gnome/Mutter/DisplayConfig", "--method", kDisplayConfig + ".ApplyMonitorsConfig",
                              QString::number(state->serial), "1", "[" + logical.join(", ") + "]", properties});
        if (!apply.waitForFinished(kDeadlineMs) || apply.exitStatus() != QProcess::NormalExit ||
            apply.exitCode() != 0) {
            // Matters for a gdbus that is still running at the deadline; for one that has ended it
            // does nothing. The output is read after the end, so it is complete.
            apply.kill();
            apply.waitForFinished();
            why = "ApplyMonitorsConfig: " + QString::fromUtf8(apply.readAll());
        }
    }
    // Mutter answers once the new configuration is in place; checked all the same.
    if (why.isEmpty() && !QTest::qWaitFor(
                             [&] {
                                 // Each look writes `why` anew, so a look that failed in passing
                                 // leaves nothing behind once a later one succeeds, and after the
                                 // deadline it holds the last look's reason.
                                 const QList<Monitor> now = Monitors(&why);
                                 return std::any_of(now.cbegin(), now.cend(), [&](const Monitor& m) {
                                     return m.connector == connector && m.transform == transform;
                                 });
                             },
                             kDeadlineMs)) {
        why = "the monitor was not turned: " + why;
    }
    if (error) {
        *error = why;
    }
    return why.isEmpty();
}

// The stream is a local object so that it outlives the grabbing process, which reads from its
// node. It is made with cursor mode 0, so the pointer is not in the picture and cannot hide a
// colour looked for.
std::optional<QImage> GrabScreen(QString* error, const QString& connector)
{
    QString why;
    std::optional<QImage> image;
    MonitorStream stream(0, {}, connector);
    // Removed with the file in it on return; by then the image has been read into memory.
    QTemporaryDir dir;
    if (!stream.Start()) {
        why = stream.Error();
    } else if (!dir.isValid()) {
        why = "no temporary directory: " + dir.errorString();
    } else {
        QProcess grab;
        grab.setProcessChannelMode(QProcess::MergedChannels);
        const QString file = dir.filePath("screen.ppm");
        grab.start(CHROMULE_SCREENGRAB, {"--node", QString::number(stream.Node()), "--output", file, "--timeout-ms",
                                         QString::number(kDeadlineMs)});
        // The program gets kDeadlineMs as its own limit, so waiting twice as long lets it give up
        // first and say why.
        if (!grab.waitForFinished(2 * kDeadlineMs)) {
            grab.kill();
            grab.waitForFinished();
            why = "screengrab did not end";
        } else if (grab.exitStatus() != QProcess::NormalExit || grab.exitCode() != 0) {
            why = "screengrab failed: " + QString::fromUtf8(grab.readAll());
        } else if (QImage read(file); read.isNull()) {
            why = "screengrab wrote no image";
        } else {
            image = read.convertToFormat(QImage::Format_RGB32);
        }
    }
    if (error) {
        *error = why;
    }
    return image;
}

bool PreseedScreenCast(const QString& uuidToken, const QStringList& monitorMatches)
{
    // fromString gives a null UUID for text it cannot parse, so malformed tokens are turned away
    // before anything is stored.
    if (QUuid::fromString(uuidToken).isNull()) {
        qWarning("PreseedScreenCast: the portal takes only a UUID as a restore token, not %s", qPrintable(uuidToken));
        return false;
    }
    // GVariant text keeps every type exact (int64 times, uint32 source
    // types), which QtDBus would want a registered type for each.
    // Each source: its stream's id, its type (1, a monitor) and its match.
    QStringList sources;
    for (const QString& match : monitorMatches) {
        // The size before the append numbers the sources from 0: a first match A:B:C gives (uint32
        // 0, uint32 1, <'A:B:C'>). Backslashes are doubled before quotes are escaped; the other
        // way round, the backslash put before a quote would be doubled too and the quote would end
        // the string.
        sources.append(QStringLiteral("(uint32 %1, uint32 1, <'%2'>)")
                           .arg(sources.size())
                           .arg(QString(match).replace('\\', "\\\\").replace('\'', "\\'")));
    }
    // Milliseconds times 1000 are microseconds. The one value fills both int64 fields, as %1
    // stands twice in the text.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    const QString data =
        QStringLiteral("<('GNOME', uint32 1, <(int64 %1, int64 %1, [%2])>)>").arg(now).arg(sources.join(", "));
    // No shell is involved: each argument reaches gdbus as it is, so the quotes in `data` only
    // need escaping for GVariant.
    QProcess set;
    set.setProcessChannelMode(QProcess::MergedChannels);
    set.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                        "/org/freedesktop/impl/portal/PermissionStore", "--method",
                        "org.freedesktop.impl.portal.PermissionStore.Set", "screencast", "true", uuidToken,
                        "{'': ['yes']}", data});
    if (!set.waitForFinished(kDeadlineMs) || set.exitStatus() != QProcess::NormalExit || set.exitCode() != 0) {
        set.kill();
        set.waitForFinished();
        // With the channels merged, this also holds what gdbus wrote to its standard error.
        qWarning("PreseedScreenCast: %s", set.readAll().constData());
        return false;
    }
    return true;
}

} // namespace chromule::test::wayland
