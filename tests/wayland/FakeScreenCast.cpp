/*
 * Plays the portal's side of a screen cast over D-Bus. Register starts the producer and then
 * exports this object, with one ClosedPaths for everything below the request and session paths.
 * CreateSession, SelectSources and Start each return a request path at once through Answer, which
 * sends the result later as a Response signal. Start hands out the producer's node, and
 * OpenPipeWireRemote a connection on which to read it.
 */
#include "FakeScreenCast.h"

#include "CastProducer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include <unistd.h>

namespace {

// Two ints as one D-Bus structure, (ii), used for a stream's position and its size.
struct IntPair {
    int a = 0;
    int b = 0;
};

// One entry of Start's `streams`, a(ua{sv}).
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};

// The order of the fields written here is the signature on the bus, so the reading operator below
// must keep the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const IntPair& p)
{
    arg.beginStructure();
    arg << p.a << p.b;
    arg.endStructure();
    return arg;
}
// Never needed for sending, but qDBusRegisterMetaType wants both directions.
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

// The macro specialises a Qt template, so it has to stand at global scope, outside the namespace
// below.
Q_DECLARE_METATYPE(IntPair)
Q_DECLARE_METATYPE(PortalStream)

namespace chromule::test::wayland {

// Answers Close on every path below the one it is registered at, and notes
// the path.
class ClosedPaths final : public QDBusVirtualObject {
public:
    [[nodiscard]] QStringList Paths() const { return paths_; }

    QString introspect(const QString& /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // With false, QtDBus answers the caller with an error. The interface is not looked at, so
        // closing a request and closing a session both land here.
        if (message.member() != QLatin1String("Close")) {
            return false;
        }
        // Noted before the reply goes out, so a caller that has its reply can count on the path
        // being listed.
        paths_ << message.path();
        connection.send(message.createReply());
        return true;
    }

private:
    QStringList paths_;
};

const QString kDesktop = QStringLiteral("/org/freedesktop/portal/desktop");

FakeScreenCast::FakeScreenCast(const FakePortalOptions& options)
    : options_(options), producer_(std::make_unique<CastProducer>(options.roomForPointer)),
      closed_(std::make_unique<ClosedPaths>())
{
    // Has to happen before Start puts these types into a reply; registering them again for another
    // instance does no harm.
    qDBusRegisterMetaType<IntPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
}

FakeScreenCast::~FakeScreenCast()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name goes first, so that new callers no longer find the portal while its objects
    // disappear. The session bus connection outlives this object, and closed_ is destroyed only
    // after this body, when its paths are gone.
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(kDesktop + "/request", QDBusConnection::UnregisterTree);
    bus.unregisterObject(kDesktop + "/session", QDBusConnection::UnregisterTree);
    bus.unregisterObject(kDesktop);
}

bool FakeScreenCast::Register()
{
    // The producer comes first: once it has started, its node is known, and Start can name it to
    // the first caller.
    if (!producer_->Start(error_)) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name is taken last, so whoever sees it appear finds the objects in place. The chain
    // stops at the first failure; the destructor removes what was registered until then.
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

QDBusObjectPath FakeScreenCast::Answer(const QDBusMessage& message, const QVariantMap& options,
                                       const QVariantMap& results, uint code)
{
    // The caller can work out the path beforehand and listen on it in time: the unique name :1.42
    // becomes 1_42, and with the token abc the path ends in /request/1_42/abc.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path =
        kDesktop + "/request/" + sender + "/" + options.value(QStringLiteral("handle_token")).toString();
    // The caller still gets a valid path, on which no Response will follow.
    if (message.member() == options_.unanswered) {
        unansweredRequest_ = path;
        return QDBusObjectPath(path);
    }
    // Runs at the event loop's next turn, after the slot has returned the path. The values are
    // captured as copies because the references are gone by then; with this as context, nothing is
    // sent once the portal is destroyed.
    QTimer::singleShot(0, this, [path, results, code] {
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        QDBusConnection::sessionBus().send(response);
    });
    return QDBusObjectPath(path);
}

QDBusObjectPath FakeScreenCast::CreateSession(const QVariantMap& options, const QDBusMessage& message)
{
    const QString session =
        kDesktop + "/session/fake/" + options.value(QStringLiteral("session_handle_token")).toString();
    // Noted before the answer, so a session counts even when CreateSession is the method left
    // unanswered.
    sessions_ << session;
    return Answer(message, options, {{QStringLiteral("session_handle"), session}});
}

QDBusObjectPath FakeScreenCast::SelectSources(const QDBusObjectPath& /*session*/, const QVariantMap& options,
                                              const QDBusMessage& message)
{
    return Answer(message, options, {});
}

QDBusObjectPath FakeScreenCast::Start(const QDBusObjectPath& /*session*/, const QString& /*parent*/,
                                      const QVariantMap& options, const QDBusMessage& message)
{
    // A monitor at 0,0 of 64 by 48, matching the frames the producer paints; source type 1 is the
    // one SourceTypes offers.
    const PortalStream stream{
        producer_->Node(),
        {{QStringLiteral("position"), QVariant::fromValue(IntPair{0, 0})},
         {QStringLiteral("size"), QVariant::fromValue(IntPair{CastProducer::kWidth, CastProducer::kHeight})},
         {QStringLiteral("source_type"), 1U}}};
    // Cancelled: what a desktop answers when the user says no.
    return Answer(message, options, {{QStringLiteral("streams"), QVariant::fromValue(QList<PortalStream>{stream})}},
                  options_.declines ? 1U : 0U);
}

QDBusUnixFileDescriptor FakeScreenCast::OpenPipeWireRemote(const QDBusObjectPath& /*session*/,
                                                           const QVariantMap& /*options*/)
{
    // A connection of the caller's own to the session's PipeWire.
    const int fd = ConnectToPipeWire();
    QDBusUnixFileDescriptor remote;
    if (fd >= 0) {
        // The D-Bus type keeps a duplicate, so the original is closed here. Without a connection
        // the returned descriptor stays invalid.
        remote.setFileDescriptor(fd);
        ::close(fd);
    }
    return remote;
}

} // namespace chromule::test::wayland
