// Text conversion and JSON parsing beside the raw library calls beneath them.
#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include "Platform/Json.hpp"
#include "Platform/Text.hpp"

namespace {

std::string sampleText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "Caf\xC3\xA9 notes #work/meetings \xF0\x9F\x98\x80 [[Plan#Goals]] line\n";
    return text;
}

// Times the project's UTF-16 conversion; SetBytesProcessed multiplies iterations by the input's
// byte length, so the result is reported in bytes per second.
void Utf16Conversion(benchmark::State& state) {
    auto text = sampleText();
    for (auto _ : state) benchmark::DoNotOptimize(yelk::text::utf16(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Utf16Conversion);

// The same input through ICU's own conversion. It sets the floor the project's conversion is
// compared against.
void Utf16ConversionICU(benchmark::State& state) {
    auto text = sampleText();
    for (auto _ : state) benchmark::DoNotOptimize(icu::UnicodeString::fromUTF8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Utf16ConversionICU);

// A thousand small objects, each holding an id string, a number and a text, dumped once into one
// JSON array string.
std::string sampleJson() {
    nlohmann::json array = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) array.push_back({{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"n", i}, {"t", "text"}});
    return array.dump();
}

// Times the project's parse. The gap to JsonParseBare below is what this call adds over nlohmann's
// parser on the same text.
void JsonParseWithDepthCheck(benchmark::State& state) {
    auto text = sampleJson();
    for (auto _ : state) benchmark::DoNotOptimize(yelk::json::parse(text));
}
BENCHMARK(JsonParseWithDepthCheck);

void JsonParseBare(benchmark::State& state) {
    auto text = sampleJson();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(JsonParseBare);

}  // namespace
