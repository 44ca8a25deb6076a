// Feeds arbitrary bytes to the decoder of stored notes: the fast path and the
// canonical path must agree on every value and every error, and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "YelkCore/Store/Models.hpp"

namespace {

template <class F>
std::string outcome(F&& decode) {
    try {
        return decode().toJson().dump();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    yelk::Data bytes(data, data + size);
    auto fast = outcome([&] { return yelk::Note::fromPayload(bytes); });
    auto canonical = outcome([&] { return yelk::Note::fromJson(yelk::json::parse(bytes)); });
    if (fast != canonical) std::abort();
    return 0;
}
