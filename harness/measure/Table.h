#pragma once

// Prints a table of figures, a line a row, in columns of fixed width: either
// bordered (Markdown, every column between bars, a rule under the headings)
// or plain (bars only between groups of columns).

#include <string>
#include <vector>

namespace chromule::measure {

class Table {
public:
    struct Column {
        std::string heading;
        int width = 0;
        bool left = false;        // else right-aligned
        bool startsGroup = false; // a bar before it (plain tables)
    };

    Table(std::vector<Column> columns, bool bordered);

    // The headings and, when bordered, the rule under them.
    void PrintHeadings() const;
    void PrintRow(const std::vector<std::string>& cells) const;

    // `decimals` places; "-" when not finite.
    static std::string Fixed(double value, int decimals = 2);

private:
    std::vector<Column> columns_;
    bool bordered_;
};

} // namespace chromule::measure
