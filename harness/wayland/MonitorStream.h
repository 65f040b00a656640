#pragma once

// One stream of mutter's RecordMonitor: a monitor (the primary when `connector` is
// empty), in a screen-cast session of its own or in one bound to a remote
// desktop session (`screenCastSession`, made by the first stream of it). Its
// PipeWire node is known once the session has started.

#include <QObject>
#include <QString>

#include <optional>

namespace chromule::test::wayland {

class MonitorStream : public QObject {
    Q_OBJECT

public:
    // `cursorMode` as mutter takes it: 0 hidden, 1 in the pixels, 2 as
    // metadata.
    MonitorStream(quint32 cursorMode, const QString& remoteDesktopId, const QString& connector = {},
                  const QString& screenCastSession = {});
    ~MonitorStream() override;
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    // Starts a stream of its own session.
    bool Start();
    // Once the session it belongs to has started.
    bool AwaitNode();

    [[nodiscard]] QString Session() const { return session_; }
    [[nodiscard]] QString Path() const { return path_; }
    [[nodiscard]] quint32 Node() const { return node_.value_or(0); }
    [[nodiscard]] QString Error() const { return error_; }

private slots:
    void Added(uint node) { node_ = node; }

private:
    QString session_;
    QString path_;
    std::optional<quint32> node_;
    bool standalone_ = false;
    bool started_ = false;
    QString error_;
};

} // namespace chromule::test::wayland
