#pragma once
// Basic value types shared by every layer: bytes, text ranges, dates and ids.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yelk {

/// Raw bytes.
using Data = std::vector<std::uint8_t>;
/// Raw bytes held elsewhere (Data converts to it).
using ByteView = std::span<const std::uint8_t>;

/// A range into note text, counted in UTF-16 code units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    std::int64_t end() const { return location + length; }
    bool contains(std::int64_t offset) const { return offset >= location && offset < end(); }
    bool intersects(const TextRange& other) const {
        return location < other.end() && other.location < end();
    }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// A point in time: seconds since 2001-01-01T00:00:00Z.
struct Date {
    /// Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceOffset = 978307200.0;

    double sinceReference = 0;

    static Date fromUnix(double secondsSince1970) { return Date{secondsSince1970 - referenceOffset}; }
    double unixSeconds() const { return sinceReference + referenceOffset; }
    Date adding(double seconds) const { return Date{sinceReference + seconds}; }

    friend auto operator<=>(const Date&, const Date&) = default;
    friend bool operator==(const Date&, const Date&) = default;
};

/// A 16-byte identifier. Its text form is upper-case with hyphens.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    /// A fresh random (version 4) id from the system's secure generator.
    static Uuid random();
    /// Parses the 36-character text form in either case; nothing on anything else.
    static std::optional<Uuid> parse(std::string_view text);

    /// The upper-case text form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace yelk

template <>
struct std::hash<yelk::Uuid> {
    std::size_t operator()(const yelk::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + b;
        return h;
    }
};
