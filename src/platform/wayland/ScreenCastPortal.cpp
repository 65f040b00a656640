#include "ScreenCastPortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <fcntl.h>

namespace chromule::platform::wayland {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// What SelectSources asks for.
constexpr uint kMonitors = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorAsMetadata = 4;
constexpr uint kPersistUntilRevoked = 2;
// The first version with persist_mode and restore tokens.
constexpr uint kPersistingVersion = 4;

// Answer codes of a portal request.
constexpr uint kAnswerSuccess = 0;
constexpr uint kAnswerCancelled = 1;

// Quick calls are answered at once; Start waits for the user in the dialog.
constexpr std::chrono::milliseconds kQuickAnswer{10000};
constexpr std::chrono::milliseconds kUserAnswer{std::chrono::minutes(10)};
// A start on a kept consent is answered within a second or two, even on a
// busy machine; one that takes longer is showing its dialog.
constexpr std::chrono::milliseconds kRestoredAnswer{5000};
// Closing is not waited for long: nothing follows from the answer.
constexpr std::chrono::milliseconds kCloseAnswer{1000};

// The handle tokens of requests and sessions, new for each in this process:
// a cast started again must not meet an object of the one before.
QString NextToken()
{
    static int issued = 0;
    return QStringLiteral("chromule%1").arg(++issued);
}

[[noreturn]] void Unreadable(const QString& why)
{
    throw ScreenUnreadableError(("The screen cannot be read: " + why).toStdString());
}

QDBusConnection Bus()
{
    return QDBusConnection::sessionBus();
}

std::optional<QVariant> Property(const QString& name)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
    get << kScreenCast << name;
    const QDBusMessage reply = Bus().call(get, QDBus::Block, static_cast<int>(kQuickAnswer.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// A (ii) pair of a stream's properties.
std::optional<std::pair<int, int>> Pair(const QVariantMap& properties, const QString& key)
{
    const auto it = properties.find(key);
    if (it == properties.end() || !it->canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const auto arg = it->value<QDBusArgument>();
    int a = 0;
    int b = 0;
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return std::pair{a, b};
}

// Start's `streams`: a(ua{sv}).
std::vector<SharedMonitor> Monitors(const QVariantMap& results)
{
    std::vector<SharedMonitor> monitors;
    const auto it = results.find(QStringLiteral("streams"));
    if (it == results.end() || !it->canConvert<QDBusArgument>()) {
        return monitors;
    }
    const auto arg = it->value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        arg.beginStructure();
        arg >> node >> properties;
        arg.endStructure();
        SharedMonitor m;
        m.node = node;
        if (const auto position = Pair(properties, QStringLiteral("position"))) {
            m.position = Point{position->first, position->second};
        }
        if (const auto size = Pair(properties, QStringLiteral("size"))) {
            m.size = Size{size->first, size->second};
        }
        monitors.push_back(m);
    }
    arg.endArray();
    return monitors;
}

} // namespace

// The portals whose sessions are open. They are closed while the
// application object is still there, as it goes: the session bus goes with
// it, and a session left open keeps the desktop sharing the screen until it
// notices that the program has gone.
static std::vector<ScreenCastPortal*>& OpenPortals()
{
    static std::vector<ScreenCastPortal*> open;
    return open;
}

void ScreenCastPortal::CloseOpenSessions()
{
    // Each CloseSession takes itself off the list.
    while (!OpenPortals().empty()) {
        OpenPortals().back()->CloseSession();
    }
}

ScreenCastPortal::ScreenCastPortal() = default;

ScreenCastPortal::~ScreenCastPortal()
{
    CloseSession();
}

void ScreenCastPortal::CloseSession()
{
    if (session_.isEmpty()) {
        return;
    }
    std::erase(OpenPortals(), this);
    if (OpenPortals().empty()) {
        qRemovePostRoutine(CloseOpenSessions);
    }
    Bus().disconnect(kService, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                     this, SLOT(OnClosed(QVariantMap)));
    // Waited for, briefly: the program may be about to end, and a call
    // merely queued would go with it.
    Bus().call(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Close")),
               QDBus::Block, static_cast<int>(kCloseAnswer.count()));
    session_.clear();
}

void ScreenCastPortal::OnResponse(uint code, const QVariantMap& results)
{
    answer_ = Answer{code, results};
    if (waiting_ != nullptr) {
        waiting_->quit();
    }
}

void ScreenCastPortal::OnClosed(const QVariantMap& /*details*/)
{
    closed_ = true;
}

ScreenCastPortal::Answer ScreenCastPortal::Request(const QString& method, QVariantList arguments,
                                                   std::chrono::milliseconds limit)
{
    // The answer comes as a signal on a path made of our name and a token
    // of our choice: listen there before asking, or a quick answer is lost.
    const QString token = NextToken();
    QString sender = Bus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = kPath + "/request/" + sender + "/" + token;
    const QString iface = QStringLiteral("org.freedesktop.portal.Request");
    const QString signal = QStringLiteral("Response");
    answer_.reset();
    Bus().connect(kService, request, iface, signal, this, SLOT(OnResponse(uint, QVariantMap)));

    auto options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    call.setArguments(arguments);
    const QDBusMessage reply = Bus().call(call, QDBus::Block, static_cast<int>(kQuickAnswer.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Bus().disconnect(kService, request, iface, signal, this, SLOT(OnResponse(uint, QVariantMap)));
        Unreadable("the desktop's screen-sharing portal refused " + method + " (" + reply.errorMessage() + ").");
    }
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(limit);
    waiting_ = &loop;
    // A loop that the application's end has stopped returns at once, and
    // would again on every turn.
    while (!answer_ && timeout.isActive() && loop.exec() == 0) {
    }
    waiting_ = nullptr;
    Bus().disconnect(kService, request, iface, signal, this, SLOT(OnResponse(uint, QVariantMap)));
    if (!answer_) {
        // Given up on: its dialog, if it has one, goes too.
        Bus().call(QDBusMessage::createMethodCall(kService, request, iface, QStringLiteral("Close")), QDBus::Block,
                   static_cast<int>(kCloseAnswer.count()));
        Unreadable("the desktop's screen-sharing portal did not answer " + method + ".");
    }
    return *std::exchange(answer_, std::nullopt);
}

ScreenCast ScreenCastPortal::Start(const std::optional<std::string>& restoreToken, AskAgain askAgain, Pointer pointer)
{
    if (!Bus().isConnected()) {
        Unreadable("Chromule reads a Wayland desktop through the desktop's screen-sharing portal, and there is no "
                   "session bus to reach it on.");
    }
    const auto version = Property(QStringLiteral("version"));
    if (!version) {
        Unreadable("this Wayland desktop offers no screen-sharing portal (xdg-desktop-portal with ScreenCast), "
                   "through which alone Chromule can see the screen.");
    }
    const auto cursorModes = Property(QStringLiteral("AvailableCursorModes"));
    const uint cursorMode = pointer == Pointer::AsMetadata ? kCursorAsMetadata : kCursorHidden;
    if (!cursorModes || (cursorModes->toUInt() & cursorMode) == 0) {
        if (pointer == Pointer::Hidden) {
            Unreadable("this desktop does not share the screen without the pointer.");
        }
        Unreadable("this desktop shares the screen but not the pointer's position with it, so Chromule cannot tell "
                   "where the pointer is (desktops built on wlroots share no pointer position).");
    }
    const uint v = version->toUInt();
    const Asking asking{v, cursorMode, askAgain == AskAgain::Never ? kRestoredAnswer : kUserAnswer};
    if (restoreToken && v >= kPersistingVersion) {
        try {
            return StartOnce(restoreToken, asking);
        } catch (const SharingDeclinedError&) {
            throw;
        } catch (const ScreenUnreadableError&) {
            if (askAgain != AskAgain::Yes) {
                throw;
            }
            // A token the desktop no longer honours: ask the user again.
        }
    } else if (askAgain != AskAgain::Yes) {
        Unreadable("the desktop keeps no consent for Chromule to share the screen again without asking.");
    }
    return StartOnce(std::nullopt, asking);
}

ScreenCast ScreenCastPortal::StartOnce(const std::optional<std::string>& restoreToken, const Asking& asking)
{
    try {
        return Share(restoreToken, asking);
    } catch (...) {
        // A session that shares nothing is of no use, to the user least.
        CloseSession();
        throw;
    }
}

ScreenCast ScreenCastPortal::Share(const std::optional<std::string>& restoreToken, const Asking& asking)
{
    const auto check = [](const Answer& a, const char* what) {
        if (a.code == kAnswerCancelled) {
            // A desktop that cannot show its dialog answers as if declined.
            throw SharingDeclinedError("The desktop did not share the screen (sharing was declined, or its dialog "
                                       "could not be shown), so Chromule has no screen to read.");
        }
        if (a.code != kAnswerSuccess) {
            Unreadable(QStringLiteral("the desktop's screen-sharing portal could not %1.").arg(what));
        }
    };
    Answer created = Request(QStringLiteral("CreateSession"),
                             {QVariantMap{{QStringLiteral("session_handle_token"), NextToken()}}}, kQuickAnswer);
    check(created, "open a session");
    session_ = created.results.value(QStringLiteral("session_handle")).toString();
    if (session_.isEmpty()) {
        Unreadable("the desktop's screen-sharing portal opened no session.");
    }
    if (OpenPortals().empty()) {
        qAddPostRoutine(CloseOpenSessions);
    }
    OpenPortals().push_back(this);
    Bus().connect(kService, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                  SLOT(OnClosed(QVariantMap)));

    QVariantMap sources{
        {QStringLiteral("types"), kMonitors},
        {QStringLiteral("multiple"), true},
        {QStringLiteral("cursor_mode"), asking.cursorMode},
    };
    if (asking.version >= kPersistingVersion) {
        sources.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (restoreToken) {
            sources.insert(QStringLiteral("restore_token"), QString::fromStdString(*restoreToken));
        }
    }
    const QDBusObjectPath session(session_);
    check(Request(QStringLiteral("SelectSources"), {QVariant::fromValue(session), sources}, kQuickAnswer),
          "offer the monitors");
    const Answer started =
        Request(QStringLiteral("Start"), {QVariant::fromValue(session), QString(), QVariantMap{}}, asking.answer);
    check(started, "start sharing");

    ScreenCast cast;
    cast.monitors = Monitors(started.results);
    if (cast.monitors.empty()) {
        Unreadable("the desktop shared no monitor.");
    }
    if (const QString token = started.results.value(QStringLiteral("restore_token")).toString(); !token.isEmpty()) {
        cast.restoreToken = token.toStdString();
    }
    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, "OpenPipeWireRemote");
    open << QVariant::fromValue(session) << QVariantMap{};
    const QDBusMessage reply = Bus().call(open, QDBus::Block, static_cast<int>(kQuickAnswer.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Unreadable("the desktop's screen-sharing portal gave no PipeWire connection (" + reply.errorMessage() + ").");
    }
    const auto fd = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // Ours to keep once the message is gone.
    cast.pipewireFd = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (cast.pipewireFd < 0) {
        Unreadable("the desktop's screen-sharing portal gave no PipeWire connection.");
    }
    return cast;
}

} // namespace chromule::platform::wayland
