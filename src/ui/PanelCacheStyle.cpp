/*
 * Draws line edit panels from a single cached pixmap, redrawn through the base style when the look
 * changes; other elements go straight to the base style. Fields of differing looks would replace
 * each other's picture in turn.
 */
#include "PanelCacheStyle.h"

#include <QPainter>

namespace chromule::ui {

PanelCacheStyle::PanelCacheStyle(QStyle* base) : QProxyStyle(base) {}

void PanelCacheStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (element != PE_PanelLineEdit || frame == nullptr || painter->device() == nullptr) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const qreal ratio = painter->device()->devicePixelRatioF();
    const Look look{frame->rect.size(),        static_cast<int>(frame->state),
                    frame->palette.cacheKey(), frame->lineWidth,
                    frame->features,           ratio};
    if (look != look_ || panel_.isNull()) {
        look_ = look;
        // In device pixels: 97 by 21 at ratio 2 makes 194 by 42.
        panel_ = QPixmap(frame->rect.size() * ratio);
        panel_.setDevicePixelRatio(ratio);
        panel_.fill(Qt::transparent);
        // Drawn at the origin, so a field that only moves keeps its picture.
        QStyleOptionFrame atOrigin = *frame;
        atOrigin.rect.moveTo(0, 0);
        QPainter p(&panel_);
        QProxyStyle::drawPrimitive(element, &atOrigin, &p, widget);
    }
    painter->drawPixmap(frame->rect.topLeft(), panel_);
}

} // namespace chromule::ui
