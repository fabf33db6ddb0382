// What the benchmarks that compare two paths in alternating rounds share:
// the conditions of the run (build, load) and the order-free ratio.
//
// Rounds alternate which side runs first, and whichever runs second is
// slower on this machine (the first leaves the allocator, the caches and
// the simulator's thread in a worse state). A plain median over rounds of
// both orders then lands in whichever order has one round more; two
// neighbouring rounds, one of each order, form a pair whose geometric mean
// cancels the order, and the ratio is the median over such pairs, which
// ran under the same load.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The processors this program may run on (taskset narrows them).
inline long usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                       : sysconf(_SC_NPROCESSORS_ONLN);
}

inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const long usable = usableProcessors();
    std::string processors = std::to_string(online) + " processors";
    if (usable != online) {
        processors += ", " + std::to_string(usable) + " usable";
    }
    return one + " " + five + " " + fifteen + " (" + processors + ")";
}

// Whether this program measures what users run: optimised, tracing compiled
// away. A Debug build's module traces every step of a listing.
inline bool productBuild() {
#if defined(NDEBUG) && !defined(QV_TRACING)
    return true;
#else
    return false;
#endif
}

inline const char* buildDescription() {
    return productBuild() ? "optimised, tracing compiled away"
                          : "NOT optimised or tracing on: figures are not the product's "
                            "(use the release build)";
}

inline double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Ratios of rounds that ran in alternating order, two by two: the geometric
// mean of each pair of neighbours. An odd last round is left out.
inline std::vector<double> orderFree(const std::vector<double>& ratios) {
    std::vector<double> pairs;
    for (std::size_t i = 0; i + 1 < ratios.size(); i += 2) {
        pairs.push_back(std::sqrt(ratios[i] * ratios[i + 1]));
    }
    return pairs;
}

// The median of every other ratio from first on: the rounds of one order.
inline double medianOfOrder(const std::vector<double>& ratios, std::size_t first) {
    std::vector<double> some;
    for (std::size_t i = first; i < ratios.size(); i += 2) {
        some.push_back(ratios[i]);
    }
    return median(some);
}

inline double smallest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

inline double largest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

}  // namespace bench
