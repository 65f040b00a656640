/*
 * Builds each line of a table as one string and prints it to standard output. PrintHeadings sends
 * the headings through PrintRow, so they line up with the cells below. Fixed turns numbers into
 * cell text for callers.
 */
#include "Table.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace chromule::measure {

Table::Table(std::vector<Column> columns, bool bordered) : columns_(std::move(columns)), bordered_(bordered) {}

void Table::PrintHeadings() const
{
    std::vector<std::string> headings;
    for (const Column& c : columns_) {
        headings.push_back(c.heading);
    }
    PrintRow(headings);
    if (bordered_) {
        std::string rule = "|";
        for (const Column& c : columns_) {
            // Two more than the width, for the space on either side of a cell.
            rule += std::string(static_cast<std::size_t>(c.width) + 2, '-') + "|";
        }
        std::printf("%s\n", rule.c_str());
    }
}

void Table::PrintRow(const std::vector<std::string>& cells) const
{
    std::string line = bordered_ ? "| " : "";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        if (i > 0) {
            line += bordered_ || c.startsGroup ? " | " : " ";
        }
        // Missing cells print blank, and cells beyond the last column are ignored.
        const std::string cell = i < cells.size() ? cells[i] : std::string();
        // A cell wider than its column gets no padding. The comparison comes first because the
        // unsigned subtraction would wrap.
        const std::string pad(cell.size() < static_cast<std::size_t>(c.width) ? c.width - cell.size() : 0, ' ');
        line += c.left ? cell + pad : pad + cell;
    }
    if (bordered_) {
        line += " |";
    }
    std::printf("%s\n", line.c_str());
}

std::string Table::Fixed(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace chromule::measure
