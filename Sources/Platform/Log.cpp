/*
 * Formats each log line and writes it while holding one mutex. It goes to the sink from setSink,
 * or to standard error when none is set, so lines from different threads do not mix.
 */
#include "Platform/Log.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>

namespace yelk::platform::log {

namespace {

std::mutex logMutex;
std::function<void(const std::string&)> logSink;

}  // namespace

void detail(std::string_view where, std::string_view text) {
    std::string line = "yelk: " + std::string(where) + ": " + std::string(text);
    // Keeps each call to a single line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::lock_guard lock(logMutex);
    if (logSink) {
        logSink(line);
    } else {
        std::cerr << line << '\n' << std::flush;
    }
}

void setSink(std::function<void(const std::string&)> replacement) {
    std::lock_guard lock(logMutex);
    logSink = std::move(replacement);
}

}  // namespace yelk::platform::log
