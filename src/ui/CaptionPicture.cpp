#include "CaptionPicture.h"

#include <QColor>
#include <QPainter>

#include <cmath>

namespace chromule::ui {

void CaptionPicture::Draw(QPainter& painter, QPointF at, const QStaticText& text, const QFont& font, const QColor& pen)
{
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawStaticText(at, text);
}

QPointF CaptionPicture::Margin(qreal ratio)
{
    return QPointF(kMargin, kMargin) / ratio;
}

const QImage* CaptionPicture::For(const QStaticText& text, qreal ratio, const QColor& pen, const QFont& font)
{
    const Look look{ratio, pen.rgb(), font};
    if (look == look_) {
        return picture_.isNull() ? nullptr : &picture_;
    }
    look_ = look;
    const QSizeF size = text.size();
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)) + 2 * kMargin,
                       static_cast<int>(std::ceil(size.height() * ratio)) + 2 * kMargin);
    const auto image = [&](QImage::Format format, QColor fill) {
        QImage made(pixels, format);
        made.setDevicePixelRatio(ratio);
        made.fill(fill);
        return made;
    };
    const auto drawText = [&](QImage& on) {
        QPainter p(&on);
        Draw(p, Margin(ratio), text, font, pen);
    };
    picture_ = image(QImage::Format_ARGB32_Premultiplied, Qt::transparent);
    drawText(picture_);
    // Text on nothing blends as text on a colour only where glyphs are
    // drawn as plain coverage (no subpixel order, no gamma): tried once on
    // colours of each kind, the picture is used only if it matches them all.
    for (const QRgb background : {0xFF000000U, 0xFFFFFFFFU, 0xFF3A7BD5U, 0xFFC06020U}) {
        QImage drawn = image(QImage::Format_RGB32, QColor::fromRgb(background));
        QImage blended = image(QImage::Format_RGB32, QColor::fromRgb(background));
        drawText(drawn);
        {
            QPainter p(&blended);
            p.drawImage(QPointF(0, 0), picture_);
        }
        if (drawn != blended) {
            picture_ = QImage();
            return nullptr;
        }
    }
    return &picture_;
}

} // namespace chromule::ui
