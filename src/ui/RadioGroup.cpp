#include "RadioGroup.h"

#include "AccessibleFactory.h"

#include <QKeyEvent>
#include <QRadioButton>

namespace chromule::ui {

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
