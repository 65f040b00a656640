/*
 * Sets up a recording of one monitor over mutter's D-Bus interface and waits for the PipeWire node
 * it announces. The constructor creates a session unless given one, adds the monitor to it and
 * subscribes to the stream's signal; the session is started only after that. The first error is
 * kept in error_, and the later steps check it and do nothing more.
 */
#include "MonitorStream.h"

#include "DBusCall.h"
#include "Desktop.h"

#include <QDBusConnection>
#include <QTest>
#include <QVariantMap>

namespace chromule::test::wayland {
namespace {

const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");

} // namespace

MonitorStream::MonitorStream(quint32 cursorMode, const QString& remoteDesktopId, const QString& connector,
                             const QString& screenCastSession)
    : session_(screenCastSession)
{
    QVariantMap properties;
    if (!remoteDesktopId.isEmpty()) {
        properties.insert("remote-desktop-session-id", remoteDesktopId);
    }
    if (session_.isEmpty()) {
        session_ = PathOf(
            Call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession", {properties}, error_));
    }
    if (!error_.isEmpty()) {
        return;
    }
    path_ = PathOf(Call(kScreenCast, session_, kScreenCast + ".Session", "RecordMonitor",
                        {connector, QVariantMap{{"cursor-mode", cursorMode}}}, error_));
    // Subscribed before the session starts, as a node announced earlier would be missed and
    // AwaitNode() would run to its deadline.
    if (error_.isEmpty() && !QDBusConnection::sessionBus().connect(kScreenCast, path_, kScreenCast + ".Stream",
                                                                   "PipeWireStreamAdded", this, SLOT(Added(uint)))) {
        error_ = "cannot watch the stream's PipeWireStreamAdded";
    }
    standalone_ = remoteDesktopId.isEmpty();
}

MonitorStream::~MonitorStream()
{
    // A bound one ends with its remote desktop session.
    if (standalone_ && started_) {
        // Stop gets a string of its own because a destructor has nobody left to report to.
        QString ignored;
        Call(kScreenCast, session_, kScreenCast + ".Session", "Stop", {}, ignored);
    }
}

bool MonitorStream::Start()
{
    if (error_.isEmpty()) {
        Call(kScreenCast, session_, kScreenCast + ".Session", "Start", {}, error_);
        started_ = error_.isEmpty();
    }
    // After a failed call this returns false at once, without waiting.
    return AwaitNode();
}

bool MonitorStream::AwaitNode()
{
    if (!error_.isEmpty()) {
        return false;
    }
    // qWaitFor handles events while it waits, which is what lets the bus signal reach Added().
    if (!QTest::qWaitFor([this] { return node_.has_value(); }, kDeadlineMs)) {
        error_ = "mutter announced no PipeWire stream";
    }
    return node_.has_value();
}

} // namespace chromule::test::wayland
