#pragma once

// The built program in a Wayland session, as a test drives it there: started
// in the session's environment, what it says on its standard error kept, its
// swatch read off the screen and waited for, and its end after its window's
// close button. How the screen is grabbed is the session's
// (wayland::GrabScreen for mutter, kde::GrabScreen for KWin).

#include "Desktop.h"
#include "Painter.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace chromule::test::wayland {

// How long a reading must stay put to count as frozen: a reading that should
// not change gives no event to wait for, so the program gets many ticks.
inline constexpr int kFrozenMs = 1000;

class DesktopProgram {
public:
    using Grab = std::function<std::optional<QImage>()>;

    // `binary`: the program; `grab`: the screen as the session shows it now.
    DesktopProgram(QString binary, Grab grab);

    // A new run: waits until it has started (not for its window); false
    // when it could not be started.
    bool Start();
    [[nodiscard]] QProcess& Process() { return *process_; }
    [[nodiscard]] bool IsRunning() const { return process_ != nullptr && process_->state() != QProcess::NotRunning; }
    // All it wrote to its standard error in this run so far.
    [[nodiscard]] QString Output();

    // Where the swatch shows its reading, once the test has found it.
    void SetSwatch(QPoint at) { swatch_ = at; }
    [[nodiscard]] std::optional<QRgb> Swatch() const;
    // The swatch shows `rgb` within the deadline; says otherwise, and where
    // the pointer was (`where`).
    bool SwatchComesTo(QRgb rgb, const QString& where);
    // The swatch shows `rgb` throughout kFrozenMs; says otherwise.
    bool SwatchStays(QRgb rgb);

    // Once its window was asked to close: waits for the end; its exit code,
    // or -1 (killed) when it did not end. Says so when it did not end or
    // did not end well.
    int AwaitEnd();

private:
    QString binary_;
    Grab grab_;
    std::unique_ptr<QProcess> process_;
    QByteArray stderr_;
    QPoint swatch_;
};

// Types `chords` (each pressed in order, released in reverse) through the
// session's `input` (RemoteInput, kde::FakeInput), each handled before the
// next as a typist's would be; false, saying why, when one could not be sent
// or the painter had the keyboard instead of the program.
template <typename Input> bool TypeChords(Input& input, const Painter& painter, const QList<QList<quint32>>& chords)
{
    const qsizetype mark = painter.Mark();
    for (const auto& chord : chords) {
        if (!input.Chord(chord)) {
            qWarning("%s", qPrintable(input.Error()));
            return false;
        }
        QTest::qWait(60);
    }
    // Keys meant for the program that the painter got instead.
    const QStringList strays = painter.Lines().mid(mark).filter(QRegularExpression("^KEY "));
    if (!strays.isEmpty()) {
        qWarning("the painter had the keyboard: %s", qPrintable(strays.join(", ")));
        return false;
    }
    return true;
}

// Asks `read` for the clipboard's text until it holds `text`, and judges by
// that one answer: each ask is a new transfer from the owner, and one that
// fails under load (an error, or no answer in time) must not be taken for the
// clipboard's text, nor one answer compared while the next is checked. Says
// what it held last otherwise, and `why` (the reader's last error) if given.
bool ClipboardComesToHold(const std::function<std::optional<QString>()>& read, const QString& text,
                          const std::function<QString()>& why = {});

} // namespace chromule::test::wayland
