// The floor a Wayland live meter is measured against: the bare work any meter
// must do on GNOME, and nothing else. It opens its own screen cast through
// the desktop's ScreenCast portal with the very calls a meter makes
// (CreateSession; SelectSources with types 1, the monitors, cursor_mode 4,
// the pointer as metadata, persist_mode 2 and a restore token whose consent
// is preseeded, so no dialog; Start; OpenPipeWireRemote), so mutter serves
// it the same stream; then, on every wake of that stream, it reads the one
// pixel under the metadata's pointer position from the newest mapped frame.
//
//   pw_floor --restore-token UUID
//
// Says on standard output:
//   R T X Y RRGGBB   the reading (position or colour) changed; T is when the
//                    wake began, CLOCK_MONOTONIC in nanoseconds
//   B N F            on SIGUSR1: the buffers and the whole frames taken so far
// Ends on SIGTERM or SIGINT with 0; 1 when it could not read, said on
// standard error.

#include <cast/CastReader.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <pipewire/loop.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <pthread.h>

namespace {

using chromule::cast::CastReader;
using chromule::cast::Position;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kDesktop = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr int kAnswerMs = 10000;

struct Cast {
    std::uint32_t node = 0;
    int fd = -1;
};

// The portal answers each call later, on a request object of its own.
class Portal : public QObject {
    Q_OBJECT

public:
    Cast Open(const QString& restoreToken)
    {
        const QVariantMap created =
            Ask("CreateSession", {QVariantMap{{"session_handle_token", QStringLiteral("floor")}}});
        const QDBusObjectPath session(created.value("session_handle").toString());
        Ask("SelectSources", {QVariant::fromValue(session), QVariantMap{{"types", 1U},
                                                                        {"multiple", false},
                                                                        {"cursor_mode", 4U},
                                                                        {"persist_mode", 2U},
                                                                        {"restore_token", restoreToken}}});
        const QVariantMap started = Ask("Start", {QVariant::fromValue(session), QString(), QVariantMap{}});
        Cast cast;
        // streams: a(ua{sv}); the one monitor's node is all the floor needs.
        const auto streams = started.value("streams").value<QDBusArgument>();
        streams.beginArray();
        if (!streams.atEnd()) {
            QVariantMap properties;
            streams.beginStructure();
            streams >> cast.node >> properties;
            streams.endStructure();
        }
        if (cast.node == 0) {
            throw std::runtime_error("the portal shared no monitor");
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kDesktop, kScreenCast, "OpenPipeWireRemote");
        call << QVariant::fromValue(session) << QVariantMap{};
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerMs);
        const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
        cast.fd = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (cast.fd < 0) {
            throw std::runtime_error("OpenPipeWireRemote gave no descriptor: " + reply.errorMessage().toStdString());
        }
        return cast;
    }

private slots:
    void Answered(uint code, const QVariantMap& results)
    {
        code_ = code;
        results_ = results;
        wait_.quit();
    }

private:
    // `method`'s results once its request has answered; throws unless it
    // succeeded.
    QVariantMap Ask(const QString& method, QVariantList arguments)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("floor%1").arg(++asked_);
        // Listened for before the call, or a quick answer goes by unheard.
        const QString request = kDesktop + "/request/" + bus.baseService().mid(1).replace('.', '_') + "/" + token;
        bus.connect(kPortal, request, "org.freedesktop.portal.Request", "Response", this,
                    SLOT(Answered(uint, QVariantMap)));
        QVariantMap options = arguments.takeLast().toMap();
        options.insert("handle_token", token);
        arguments << options;
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kDesktop, kScreenCast, method);
        call.setArguments(arguments);
        code_.reset();
        const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            throw std::runtime_error(method.toStdString() + ": " + reply.errorMessage().toStdString());
        }
        QTimer::singleShot(kAnswerMs, &wait_, &QEventLoop::quit);
        if (!code_) {
            wait_.exec();
        }
        bus.disconnect(kPortal, request, "org.freedesktop.portal.Request", "Response", this,
                       SLOT(Answered(uint, QVariantMap)));
        if (code_ != 0U) {
            throw std::runtime_error(method.toStdString() + " answered " +
                                     (code_ ? std::to_string(*code_) : std::string("nothing")));
        }
        return results_;
    }

    QEventLoop wait_;
    std::optional<uint> code_;
    QVariantMap results_;
    int asked_ = 0;
};

struct Reading {
    Position at;
    std::uint32_t rgb = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
};

} // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread starts (QtDBus starts one), so that only
    // PipeWire's loop takes them: SIGUSR1 would otherwise end the process.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGUSR1, SIGTERM, SIGINT}) {
        sigaddset(&handled, signal);
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args[1] != "--restore-token") {
        std::fprintf(stderr, "usage: pw_floor --restore-token UUID\n");
        return 2;
    }
    try {
        Portal portal;
        const Cast cast = portal.Open(args[2]);
        std::optional<Reading> last;
        CastReader reader(
            {.node = cast.node, .fd = cast.fd, .cursorMetadata = true}, [&](const chromule::cast::Wake& w) {
                const auto rgb = w.frame != nullptr && w.cursor ? w.frame->Rgb(w.cursor->x, w.cursor->y) : std::nullopt;
                if (!rgb || last == Reading{*w.cursor, *rgb}) {
                    return;
                }
                last = Reading{*w.cursor, *rgb};
                std::printf("R %lld %d %d %06X\n",
                            static_cast<long long>(std::chrono::nanoseconds(w.at.time_since_epoch()).count()),
                            w.cursor->x, w.cursor->y, *rgb);
                std::fflush(stdout);
            });
        const auto onSignal = [](void* data, int signal) {
            auto* r = static_cast<CastReader*>(data);
            if (signal == SIGUSR1) {
                std::printf("B %llu %llu\n", static_cast<unsigned long long>(r->Buffers()),
                            static_cast<unsigned long long>(r->Frames()));
                std::fflush(stdout);
            } else {
                r->Quit();
            }
        };
        for (const int signal : {SIGUSR1, SIGTERM, SIGINT}) {
            pw_loop_add_signal(reader.Loop(), signal, onSignal, &reader);
        }
        reader.Run();
        if (const std::string why = reader.Ended(); !why.empty()) {
            throw std::runtime_error(why);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pw_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}

#include "pw_floor.moc"
