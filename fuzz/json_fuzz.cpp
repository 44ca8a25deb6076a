// Feeds arbitrary bytes to the JSON parser: it must refuse or accept, never crash.
#include <cstddef>
#include <cstdint>

#include "Platform/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto value = yelk::json::parse(yelk::Data(data, data + size));
        (void)yelk::json::dump(value);
    } catch (const yelk::json::DecodingError&) {
    }
    return 0;
}
