// KWin's fake input and screenshot calls, and the KDE portal's permission,
// behind KdeSession.h.

#include "KdeSession.h"

#include "fake-input-client-protocol.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>
#include <QUuid>
#include <QVariantMap>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace chromule::test::kde {

namespace {

using wayland::kDeadlineMs;

// wl_display_roundtrip in the FakeInput constructor runs these callbacks, once for each global
// KWin announces. The second callback ignores removals, since the binding is made once and kept.
const wl_registry_listener kRegistryListener{
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        // The pointer handed to wl_registry_add_listener is the address of FakeInput's input_, so
        // binding here fills that member directly. A later matching global is ignored because
        // *input is then no longer null.
        auto** input = static_cast<org_kde_kwin_fake_input**>(data);
        // Version 4 has the keyboard; 3 absolute motion.
        if (*input == nullptr && std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
            *input = static_cast<org_kde_kwin_fake_input*>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        }
    },
    [](void*, wl_registry*, uint32_t) {}};

} // namespace

QString PainterProgram()
{
    // CHROMULE_KDE_PAINTER is a macro that must expand to a string literal, so the result is fixed
    // when this is compiled.
    return QStringLiteral(CHROMULE_KDE_PAINTER);
}

// Stops at the first step that fails and leaves the reason in error_. input_ is non-null at the
// end only when connecting, binding and authenticating went through, which is what IsReady reports
// and what the input methods test before sending.
FakeInput::FakeInput()
{
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
        error_ = "cannot connect to the Wayland display";
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, &input_);
    // The registry's globals arrive as events, so input_ is still null until this round trip has
    // dispatched them. A null afterwards means that no global matched by name and version.
    if (wl_display_roundtrip(display_) < 0 || input_ == nullptr) {
        error_ = "KWin offers no org_kde_kwin_fake_input of version 4 to this client "
                 "(KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 lets any client use it)";
        return;
    }
    // KWin 5.27 grants it to anyone it offers the interface to.
    org_kde_kwin_fake_input_authenticate(input_, "Chromule tests", "drive the pointer and keys of a test session");
    // Requests are queued locally, so a broken connection shows up here rather than at the
    // authenticate call. Clearing input_ makes IsReady false while error_ keeps the reason.
    if (!Sent()) {
        input_ = nullptr;
    }
}

FakeInput::~FakeInput()
{
    // The constructor may have stopped at any step, hence the separate null checks. The proxies
    // belong to the connection, so they go before it is disconnected.
    if (input_ != nullptr) {
        org_kde_kwin_fake_input_destroy(input_);
    }
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
    }
    if (display_ != nullptr) {
        wl_display_disconnect(display_);
    }
}

// Flushes the queued requests and waits until KWin has handled them. It needs a non-null display_,
// which the callers ensure by checking input_ first.
bool FakeInput::Sent()
{
    if (wl_display_roundtrip(display_) < 0) {
        error_ = QStringLiteral("the Wayland connection failed: %1").arg(std::strerror(wl_display_get_error(display_)));
        return false;
    }
    return true;
}

bool FakeInput::MoveTo(double x, double y)
{
    if (input_ == nullptr) {
        return false;
    }
    // Wayland's fixed-point numbers have 8 fractional bits, so positions are kept to 1/256 of a
    // pixel: 10.5 is sent as 2688.
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x), wl_fixed_from_double(y));
    return Sent();
}

bool FakeInput::Button(quint32 code, bool pressed)
{
    if (input_ == nullptr) {
        return false;
    }
    org_kde_kwin_fake_input_button(input_, code,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    return Sent();
}

bool FakeInput::Click(quint32 code)
{
    // Two round trips: KWin has handled the press before the release is sent. If the press fails,
    // the release is not attempted.
    return Button(code, true) && Button(code, false);
}

bool FakeInput::Chord(const QList<quint32>& codes)
{
    if (input_ == nullptr) {
        return false;
    }
    // The whole chord is queued and takes a single round trip at the end. For {29, 46} KWin gets
    // 29 down, 46 down, 46 up, 29 up, so the modifier is held for as long as the key is. An empty
    // list sends no keys and still checks the connection.
    for (const quint32 code : codes) {
        org_kde_kwin_fake_input_keyboard_key(input_, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    }
    for (auto code = codes.crbegin(); code != codes.crend(); ++code) {
        org_kde_kwin_fake_input_keyboard_key(input_, *code, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    return Sent();
}

std::optional<QImage> GrabScreen(QString* error)
{
    // Gives the failing paths one exit: the reason is stored if the caller asked for it, and the
    // std::nullopt returned converts to the function's optional.
    const auto failed = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    int ends[2];
    // Close-on-exec keeps both ends out of programs started meanwhile; a child holding the write
    // end would keep the read loop from seeing the end of the pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return failed(QStringLiteral("no pipe: %1").arg(std::strerror(errno)));
    }
    // KWin answers, then writes the pixels from a thread of its own and
    // closes the pipe. The messages hold copies of its write end: they must
    // be gone for the pipe to end.
    const QDBusMessage reply = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                                           "org.kde.KWin.ScreenShot2", "CaptureActiveScreen");
        // The one output's own pixels; the sprite is a layer of its own, left
        // out.
        call << QVariantMap{{"native-resolution", true}, {"include-cursor", false}}
             << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        ::close(ends[1]);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, kDeadlineMs);
    }();
    QByteArray pixels;
    // Reading gets a deadline of its own, started after the reply, so the function can take up to
    // about twice kDeadlineMs.
    const QDeadlineTimer deadline(kDeadlineMs);
    pollfd ready{ends[0], POLLIN, 0};
    // After an error reply no pixels are expected, so the loop is skipped and the reply check
    // below reports the failure.
    bool ended = reply.type() != QDBusMessage::ReplyMessage;
    // remainingTime shrinks with each pass, so a slow trickle of data cannot extend the wait. When
    // poll times out, ended stays false and tells a cut-off picture from a complete one.
    while (!ended && ::poll(&ready, 1, static_cast<int>(deadline.remainingTime())) > 0) {
        char chunk[65536];
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got > 0) {
            pixels.append(chunk, got);
        }
        // Zero bytes is the end of the pipe. An interrupted read is tried again; another read
        // error ends the loop too, and the size check below then catches missing pixels.
        ended = got == 0 || (got < 0 && errno != EINTR);
    }
    ::close(ends[0]);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return failed("KWin took no screenshot: " + reply.errorName() + ": " + reply.errorMessage());
    }
    if (!ended) {
        return failed("KWin's screenshot did not come in time");
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const int width = results.value("width").toInt();
    const int height = results.value("height").toInt();
    const int stride = results.value("stride").toInt();
    const auto format = static_cast<QImage::Format>(results.value("format").toInt());
    // Widening stride to qsizetype keeps the product from overflowing int. A 1920x1080 picture
    // with a stride of 7680 needs 7680 * 1080 = 8294400 bytes; fewer would let QImage read past
    // the buffer.
    if (results.value("type").toString() != "raw" || width <= 0 || height <= 0 ||
        pixels.size() < qsizetype(stride) * height) {
        return failed(QStringLiteral("KWin's screenshot is not a picture: %1 bytes for %2x%3, stride %4")
                          .arg(pixels.size())
                          .arg(width)
                          .arg(height)
                          .arg(stride));
    }
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride, format);
    return image.convertToFormat(QImage::Format_RGB32);
}

std::optional<WindowPlace> FindWindow(const QString& caption, QString* error)
{
    const auto failed = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    // A script prints what it finds into KWin's log, marked with a tag of
    // this call's own.
    const QString tag = "chromule-" + QUuid::createUuid().toString(QUuid::Id128);
    // The file is removed when this object is destroyed at return, so it outlives the loading and
    // running of the script. Closing it below writes out the buffered text but keeps the file.
    QTemporaryFile script(QDir::tempPath() + "/kwin-XXXXXX.js");
    if (!script.open()) {
        return failed("no script file: " + script.errorString());
    }
    QString quoted = caption;
    // Backslashes are doubled first; the other order would also double those added before the
    // quotes. A caption of a"b becomes a\"b inside the script's string.
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    // Each match prints the tag and eight numbers, and the end line follows the loop, so once it
    // is in the log the matches are too. The two-argument arg() replaces both markers in one pass,
    // leaving a %2 within the caption alone.
    script.write(QStringLiteral("const r = g => [g.x, g.y, g.width, g.height].join(' ');\n"
                                "for (const w of workspace.clientList())\n"
                                "    if (w.caption == \"%1\") print('%2', r(w.frameGeometry), r(w.bufferGeometry));\n"
                                "print('%2 end');\n")
                     .arg(quoted, tag)
                     .toUtf8());
    script.close();
    const auto scripting = [](const QString& method, const QVariantList& arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, kDeadlineMs);
    };
    // The tag doubles as the script's plugin name, by which unloadScript finds it again.
    const QDBusMessage loaded = scripting("loadScript", {script.fileName(), tag});
    if (loaded.type() != QDBusMessage::ReplyMessage) {
        return failed("KWin did not load the script: " + loaded.errorMessage());
    }
    scripting("start", {});
    QFile log(qEnvironmentVariable("WAYLAND_SESSION_LOGS") + "/kwin.log");
    QStringList found;
    // qWaitFor keeps running the test's event loop between looks at the log.
    const bool ended = QTest::qWaitFor(
        [&] {
            // The log may not exist yet, so a failed open just means another try; once open, it
            // stays open for later passes.
            if (!log.isOpen() && !log.open(QIODevice::ReadOnly)) {
                return false;
            }
            // Each pass rereads the log from the start, so a line caught half-written is seen
            // whole next time. Clearing found keeps earlier passes from counting a window twice.
            log.seek(0);
            found.clear();
            for (const QByteArray& line : log.readAll().split('\n')) {
                if (const qsizetype at = line.indexOf(tag.toUtf8()); at >= 0) {
                    // Skips the tag and the space that print puts after it, leaving "end" or the
                    // eight numbers, whatever prefix the log line has.
                    found << QString::fromUtf8(line.mid(at + tag.size() + 1)).trimmed();
                }
            }
            return found.contains("end");
        },
        kDeadlineMs);
    // Comes before the result is judged, so the script is unloaded after a timeout as well.
    scripting("unloadScript", {tag});
    if (!ended) {
        return failed("KWin's script said nothing in time");
    }
    found.removeAll("end");
    // No match and several matches both fail: with a shared title there is no telling which window
    // was meant.
    if (found.size() != 1) {
        return failed(QStringLiteral("%1 windows are called \"%2\"").arg(found.size()).arg(caption));
    }
    const QStringList n = found.front().split(' ');
    if (n.size() != 8) {
        return failed("KWin's script said " + found.front());
    }
    // Reads four numbers from index i as x, y, width and height, rounding fractional geometry to
    // whole pixels. From "100 50 800 600 100 80 800 570", rect(0) is the 800x600 frame at 100,50
    // and rect(4) the 800x570 client area at 100,80.
    const auto rect = [&n](int i) {
        return QRect(qRound(n[i].toDouble()), qRound(n[i + 1].toDouble()), qRound(n[i + 2].toDouble()),
                     qRound(n[i + 3].toDouble()));
    };
    return WindowPlace{rect(0), rect(4)};
}

std::optional<QString> ClipboardText()
{
    QProcess paste;
    paste.start("wl-paste", {"--no-newline"});
    // Also false when wl-paste could not be started. After a timeout the process is killed and
    // waited for, so it is not still running when QProcess is destroyed.
    if (!paste.waitForFinished(kDeadlineMs)) {
        paste.kill();
        paste.waitForFinished();
        return std::nullopt;
    }
    if (paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

bool PreseedScreenCast(const QString& uuidToken)
{
    // fromString gives a null UUID for malformed text, so a bad token is refused before anything
    // is written to the store.
    if (QUuid::fromString(uuidToken).isNull()) {
        qWarning("PreseedScreenCast: the portal takes only a UUID as a restore token, not %s", qPrintable(uuidToken));
        return false;
    }
    QByteArray restore;
    {
        QDataStream out(&restore, QIODevice::WriteOnly);
        // As KDE's portal, a Qt 5 program, reads it.
        out.setVersion(QDataStream::Qt_5_15);
        out << QVariantMap{{"outputs", QVariantList{QString("0x0")}}, {"windows", QStringList{}}};
    }
    // (suv): the vendor, the version of its data, the data.
    QDBusArgument data;
    data.beginStructure();
    // The D-Bus types follow from the C++ ones: 1U gives the unsigned u where a plain 1 would give
    // i, and QDBusVariant wraps the byte array as v.
    data << QStringLiteral("KDE") << 1U << QDBusVariant(restore);
    data.endStructure();
    // QtDBus can marshal this map, a{sas}, only once its type is registered, so this has to
    // precede the call.
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
    QDBusMessage set = QDBusMessage::createMethodCall("org.freedesktop.impl.portal.PermissionStore",
                                                      "/org/freedesktop/impl/portal/PermissionStore",
                                                      "org.freedesktop.impl.portal.PermissionStore", "Set");
    // Allowed for unsandboxed callers, whose application id is empty.
    set << QStringLiteral("screencast") << true << uuidToken
        << QVariant::fromValue(QMap<QString, QStringList>{{QString(), {"yes"}}})
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(data)));
    // Waits for the store's answer, so on true the entry is in place before the caller starts a
    // portal session.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(set, QDBus::Block, kDeadlineMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("PreseedScreenCast: %s: %s", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

} // namespace chromule::test::kde
