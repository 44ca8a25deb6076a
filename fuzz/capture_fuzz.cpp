// Feeds arbitrary bytes to the "capture.json" decoder. A record that decodes
// must survive encoding and decoding again unchanged.

#include <cstddef>
#include <cstdint>

#include "Platform/Json.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using yelk::CaptureInbox;
    yelk::Data input(bytes, bytes + size);
    CaptureInbox::Capture capture;
    try {
        capture = CaptureInbox::decode(input);
    } catch (const yelk::json::DecodingError&) {
        return 0;
    }
    if (!(CaptureInbox::decode(CaptureInbox::encode(capture)) == capture)) __builtin_trap();
    return 0;
}
