// A Wayland client for the tests: a frameless full-screen canvas of exact
// pixels, black at first, on the screen that `--screen NAME` names (the
// compositor's choice without it), that a test paints through lines on
// standard input. Everything it takes and says is in the monitor's own
// (device) pixels, whatever the screen's scale
//   fill RRGGBB            the whole canvas
//   rect X Y W H RRGGBB    on top of what is there
//   grad                   a colour of its own for each pixel: red x & 255,
//                          green y & 255, blue (x >> 8 & 15) | (y >> 8 & 15) << 4
//   pulse X Y W H          a rectangle grey and black in turn, a new frame each
//                          time the compositor asks for one, until the next command
// and that says on standard output what reached it:
//   READY WxH dpr=D        its first frame is on the screen, at this size
//   RESIZED WxH dpr=D      a frame of a new size (the compositor's) is on the screen
//   ERROR no screen NAME   there is no such screen (with the names there are)
//   PAINTED N              command N (counted from 1) is on the screen
//   ERROR <line>           a line it did not understand
//   POINTER X Y            the pointer moved over it (its own coordinates,
//                          as Qt's window gives them, times the scale)
//   ENTER, LEAVE           the pointer came onto it or left it
//   PRESS B X Y, RELEASE B X Y   a mouse button (Qt::MouseButton) went down or up
//   KEY <keys>             a key went down, as QKeySequence names it ("Ctrl+V")
// The cursor is left as the compositor and Qt set it.

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

void Say(const QString& line)
{
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

// In device pixels.
QString Point(const QPointF& p, double dpr)
{
    return QString::number(p.x() * dpr) + ' ' + QString::number(p.y() * dpr);
}

std::optional<QColor> Colour(const QString& hex)
{
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok || hex.size() != 6) {
        return std::nullopt;
    }
    return QColor::fromRgb(value | 0xFF000000U);
}

class Canvas : public QWidget {
public:
    Canvas()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        // Every paint covers the whole widget: nothing to erase first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // False for a line it does not understand.
    bool Apply(const QString& line)
    {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            return false;
        }
        Command command{words};
        if (!command.Valid()) {
            return false;
        }
        pulse_.reset();
        if (words[0] == "pulse") {
            pulse_ = QRect(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt());
        } else {
            commands_.append(command);
            Replay();
        }
        // Counted as any command, so that it is said once on the screen.
        ++taken_;
        update();
        return true;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image_.size() != DeviceSize()) {
            Replay();
        }
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // One image pixel to each device pixel.
        image_.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(0, 0, image_);
        if (pulse_) {
            const QRectF r = QRectF(*pulse_).intersected(QRectF(image_.rect()));
            const double dpr = devicePixelRatioF();
            painter.fillRect(QRectF(r.topLeft() / dpr, r.size() / dpr), ++pulses_ % 2 == 0 ? Qt::black : Qt::gray);
        }
        painter.end();
        painted_ = true;
        paintedSize_ = image_.size();
        if (!ready_ || shown_ < taken_ || paintedSize_ != saidSize_ || pulse_) {
            // The compositor has shown the frame once it asks for the next
            // one: Qt's next update request waits for its frame callback.
            pending_ = taken_;
            windowHandle()->requestUpdate();
        }
    }

    void showEvent(QShowEvent*) override
    {
        if (!filtering_) {
            windowHandle()->installEventFilter(this);
            filtering_ = true;
        }
    }

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::UpdateRequest && painted_ && paintedSize_ != saidSize_) {
            saidSize_ = paintedSize_;
            Say(QStringLiteral("%1 %2x%3 dpr=%4")
                    .arg(ready_ ? "RESIZED" : "READY")
                    .arg(saidSize_.width())
                    .arg(saidSize_.height())
                    .arg(devicePixelRatioF()));
            ready_ = true;
        }
        if (e->type() == QEvent::UpdateRequest && pending_ > shown_) {
            for (qsizetype n = shown_ + 1; n <= pending_; ++n) {
                Say(QStringLiteral("PAINTED %1").arg(n));
            }
            shown_ = pending_;
        }
        // The next frame of a pulse, drawn as this one is asked for.
        if (e->type() == QEvent::UpdateRequest && pulse_) {
            update();
        }
        // From the window, where Qt has not yet rounded it to the widget's
        // whole pixels: on a scaled monitor a device pixel is a fraction.
        if (e->type() == QEvent::MouseMove) {
            Say("POINTER " + Point(static_cast<QMouseEvent*>(e)->position(), devicePixelRatioF()));
        }
        return QWidget::eventFilter(watched, e);
    }

    void mousePressEvent(QMouseEvent* e) override { Button("PRESS", e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Button("RELEASE", e); }
    void enterEvent(QEnterEvent*) override { Say("ENTER"); }
    void leaveEvent(QEvent*) override { Say("LEAVE"); }

    void keyPressEvent(QKeyEvent* e) override
    {
        switch (e->key()) {
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
            // A modifier alone: it shows in the key it goes with.
            return;
        default:
            Say("KEY " + QKeySequence(e->keyCombination()).toString(QKeySequence::PortableText));
        }
    }

private:
    struct Command {
        explicit Command(const QStringList& w) : words(w) {}
        [[nodiscard]] bool Valid() const
        {
            if (words[0] == "fill") {
                return words.size() == 2 && Colour(words[1]);
            }
            if (words[0] == "rect" || words[0] == "pulse") {
                bool ok = words.size() == (words[0] == "rect" ? 6 : 5) && (words[0] == "pulse" || Colour(words[5]));
                for (int i = 1; ok && i < 5; ++i) {
                    words[i].toInt(&ok);
                }
                return ok;
            }
            return words[0] == "grad" && words.size() == 1;
        }
        QStringList words;
    };

    void Button(const char* what, const QMouseEvent* e) const
    {
        Say(QString::fromLatin1(what) + ' ' + QString::number(e->button()) + ' ' +
            Point(e->position(), devicePixelRatioF()));
    }

    [[nodiscard]] QSize DeviceSize() const
    {
        return QSize(qRound(width() * devicePixelRatioF()), qRound(height() * devicePixelRatioF()));
    }

    // Kept as commands, not pixels, so that a canvas given a new size shows
    // the same picture at that size.
    void Replay()
    {
        image_ = QImage(DeviceSize(), QImage::Format_RGB32);
        image_.fill(Qt::black);
        for (const Command& c : commands_) {
            const QStringList& w = c.words;
            if (w[0] == "fill") {
                image_.fill(*Colour(w[1]));
            } else if (w[0] == "rect") {
                const QRect r(w[1].toInt(), w[2].toInt(), w[3].toInt(), w[4].toInt());
                const QRgb rgb = Colour(w[5])->rgb();
                const QRect clipped = r.intersected(image_.rect());
                for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
                    std::fill(line + clipped.left(), line + clipped.right() + 1, rgb);
                }
            } else {
                for (int y = 0; y < image_.height(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
                    for (int x = 0; x < image_.width(); ++x) {
                        line[x] = qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4));
                    }
                }
            }
        }
    }

    QList<Command> commands_;
    QImage image_;
    std::optional<QRect> pulse_; // in device pixels
    unsigned pulses_ = 0;        // its frames so far
    qsizetype taken_ = 0;        // commands taken, pulses too
    qsizetype pending_ = 0;      // the last command painted
    qsizetype shown_ = 0;        // the last command said to be on the screen
    bool painted_ = false;
    bool ready_ = false; // said that its first frame is on the screen
    QSize paintedSize_;
    QSize saidSize_;
    bool filtering_ = false;
};

} // namespace

namespace {

int Run(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    // Qt takes a window whose frame callback is 100 ms late for hidden, and
    // then an update it was asked for waits for a frame that the expose it
    // sends on the late callback may never commit: on a loaded machine a
    // command was painted but never said so. The canvas is never hidden.
    qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", "0");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qsizetype named = args.indexOf("--screen");
    Canvas canvas;
    canvas.setWindowTitle("painter");
    if (named > 0) {
        const QString name = args.value(named + 1);
        QScreen* screen = nullptr;
        QStringList names;
        for (QScreen* s : QGuiApplication::screens()) {
            names.append(s->name());
            screen = s->name() == name ? s : screen;
        }
        if (screen == nullptr) {
            Say("ERROR no screen " + name + " (there are " + names.join(", ") + ")");
            return 1;
        }
        // Before it is shown: full screen goes to the output it is on.
        canvas.setScreen(screen);
        canvas.move(screen->geometry().topLeft());
    }
    canvas.showFullScreen();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The test is gone.
            app.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty() && !canvas.Apply(line)) {
                Say("ERROR " + line);
            }
        }
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const int status = Run(argc, argv);
    // Qt's Wayland plugin leaves the proxies of the compositor's globals to
    // the process's end, which a sanitized build's exit-time leak check
    // would blame on us (with a stack too short to suppress by library).
    std::fflush(stdout);
    _exit(status);
}
