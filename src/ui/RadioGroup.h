#pragma once

#include <QGroupBox>

#include <array>

class QRadioButton;

namespace chromule::ui {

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
