#pragma once

#include <QPixmap>
#include <QProxyStyle>
#include <QSize>
#include <QStyleOptionFrame>

#include <tuple>

namespace chromule::ui {

// The field's panel (its background and frame) as the style draws it, kept
// as a picture: the style draws the frame with antialiased paths, and the
// panel changes with the field's size, state and palette, never with the
// text that every new reading repaints.
class PanelCacheStyle final : public QProxyStyle {
public:
    explicit PanelCacheStyle(QStyle* base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;

private:
    // What the picture was drawn for.
    struct Look {
        QSize size;
        int state = 0;
        qint64 palette = 0;
        int lineWidth = 0;
        QStyleOptionFrame::FrameFeatures features;
        qreal ratio = 1;
        friend bool operator==(const Look& a, const Look& b)
        {
            return std::tie(a.size, a.state, a.palette, a.lineWidth, a.features, a.ratio) ==
                   std::tie(b.size, b.state, b.palette, b.lineWidth, b.features, b.ratio);
        }
    };
    mutable Look look_;
    mutable QPixmap panel_;
};

} // namespace chromule::ui
