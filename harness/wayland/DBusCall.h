#pragma once

// A method call on the session bus with the harness's deadline, as the
// Wayland sessions' services are spoken to.

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

namespace chromule::test::wayland {

// `error` says what failed, and is left as it was when the call worked.
QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments, QString& error);
// The object path a reply's first argument holds; empty when it holds none.
QString PathOf(const QDBusMessage& reply);

} // namespace chromule::test::wayland
