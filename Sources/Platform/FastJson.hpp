#pragma once
// A fast path for decoding many stored records: the same strict reading as
// json::Reader, over simdjson's parser, which is an order of magnitude faster
// than building a nlohmann document. Callers fall back to json::parse and
// Reader whenever this path refuses a text, so the canonical path alone
// decides every error; this one only has to agree with it on success.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "Platform/Json.hpp"
#include "Platform/Types.hpp"

namespace yelk::json {

/// Reads typed values out of one object of a fast-parsed document. The rules
/// are Reader's: required keys present with their type, optional keys missing
/// or null, unknown keys ignored, the last of duplicate keys counts. Any
/// violation throws DecodingError. Valid only while its document is.
class FastReader {
public:
    explicit FastReader(simdjson::dom::element element);

    bool has(std::string_view key) const;  // present and not null

    std::string string(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    Date date(std::string_view key) const;
    Uuid uuid(std::string_view key) const;
    Data data(std::string_view key) const;
    /// An array of text.
    std::vector<std::string> strings(std::string_view key) const;

    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    std::optional<Data> optionalData(std::string_view key) const;
    /// An optional array of numbers.
    std::optional<std::vector<double>> optionalNumbers(std::string_view key) const;
    /// An optional object whose values are all text.
    std::optional<std::map<std::string, std::string>> optionalStringMap(std::string_view key) const;
    /// An optional nested object, read by a reader of its own.
    std::optional<FastReader> optionalObject(std::string_view key) const;
    /// Refuses the text, as Reader::fail does; the canonical path then names the error.
    [[noreturn]] void fail(std::string_view key, const std::string& why) const;
    /// A nested object, read by a reader of its own.
    FastReader object(std::string_view key) const;
    /// An array of objects, each read by a reader of its own.
    std::vector<FastReader> objects(std::string_view key) const;

private:
    /// The value of `key` (the last one when repeated), or nothing.
    std::optional<simdjson::dom::element> find(std::string_view key) const;
    simdjson::dom::element required(std::string_view key) const;

    /// The object's fields in document order, gathered once: a record's
    /// decoder asks for each of its keys in turn, and walking the document
    /// for every key would cost a walk over every field each time.
    std::vector<std::pair<std::string_view, simdjson::dom::element>> fields_;
};

/// Parses `bytes` with the fast parser (nesting limited as `parse` limits
/// it) and calls `read` with a reader of its top-level object. Returns
/// nothing when the text is over a megabyte, the fast parser refuses it, the
/// top level is not an object, or `read` throws DecodingError: the caller
/// then decodes with json::parse and Reader, which give the canonical result
/// or error.
template <class T>
std::optional<T> readFast(ByteView bytes, const std::function<T(const FastReader&)>& read);

/// The untyped core of readFast.
bool readFastObject(ByteView bytes, const std::function<void(const FastReader&)>& read);

template <class T>
std::optional<T> readFast(ByteView bytes, const std::function<T(const FastReader&)>& read) {
    std::optional<T> result;
    if (!readFastObject(bytes, [&](const FastReader& reader) { result = read(reader); })) return std::nullopt;
    return result;
}

}  // namespace yelk::json
