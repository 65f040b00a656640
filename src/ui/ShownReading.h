#pragma once

#include <platform/Geometry.h>
#include <sampling/Tick.h>

#include <string>

namespace chromule::ui {

class Panel;
class ResultEdit;

// The reading as the form shows it: the one record of the field's text and
// the swatch's colour. A tick is told it and hands back what to change;
// nothing else writes to the field or the swatch.
class ShownReading {
public:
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
    // The field's text as the tick compares it (the field holds it as Qt's).
    std::string text_;
};

} // namespace chromule::ui
