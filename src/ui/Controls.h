#pragma once

// The form's controls where Qt's own widgets behave differently: a panel
// that paints its colour and a centred caption, a check box whose caption
// wraps, and a radio group with an item index.

#include <notation/TColor.h>
#include <platform/SystemColors.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QStaticText>
#include <QWidget>

#include <array>

class QPainter;
class QRadioButton;

namespace chromule::ui {

// The desktop colour for a colour value, system colours resolved.
[[nodiscard]] QColor ToQColor(notation::TColor color, const platform::SystemColors& system);

// A flat panel (no bevel) whose background is the swatch.
class Panel final : public QWidget {
public:
    Panel(const QString& caption, const platform::SystemColors& system, QWidget* parent);

    [[nodiscard]] notation::TColor Color() const { return color_; }
    // Repaints only when the colour changes.
    void SetColor(notation::TColor color);
    [[nodiscard]] QString Caption() const { return captionText_.text(); }
    // What a screen reader tells of the swatch: the colour it shows, if any.
    [[nodiscard]] QString ColorDescription() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The caption as drawn over a swatch, kept as a picture of its pen on
    // nothing, so that a new colour costs one blend instead of laying out
    // each glyph; null where that would not draw the same pixels.
    [[nodiscard]] const QImage* CaptionPicture(qreal ratio);
    // The caption as text, in the panel's font and pen.
    void DrawCaption(QPainter& painter, QPointF at) const;
    // Room round the caption in its picture (device pixels), for glyphs
    // that reach past their box.
    static constexpr int kCaptionMargin = 2;
    [[nodiscard]] static QPointF CaptionPictureMargin(qreal ratio);

    QStaticText captionText_;
    QImage captionPicture_; // null: the text is drawn instead
    // What the picture was made for.
    struct CaptionLook {
        qreal ratio = 0;
        QRgb pen = 0;
        QFont font;
        friend bool operator==(const CaptionLook&, const CaptionLook&) = default;
    } captionLook_;
    const platform::SystemColors& system_;
    notation::TColor color_ = notation::clBtnFace;
    bool hasReading_ = false;
};

// Qt's check box never wraps its text; this one does, and the whole control
// (caption included) takes the click.
class WrappingCheckBox final : public QCheckBox {
public:
    WrappingCheckBox(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
};

// A read-only single-line field that reports key-downs and focus entries to
// its form. Tab never reaches it as a key: the window's focus handling takes it.
class ResultEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit ResultEdit(QWidget* parent);

signals:
    void KeyDown(int& key, Qt::KeyboardModifiers modifiers);
    void Entered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // The click that brings the focus in keeps the whole text selected, as
    // an address bar does; later clicks place the caret as usual.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool focusingClick_ = false;
};

// A captioned group of radio buttons in columns. Only the selected item is a
// tab stop; the arrow keys move the selection and wrap around.
class RadioGroup final : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int kItems = 3;

    RadioGroup(const QString& caption, const std::array<QString, kItems>& items, QWidget* parent);

    // -1 when no item is selected.
    [[nodiscard]] int ItemIndex() const { return itemIndex_; }
    // Selects without telling anyone, as the form does at creation.
    void SetItemIndex(int index);
    [[nodiscard]] QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

    // Lays the buttons out in columns for the group's present size and text height.
    void ArrangeButtons(int textHeight);

signals:
    // The user selected another item.
    void Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SelectByUser(int index);

    std::array<QRadioButton*, kItems> buttons_{};
    int itemIndex_ = -1;
};

} // namespace chromule::ui
