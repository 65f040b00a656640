/*
 * Holds the text and encoding last shown, passes them with the swatch's colour into each tick, and
 * writes back only the parts the tick's output sets.
 */
#include "ShownReading.h"

#include "Panel.h"
#include "ResultEdit.h"

namespace chromule::ui {

ShownReading::ShownReading(ResultEdit& field, Panel& swatch)
    : field_(field), swatch_(swatch), text_(field.text().toStdString()),
      fieldDescription_(field.accessibleDescription())
{
}

sampling::TickInput ShownReading::Input(bool held, platform::Size imageSize, int notationIndex) const
{
    return {held, imageSize, notationIndex, text_, swatch_.Color(), encoding_};
}

void ShownReading::Apply(const sampling::TickOutput& output)
{
    if (output.text) {
        text_ = *output.text;
        field_.setText(QString::fromStdString(text_));
    }
    if (output.swatch) {
        swatch_.SetColor(*output.swatch);
    }
    // An absent encoding leaves the notes alone; a present but empty one means sRGB again and
    // clears them.
    if (output.encoding) {
        encoding_ = *output.encoding;
        const QString note = encoding_.empty() ? QString()
                                               : QStringLiteral("Values as the desktop encodes them: %1, not sRGB")
                                                     .arg(QString::fromStdString(encoding_));
        field_.setToolTip(note);
        // Built from the description saved at construction, not the field's current one, so
        // successive notes replace each other instead of piling up.
        field_.setAccessibleDescription(note.isEmpty() ? fieldDescription_ : fieldDescription_ + ". " + note);
        swatch_.SetValuesNote(note);
    }
}

void ShownReading::ShowText(const std::string& text)
{
    // An unchanged text leaves the field untouched.
    if (text != text_) {
        text_ = text;
        field_.setText(QString::fromStdString(text_));
    }
}

} // namespace chromule::ui
