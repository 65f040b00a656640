#include "Controls.h"

#include <notation/Notation.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStylePainter>

#include <tuple>

#include <cmath>

namespace chromule::ui {

namespace {

// The group keeps its items exclusive itself, so Qt sees check boxes and a
// screen reader would announce them so; this presents them as the radio
// buttons they are.
class RadioItemAccessible final : public QAccessibleWidget {
public:
    explicit RadioItemAccessible(QRadioButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->isChecked();
        return s;
    }
    [[nodiscard]] QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction()) {
            Button()->click();
        } else {
            QAccessibleWidget::doAction(actionName);
        }
    }

private:
    [[nodiscard]] QRadioButton* Button() const { return static_cast<QRadioButton*>(widget()); }
};

// The swatch's description is the colour it shows, made when a screen
// reader asks for it rather than for every new reading.
class SwatchAccessible final : public QAccessibleWidget {
public:
    explicit SwatchAccessible(Panel* panel) : QAccessibleWidget(panel) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description) {
            return static_cast<const Panel*>(widget())->ColorDescription();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* ControlsFactory(const QString& className, QObject* object)
{
    if (auto* panel = dynamic_cast<Panel*>(object); panel != nullptr) {
        return new SwatchAccessible(panel);
    }
    auto* button = qobject_cast<QRadioButton*>(object);
    if (className != QLatin1String("QRadioButton") || button == nullptr ||
        qobject_cast<RadioGroup*>(button->parentWidget()) == nullptr) {
        return nullptr;
    }
    return new RadioItemAccessible(button);
}

void InstallAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(ControlsFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// The field's panel (its background and frame) as the style draws it, kept
// as a picture: the style draws the frame with antialiased paths, and the
// panel changes with the field's size, state and palette, never with the
// text that every new reading repaints.
class PanelCacheStyle final : public QProxyStyle {
public:
    explicit PanelCacheStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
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
            panel_ = QPixmap(frame->rect.size() * ratio);
            panel_.setDevicePixelRatio(ratio);
            panel_.fill(Qt::transparent);
            QStyleOptionFrame atOrigin = *frame;
            atOrigin.rect.moveTo(0, 0);
            QPainter p(&panel_);
            QProxyStyle::drawPrimitive(element, &atOrigin, &p, widget);
        }
        painter->drawPixmap(frame->rect.topLeft(), panel_);
    }

private:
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

} // namespace

QColor ToQColor(notation::TColor color, const platform::SystemColors& system)
{
    const notation::TColor c = notation::ResolveSystemColor(color, system);
    return {c.Red(), c.Green(), c.Blue()};
}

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
    if (color == color_) {
        return;
    }
    color_ = color;
    hasReading_ = true;
    // Changes only with the colour, so a screen reader is not told every tick.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    update();
}

QString Panel::ColorDescription() const
{
    if (!hasReading_) {
        return QStringLiteral("No reading yet");
    }
    const QColor c = ToQColor(color_, system_);
    return QStringLiteral("%1: red %2, green %3, blue %4")
        .arg(QString::fromStdString(notation::ColorToHexText(color_, system_)))
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue());
}

void Panel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(color_, system_));
    const QSizeF text = captionText_.size();
    const QPointF at(std::round((width() - text.width()) / 2), std::round((height() - text.height()) / 2));
    // The picture was tried at a whole pixel; elsewhere (a fractional
    // scale) the glyphs might fall otherwise.
    const QPointF device = painter.deviceTransform().map(at);
    const bool wholePixel = painter.deviceTransform().type() <= QTransform::TxScale &&
                            device.x() == std::round(device.x()) && device.y() == std::round(device.y());
    const qreal ratio = painter.device()->devicePixelRatioF();
    if (const QImage* picture = wholePixel ? CaptionPicture(ratio) : nullptr; picture != nullptr) {
        painter.drawImage(at - CaptionPictureMargin(ratio), *picture);
        return;
    }
    DrawCaption(painter, at);
}

void Panel::DrawCaption(QPainter& painter, QPointF at) const
{
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawStaticText(at, captionText_);
}

QPointF Panel::CaptionPictureMargin(qreal ratio)
{
    return QPointF(kCaptionMargin, kCaptionMargin) / ratio;
}

const QImage* Panel::CaptionPicture(qreal ratio)
{
    const CaptionLook look{ratio, palette().color(QPalette::WindowText).rgb(), font()};
    if (look == captionLook_) {
        return captionPicture_.isNull() ? nullptr : &captionPicture_;
    }
    captionLook_ = look;
    const QSizeF text = captionText_.size();
    const QSize pixels(static_cast<int>(std::ceil(text.width() * look.ratio)) + 2 * kCaptionMargin,
                       static_cast<int>(std::ceil(text.height() * look.ratio)) + 2 * kCaptionMargin);
    const auto image = [&](QImage::Format format, QColor fill) {
        QImage made(pixels, format);
        made.setDevicePixelRatio(look.ratio);
        made.fill(fill);
        return made;
    };
    const auto drawText = [&](QImage& on) {
        QPainter p(&on);
        DrawCaption(p, CaptionPictureMargin(look.ratio));
    };
    captionPicture_ = image(QImage::Format_ARGB32_Premultiplied, Qt::transparent);
    drawText(captionPicture_);
    // Text on nothing blends as text on a colour only where glyphs are
    // drawn as plain coverage (no subpixel order, no gamma): tried once on
    // colours of each kind, the picture is used only if it matches them all.
    for (const QRgb background : {0xFF000000U, 0xFFFFFFFFU, 0xFF3A7BD5U, 0xFFC06020U}) {
        QImage drawn = image(QImage::Format_RGB32, QColor::fromRgb(background));
        QImage blended = image(QImage::Format_RGB32, QColor::fromRgb(background));
        drawText(drawn);
        {
            QPainter p(&blended);
            p.drawImage(QPointF(0, 0), captionPicture_);
        }
        if (drawn != blended) {
            captionPicture_ = QImage();
            return nullptr;
        }
    }
    return &captionPicture_;
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void WrappingCheckBox::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);

    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);

    const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    painter.drawItemText(contents, kFlags, palette(), isEnabled(), text(), QPalette::WindowText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = painter.boundingRect(contents, kFlags, text()).adjusted(-1, 0, 1, 0) & rect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

ResultEdit::ResultEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    // A reading is a few Latin letters and digits, which need no shaping:
    // laid out from the font's own advances, a new text costs a fraction.
    // Only this strategy is set; the rest of the font comes from the form.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
    // The application's own style underneath, so the field looks as any
    // other. Owned by the application object, which outlives every window:
    // a widget's style must outlive the widget.
    static QPointer<PanelCacheStyle> style;
    if (style == nullptr) {
        if (QStyle* base = QStyleFactory::create(QApplication::style()->name()); base != nullptr) {
            style = new PanelCacheStyle(base);
            style->setParent(QCoreApplication::instance());
        }
    }
    if (style != nullptr) {
        setStyle(style);
    }
}

void ResultEdit::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    emit KeyDown(key, event->modifiers());
    QLineEdit::keyPressEvent(event);
}

void ResultEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    focusingClick_ = event->reason() == Qt::MouseFocusReason;
    emit Entered();
}

void ResultEdit::mousePressEvent(QMouseEvent* event)
{
    if (focusingClick_ && event->button() == Qt::LeftButton) {
        return;
    }
    focusingClick_ = false;
    QLineEdit::mousePressEvent(event);
}

void ResultEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (focusingClick_ && event->button() == Qt::LeftButton) {
        focusingClick_ = false;
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

RadioGroup::RadioGroup(const QString& caption, const std::array<QString, kItems>& items, QWidget* parent)
    : QGroupBox(caption, parent)
{
    // Opaque, as a native group control is: it hides the panel's last row
    // and the field's first beneath it, so a new reading repaints neither
    // the group nor its frame (which the style draws from a pixmap).
    setAutoFillBackground(true);
    InstallAccessibleFactory();
    for (int i = 0; i < kItems; ++i) {
        auto* button = new QRadioButton(items.at(static_cast<std::size_t>(i)), this);
        // Exclusivity is kept here, so that "no item" (-1) can be shown too.
        button->setAutoExclusive(false);
        button->installEventFilter(this);
        connect(button, &QRadioButton::clicked, this, [this, i] { SelectByUser(i); });
        buttons_.at(static_cast<std::size_t>(i)) = button;
    }
    SetItemIndex(-1);
}

void RadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= kItems) {
        index = -1;
    }
    itemIndex_ = index;
    for (int i = 0; i < kItems; ++i) {
        QRadioButton* button = buttons_.at(static_cast<std::size_t>(i));
        button->setChecked(i == index);
        // Tab enters the group at the selected item (the first when none is).
        const bool tabStop = i == index || (index < 0 && i == 0);
        button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void RadioGroup::ArrangeButtons(int textHeight)
{
    // Columns of equal width inside the frame, the row centred under the caption.
    const int columnWidth = (width() - 10) / kItems;
    const int rowsHeight = height() - textHeight - 5;
    const int top = textHeight + 1;
    for (int i = 0; i < kItems; ++i) {
        buttons_.at(static_cast<std::size_t>(i))->setGeometry(8 + i * columnWidth, top, columnWidth, rowsHeight);
    }
}

void RadioGroup::SelectByUser(int index)
{
    const bool changed = index != itemIndex_;
    SetItemIndex(index);
    if (changed) {
        emit Click();
    }
}

bool RadioGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return QGroupBox::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    default:
        return QGroupBox::eventFilter(watched, event);
    }
    const int from = itemIndex_ >= 0 ? itemIndex_ : 0;
    const int to = (from + step + kItems) % kItems;
    SelectByUser(to);
    Button(to)->setFocus(Qt::TabFocusReason);
    return true;
}

} // namespace chromule::ui
