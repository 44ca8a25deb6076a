#pragma once
// Filler text for benchmark notes: plain words and line breaks drawn from a
// fixed vocabulary, the same for the same seed.

#include <cstdint>
#include <string>

namespace yelk::benchmarks {

/// About `size` bytes of words, the same text for the same `seed`.
inline std::string words(std::int64_t seed, std::size_t size) {
    static const char* vocabulary[] = {"plan", "river", "meeting", "budget", "garden", "letter", "invoice", "travel",
                                       "recipe", "project", "draft", "summer", "station", "window", "paper", "idea"};
    std::string out;
    std::uint64_t x = static_cast<std::uint64_t>(seed) * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        out += vocabulary[(x >> 33) % 16];
        out += (x >> 40) % 9 == 0 ? "\n" : " ";
    }
    return out;
}

}  // namespace yelk::benchmarks
