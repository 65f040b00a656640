#pragma once

// The painter (painter_client.cpp) as a child process, full-screen on the session:
// a client of known pixels that says what it was given (pointer, keys).

#include "Desktop.h"

#include <QByteArray>
#include <QPointF>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace chromule::test::wayland {

class Painter {
public:
    // `program`: a build of painter_client.cpp; the harness's own when empty (a
    // session may want one of its own: KDE's, with a transparent pointer).
    explicit Painter(QString program = {});
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Starts it, full screen on the monitor `connector` (the compositor's
    // choice when empty), and waits until its first frame (all black) is on
    // the screen.
    bool Start(const QString& connector = {});
    // One command ("fill 102030"); true once the painter says it is on the
    // screen.
    bool Send(const QString& command);

    // As the painter said last (READY, RESIZED): the monitor's own pixels.
    [[nodiscard]] QSize Size() const { return size_; }
    [[nodiscard]] double DevicePixelRatio() const { return dpr_; }

    // Every line it printed so far.
    [[nodiscard]] const QStringList& Lines() const { return lines_; }
    // Where Lines() ends now: what a later wait looks at from.
    [[nodiscard]] qsizetype Mark() const { return lines_.size(); }
    // Waits for a line that `wanted` takes, at index `from` or later; its
    // index, or -1 when none came before the painter ended or time ran out.
    qsizetype WaitFor(const std::function<bool(const QString&)>& wanted, qsizetype from = 0,
                      int timeoutMs = kDeadlineMs);
    // Waits for `line` ("POINTER 0 0", "LEAVE", "KEY Ctrl+V") at index
    // `from` or later.
    bool WaitForLine(const QString& line, qsizetype from = 0, int timeoutMs = kDeadlineMs);
    // The last POINTER line's position.
    [[nodiscard]] std::optional<QPointF> LastPointer() const;
    [[nodiscard]] QString Error() const { return error_; }

private:
    void Read();

    QString program_;
    QProcess process_;
    QByteArray partial_;
    QStringList lines_;
    qsizetype commands_ = 0; // commands the painter took (or has yet to paint)
    QSize size_;
    double dpr_ = 0;
    QString error_;
};

} // namespace chromule::test::wayland
