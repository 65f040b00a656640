/*
 * Drives the painter process through lines: commands go to its standard input, and what it prints
 * is gathered in lines_. Read() is the one place that fills lines_, called as output arrives and
 * once more at the end of a wait. Callers hold indices into that list, which only grows, so a mark
 * taken before an action separates its answers from older lines. Send() depends on commands_
 * staying in step with the painter's own numbering.
 */
#include "Painter.h"

#include <QObject>
#include <QRegularExpression>
#include <QTest>

#include <utility>

namespace chromule::test::wayland {

Painter::Painter(QString program) : program_(program.isEmpty() ? QStringLiteral(CHROMULE_PAINTER) : std::move(program))
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Read(); });
}

Painter::~Painter()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    // It ends at the end of its input.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kDeadlineMs)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool Painter::Start(const QString& connector)
{
    process_.start(program_, connector.isEmpty() ? QStringList{} : QStringList{"--screen", connector});
    if (!process_.waitForStarted(kDeadlineMs)) {
        error_ = "the painter did not start: " + process_.errorString();
        return false;
    }
    // A painter that ends early, for instance because it has no such screen, ends this wait before
    // the deadline.
    if (WaitFor([](const QString& line) { return line.startsWith("READY "); }) < 0) {
        error_ = "the painter was not shown; it said: " + lines_.join(", ");
        return false;
    }
    return true;
}

bool Painter::Send(const QString& command)
{
    // Marked before writing, so that the answer cannot land ahead of where the search begins.
    const qsizetype from = Mark();
    process_.write((command + '\n').toUtf8());
    // The painter numbers only the commands it accepts: after two accepted and one refused, the
    // next is still "PAINTED 3".
    const QString painted = QStringLiteral("PAINTED %1").arg(commands_ + 1);
    const QString refused = "ERROR " + command.trimmed();
    const qsizetype at = WaitFor([&](const QString& line) { return line == painted || line == refused; }, from);
    const bool taken = at < 0 || lines_[at] == painted;
    // One not yet painted is counted all the same: the painter numbers it
    // when it paints it, and the next command's number follows.
    if (taken) {
        // With commands_ at 4 and "PAINTED 5" overdue, the next Send() must wait for "PAINTED 6";
        // without this step it would take the late line for its own answer.
        ++commands_;
    }
    if (at >= 0 && taken) {
        return true;
    }
    error_ = at >= 0 ? "the painter refused " + command
                     : "the painter did not paint " + command + "; since then it said: " + lines_.mid(from).join(", ");
    return false;
}

qsizetype Painter::WaitFor(const std::function<bool(const QString&)>& wanted, qsizetype from, int timeoutMs)
{
    qsizetype at = -1;
    const auto seen = [&] {
        // `from` moves past rejected lines, so each poll tests just the new ones. It stays on a
        // match, so the final seen() finds the same index again.
        for (; from < lines_.size(); ++from) {
            if (wanted(lines_[from])) {
                at = from;
                return true;
            }
        }
        return false;
    };
    (void)QTest::qWaitFor([&] { return seen() || process_.state() == QProcess::NotRunning; }, timeoutMs);
    // What it said just before it ended counts too.
    Read();
    seen();
    return at;
}

bool Painter::WaitForLine(const QString& line, qsizetype from, int timeoutMs)
{
    return WaitFor([&](const QString& l) { return l == line; }, from, timeoutMs) >= 0;
}

std::optional<QPointF> Painter::LastPointer() const
{
    // Searched from the end, so the newest position wins.
    for (auto line = lines_.crbegin(); line != lines_.crend(); ++line) {
        const QStringList words = line->split(' ');
        if (words.size() == 3 && words[0] == "POINTER") {
            return QPointF(words[1].toDouble(), words[2].toDouble());
        }
    }
    return std::nullopt;
}

void Painter::Read()
{
    static const QRegularExpression sized(QStringLiteral("^(READY|RESIZED) (\\d+)x(\\d+) dpr=([0-9.]+)$"));
    partial_ += process_.readAllStandardOutput();
    // Only whole lines are taken: "PAINTED 1\nPAIN" yields one line and leaves "PAIN" in partial_
    // until the rest arrives.
    for (qsizetype end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n')) {
        lines_.append(QString::fromUtf8(partial_.left(end)));
        partial_.remove(0, end + 1);
        // "READY 1920x1080 dpr=1.5" sets the size to 1920x1080 and the ratio to 1.5; other lines
        // leave both as they were.
        if (const auto match = sized.match(lines_.back()); match.hasMatch()) {
            size_ = QSize(match.captured(2).toInt(), match.captured(3).toInt());
            dpr_ = match.captured(4).toDouble();
        }
    }
}

} // namespace chromule::test::wayland
