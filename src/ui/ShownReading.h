#pragma once

#include <platform/Geometry.h>
#include <sampling/Tick.h>

#include <QString>

#include <string>

namespace chromule::ui {

class Panel;
class ResultEdit;

// The reading as the form shows it, and the one way to change it. A tick is
// told it and hands back what to change. The field's text is kept here as
// the tick compares it; the swatch's colour is the one the panel paints.
// Where the screen says the values are not sRGB, the field's tooltip and
// accessible description say what they are, and so does the swatch's.
class ShownReading {
public:
    // The field's accessible description, as the form has set it, is the
    // one said while the values are sRGB.
    ShownReading(ResultEdit& field, Panel& swatch);

    // A tick's input for the controls' state, with what is shown.
    [[nodiscard]] sampling::TickInput Input(bool held, platform::Size imageSize, int notationIndex) const;
    // What a tick handed back.
    void Apply(const sampling::TickOutput& output);
    // The reading in another notation.
    void ShowText(const std::string& text);

private:
    ResultEdit& field_;
    Panel& swatch_;
    // What the field shows (it holds it as Qt's string).
    std::string text_;
    // What the values encode, as TickOutput::encoding; empty: sRGB.
    std::string encoding_;
    const QString fieldDescription_;
};

} // namespace chromule::ui
