// The middle of the rounds' figures, the benchmarks' measure of a run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qelo::bench {

// The middle value; of an even count, the mean of the two middle ones.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace qelo::bench
