#include "FigureTable.h"

#include <cmath>

namespace chromule::measure {

FigureTable::FigureTable(int figureWidth, int targetWidth)
    : table_({{"figure", figureWidth, true},
              {"Chromule", 9},
              {"floor", 9},
              {"ratio", 6},
              {"unit", 5, true},
              {"target", targetWidth, true},
              {"met", 4, true}},
             true)
{
    table_.PrintHeadings();
}

void FigureTable::Row(const std::string& what, double program, double floor, const std::string& unit,
                      const std::string& target, std::optional<bool> met) const
{
    const bool hasRatio = std::isfinite(program) && std::isfinite(floor) && floor > 0;
    Row(what, program, floor, hasRatio ? program / floor : NAN, unit, target, met);
}

void FigureTable::Row(const std::string& what, double program, double floor, double ratio, const std::string& unit,
                      const std::string& target, std::optional<bool> met) const
{
    table_.PrintRow({what, Table::Fixed(program), Table::Fixed(floor), std::isfinite(ratio) ? Table::Fixed(ratio) : "-",
                     unit, target,
                     target.empty() ? ""
                                    : (!met   ? "-"
                                       : *met ? "yes"
                                              : "NO")});
}

} // namespace chromule::measure
