/*
 * Sorts its own copy of the samples and picks two of them by rank.
 */
#include "Quantiles.h"

#include <algorithm>
#include <cmath>

namespace chromule::measure {

Quantiles Summarise(std::vector<double> samples)
{
    if (samples.empty()) {
        return {};
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        // Four samples give ranks 2 and 4: the lower middle one is the median, without
        // interpolation.
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
        return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
    };
    return {at(0.5), at(0.99)};
}

} // namespace chromule::measure
