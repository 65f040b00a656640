/*
 * Runs the program under test and judges it by what the screen, its standard error and its exit
 * status show. Start comes before AwaitEnd, which uses the process unchecked, and the swatch's
 * position is to be set before its colour is read. The swatch and clipboard checks poll a reading,
 * keep the latest one, and put it in the warning when the expected value fails to come or to stay.
 */
#include "DesktopProgram.h"

#include <harness/measure/Wait.h>

#include <utility>

namespace chromule::test::wayland {

DesktopProgram::DesktopProgram(QString binary, Grab grab) : binary_(std::move(binary)), grab_(std::move(grab)) {}

bool DesktopProgram::Start()
{
    // Replacing the QProcess destroys the one of an earlier run, which kills that program if it is
    // still running.
    process_ = std::make_unique<QProcess>();
    stderr_.clear();
    process_->setProcessEnvironment(ProgramEnvironment());
    process_->start(binary_, QStringList{});
    return process_->waitForStarted();
}

QString DesktopProgram::Output()
{
    if (process_ != nullptr) {
        // Reading drains the process's buffer, so the bytes are gathered here; decoding them all
        // together keeps a UTF-8 character whole when it arrives in two reads.
        stderr_ += process_->readAllStandardError();
    }
    return QString::fromUtf8(stderr_);
}

std::optional<QRgb> DesktopProgram::Swatch() const
{
    const auto screen = grab_();
    if (!screen || !screen->rect().contains(swatch_)) {
        return std::nullopt;
    }
    // Alpha is masked off, so callers must compare with a plain 0xRRGGBB value: one with 0xFF on
    // top would not match.
    return screen->pixel(swatch_) & 0xFFFFFF;
}

bool DesktopProgram::SwatchComesTo(QRgb rgb, const QString& where)
{
    std::optional<QRgb> shown;
    if (EventuallyWithin(
            [&] {
                shown = Swatch();
                return shown == rgb;
            },
            kDeadlineMs)) {
        return true;
    }
    qWarning("%s the swatch shows %s, not %s; the program said: %s", qPrintable(where),
             qPrintable(HexColour(shown.value_or(0))), qPrintable(HexColour(rgb)), qPrintable(Output()));
    return false;
}

bool DesktopProgram::SwatchStays(QRgb rgb)
{
    std::optional<QRgb> shown;
    // Looked at as often as the screen can be grabbed.
    if (ThroughoutFor(
            [&] {
                // A failed grab gives nullopt, which differs from every colour and so ends the
                // check as a change would.
                shown = Swatch();
                return shown == rgb;
            },
            kFrozenMs, 0)) {
        return true;
    }
    qWarning("the swatch shows %s, not %s", qPrintable(HexColour(shown.value_or(0))), qPrintable(HexColour(rgb)));
    return false;
}

int DesktopProgram::AwaitEnd()
{
    // waitForFinished() is false for a process that has ended already.
    if (!process_->waitForFinished(kDeadlineMs) && process_->state() != QProcess::NotRunning) {
        qWarning("the close button did not close the window");
        process_->kill();
        process_->waitForFinished();
        return -1;
    }
    // A crash counts as -1, since exitCode() means something only after a normal exit.
    const int code = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    if (code != 0) {
        qWarning("the program ended with %d: %s", code, qPrintable(Output()));
    }
    return code;
}

bool ClipboardComesToHold(const std::function<std::optional<QString>()>& read, const QString& text,
                          const std::function<QString()>& why)
{
    std::optional<QString> last;
    if (EventuallyWithin(
            [&] {
                last = read();
                return last == text;
            },
            kDeadlineMs)) {
        return true;
    }
    qWarning("the clipboard holds \"%s\", not \"%s\"%s", qPrintable(last.value_or("(nothing)")), qPrintable(text),
             why ? qPrintable(" (" + why() + ")") : "");
    return false;
}

} // namespace chromule::test::wayland
