#pragma once

#include <cmath>
#include <vector>

namespace chromule::measure {

// The median and the 99th percentile (nearest rank) of some samples; NaN for
// none.
struct Quantiles {
    double median = NAN;
    double p99 = NAN;
};

Quantiles Summarise(std::vector<double> samples);

} // namespace chromule::measure
