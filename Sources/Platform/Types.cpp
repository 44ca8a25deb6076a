/*
 * Uuid generation, parsing and text formatting, and the process-wide system clock. Random ids come
 * from OpenSSL's generator with the version 4 and variant bits set. Parsing and formatting share
 * one layout of 8-4-4-4-12 hexadecimal digits.
 */
#include "Platform/Types.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "Platform/Clock.hpp"
#include "Platform/Text.hpp"

namespace yelk {

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("The system's secure random generator failed.");
    }
    // Keeps the low nibble of byte 6 and sets its high nibble to 4, the version.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Keeps the low six bits of byte 8 and sets the top two to binary 10, the variant.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // With the length fixed at 36, hyphens at 8, 13, 18 and 23 leave exactly 32 digits for the
        // 16 bytes, so text[i + 1] never reads past the end.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = text::hexDigitValue(text[i]);
        const int low = text::hexDigitValue(text[i + 1]);
        // An OR of two ints is negative when either is, so one test rejects a non-digit in either
        // place.
        if ((high | low) < 0) return std::nullopt;
        // For example "7F" gives 7 * 16 + 15 = 127.
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping that parse expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

namespace {
class SystemClock final : public Clock {
public:
    Date now() const override {
        using namespace std::chrono;
        auto since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
        return Date::fromUnix(since1970);
    }
};
}  // namespace

std::shared_ptr<Clock> Clock::system() {
    // Built once, on the first call; every caller shares this one instance.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace yelk
