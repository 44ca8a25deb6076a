// Feeds arbitrary bytes to image decoding (EXIF orientation included): it
// must give a thumbnail or refuse, never crash.
#include <cstddef>
#include <cstdint>

#include "Platform/ImageDecoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto thumbnail = yelk::platform::makeThumbnail(yelk::Data(data, data + size), 64);
        if (thumbnail.pixels.size() != thumbnail.bytesPerRow() * static_cast<std::size_t>(thumbnail.height)) __builtin_trap();
    } catch (const yelk::platform::ImageDecodingError&) {
    }
    return 0;
}
