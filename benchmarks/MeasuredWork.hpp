#pragma once
// The time a piece of work takes and the peak resident memory of the process
// meanwhile, for the benchmarks' counters.

#include <malloc.h>

#include <chrono>
#include <utility>

#include "../tests/Support/PeakMemory.hpp"

namespace yelk::benchmarks {

/// Runs `work`; its time in seconds.
template <class Work>
double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Runs `work`; its time in seconds and the peak resident memory meanwhile, in MB.
template <class Work>
std::pair<double, double> measured(Work&& work) {
    malloc_trim(0);
    testing::resetPeakMemory();
    const double time = seconds(work);
    return {time, static_cast<double>(testing::processStatusBytes("VmHWM").value_or(0)) / (1 << 20)};
}

}  // namespace yelk::benchmarks
