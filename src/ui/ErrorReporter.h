#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace chromule::ui {

// Shows failures one box at a time. The box opens from the event loop, not
// from inside the handler that failed, so the timer that failed keeps
// ticking while the box is open. A failure that repeats opens no further
// box: not while one is open, and not again after the user has dismissed it
// until something has worked in between (Cleared).
class ErrorReporter final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The window the box belongs to; none: the box stands alone.
    void SetOwner(QWidget* owner) { owner_ = owner; }
    void Report(const QString& message);
    // The operation that failed has succeeded since.
    void Cleared() { dismissed_.clear(); }

    [[nodiscard]] bool BoxOpen() const { return boxOpen_; }
    [[nodiscard]] int BoxesShown() const { return boxesShown_; }

private:
    void ShowPending();

    QPointer<QWidget> owner_;
    QString pending_;
    QString dismissed_;
    bool showQueued_ = false;
    bool boxOpen_ = false;
    int boxesShown_ = 0;
};

} // namespace chromule::ui
