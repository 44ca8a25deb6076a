/*
 * Implements the declared JSON helpers on top of nlohmann-json. Parsing runs a cheap bracket scan
 * to enforce the nesting limit before the library builds anything. Library errors are turned into
 * DecodingError messages that give only a byte offset. Writing goes through a custom output
 * adapter, which can stop the serializer as soon as the text would reach a byte limit. Reader
 * wraps one object by reference and builds each error message from its context, a dot and the key.
 * The enumeration helpers build and take apart the one-key shape {"case":payload}.
 */
#include "Platform/Json.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <limits>

namespace yelk::json {

namespace {

// Refuses nesting deeper than `maxDepth` by a scan that builds nothing, so a
// depth bomb never reaches the recursive parts of the JSON library.
void checkDepth(std::string_view text, int maxDepth) {
    // Brackets inside strings are not counted, so "[\"[[\"]" has depth 1. With maxDepth 2, "[[["
    // throws at its third bracket. Unbalanced or otherwise malformed text passes this scan and is
    // left to the parser to refuse.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // Tracking a pending backslash keeps an escaped quote (\") from ending the string, so
            // brackets after it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth) throw DecodingError("The data is nested too deeply to read.");
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
}

// Gives the found type's name for mismatch messages; integer, unsigned and floating values all
// fall to the default "a number".
const char* typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "text";
        case Json::value_t::boolean: return "a Boolean";
        case Json::value_t::binary: return "binary data";
        case Json::value_t::discarded: return "nothing";
        default: return "a number";
    }
}

// Messages read as "<context>: expected text, found a number".
[[noreturn]] void typeMismatch(const Json& v, const std::string& context, const char* expected) {
    throw DecodingError(context + ": expected " + expected + ", found " + typeName(v));
}

constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value in the standard alphabet, or -1 for any character outside it
// (including '='), which the decoder treats as refusal.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

Json parse(std::string_view text, int maxDepth) {
    checkDepth(text, maxDepth);
    try {
        // Only the byte offset from parse_error reaches the caller. Any other library exception
        // gets a message with no position.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // The library's own message quotes the text it read last, which may
        // be a whole note: only the place is told.
        throw DecodingError("The data isn't valid JSON (at byte " + std::to_string(e.byte) + ").");
    } catch (const Json::exception&) {
        throw DecodingError("The data isn't valid JSON.");
    }
}

Json parse(ByteView bytes, int maxDepth) {
    // Reads the bytes as characters in place, without copying them, so the same depth check and
    // error messages apply.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxDepth);
}

namespace {

/// Thrown by LimitedOutput when the text reaches its limit.
struct ReachedLimit {};

/// Appends the serializer's output to `out`, up to below `limit` bytes.
template <class Buffer>
class LimitedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // Holds a reference to `out`, so the buffer must outlive the adapter. The serializer keeps the
    // adapter only for the length of one serialize call.
    LimitedOutput(Buffer& out, std::size_t limit) : out_(out), limit_(limit) {}

    void write_character(char c) override {
        makeRoom(1);
        out_.push_back(static_cast<typename Buffer::value_type>(c));
    }
    void write_characters(const char* s, std::size_t length) override {
        makeRoom(length);
        out_.insert(out_.end(), s, s + length);
    }

private:
    // The check is `>=`, so the text always stays strictly below the limit. For example, with
    // limit 10 and 7 bytes written, a 3-byte write would reach 10 and throws, leaving the 7 bytes
    // as they are.
    void makeRoom(std::size_t length) {
        if (length >= limit_ - out_.size()) throw ReachedLimit{};
    }

    Buffer& out_;
    std::size_t limit_;
};

/// Writes the compact text of `value` into `out`, as Json::dump writes it
/// with invalid UTF-8 replaced; false, with the text cut short, when it
/// would take `limit` bytes or more.
template <class Buffer>
bool serialize(const Json& value, Buffer& out, std::size_t limit) {
    // Passes pretty printing off, ensure_ascii off and indent 0, so the output matches dump().
    // Invalid UTF-8 in strings is replaced rather than thrown.
    nlohmann::detail::serializer<Json> serializer(std::make_shared<LimitedOutput<Buffer>>(out, limit), ' ',
                                                 Json::error_handler_t::replace);
    try {
        serializer.dump(value, false, false, 0);
    } catch (const ReachedLimit&) {
        return false;
    }
    return true;
}

}  // namespace

// An indent of -1 selects the compact form with no spaces or newlines.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Data dumpData(const Json& value) {
    // Written straight into the bytes: a long note's text is not held twice.
    Data out;
    // With a limit of SIZE_MAX, makeRoom refuses a write only when the bytes already held plus the
    // write would reach SIZE_MAX.
    serialize(value, out, SIZE_MAX);
    return out;
}

std::optional<std::string> dumpBelow(const Json& value, std::size_t limit) {
    std::string out;
    if (!serialize(value, out, limit)) return std::nullopt;
    return out;
}

std::string base64Encode(const Data& bytes) {
    std::string out;
    // Reserves four characters per started group of three bytes; for example, 2 bytes reserve
    // (2+2)/3*4 = 4.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    // One leftover byte gives two characters and "==". Two leftover bytes give three characters
    // and "=". For example, 0x4D 0x61 gives n = 0x4D6100, indices 19, 22 and 4, and so "TWE=".
    if (i + 1 == bytes.size()) {
        std::uint32_t n = bytes[i] << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<Data> base64Decode(std::string_view text) {
    // Only padded input is accepted, so "TWE" is refused; an empty string decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only at the end of the last group, at most two.
                if (!last || k < 2) return std::nullopt;
                v[k] = 0;
                ++padding;
            } else {
                if (padding > 0) return std::nullopt;
                v[k] = base64Value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        // Packs the four 6-bit values into 24 bits; the bytes are then taken from the top down.
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits below the last full byte must be zero.
        if (padding == 1 && (v[2] & 0x3) != 0) return std::nullopt;
        if (padding == 2 && (v[1] & 0xF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

// Writes the date as its raw seconds from the reference point, which decodeDate reads back
// unchanged.
Json encode(const Date& date) { return date.sinceReference; }
Json encode(const Uuid& id) { return id.string(); }
Json encode(const Data& bytes) { return base64Encode(bytes); }

std::string decodeString(const Json& value, const std::string& context) {
    if (!value.is_string()) typeMismatch(value, context, "text");
    return value.get<std::string>();
}

double decodeNumber(const Json& value, const std::string& context) {
    if (!value.is_number()) typeMismatch(value, context, "a number");
    return value.get<double>();
}

Date decodeDate(const Json& value, const std::string& context) {
    double seconds = decodeNumber(value, context);
    // Refuses infinite and NaN values, so every decoded Date holds a finite number.
    if (!std::isfinite(seconds)) throw DecodingError(context + ": the date is not a finite number");
    return Date{seconds};
}

Uuid decodeUuid(const Json& value, const std::string& context) {
    auto text = decodeString(value, context);
    auto id = Uuid::parse(text);
    if (!id) throw DecodingError(context + ": the text is not a valid UUID");
    return *id;
}

Data decodeData(const Json& value, const std::string& context) {
    auto text = decodeString(value, context);
    auto bytes = base64Decode(text);
    if (!bytes) throw DecodingError(context + ": the bytes are not valid Base64");
    return *bytes;
}

// object_ is a reference, so the Json passed in must outlive this Reader and every pointer it
// hands out. A non-object is refused at construction, so every later lookup works on an object.
Reader::Reader(const Json& object, std::string context) : object_(object), context_(std::move(context)) {
    if (!object_.is_object()) typeMismatch(object_, context_, "an object");
}

// A null counts as absent here, so the optional readers return nothing for it. The required
// readers instead receive the null and fail with a type mismatch.
bool Reader::has(const std::string& key) const {
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
}

// Only a missing key fails here; a null that is present is returned for the caller's type check.
const Json& Reader::required(const std::string& key) const {
    auto it = object_.find(key);
    if (it == object_.end()) fail(key, "is missing");
    return *it;
}

// For example, context "Note" and key "title" give "Note.title is missing".
void Reader::fail(const std::string& key, const std::string& why) const {
    throw DecodingError(context_ + "." + key + " " + why);
}

std::string Reader::string(const std::string& key) const { return decodeString(required(key), context_ + "." + key); }

// The range checks are ordered so that no conversion to int64 overflows.
std::int64_t Reader::integer(const std::string& key) const {
    const auto& v = required(key);
    // Non-negative integers are kept unsigned; past the signed range they
    // must not wrap around into negative numbers.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Values from 2^63 up are refused instead of being cast to negative numbers.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(key, "is too large");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // The 9.2e18 bound stays below 2^63, which is about 9.22e18, so the cast is always in range.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A whole number written with a fraction part ("3.0") still reads as an integer.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    // typeMismatch never returns, so control never falls off the end of this function.
    typeMismatch(v, context_ + "." + key, "an integer");
}

double Reader::number(const std::string& key) const { return decodeNumber(required(key), context_ + "." + key); }

bool Reader::boolean(const std::string& key) const {
    const auto& v = required(key);
    if (!v.is_boolean()) typeMismatch(v, context_ + "." + key, "a Boolean");
    return v.get<bool>();
}

Date Reader::date(const std::string& key) const { return decodeDate(required(key), context_ + "." + key); }
Uuid Reader::uuid(const std::string& key) const { return decodeUuid(required(key), context_ + "." + key); }
Data Reader::data(const std::string& key) const { return decodeData(required(key), context_ + "." + key); }

const Json& Reader::array(const std::string& key) const {
    const auto& v = required(key);
    if (!v.is_array()) typeMismatch(v, context_ + "." + key, "an array");
    return v;
}

const Json& Reader::objectValue(const std::string& key) const {
    const auto& v = required(key);
    if (!v.is_object()) typeMismatch(v, context_ + "." + key, "an object");
    return v;
}

std::optional<std::string> Reader::optionalString(const std::string& key) const {
    return has(key) ? std::optional(string(key)) : std::nullopt;
}
std::optional<std::int64_t> Reader::optionalInteger(const std::string& key) const {
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}
std::optional<double> Reader::optionalNumber(const std::string& key) const {
    return has(key) ? std::optional(number(key)) : std::nullopt;
}
std::optional<bool> Reader::optionalBoolean(const std::string& key) const {
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}
std::optional<Date> Reader::optionalDate(const std::string& key) const {
    return has(key) ? std::optional(date(key)) : std::nullopt;
}
std::optional<Data> Reader::optionalData(const std::string& key) const {
    return has(key) ? std::optional(data(key)) : std::nullopt;
}
// The pointer points into object_ and is null when the key is absent or null.
const Json* Reader::optionalArray(const std::string& key) const { return has(key) ? &array(key) : nullptr; }
const Json* Reader::optionalObject(const std::string& key) const { return has(key) ? &objectValue(key) : nullptr; }

// The payload keeps its own shape; for example, enumCase("open") gives {"open":{}}.
Json enumCase(const std::string& name, Json payload) {
    Json out = Json::object();
    out[name] = std::move(payload);
    return out;
}

// For example, enumCaseWithValue("text", "hi") gives {"text":{"_0":"hi"}}.
Json enumCaseWithValue(const std::string& name, Json value) {
    Json payload = Json::object();
    payload["_0"] = std::move(value);
    return enumCase(name, std::move(payload));
}

// The payload pointer points into `value`, so it is valid only while `value` lives.
std::pair<std::string, const Json*> decodeEnumCase(const Json& value, const std::string& context) {
    if (!value.is_object()) typeMismatch(value, context, "an object with one case");
    // Both an empty object and one with several keys are refused.
    if (value.size() != 1) throw DecodingError(context + ": expected exactly one case");
    auto it = value.begin();
    // The case's name is the record's own text: not told.
    if (!it->is_object()) typeMismatch(*it, context + " (its case)", "an object");
    return {it.key(), &*it};
}

}  // namespace yelk::json
