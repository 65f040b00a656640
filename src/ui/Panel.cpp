#include "Panel.h"

#include "AccessibleFactory.h"
#include "QtColor.h"

#include <notation/Notation.h>

#include <QAccessible>
#include <QEvent>
#include <QPainter>

#include <cmath>

namespace chromule::ui {

Panel::Panel(const QString& caption, const platform::SystemColors& system, QWidget* parent)
    : QWidget(parent), captionText_(caption), system_(system)
{
    InstallAccessibleFactory();
    setAccessibleName(caption);
    // The panel paints every pixel itself; no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Laid out once, not on every new reading.
    captionText_.setTextFormat(Qt::PlainText);
    captionText_.setPerformanceHint(QStaticText::AggressiveCaching);
    // In the form's font from the start: centred by the size of another,
    // the caption would move on the second repaint.
    captionText_.prepare(QTransform(), font());
}

void Panel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        captionText_.prepare(QTransform(), font());
    }
    QWidget::changeEvent(event);
}

void Panel::SetColor(notation::TColor color)
{
    color_ = color;
    hasReading_ = true;
    AnnounceDescription();
    update();
}

void Panel::SetValuesNote(const QString& note)
{
    valuesNote_ = note;
    AnnounceDescription();
}

void Panel::AnnounceDescription()
{
    // Told only of a change, so a screen reader is not told every tick.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QString Panel::ColorDescription() const
{
    if (!hasReading_) {
        return QStringLiteral("No reading yet");
    }
    const QColor c = ToQColor(color_, system_);
    const QString color = QStringLiteral("%1: red %2, green %3, blue %4")
                              .arg(QString::fromStdString(notation::ColorToHexText(color_, system_)))
                              .arg(c.red())
                              .arg(c.green())
                              .arg(c.blue());
    return valuesNote_.isEmpty() ? color : color + ". " + valuesNote_;
}

void Panel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(color_, system_));
    const QSizeF text = captionText_.size();
    const QPointF at(std::round((width() - text.width()) / 2), std::round((height() - text.height()) / 2));
    const QColor pen = palette().color(QPalette::WindowText);
    // The picture was tried at a whole pixel; elsewhere (a fractional
    // scale) the glyphs might fall otherwise.
    const QPointF device = painter.deviceTransform().map(at);
    const bool wholePixel = painter.deviceTransform().type() <= QTransform::TxScale &&
                            device.x() == std::round(device.x()) && device.y() == std::round(device.y());
    const qreal ratio = painter.device()->devicePixelRatioF();
    if (const QImage* picture = wholePixel ? captionPicture_.For(captionText_, ratio, pen, font()) : nullptr;
        picture != nullptr) {
        painter.drawImage(at - CaptionPicture::Margin(ratio), *picture);
        return;
    }
    CaptionPicture::Draw(painter, at, captionText_, font(), pen);
}

} // namespace chromule::ui
