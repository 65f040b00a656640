#pragma once

#include "CaptionPicture.h"

#include <notation/TColor.h>
#include <platform/SystemColors.h>

#include <QStaticText>
#include <QWidget>

namespace chromule::ui {

// A flat panel (no bevel) whose background is the swatch, with its caption
// centred over it.
class Panel final : public QWidget {
    // A class of its own to Qt's meta-object system, not only to C++: Qt
    // may make the swatch's accessible interface while QWidget's constructor
    // runs (Qt 6.11 does), when the object is no more than a QWidget, and it
    // caches that plain interface until the object's meta-object changes.
    Q_OBJECT

public:
    Panel(const QString& caption, const platform::SystemColors& system, QWidget* parent);

    [[nodiscard]] notation::TColor Color() const { return color_; }
    // A new reading's colour: the caller sends only changes.
    void SetColor(notation::TColor color);
    [[nodiscard]] QString Caption() const { return captionText_.text(); }
    // What a screen reader tells of the swatch: the colour it shows, if any,
    // and what its values are where they are not sRGB.
    [[nodiscard]] QString ColorDescription() const;
    // That sentence of what the values are; empty: they are sRGB.
    void SetValuesNote(const QString& note);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void AnnounceDescription();

    QStaticText captionText_;
    CaptionPicture captionPicture_;
    const platform::SystemColors& system_;
    notation::TColor color_ = notation::clBtnFace;
    bool hasReading_ = false;
    QString valuesNote_;
};

} // namespace chromule::ui
