#pragma once

// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast) on the
// session bus: asks once for the monitors, with the pointer's position as
// metadata or with no pointer at all, remembers the user's consent through a
// restore token, and hears when the desktop stops sharing.

#include "CastBuffers.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace chromule::platform::wayland {

struct ScreenCast {
    int pipewireFd = -1; // the caller's to close
    std::vector<SharedMonitor> monitors;
    std::optional<std::string> restoreToken; // for the next start
};

class ScreenCastPortal final : public QObject {
    Q_OBJECT

public:
    ScreenCastPortal();
    ~ScreenCastPortal() override;
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Whether the user may be asked: Yes; No, where no consent is kept;
    // Never, not even by a desktop that shows its dialog for a consent it
    // no longer keeps rather than failing the start.
    enum class AskAgain { Yes, No, Never };
    // What the frames carry of the pointer: its position beside them, or
    // nothing (neither draws it into the pixels).
    enum class Pointer { AsMetadata, Hidden };
    // Opens a session and starts it; the desktop's dialog appears unless
    // `restoreToken` stands for a consent it remembers, and with
    // AskAgain::No the program asks for none; with AskAgain::Never a start
    // that is not answered as soon as a kept consent is, is given up and its
    // dialog closed. Needs a running application
    // object. Throws ScreenUnreadableError (SharingDeclinedError when the
    // user says no).
    [[nodiscard]] ScreenCast Start(const std::optional<std::string>& restoreToken, AskAgain askAgain = AskAgain::Yes,
                                   Pointer pointer = Pointer::AsMetadata);

    // The desktop has closed the session (the user stopped sharing).
    [[nodiscard]] bool Closed() const { return closed_; }

private slots:
    void OnResponse(uint code, const QVariantMap& results);
    void OnClosed(const QVariantMap& details);

private:
    struct Answer {
        uint code = 2;
        QVariantMap results;
    };
    // Calls `method` with `arguments`, whose last is the options map, and
    // waits up to `limit` for the request's answer.
    [[nodiscard]] Answer Request(const QString& method, QVariantList arguments, std::chrono::milliseconds limit);
    // One start; the session is closed on every path that throws.
    // How a start is asked for.
    struct Asking {
        uint version = 0;                    // the portal's
        uint cursorMode = 0;                 // SelectSources' cursor_mode
        std::chrono::milliseconds answer{0}; // how long Start is waited for
    };
    [[nodiscard]] ScreenCast StartOnce(const std::optional<std::string>& restoreToken, const Asking& asking);
    [[nodiscard]] ScreenCast Share(const std::optional<std::string>& restoreToken, const Asking& asking);
    void CloseSession();
    static void CloseOpenSessions();

    QString session_;
    std::optional<Answer> answer_;
    QEventLoop* waiting_ = nullptr; // while a request waits for its answer
    bool closed_ = false;
};

} // namespace chromule::platform::wayland
