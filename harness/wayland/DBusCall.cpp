/*
 * Makes blocking session-bus calls that report failure through a caller's string, and takes object
 * paths out of the replies.
 */
#include "DBusCall.h"

#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusObjectPath>

namespace chromule::test::wayland {

QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments, QString& error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kDeadlineMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = interface + "." + method + ": " + reply.errorName() + ": " + reply.errorMessage();
    }
    return reply;
}

QString PathOf(const QDBusMessage& reply)
{
    // An argument of another type, such as an error reply's text, converts to a default
    // QDBusObjectPath, so the caller gets an empty string here too.
    return reply.arguments().isEmpty() ? QString() : reply.arguments().front().value<QDBusObjectPath>().path();
}

} // namespace chromule::test::wayland
