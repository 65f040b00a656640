// The Wayland harness proves itself inside scripts/with-wayland.sh: what the
// painter paints comes back exact through GrabScreen, over the whole monitor;
// the pointer, buttons and keys that RemoteInput sends reach the painter
// where and as they were sent; the painter hears the pointer leave for a
// window above it; text round-trips through the clipboard; and a preseeded
// restore token starts the screen-cast portal without its chooser.

#include <harness/wayland/MutterSession.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include <QUuid>
#include <QVariantMap>

#include <memory>

using namespace chromule::test::wayland;

namespace {

// Both colours are written without alpha. Compare sets the top byte of both sides to FF, so
// 0x102030 here matches a grabbed 0xFF102030.
constexpr QRgb kBackground = 0x102030;
constexpr QRgb kSpot = 0xFEFDFC;

// Gives each pixel its own colour up to 4096 by 4096: red and green hold the low eight bits of x
// and y, and blue holds the next four bits of each. For (300, 600), which is (0x12C, 0x258), that
// is red 2C, green 58 and blue 1 + (2 << 4) = 21. The painter's "grad" command has to paint by the
// same formula, or a shifted or scaled grab could not be told from a wrong pattern.
QRgb Grad(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4));
}

// A negative coordinate counts from the far edge: -1 is the last pixel.
QPoint OnMonitor(QPoint p, QSize size)
{
    // On a monitor 1920 wide, x = -1 becomes 1919. Zero counts as a near-edge coordinate and stays
    // 0.
    return {p.x() < 0 ? size.width() + p.x() : p.x(), p.y() < 0 ? size.height() + p.y() : p.y()};
}

QString Hex(QRgb rgb)
{
    // The mask drops alpha, which would otherwise add two digits, and the zero padding keeps six:
    // 0x00000F gives "00000f".
    return QStringLiteral("%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Pixels that differ from `expected(x, y)`, with the first of them.
struct Mismatch {
    qsizetype count = 0;
    QString first;
};

// Reads each scan line as an array of QRgb, so the image must have a 32-bit pixel format. It walks
// the image's own size, which means an empty or too small image yields no mismatch; the caller has
// to check the size first.
template <typename Expected> Mismatch Compare(const QImage& image, Expected expected)
{
    Mismatch m;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = expected(x, y) | 0xFF000000U;
            // The increment stands after the &&, so only differing pixels are counted. Being a
            // post-increment, it equals 0 just once, and the text is built for the first mismatch
            // alone.
            if ((line[x] | 0xFF000000U) != want && m.count++ == 0) {
                m.first = QStringLiteral("(%1,%2) is %3, not %4").arg(x).arg(y).arg(Hex(line[x]), Hex(want));
            }
        }
    }
    return m;
}

// The screen-cast portal's calls, each answered by a Request's Response.
class Portal : public QObject {
    Q_OBJECT

public:
    // The call's results, or nullopt (and why, in Error()) when it was
    // refused or not answered.
    std::optional<QVariantMap> Request(const QString& method, QVariantList arguments)
    {
        // A new number for each call gives each request an object path of its own, so an answer to
        // one cannot be taken for an answer to another.
        const QString token = "chromule" + QString::number(++requests_);
        // The request's path contains the caller's unique bus name without its colon and with
        // underscores for dots: ":1.42" becomes "1_42". The path has to be worked out here because
        // it is needed before the portal replies.
        QString sender = QDBusConnection::sessionBus().baseService().mid(1);
        sender.replace('.', '_');
        const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Watched before the call, so that the answer cannot come first.
        bus.connect("org.freedesktop.portal.Desktop", path, "org.freedesktop.portal.Request", "Response", this,
                    SLOT(Response(uint, QVariantMap)));
        // The last argument must be the options map. It is taken off, given the token that the
        // watched path ends in, and put back; the list was passed by value, so the caller's copy
        // stays as it was.
        QVariantMap options = arguments.takeLast().toMap();
        options.insert("handle_token", token);
        arguments.append(options);
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.ScreenCast", method);
        call.setArguments(arguments);
        // Clears the previous call's code, or the wait below would end at once on an old answer.
        // The old results may stay, since they are read only after a new code of 0, which arrives
        // together with new results.
        code_.reset();
        // This reply only says that the call was accepted. The outcome comes later as the Response
        // signal, which is delivered while qWaitFor runs the event loop.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kDeadlineMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error_ = method + ": " + reply.errorMessage();
        } else if (!QTest::qWaitFor([this] { return code_.has_value(); }, kDeadlineMs)) {
            error_ = method + " was not answered (a chooser waiting for someone?)";
        } else if (*code_ != 0) {
            error_ = method + " answered " + QString::number(*code_);
        }
        // Reached on success and failure alike, as no branch above returns. A late answer to a
        // call that timed out would otherwise set code_ while the next call waits.
        bus.disconnect("org.freedesktop.portal.Desktop", path, "org.freedesktop.portal.Request", "Response", this,
                       SLOT(Response(uint, QVariantMap)));
        // An empty optional never equals 0u, so a refused call and an unanswered one both give
        // nullopt here, as does a code other than 0.
        return code_ == 0u ? std::optional(results_) : std::nullopt;
    }

    // Holds the latest failure and is not cleared by a later success, so it means something only
    // after Request has returned nullopt.
    [[nodiscard]] QString Error() const { return error_; }

private slots:
    // The parameter types must match the SLOT(Response(uint, QVariantMap)) strings in Request,
    // which are looked up at run time.
    void Response(uint code, const QVariantMap& results)
    {
        code_ = code;
        results_ = results;
    }

private:
    int requests_ = 0;
    // Empty until the current call has been answered; Request waits on exactly this.
    std::optional<uint> code_;
    QVariantMap results_;
    QString error_;
};

} // namespace

// The tests share one painter and one input source, so lines from earlier tests are still in the
// painter's log. Each test that waits for a line therefore takes a Mark first and searches from
// there.
class TestWaylandSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void paintedPixelsComeBackExact_data();
    void paintedPixelsComeBackExact();
    void pointerLandsWhereSent_data();
    void pointerLandsWhereSent();
    void clickReachesThePainter();
    void keysReachThePainter_data();
    void keysReachThePainter();
    void pointerLeavesForAWindowAbove();
    void textRoundTripsThroughTheClipboard();
    void preseededTokenStartsThePortalWithoutAChooser();

private:
    std::unique_ptr<Painter> painter_;
    std::unique_ptr<RemoteInput> input_;
};

void TestWaylandSession::initTestCase()
{
    painter_ = std::make_unique<Painter>();
    QVERIFY2(painter_->Start(), qPrintable(painter_->Error()));
    // The tests use one set of coordinates for painter commands, pointer moves and grabbed pixels,
    // which only agree at a ratio of 1.
    QCOMPARE(painter_->DevicePixelRatio(), 1.0);
    input_ = std::make_unique<RemoteInput>();
    QVERIFY2(input_->IsReady(), qPrintable(input_->Error()));
}

void TestWaylandSession::paintedPixelsComeBackExact_data()
{
    QTest::addColumn<bool>("grad"); // else one pixel on a fill
    QTest::addColumn<QPoint>("spot");

    QTest::newRow("a colour of its own for each pixel") << true << QPoint();
    QTest::newRow("one pixel at the top left") << false << QPoint(0, 0);
    QTest::newRow("one pixel at the bottom right") << false << QPoint(-1, -1);
    QTest::newRow("one pixel inside") << false << QPoint(321, 123);
}

// Over the whole monitor, so the full-screen painter also sits at (0, 0)
// and covers all of it.
void TestWaylandSession::paintedPixelsComeBackExact()
{
    QFETCH(bool, grad);
    QFETCH(QPoint, spot);
    const QSize size = painter_->Size();
    spot = OnMonitor(spot, size);
    if (grad) {
        QVERIFY2(painter_->Send("grad"), qPrintable(painter_->Error()));
    } else {
        QVERIFY2(painter_->Send("fill " + Hex(kBackground)), qPrintable(painter_->Error()));
        // Sent after the fill, which would otherwise cover it. For the spot at (321, 123) the
        // command is "rect 321 123 1 1 fefdfc".
        QVERIFY2(painter_->Send(QStringLiteral("rect %1 %2 1 1 %3").arg(spot.x()).arg(spot.y()).arg(Hex(kSpot))),
                 qPrintable(painter_->Error()));
    }
    const auto expected = [&](int x, int y) {
        return grad ? Grad(x, y) : (QPoint(x, y) == spot ? kSpot : kBackground);
    };

    // Send waits until the frame is on the screen, so the first grab after
    // it shows the command.
    QString error;
    const std::optional<QImage> screen = GrabScreen(&error);
    QVERIFY2(screen, qPrintable(error));
    // Must come before Compare, which would pass a grab that is cut short but right as far as it
    // goes.
    QCOMPARE(screen->size(), size);
    const Mismatch mismatch = Compare(*screen, expected);
    QVERIFY2(mismatch.count == 0,
             qPrintable(QString::number(mismatch.count) + " pixels wrong; the first: " + mismatch.first));
    if (!grad) {
        // Checks BoundsOf against a known answer: on a 1920 by 1080 monitor, the bottom right spot
        // must come back as a 1 by 1 rectangle at (1919, 1079).
        QCOMPARE(BoundsOf(*screen, kSpot), QRect(spot, QSize(1, 1)));
    }
}

void TestWaylandSession::pointerLandsWhereSent_data()
{
    QTest::addColumn<QPoint>("to");

    // Each row somewhere new: a move to where the pointer is moves nothing.
    QTest::newRow("top left") << QPoint(0, 0);
    QTest::newRow("bottom right") << QPoint(-1, -1);
    QTest::newRow("top right") << QPoint(-1, 0);
    QTest::newRow("bottom left") << QPoint(0, -1);
    QTest::newRow("inside") << QPoint(321, 123);
}

void TestWaylandSession::pointerLandsWhereSent()
{
    QFETCH(QPoint, to);
    const QSize size = painter_->Size();
    to = OnMonitor(to, size);
    // A move to where the pointer is moves nothing, and a fresh session's
    // pointer may already be at a corner (mutter 49 and later start it at
    // (0, 0), older ones at (16, 16)). So each row comes from a spot of its
    // own, reached by way of another: the pointer cannot be at both, and
    // the move to the second is heard wherever it was.
    QPoint away(size.width() / 2, size.height() / 2);
    while (away == to || away + QPoint(1, 0) == to) {
        away.ry() += 1;
    }
    const qsizetype before = painter_->Mark();
    QVERIFY2(input_->MoveTo(away.x() + 1, away.y()), qPrintable(input_->Error()));
    for (const QPoint p : {away, to}) {
        const qsizetype mark = p == away ? before : painter_->Mark();
        QVERIFY2(input_->MoveTo(p.x(), p.y()), qPrintable(input_->Error()));
        const QString line = QStringLiteral("POINTER %1 %2").arg(p.x()).arg(p.y());
        QVERIFY2(painter_->WaitForLine(line, mark),
                 qPrintable("no " + line + "; since the move: " + painter_->Lines().mid(mark).join(", ")));
    }
}

void TestWaylandSession::clickReachesThePainter()
{
    const qsizetype mark = painter_->Mark();
    QVERIFY2(input_->MoveTo(100, 50), qPrintable(input_->Error()));
    QVERIFY2(input_->Click(), qPrintable(input_->Error()));
    // The release is waited for because it comes last; once it is logged, the press must already
    // be there and can be looked up without waiting.
    QVERIFY2(painter_->WaitForLine("RELEASE 1 100 50", mark), qPrintable(painter_->Lines().mid(mark).join(", ")));
    QVERIFY(painter_->Lines().indexOf("PRESS 1 100 50", mark) >= 0);
}

void TestWaylandSession::keysReachThePainter_data()
{
    QTest::addColumn<QList<quint32>>("keysyms");
    QTest::addColumn<QString>("heard");

    QTest::newRow("Ctrl+V") << QList<quint32>{kControlL, 'v'} << "KEY Ctrl+V";
    // A plain letter's keysym is its character code, so 'a' is sent as it is, while the painter
    // names the key by its capital.
    QTest::newRow("a letter") << QList<quint32>{'a'} << "KEY A";
}

void TestWaylandSession::keysReachThePainter()
{
    QFETCH(QList<quint32>, keysyms);
    QFETCH(QString, heard);
    const qsizetype mark = painter_->Mark();
    QVERIFY2(input_->Chord(keysyms), qPrintable(input_->Error()));
    QVERIFY2(painter_->WaitForLine(heard, mark), qPrintable(painter_->Lines().mid(mark).join(", ")));
}

void TestWaylandSession::pointerLeavesForAWindowAbove()
{
    const qsizetype mark = painter_->Mark();
    {
        // The block limits the cover's life: its destruction at the closing brace uncovers the
        // painter, which brings the second ENTER. The pointer itself is not moved in this test.
        Painter cover;
        QVERIFY2(cover.Start(), qPrintable(cover.Error()));
        QVERIFY2(painter_->WaitForLine("LEAVE", mark), qPrintable(painter_->Lines().mid(mark).join(", ")));
        QVERIFY2(cover.WaitForLine("ENTER"), qPrintable(cover.Lines().join(", ")));
    }
    const qsizetype uncovered = painter_->Mark();
    QVERIFY2(painter_->WaitForLine("ENTER", uncovered), qPrintable(painter_->Lines().mid(uncovered).join(", ")));
}

void TestWaylandSession::textRoundTripsThroughTheClipboard()
{
    // Nothing copied yet in this session: an answer, not a wait.
    QCOMPARE(input_->ClipboardText().value_or("(nothing)"), QString("(nothing)"));
    // The spaces, the punctuation and the accented letter would show up a wrong split or a wrong
    // text encoding.
    const QString text = QStringLiteral("#102030 rgb(16, 32, 48) é");
    // The text goes as one argument with no shell between, so "#" and the parentheses need no
    // quoting.
    QCOMPARE(QProcess::execute("wl-copy", {text}), 0);
    QString pasted;
    (void)QTest::qWaitFor(
        [&] {
            // Asked again until the text matches, since the new clipboard content may take a
            // moment to arrive. The wait's own result is dropped because the comparison after it
            // shows what was last pasted.
            pasted = input_->ClipboardText().value_or("(nothing)");
            return pasted == text;
        },
        kDeadlineMs);
    QCOMPARE(pasted, text);
}

void TestWaylandSession::preseededTokenStartsThePortalWithoutAChooser()
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The token must be stored before the portal is asked, and the same one goes into
    // SelectSources as restore_token; a fresh UUID cannot match an entry left by an earlier run.
    QVERIFY(PreseedScreenCast(token));
    Portal portal;
    const auto created = portal.Request("CreateSession", {QVariantMap{{"session_handle_token", "chromule"}}});
    QVERIFY2(created, qPrintable(portal.Error()));
    // The handle arrives as a string, but the later calls take a D-Bus object path, hence the
    // conversion.
    const QDBusObjectPath session(created->value("session_handle").toString());
    // The u suffixes matter: D-Bus distinguishes signed from unsigned integers, and these options
    // are unsigned.
    QVERIFY2(portal.Request("SelectSources", {QVariant::fromValue(session), QVariantMap{{"types", 1u},
                                                                                        {"multiple", false},
                                                                                        {"cursor_mode", 4u},
                                                                                        {"persist_mode", 2u},
                                                                                        {"restore_token", token}}}),
             qPrintable(portal.Error()));
    const auto started = portal.Request("Start", {QVariant::fromValue(session), QString(), QVariantMap{}});
    // Closed before the check on started, because a failing QVERIFY2 returns at once and would
    // leave the session open. The call bypasses Portal, so Error() still tells about Start.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", session.path(),
                                                                      "org.freedesktop.portal.Session", "Close"));
    QVERIFY2(started, qPrintable(portal.Error()));

    // One stream, of the whole monitor.
    const auto streams = started->value("streams").value<QDBusArgument>();
    QList<QSize> sizes;
    // Qt leaves nested D-Bus structures undecoded, so the array is walked by hand. The reads must
    // follow the wire order: a node number, then its properties, whose size is a further structure
    // of two integers.
    streams.beginArray();
    while (!streams.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        streams.beginStructure();
        streams >> node >> properties;
        streams.endStructure();
        const auto size = properties.value("size").value<QDBusArgument>();
        int width = 0;
        int height = 0;
        size.beginStructure();
        size >> width >> height;
        size.endStructure();
        sizes.append(QSize(width, height));
    }
    streams.endArray();
    // Comparing whole lists checks the number of streams as well as the size: none, or two of the
    // right size, would fail.
    QCOMPARE(sizes, QList<QSize>{painter_->Size()});
}

// Runs on a QCoreApplication, which supplies the event loop for D-Bus signals and qWaitFor without
// making this process a GUI client.
QTEST_GUILESS_MAIN(TestWaylandSession)
#include "tst_waylandsession.moc"
