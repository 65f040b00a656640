/*
 * Orders the turns of a benchmark, measures phases within them and condenses the phases into
 * figures. MeasurePhase yields one Phase, and callers collect these in a vector per subject.
 * Paired reduces two such vectors to spreads of the subject, the floor and their ratios, which
 * PrintSpread writes out. Phases at the same index are taken as one pair, so both vectors must be
 * filled in the same order.
 */
#include "Turns.h"

#include "Quantiles.h"
#include "Table.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace chromule::measure {

void TakeTurns(std::size_t subjects, int pairs, const std::function<void(std::size_t subject, int pair)>& turn)
{
    for (int pair = 1; pair <= pairs; ++pair) {
        for (std::size_t i = 0; i < subjects; ++i) {
            // Three subjects run 0, 1, 2 in the first pair and 2, 1, 0 in the second.
            turn(pair % 2 == 1 ? i : subjects - 1 - i, pair);
        }
    }
}

Phase MeasurePhase(const Measured& who, std::chrono::seconds length, const std::function<double()>& events,
                   const std::function<void(std::chrono::steady_clock::time_point end)>& drive)
{
    // The starting values are taken before `drive` runs, since the results are differences from
    // them.
    const double events0 = events();
    const CpuUse cpu(who.subject);
    const CpuUse serverCpu(who.server, who.serverSeconds);
    const auto t0 = std::chrono::steady_clock::now();
    drive(t0 + length);
    Phase p;
    // The time that really passed, which differs from `length` when `drive` returns early or late.
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.cpu = cpu.Percent();
    p.serverCpu = serverCpu.Percent();
    p.events = events() - events0;
    return p;
}

Spread Over(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // Summarise sorts a copy, so both iterators still point at the right values.
    return {Summarise(values).median, *low, *high};
}

Spread Over(const std::vector<Phase>& phases, const PhaseFigure& figure)
{
    std::vector<double> values;
    for (const Phase& p : phases) {
        values.push_back(figure(p));
    }
    return Over(std::move(values));
}

std::vector<double> PairRatios(const std::vector<Phase>& subject, const std::vector<Phase>& floor,
                               const PhaseFigure& figure)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(subject.size(), floor.size()); ++i) {
        // Drops a pair whose floor is zero or NaN, so there may be fewer ratios than pairs.
        if (figure(floor[i]) > 0) {
            ratios.push_back(figure(subject[i]) / figure(floor[i]));
        }
    }
    return ratios;
}

PairedFigure Paired(std::string what, const std::vector<Phase>& subject, const std::vector<Phase>& floor,
                    const PhaseFigure& figure)
{
    // Subject figures 2, 3, 10 over floors 1, 3, 4 give ratios 2, 1, 2.5 with median 2, while the
    // medians' own ratio is 1.
    return {std::move(what), Over(subject, figure), Over(floor, figure), Over(PairRatios(subject, floor, figure))};
}

void PrintSpread(const std::vector<PairedFigure>& rows, int pairs, const std::string& unit)
{
    if (pairs < 2) {
        return;
    }
    std::printf("\nspread over %d pairs (min-max; %s, and the pairs' ratios):\n", pairs, unit.c_str());
    for (const PairedFigure& row : rows) {
        std::printf("  %-37s Chromule %s-%s, floor %s-%s, ratio %s-%s\n", (row.what + ":").c_str(),
                    Table::Fixed(row.subject.min).c_str(), Table::Fixed(row.subject.max).c_str(),
                    Table::Fixed(row.floor.min).c_str(), Table::Fixed(row.floor.max).c_str(),
                    Table::Fixed(row.ratio.min).c_str(), Table::Fixed(row.ratio.max).c_str());
    }
}

} // namespace chromule::measure
