#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QStaticText>

class QPainter;

namespace chromule::ui {

// A caption as drawn over a swatch, kept as a picture of its pen on nothing,
// so that a new colour costs one blend instead of laying out each glyph.
// Used only where the blend draws the same pixels as the text would.
class CaptionPicture {
public:
    // The caption as text, in `font` and `pen`, its top-left at `at`.
    static void Draw(QPainter& painter, QPointF at, const QStaticText& text, const QFont& font, const QColor& pen);

    // The picture of `text` for `ratio`, `pen` and `font`; made again when
    // any of them has changed since. Null where blending it would not draw
    // what Draw does.
    [[nodiscard]] const QImage* For(const QStaticText& text, qreal ratio, const QColor& pen, const QFont& font);

    // Where the picture's top-left lies from the text's.
    [[nodiscard]] static QPointF Margin(qreal ratio);

private:
    // Room round the text in the picture (device pixels), for glyphs that
    // reach past their box.
    static constexpr int kMargin = 2;

    QImage picture_; // null: the text is drawn instead
    // What the picture was made for.
    struct Look {
        qreal ratio = 0;
        QRgb pen = 0;
        QFont font;
        friend bool operator==(const Look&, const Look&) = default;
    } look_;
};

} // namespace chromule::ui
