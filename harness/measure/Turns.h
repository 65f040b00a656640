#pragma once

// What the benchmarks share in measuring their subjects from outside: the
// order of their turns, a stretch of a turn measured (a phase), and the
// figures of the phases over the pairs of turns.

#include "Usage.h"

#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace chromule::measure {

// The subjects take turns, `pairs` times: in the order given in odd pairs
// and the other way round in even ones, so that a drift of the machine's
// noise within a run falls on them alike, not on the last turn of each.
// `turn` gets the subject's index and the pair, from 1.
void TakeTurns(std::size_t subjects, int pairs, const std::function<void(std::size_t subject, int pair)>& turn);

// What one stretch of a turn cost the subject and the display server beside
// it, and how many of some event (repaints, buffers) came in it.
struct Phase {
    double cpu = NAN;       // % of one core
    double serverCpu = NAN; // % of one core
    double events = NAN;
    double seconds = NAN; // how long it lasted
    [[nodiscard]] double EventsPerSecond() const { return events / seconds; }
};

// Who is measured in a phase: the subject, and the display server with the
// way its CPU is counted.
struct Measured {
    pid_t subject = -1;
    pid_t server = -1;
    double (*serverSeconds)(pid_t) = CpuSeconds;
};

// Measures one phase: `events` counts so far, `drive` runs the phase until
// the moment it is given.
Phase MeasurePhase(const Measured& who, std::chrono::seconds length, const std::function<double()>& events,
                   const std::function<void(std::chrono::steady_clock::time_point end)>& drive);

// One of a phase's figures: a member (&Phase::cpu) or a method
// (&Phase::EventsPerSecond).
using PhaseFigure = std::function<double(const Phase&)>;

// A figure over the pairs.
struct Spread {
    double median = NAN, min = NAN, max = NAN;
};
Spread Over(std::vector<double> values);
Spread Over(const std::vector<Phase>& phases, const PhaseFigure& figure);
// The ratio of the subject's figure to the floor's, pair by pair: the noise
// drifts over a run, and falls alike on the two turns of a pair far more
// than on turns minutes apart.
std::vector<double> PairRatios(const std::vector<Phase>& subject, const std::vector<Phase>& floor,
                               const PhaseFigure& figure);

// A row of figures over the pairs: the subject's and the floor's medians,
// the median of the pairs' ratios, each with its spread.
struct PairedFigure {
    std::string what;
    Spread subject, floor, ratio;
};
PairedFigure Paired(std::string what, const std::vector<Phase>& subject, const std::vector<Phase>& floor,
                    const PhaseFigure& figure);
// The spread of each row, a line each, after the table; nothing for one pair.
void PrintSpread(const std::vector<PairedFigure>& rows, int pairs, const std::string& unit);

} // namespace chromule::measure
