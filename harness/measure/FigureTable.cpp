/*
 * Formats benchmark results as rows of a seven-column table, printing each as it comes. Two of the
 * Row overloads work out what the caller left out, a ratio or a verdict. Both end in the third,
 * which turns numbers into cells.
 */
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
    // Without a positive floor, NAN is passed on as the ratio and prints as "-".
    const bool hasRatio = std::isfinite(program) && std::isfinite(floor) && floor > 0;
    Row(what, program, floor, hasRatio ? program / floor : NAN, unit, target, met);
}

void FigureTable::Row(const std::string& what, double program, double floor, double ratio, const std::string& unit,
                      const std::string& target, std::optional<bool> met) const
{
    // The cells must keep the order of the columns in the constructor.
    table_.PrintRow({what, Table::Fixed(program), Table::Fixed(floor), std::isfinite(ratio) ? Table::Fixed(ratio) : "-",
                     unit, target,
                     target.empty() ? ""
                                    : (!met   ? "-"
                                       : *met ? "yes"
                                              : "NO")});
}

void FigureTable::Row(const PairedFigure& figure, const std::string& unit, const RatioTarget& target) const
{
    const double ratio = figure.ratio.median;
    std::optional<bool> met;
    // Without a finite limit and ratio, `met` stays empty. A ratio of exactly 2 meets a limit of 2
    // unless the target is strict.
    if (std::isfinite(target.limit) && std::isfinite(ratio)) {
        met = target.strict ? ratio < target.limit : ratio <= target.limit;
    }
    Row(figure.what, figure.subject.median, figure.floor.median, ratio, unit, target.text, met);
}

} // namespace chromule::measure
