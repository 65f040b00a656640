// Mutter's remote desktop and screen-cast calls, the painter and the
// helpers' processes behind WaylandSession.h.

#include "WaylandSession.h"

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

// Each name serves as the bus name and as an interface, and with ".Session" or ".Stream" added as
// the interface of the objects made there.
const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");

// A method call on the session bus; an empty `error` when it worked.
QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments, QString& error)
{
    // `error` is written on failure and left alone on success. Callers can therefore pass one
    // string through several calls and test it after each, provided it was empty at the start.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // Blocks the calling thread for up to kDeadlineMs; a timeout comes back as an error message,
    // so it takes the same branch as a refusal by the service.
    QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kDeadlineMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = interface + "." + method + ": " + reply.errorName() + ": " + reply.errorMessage();
    }
    return reply;
}

// Gives an empty path when the reply has no arguments or its first one is not an object path, so a
// failed Call can be passed straight in and judged by its error afterwards.
QString PathOf(const QDBusMessage& reply)
{
    return reply.arguments().isEmpty() ? QString() : reply.arguments().front().value<QDBusObjectPath>().path();
}

// Mutter makes a remote desktop session's pointer and keyboard on their
// first use, and what they send before the seat has them reaches nobody.
// Waits until the seat of WAYLAND_DISPLAY has both.
bool AwaitPointerAndKeyboard(QString& error)
{
    // The bits are 1 for the pointer and 2 for the keyboard, so kBoth is 3. A seat with pointer
    // and touch reports 5, and 5 & 3 is 1, so the wait goes on; 7 & 3 is 3 and ends it.
    constexpr uint32_t kBoth = WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD;
    // The listeners fill this through their data pointer while events are dispatched in this
    // function, so it can live on the stack.
    struct State {
        wl_seat* seat = nullptr;
        uint32_t capabilities = 0;
    } state;
    // Static because libwayland keeps the pointer to a listener and does not copy it.
    static const wl_registry_listener registryListener{
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            auto* s = static_cast<State*>(data);
            // The first seat announced is taken and later ones are passed over.
            if (!s->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
                // Bound at version 1, whose seats send no name event; that is why seatListener can
                // leave its second handler null. A higher version would need a real handler there.
                s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            }
        },
        [](void*, wl_registry*, uint32_t) {}};
    static const wl_seat_listener seatListener{
        [](void* data, wl_seat*, uint32_t capabilities) { static_cast<State*>(data)->capabilities = capabilities; },
        nullptr};

    // A connection of its own, separate from any that Qt holds; null makes libwayland take the
    // display from the environment.
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        error = "cannot connect to the Wayland display";
        return false;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &state);
    // The compositor announces its globals in answer to the registry request, so they have been
    // handled when the roundtrip returns and state.seat is set if there is a seat.
    wl_display_roundtrip(display);
    if (state.seat) {
        wl_seat_add_listener(state.seat, &seatListener, &state);
        QDeadlineTimer deadline(kDeadlineMs);
        // Each capabilities event replaces the whole mask, so both bits have to be present in the
        // same event.
        while ((state.capabilities & kBoth) != kBoth && !deadline.hasExpired()) {
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            // The bind request may still sit in the client's buffer; without the flush, poll could
            // sleep waiting for an answer to a request that was never sent.
            wl_display_flush(display);
            // The remaining time shrinks with each round, so unrelated events cannot stretch the
            // wait. A negative dispatch means that the connection has failed, and no further event
            // would come.
            if (poll(&fd, 1, static_cast<int>(deadline.remainingTime())) > 0 && wl_display_dispatch(display) < 0) {
                break;
            }
        }
        // Proxies go before the connection they belong to.
        wl_seat_destroy(state.seat);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // One check covers a display with no seat, an expired deadline and a broken connection, since
    // all of them leave the mask incomplete.
    if ((state.capabilities & kBoth) != kBoth) {
        error = QStringLiteral("the seat has no pointer and keyboard (capabilities %1)").arg(state.capabilities);
        return false;
    }
    return true;
}

} // namespace

// One RecordMonitor stream of the primary monitor, in a screen-cast session
// of its own or in the one bound to a remote desktop session. Its PipeWire
// node is known once the session has started.
class MonitorStream : public QObject {
    Q_OBJECT

public:
    // Creates the session and its stream but starts neither. The signal is connected here, before
    // any start, because the node is announced once and an announcement made earlier would be
    // missed. Failures are kept in error_, which Start and AwaitNode check first.
    MonitorStream(quint32 cursorMode, const QString& remoteDesktopId)
    {
        QVariantMap properties;
        if (!remoteDesktopId.isEmpty()) {
            properties.insert("remote-desktop-session-id", remoteDesktopId);
        }
        session_ = PathOf(
            Call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession", {properties}, error_));
        if (!error_.isEmpty()) {
            return;
        }
        // The empty string names no connector, which leaves the choice of monitor to mutter.
        path_ = PathOf(Call(kScreenCast, session_, kScreenCast + ".Session", "RecordMonitor",
                            {QString(), QVariantMap{{"cursor-mode", cursorMode}}}, error_));
        if (error_.isEmpty() &&
            !QDBusConnection::sessionBus().connect(kScreenCast, path_, kScreenCast + ".Stream", "PipeWireStreamAdded",
                                                   this, SLOT(Added(uint)))) {
            error_ = "cannot watch the stream's PipeWireStreamAdded";
        }
        standalone_ = remoteDesktopId.isEmpty();
    }

    ~MonitorStream() override
    {
        // A bound one ends with its remote desktop session.
        if (standalone_ && started_) {
            QString ignored;
            Call(kScreenCast, session_, kScreenCast + ".Session", "Stop", {}, ignored);
        }
    }

    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    // Starts a stream of its own session.
    bool Start()
    {
        if (error_.isEmpty()) {
            Call(kScreenCast, session_, kScreenCast + ".Session", "Start", {}, error_);
            // Set only after a successful start, so the destructor does not stop a session that
            // never ran.
            started_ = error_.isEmpty();
        }
        return AwaitNode();
    }

    // Once the session it belongs to has started.
    bool AwaitNode()
    {
        // An earlier failure is returned at once instead of waiting out the deadline for a signal
        // that cannot come.
        if (!error_.isEmpty()) {
            return false;
        }
        // qWaitFor runs the event loop, which is what delivers the D-Bus signal to Added; a plain
        // sleep would never see the node.
        if (!QTest::qWaitFor([this] { return node_.has_value(); }, kDeadlineMs)) {
            error_ = "mutter announced no PipeWire stream";
        }
        return node_.has_value();
    }

    [[nodiscard]] QString Path() const { return path_; }
    // Zero stands for no node yet, and RemoteInput::Notify relies on that to refuse input.
    [[nodiscard]] quint32 Node() const { return node_.value_or(0); }
    [[nodiscard]] QString Error() const { return error_; }

private slots:
    // Connected by its text signature, SLOT(Added(uint)), so a change of name or parameter type
    // here still compiles and fails only when the connection is made.
    void Added(uint node) { node_ = node; }

private:
    QString session_;
    QString path_;
    std::optional<quint32> node_;
    bool standalone_ = false;
    bool started_ = false;
    QString error_;
};

// The order matters: the session gives its id, the stream is bound to that id, and only then does
// the session start. Each step returns early on failure with the reason in error_, leaving ready_
// unset.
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
    // The Get call wraps the property in a variant, hence the unwrapping before the id can be read
    // as a string.
    stream_ = std::make_unique<MonitorStream>(2, id.arguments().front().value<QDBusVariant>().variant().toString());
    error_ = stream_->Error();
    if (!error_.isEmpty()) {
        return;
    }
    // Starting the remote desktop session starts the bound cast with it, so the stream is only
    // waited for with AwaitNode and never given a Start of its own.
    Call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", "Start", {}, error_);
    if (error_.isEmpty() && !stream_->AwaitNode()) {
        error_ = stream_->Error();
    }
    // The first moves and the Shift tap make the devices and may be lost;
    // the moves after the wait show the sprite and leave the pointer where
    // it was.
    ready_ = error_.isEmpty() && MoveBy(1, 0) && MoveBy(-1, 0) && Tap(kShiftL) && AwaitPointerAndKeyboard(error_) &&
             MoveBy(1, 0) && MoveBy(-1, 0);
}

RemoteInput::~RemoteInput()
{
    // Stop ends the bound stream too. An empty path means that no session was created, so there is
    // nothing to stop.
    if (!session_.isEmpty()) {
        QString ignored;
        Call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", "Stop", {}, ignored);
    }
}

// All pointer and key events pass through here. Without a running stream it returns false and
// leaves error_ as it was, so the reason from the constructor is still there to report.
bool RemoteInput::Notify(const QString& method, const QVariantList& arguments)
{
    if (!stream_ || !stream_->Node()) {
        return false;
    }
    QString error;
    Call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", method, arguments, error);
    if (!error.isEmpty()) {
        error_ = error;
    }
    return error.isEmpty();
}

// Asks mutter for the selection as UTF-8 text and collects it from a pipe. Nullopt covers a
// refused call, an empty clipboard and a transfer that is not complete in time; error_ then holds
// the reason.
std::optional<QString> RemoteInput::ClipboardText(int timeoutMs)
{
    const QString interface = kRemoteDesktop + ".Session";
    QString error;
    // Enabled once per session, on the first read; if that fails the flag stays false and the next
    // call tries again.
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
    // Bytes are gathered first and decoded as a whole, so a character split between two chunks
    // comes out intact.
    QByteArray text;
    const QDeadlineTimer deadline(timeoutMs);
    pollfd ready{pipe.fileDescriptor(), POLLIN, 0};
    // The descriptor belongs to `pipe`, which closes it on return. Poll also wakes when the writer
    // closes its end, and the read that follows then gives 0.
    while (pipe.isValid() && poll(&ready, 1, static_cast<int>(deadline.remainingTime())) > 0) {
        char chunk[4096];
        const ssize_t got = read(ready.fd, chunk, sizeof chunk);
        // End of file is the only success: text that has arrived without it may be partial and is
        // not returned.
        if (got == 0) {
            return QString::fromUtf8(text);
        }
        if (got < 0 && errno != EINTR) {
            break;
        }
        // An interrupted read gives -1, which the maximum turns into an append of nothing before
        // the next poll.
        text.append(chunk, std::max<ssize_t>(got, 0));
    }
    error_ = QStringLiteral("the clipboard's text did not come in time");
    return std::nullopt;
}

bool RemoteInput::MoveTo(double x, double y)
{
    // Absolute positions are relative to a stream, so its path goes along. The arguments are built
    // before Notify checks stream_, hence the null test here.
    return Notify("NotifyPointerMotionAbsolute", {stream_ ? stream_->Path() : QString(), x, y});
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

// Presses in the given order and releases in reverse: {Control, 'c'} gives Control down, c down, c
// up, Control up. A modifier therefore surrounds the key it modifies.
bool RemoteInput::Chord(const QList<quint32>& keysyms)
{
    bool ok = true;
    for (const quint32 k : keysyms) {
        // The call stands left of `&& ok` so that it is made even after an earlier failure;
        // swapped, the rest would be skipped.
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
    return Button(button, true) && Button(button, false);
}

Painter::Painter()
{
    // The painter's complaints go to the test's own error stream, so that standard output carries
    // nothing but protocol lines for Read.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Read(); });
}

Painter::~Painter()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    // It ends at the end of its input.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kDeadlineMs)) {
        process_.kill();
        process_.waitForFinished();
    }
}

// The painter counts as started only once it has printed its READY line. "READY 1280x720 dpr=1.5"
// gives a size of 1280 by 720 and a ratio of 1.5.
bool Painter::Start()
{
    process_.start(CHROMULE_PAINTER, QStringList{});
    if (!process_.waitForStarted(kDeadlineMs)) {
        error_ = "the painter did not start: " + process_.errorString();
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("^READY (\\d+)x(\\d+) dpr=([0-9.]+)$"));
    const qsizetype at = WaitFor([](const QString& line) { return ready.match(line).hasMatch(); });
    if (at < 0) {
        error_ = "the painter was not shown; it said: " + lines_.join(", ");
        return false;
    }
    const auto match = ready.match(lines_[at]);
    size_ = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    dpr_ = match.captured(3).toDouble();
    return true;
}

// Writes one command and waits until the painter confirms or refuses it, so a caller can rely on
// the pixels after true. The painter numbers what it has painted: with commands_ at 4, the answer
// awaited is "PAINTED 5".
bool Painter::Send(const QString& command)
{
    // Taken before the write, so that the answer cannot slip in ahead of the search and an older
    // refusal of the same command is not matched.
    const qsizetype from = Mark();
    process_.write((command + '\n').toUtf8());
    const QString painted = QStringLiteral("PAINTED %1").arg(commands_ + 1);
    const QString refused = "ERROR " + command.trimmed();
    const qsizetype at = WaitFor([&](const QString& line) { return line == painted || line == refused; }, from);
    if (at >= 0 && lines_[at] == painted) {
        // Only painted commands count; counting a refused one would make the next Send wait for a
        // number too high.
        ++commands_;
        return true;
    }
    error_ = at >= 0 ? "the painter refused " + command
                     : "the painter did not paint " + command + "; since then it said: " + lines_.mid(from).join(", ");
    return false;
}

// Returns the index of the first line at or after `from` that satisfies `wanted`, or -1. It gives
// up at the timeout or when the painter ends.
qsizetype Painter::WaitFor(const std::function<bool(const QString&)>& wanted, qsizetype from, int timeoutMs)
{
    qsizetype at = -1;
    const auto seen = [&] {
        // `from` moves on across calls, so a line already rejected is not tested again, and it
        // stays on a match, so a repeated call finds the same line.
        for (; from < lines_.size(); ++from) {
            if (wanted(lines_[from])) {
                at = from;
                return true;
            }
        }
        return false;
    };
    (void)QTest::qWaitFor([&] { return seen() || process_.state() == QProcess::NotRunning; }, timeoutMs);
    // What it said just before it ended counts too.
    Read();
    // Checks the lines just read; after an earlier match it merely sets the same index again.
    seen();
    return at;
}

bool Painter::WaitForLine(const QString& line, qsizetype from, int timeoutMs)
{
    return WaitFor([&](const QString& l) { return l == line; }, from, timeoutMs) >= 0;
}

std::optional<QPointF> Painter::LastPointer() const
{
    // Searched from the newest line back: after "POINTER 10 20" and "POINTER 650 350" the result
    // is (650, 350).
    for (auto line = lines_.crbegin(); line != lines_.crend(); ++line) {
        const QStringList words = line->split(' ');
        if (words.size() == 3 && words[0] == "POINTER") {
            return QPointF(words[1].toDouble(), words[2].toDouble());
        }
    }
    return std::nullopt;
}

void Painter::Read()
{
    // Output arrives in arbitrary pieces. From "PAINTED 1\nPOIN" the first line is stored and
    // "POIN" stays in partial_ until its newline comes. Decoding complete lines only also keeps
    // multi-byte characters whole.
    partial_ += process_.readAllStandardOutput();
    for (qsizetype end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n')) {
        lines_.append(QString::fromUtf8(partial_.left(end)));
        partial_.remove(0, end + 1);
    }
}

// Opens a cast of its own for each grab, lets the screengrab helper save one picture from its node
// and loads that. If `error` is given it is always written, and is empty on success.
std::optional<QImage> GrabScreen(QString* error)
{
    QString why;
    std::optional<QImage> image;
    // Has to outlive the helper, which reads from its node; its destructor stops the cast on
    // return. The temporary directory and the file in it go at the same time.
    MonitorStream stream(0, {});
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
        // The helper has kDeadlineMs for itself; twice that here lets it report its own timeout
        // before it is killed.
        if (!grab.waitForFinished(2 * kDeadlineMs)) {
            grab.kill();
            grab.waitForFinished();
            why = "screengrab did not end";
        } else if (grab.exitStatus() != QProcess::NormalExit || grab.exitCode() != 0) {
            why = "screengrab failed: " + QString::fromUtf8(grab.readAll());
        } else if (QImage read(file); read.isNull()) {
            why = "screengrab wrote no image";
        } else {
            // The image now holds its own pixels in a fixed layout and no longer needs the file.
            image = read.convertToFormat(QImage::Format_RGB32);
        }
    }
    if (error) {
        *error = why;
    }
    return image;
}

namespace {

// Gives the smallest rectangle around all matching pixels, gaps included: matches at (3,2) and
// (7,5) give a rectangle at (3,2), 5 wide and 4 high. An empty image or no match gives nullopt.
template <typename Wanted> std::optional<QRect> BoundsWhere(const QImage& image, Wanted wanted)
{
    QRect bounds;
    // With 32 bits per pixel a scan line can be read as an array of QRgb, which the cast below
    // depends on.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // The top byte of RGB32 carries no colour, so it is forced to FF here and in the
            // callers' colours; 0x203040 is compared as 0xFF203040.
            if (wanted(line[x] | 0xFF000000U)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds.isNull() ? std::nullopt : std::optional<QRect>(bounds);
}

} // namespace

std::optional<QRect> BoundsOf(const QImage& image, QRgb rgb)
{
    return BoundsWhere(image, [rgb](QRgb p) { return p == (rgb | 0xFF000000U); });
}

std::optional<QRect> BoundsOfAllBut(const QImage& image, QRgb rgb)
{
    return BoundsWhere(image, [rgb](QRgb p) { return p != (rgb | 0xFF000000U); });
}

QProcessEnvironment ProgramEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform chosen for the test process itself must not be inherited by the program, which
    // then makes its own choice.
    env.remove("QT_QPA_PLATFORM");
    env.remove("CHROMULE_PLATFORM");
    // Under the sanitizers (tests/sanitize/run.sh): Qt's Wayland plugin has
    // no frame pointers, and only full stacks let lsan.supp name it.
    if (env.contains("ASAN_OPTIONS")) {
        // Appended after a colon, so the options already set are kept.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    }
    return env;
}

// Stores consent for screen sharing in the portal's permission store under the given token, so
// that a program presenting it can be let in without a dialog. False comes with a warning in the
// log.
bool PreseedScreenCast(const QString& uuidToken, const QString& monitorMatch)
{
    if (QUuid::fromString(uuidToken).isNull()) {
        qWarning("PreseedScreenCast: the portal takes only a UUID as a restore token, not %s", qPrintable(uuidToken));
        return false;
    }
    // GVariant text keeps every type exact (int64 times, uint32 source
    // types), which QtDBus would want a registered type for each.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Both time fields take the same value, as one arg() fills every %1. The monitor match goes in
    // last, so a "%1" inside it is left alone. Its backslashes are doubled before its quotes are
    // escaped, or those added for the quotes would be doubled too.
    const QString data = QStringLiteral("<('GNOME', uint32 1, <(int64 %1, int64 %1, [(uint32 0, uint32 1, <'%2'>)])>)>")
                             .arg(now)
                             .arg(QString(monitorMatch).replace('\\', "\\\\").replace('\'', "\\'"));
    QProcess set;
    set.setProcessChannelMode(QProcess::MergedChannels);
    set.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                        "/org/freedesktop/impl/portal/PermissionStore", "--method",
                        "org.freedesktop.impl.portal.PermissionStore.Set", "screencast", "true", uuidToken,
                        "{'': ['yes']}", data});
    // The exit status and code are looked at only after the process has finished, since they mean
    // nothing before.
    if (!set.waitForFinished(kDeadlineMs) || set.exitStatus() != QProcess::NormalExit || set.exitCode() != 0) {
        // Needed for the timeout; a process that has already ended is not affected, and its output
        // is still there for the warning.
        set.kill();
        set.waitForFinished();
        qWarning("PreseedScreenCast: %s", set.readAll().constData());
        return false;
    }
    return true;
}

} // namespace chromule::test::wayland

#include "WaylandSession.moc"
