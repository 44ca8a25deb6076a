#include "Platform/FastJson.hpp"

#include <cmath>
#include <cstring>

namespace yelk::json {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

/// The fast path gives up; the caller's canonical decoding finds the reason.
[[noreturn]] void refuse(std::string_view key) {
    throw DecodingError("fast JSON reading refused ." + std::string(key));
}

double numberOf(const element& value, std::string_view key) {
    switch (value.type()) {
        case element_type::INT64: return static_cast<double>(value.get_int64().value_unsafe());
        case element_type::UINT64: return static_cast<double>(value.get_uint64().value_unsafe());
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        default: refuse(key);
    }
}

std::string_view stringViewOf(const element& value, std::string_view key) {
    if (value.type() != element_type::STRING) refuse(key);
    return value.get_string().value_unsafe();
}

std::string stringOf(const element& value, std::string_view key) { return std::string(stringViewOf(value, key)); }

/// Whether two keys are the same text. Keys are short and mostly differ in
/// their length or first characters, where a loop stops sooner than a call
/// to memcmp returns.
bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

/// Stays below Reader's limit, so the fast path never accepts what `parse` refuses.
constexpr std::size_t fastMaxDepth = defaultMaxDepth - 2;

/// The largest document the fast path reads: far above an ordinary record.
constexpr std::size_t fastPathLimit = 1 << 20;

}  // namespace

FastReader::FastReader(element value) {
    if (value.type() != element_type::OBJECT) refuse("(object)");
    simdjson::dom::object object = value.get_object().value_unsafe();
    fields_.reserve(object.size());
    for (auto field : object) fields_.emplace_back(field.key, field.value);
}

std::optional<element> FastReader::find(std::string_view key) const {
    // From the end: of repeated keys the last counts.
    for (auto field = fields_.rbegin(); field != fields_.rend(); ++field) {
        if (sameKey(field->first, key)) return field->second;
    }
    return std::nullopt;
}

element FastReader::required(std::string_view key) const {
    auto value = find(key);
    if (!value) refuse(key);
    return *value;
}

bool FastReader::has(std::string_view key) const {
    auto value = find(key);
    return value && value->type() != element_type::NULL_VALUE;
}

std::string FastReader::string(std::string_view key) const { return stringOf(required(key), key); }

std::int64_t FastReader::integer(std::string_view key) const {
    element value = required(key);
    if (value.type() == element_type::INT64) return value.get_int64().value_unsafe();
    if (value.type() == element_type::DOUBLE) {
        double d = value.get_double().value_unsafe();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    refuse(key);
}

double FastReader::number(std::string_view key) const { return numberOf(required(key), key); }

bool FastReader::boolean(std::string_view key) const {
    element value = required(key);
    if (value.type() != element_type::BOOL) refuse(key);
    return value.get_bool().value_unsafe();
}

Date FastReader::date(std::string_view key) const {
    double seconds = number(key);
    if (!std::isfinite(seconds)) refuse(key);
    return Date{seconds};
}

Uuid FastReader::uuid(std::string_view key) const {
    auto id = Uuid::parse(stringViewOf(required(key), key));
    if (!id) refuse(key);
    return *id;
}

Data FastReader::data(std::string_view key) const {
    auto bytes = base64Decode(string(key));
    if (!bytes) refuse(key);
    return *bytes;
}

std::vector<std::string> FastReader::strings(std::string_view key) const {
    element value = required(key);
    if (value.type() != element_type::ARRAY) refuse(key);
    std::vector<std::string> out;
    simdjson::dom::array items = value.get_array().value_unsafe();
    out.reserve(items.size());
    for (element item : items) out.push_back(stringOf(item, key));
    return out;
}

std::optional<std::string> FastReader::optionalString(std::string_view key) const {
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

std::optional<double> FastReader::optionalNumber(std::string_view key) const {
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

std::optional<Data> FastReader::optionalData(std::string_view key) const {
    return has(key) ? std::optional(data(key)) : std::nullopt;
}

std::optional<std::vector<double>> FastReader::optionalNumbers(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    element value = required(key);
    if (value.type() != element_type::ARRAY) refuse(key);
    std::vector<double> out;
    simdjson::dom::array items = value.get_array().value_unsafe();
    for (element item : items) out.push_back(numberOf(item, key));
    return out;
}

std::optional<std::map<std::string, std::string>> FastReader::optionalStringMap(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    element value = required(key);
    if (value.type() != element_type::OBJECT) refuse(key);
    std::map<std::string, std::string> out;
    simdjson::dom::object fields = value.get_object().value_unsafe();
    for (auto field : fields) out[std::string(field.key)] = stringOf(field.value, key);
    return out;
}

std::optional<FastReader> FastReader::optionalObject(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    return FastReader(required(key));
}

void FastReader::fail(std::string_view key, const std::string&) const { refuse(key); }

FastReader FastReader::object(std::string_view key) const { return FastReader(required(key)); }

std::vector<FastReader> FastReader::objects(std::string_view key) const {
    element value = required(key);
    if (value.type() != element_type::ARRAY) refuse(key);
    std::vector<FastReader> out;
    simdjson::dom::array items = value.get_array().value_unsafe();
    for (element item : items) out.emplace_back(item);
    return out;
}

bool readFastObject(ByteView bytes, const std::function<void(const FastReader&)>& read) {
    // The fast parser takes about fifteen times a document's size in memory
    // and keeps it for the next; a long note's text is read by the canonical
    // path, which takes a few times its size and gives it back.
    if (bytes.size() > fastPathLimit) return false;
    // One parser and one padded buffer per thread, reused; a nested call
    // (from inside `read`) gets fresh ones.
    thread_local simdjson::dom::parser sharedParser;
    thread_local std::vector<char> sharedBuffer;
    thread_local bool busy = false;
    simdjson::dom::parser localParser;
    std::vector<char> localBuffer;
    bool nested = busy;
    auto& parser = nested ? localParser : sharedParser;
    auto& buffer = nested ? localBuffer : sharedBuffer;

    if (parser.max_depth() != fastMaxDepth && parser.allocate(bytes.size(), fastMaxDepth) != simdjson::SUCCESS) {
        return false;
    }
    // Grown only: a vector zero-fills what it grows by, and the padding's
    // content does not matter.
    if (buffer.size() < bytes.size() + simdjson::SIMDJSON_PADDING) buffer.resize(bytes.size() + simdjson::SIMDJSON_PADDING);
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    auto parsed = parser.parse(buffer.data(), bytes.size(), false);
    if (parsed.error() != simdjson::SUCCESS) return false;

    busy = true;
    try {
        read(FastReader(parsed.value_unsafe()));
    } catch (const DecodingError&) {
        busy = nested;
        return false;
    } catch (...) {
        busy = nested;
        throw;
    }
    busy = nested;
    return true;
}

}  // namespace yelk::json
