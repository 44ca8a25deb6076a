#pragma once
// The peak resident memory of this process, read from /proc, for tests and
// benchmarks that show an operation does not hold a large file in memory.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define YELK_PEAK_MEMORY_MEASURABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YELK_PEAK_MEMORY_MEASURABLE 0
#endif
#endif
#ifndef YELK_PEAK_MEMORY_MEASURABLE
#define YELK_PEAK_MEMORY_MEASURABLE 1
#endif

namespace yelk::testing {

/// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); nothing when absent.
inline std::optional<std::int64_t> processStatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return std::nullopt;
}

/// Sets the peak back to the memory resident now, so a later peak belongs to
/// the work in between; false when the system does not allow it.
inline bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

/// How far the peak resident memory rises above the memory resident before
/// `work` runs; nothing when the peak cannot be reset or read, or does not
/// tell the program's own memory: under AddressSanitizer it also holds the
/// freed blocks the sanitizer keeps back (up to 256 MB) and their shadow.
template <class Work>
std::optional<std::int64_t> peakMemoryGrowth(Work&& work) {
    if constexpr (!YELK_PEAK_MEMORY_MEASURABLE) {
        work();
        return std::nullopt;
    }
    auto before = processStatusBytes("VmRSS");
    if (!before || !resetPeakMemory()) return std::nullopt;
    work();
    auto peak = processStatusBytes("VmHWM");
    if (!peak) return std::nullopt;
    return *peak - *before;
}

}  // namespace yelk::testing
