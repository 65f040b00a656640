/*
 * Turns a colour value into a Qt colour, resolving it before its channels are read.
 */
#include "QtColor.h"

#include <notation/Notation.h>

namespace chromule::ui {

QColor ToQColor(notation::TColor color, const platform::SystemColors& system)
{
    const notation::TColor c = notation::ResolveSystemColor(color, system);
    return {c.Red(), c.Green(), c.Blue()};
}

} // namespace chromule::ui
