// The KDE harness proves itself inside scripts/with-kde.sh, so that a fault
// of the session is not taken for one of the program: what the painter
// paints comes back exact through KWin's screenshot, and through a monitor
// stream of the screen-cast portal that a preseeded token starts without a
// chooser (the frames the shim makes KWin send), with no sprite over the
// painter in them; the pointer and keys of fake input reach the painter
// where and as sent; the clipboard is read without a window.

#include <harness/kde/KdeSession.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVariantMap>

#include <memory>

namespace kde = chromule::test::kde;
namespace wl = chromule::test::wayland;

namespace {

constexpr int kDeadlineMs = wl::kDeadlineMs;

QRgb Grad(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4));
}

// How many pixels of `image` are not the painter's gradient, and the first.
QString GradMismatch(const QImage& image)
{
    qsizetype wrong = 0;
    QString first;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb got = image.pixel(x, y) & 0xFFFFFF;
            if (got != (Grad(x, y) & 0xFFFFFF) && wrong++ == 0) {
                first = QStringLiteral("(%1,%2) is %3").arg(x).arg(y).arg(got, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return wrong == 0 ? QString() : QStringLiteral("%1 pixels wrong, the first %2").arg(wrong).arg(first);
}

// One screen-cast portal request, answered by its Request's Response.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    // The results, or nullopt with why in `error`.
    std::optional<QVariantMap> Call(const QString& method, QVariantList arguments, int number, QString& error)
    {
        const QString token = QStringLiteral("kdesession%1").arg(number);
        QString sender = QDBusConnection::sessionBus().baseService().mid(1).replace('.', '_');
        const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Watched before the call, so that the answer cannot come first.
        bus.connect("org.freedesktop.portal.Desktop", path, "org.freedesktop.portal.Request", "Response", this,
                    SLOT(Response(uint, QVariantMap)));
        QVariantMap options = arguments.takeLast().toMap();
        options.insert("handle_token", token);
        arguments << options;
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.ScreenCast", method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kDeadlineMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error = method + ": " + reply.errorMessage();
        } else if (!QTest::qWaitFor([this] { return code_.has_value(); }, kDeadlineMs)) {
            error = method + " was not answered (a chooser waiting for someone?)";
        } else if (*code_ != 0) {
            error = method + " answered " + QString::number(*code_);
        }
        return code_ == 0U ? std::optional(results_) : std::nullopt;
    }

private slots:
    void Response(uint code, const QVariantMap& results)
    {
        code_ = code;
        results_ = results;
    }

private:
    std::optional<uint> code_;
    QVariantMap results_;
};

std::optional<QVariantMap> Portal(const QString& method, const QVariantList& arguments, QString& error)
{
    static int requests = 0;
    PortalRequest request;
    return request.Call(method, arguments, ++requests, error);
}

} // namespace

class TestKdeSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshotShowsThePainterExactly();
    void pointerLandsWhereSent_data();
    void pointerLandsWhereSent();
    void keysReachThePainter();
    void clipboardIsReadWithoutAWindow();
    void preseededPortalStreamsTheMonitorsFrames();

private:
    std::unique_ptr<kde::FakeInput> input_;
    std::unique_ptr<wl::Painter> painter_;
};

void TestKdeSession::initTestCase()
{
    input_ = std::make_unique<kde::FakeInput>();
    QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));
    painter_ = std::make_unique<wl::Painter>(kde::PainterProgram());
    QVERIFY2(painter_->Start(), qPrintable(painter_->Error()));
    QCOMPARE(painter_->Size(), QSize(1280, 720));
    QCOMPARE(painter_->DevicePixelRatio(), 1.0);
}

void TestKdeSession::screenshotShowsThePainterExactly()
{
    QVERIFY2(painter_->Send("grad"), qPrintable(painter_->Error()));
    QString error;
    const auto screen = kde::GrabScreen(&error);
    QVERIFY2(screen, qPrintable(error));
    QCOMPARE(screen->size(), QSize(1280, 720));
    const QString wrong = GradMismatch(*screen);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestKdeSession::pointerLandsWhereSent_data()
{
    QTest::addColumn<QPoint>("to");
    // Each row somewhere new: a move to where the pointer is moves nothing.
    QTest::newRow("top left") << QPoint(0, 0);
    QTest::newRow("inside") << QPoint(641, 361);
    QTest::newRow("bottom right") << QPoint(1279, 719);
}

void TestKdeSession::pointerLandsWhereSent()
{
    QFETCH(QPoint, to);
    const qsizetype mark = painter_->Mark();
    QVERIFY2(input_->MoveTo(to.x(), to.y()), qPrintable(input_->Error()));
    QVERIFY2(painter_->WaitForLine(QStringLiteral("POINTER %1 %2").arg(to.x()).arg(to.y()), mark),
             qPrintable(painter_->Lines().mid(mark).join(", ")));
}

void TestKdeSession::keysReachThePainter()
{
    const qsizetype mark = painter_->Mark();
    QVERIFY(input_->Chord({kde::kKeyA}));
    QVERIFY(input_->Chord({kde::kKeyLeftCtrl, kde::kKeyC}));
    QVERIFY(input_->Chord({kde::kKeyLeftShift, kde::kKeyTab}));
    QVERIFY2(painter_->WaitForLine("KEY A", mark), qPrintable(painter_->Lines().mid(mark).join(", ")));
    QVERIFY2(painter_->WaitForLine("KEY Ctrl+C", mark), qPrintable(painter_->Lines().mid(mark).join(", ")));
    QVERIFY2(painter_->WaitForLine("KEY Shift+Backtab", mark), qPrintable(painter_->Lines().mid(mark).join(", ")));
}

void TestKdeSession::clipboardIsReadWithoutAWindow()
{
    QProcess copy;
    copy.start("wl-copy", {"#A1B2C3"});
    QVERIFY(copy.waitForFinished(kDeadlineMs));
    QCOMPARE(copy.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(kde::ClipboardText(), std::optional<QString>("#A1B2C3"), kDeadlineMs);
}

void TestKdeSession::preseededPortalStreamsTheMonitorsFrames()
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(kde::PreseedScreenCast(token));
    QString error;
    const auto created = Portal("CreateSession", {QVariantMap{{"session_handle_token", "kdesession"}}}, error);
    QVERIFY2(created, qPrintable(error));
    const QDBusObjectPath session(created->value("session_handle").toString());
    QVERIFY2(Portal("SelectSources",
                    {QVariant::fromValue(session),
                     QVariantMap{{"types", 1U}, {"cursor_mode", 4U}, {"persist_mode", 2U}, {"restore_token", token}}},
                    error),
             qPrintable(error));
    const auto started = Portal("Start", {QVariant::fromValue(session), QString(), QVariantMap{}}, error);
    QVERIFY2(started, qPrintable(error));

    // One monitor stream, with its size and, on KDE 5.27, no position.
    const auto streams = started->value("streams").value<QDBusArgument>();
    uint node = 0;
    QVariantMap properties;
    streams.beginArray();
    streams.beginStructure();
    streams >> node >> properties;
    streams.endStructure();
    QVERIFY(streams.atEnd());
    streams.endArray();
    QVERIFY(node != 0);
    QVERIFY2(!properties.contains("position"), "KDE's portal now gives a stream's position");
    QVERIFY(!started->value("restore_token").toString().isEmpty());

    // A full frame of it is what the painter shows, with the pointer over
    // it: KWin paints the sprite into the frames, but the painter's is a
    // transparent pixel.
    QVERIFY2(painter_->Send("grad"), qPrintable(painter_->Error()));
    const qsizetype mark = painter_->Mark();
    QVERIFY2(input_->MoveTo(640, 360), qPrintable(input_->Error()));
    QVERIFY(painter_->WaitForLine("POINTER 640 360", mark));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess grab;
    grab.setProcessChannelMode(QProcess::MergedChannels);
    grab.start(CHROMULE_SCREENGRAB, {"--node", QString::number(node), "--output", dir.filePath("frame.ppm"),
                                     "--timeout-ms", QString::number(kDeadlineMs)});
    // KWin sends the first frame once the stream has a consumer.
    QVERIFY(grab.waitForStarted());
    if (!grab.waitForFinished(2 * kDeadlineMs)) {
        grab.kill();
        grab.waitForFinished();
    }
    QVERIFY2(grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0, grab.readAll().constData());
    const QImage frame(dir.filePath("frame.ppm"));
    QCOMPARE(frame.size(), QSize(1280, 720));
    const QString wrong = GradMismatch(frame);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", session.path(),
                                                                      "org.freedesktop.portal.Session", "Close"));
}

QTEST_GUILESS_MAIN(TestKdeSession)
#include "tst_kdesession.moc"
