#pragma once

// A screen-cast portal played on the session bus, for a session without the
// real one (scripts/with-wayland.sh --no-portal): it offers the cursor modes
// the test chooses, consents to everything unless told otherwise, and shares
// one PipeWire stream of its own, a monitor of one colour. Whether the
// stream's buffers have room for the pointer's position is the test's
// choice; the position itself is never set, as a desktop that offers it and
// then does not send it would do. It notes every request and session that
// its caller closes.

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace chromule::test::wayland {

class CastProducer;
class ClosedPaths;

struct FakePortalOptions {
    uint cursorModes = 7;       // AvailableCursorModes (4: the pointer as metadata)
    bool roomForPointer = true; // in the stream's buffers
    bool declines = false;      // Start answers that the user said no
    QString unanswered;         // the method whose request is never answered
};

class FakeScreenCast final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ Version)
    Q_PROPERTY(uint AvailableSourceTypes READ SourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ CursorModes)

public:
    explicit FakeScreenCast(const FakePortalOptions& options);
    ~FakeScreenCast() override;

    // Takes the portal's name on the session bus; false (with why) when the
    // stream or the name cannot be had.
    bool Register();
    [[nodiscard]] QString Error() const { return error_; }
    // Frames the stream has sent so far.
    [[nodiscard]] int FramesSent() const;

    [[nodiscard]] uint Version() const { return 4; }
    [[nodiscard]] uint SourceTypes() const { return 1; }
    [[nodiscard]] uint CursorModes() const { return options_.cursorModes; }

    // The sessions it opened, the request it never answered (empty if
    // none), and of those what the caller has closed.
    [[nodiscard]] QStringList Sessions() const { return sessions_; }
    [[nodiscard]] QString Unanswered() const { return unansweredRequest_; }
    [[nodiscard]] QStringList Closed() const;

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message);
    QDBusObjectPath SelectSources(const QDBusObjectPath& session, const QVariantMap& options,
                                  const QDBusMessage& message);
    QDBusObjectPath Start(const QDBusObjectPath& session, const QString& parent, const QVariantMap& options,
                          const QDBusMessage& message);
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath& session, const QVariantMap& options);

private:
    // The request object's path for the caller's token; its answer follows
    // once the call has returned, unless the method is the unanswered one.
    QDBusObjectPath Answer(const QDBusMessage& message, const QVariantMap& options, const QVariantMap& results,
                           uint code = 0);

    FakePortalOptions options_;
    std::unique_ptr<CastProducer> producer_;
    std::unique_ptr<ClosedPaths> closed_;
    QStringList sessions_;
    QString unansweredRequest_;
    QString error_;
};

} // namespace chromule::test::wayland
