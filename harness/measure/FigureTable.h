#pragma once

// The benchmarks' table of figures: what was measured, the program's figure
// beside its floor's and their ratio, the unit, the target and whether the
// figure meets it. Bordered (Markdown), headings printed at construction.

#include "Table.h"
#include "Turns.h"

#include <cmath>
#include <optional>
#include <string>

namespace chromule::measure {

// A target as a multiple of the floor, judged by the ratio: at most `limit`
// times the floor (below it when `strict`); no target when `text` is empty.
struct RatioTarget {
    std::string text;
    double limit = NAN;
    bool strict = false;
};

class FigureTable {
public:
    explicit FigureTable(int figureWidth = 44, int targetWidth = 22);

    // No target when `target` is empty; then `met` is not shown. A target
    // that could not be judged (no `met`) shows "-".
    void Row(const std::string& what, double program, double floor, const std::string& unit, const std::string& target,
             std::optional<bool> met) const;
    // With the ratio given: taken over pairs of turns, the median of the
    // pairs' ratios is not the ratio of the medians.
    void Row(const std::string& what, double program, double floor, double ratio, const std::string& unit,
             const std::string& target, std::optional<bool> met) const;
    // A row over pairs of turns: the medians and the median of the pairs'
    // ratios, which the target judges.
    void Row(const PairedFigure& figure, const std::string& unit, const RatioTarget& target) const;

private:
    Table table_;
};

} // namespace chromule::measure
