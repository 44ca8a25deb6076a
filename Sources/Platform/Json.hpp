#pragma once
// JSON record coding on nlohmann-json: strict decoding, a nesting limit on every
// parse, dates as seconds since 2001, Base64 bytes, upper-case UUIDs and the
// enumeration-with-payload shape {"case":{"label":value}}.
//
// nlohmann::json keeps object keys sorted, so every document is written with
// sorted keys; nothing reads the key order.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Types.hpp"

namespace yelk::json {

using Json = nlohmann::json;

/// A document or record that does not decode. `what()` says which key and why.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The deepest nesting of arrays and objects any parse accepts.
constexpr int defaultMaxDepth = 256;

/// Parses `text`. Refuses malformed JSON and nesting deeper than `maxDepth`
/// before building anything.
Json parse(std::string_view text, int maxDepth = defaultMaxDepth);
Json parse(ByteView bytes, int maxDepth = defaultMaxDepth);

/// Compact text with raw UTF-8 and "/" left as it is.
std::string dump(const Json& value);
Data dumpData(const Json& value);
/// The same text when it takes fewer than `limit` bytes; nothing otherwise,
/// found without writing the text past the limit.
std::optional<std::string> dumpBelow(const Json& value, std::size_t limit);

// Base64 (standard alphabet, padded). Decoding is strict: bad characters,
// bad padding or non-zero trailing bits are refused.
std::string base64Encode(const Data& bytes);
std::optional<Data> base64Decode(std::string_view text);

// Scalars of our records.
Json encode(const Date& date);
Json encode(const Uuid& id);
Json encode(const Data& bytes);

/// Reads typed values out of one JSON object, strictly. Errors name the key.
class Reader {
public:
    /// `context` names the record in error messages.
    Reader(const Json& object, std::string context);

    const Json& object() const { return object_; }
    bool has(const std::string& key) const;  // present and not null

    std::string string(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;
    double number(const std::string& key) const;
    bool boolean(const std::string& key) const;
    Date date(const std::string& key) const;
    Uuid uuid(const std::string& key) const;
    Data data(const std::string& key) const;
    const Json& array(const std::string& key) const;
    const Json& objectValue(const std::string& key) const;

    std::optional<std::string> optionalString(const std::string& key) const;
    std::optional<std::int64_t> optionalInteger(const std::string& key) const;
    std::optional<double> optionalNumber(const std::string& key) const;
    std::optional<bool> optionalBoolean(const std::string& key) const;
    std::optional<Date> optionalDate(const std::string& key) const;
    std::optional<Data> optionalData(const std::string& key) const;
    const Json* optionalArray(const std::string& key) const;
    const Json* optionalObject(const std::string& key) const;

    [[noreturn]] void fail(const std::string& key, const std::string& why) const;

private:
    const Json& required(const std::string& key) const;
    const Json& object_;
    std::string context_;
};

// Free-standing decoders for single values (array elements and the like).
std::string decodeString(const Json& value, const std::string& context);
Uuid decodeUuid(const Json& value, const std::string& context);
Date decodeDate(const Json& value, const std::string& context);
double decodeNumber(const Json& value, const std::string& context);
Data decodeData(const Json& value, const std::string& context);

/// {"name": payload}; `payload` defaults to an empty object.
Json enumCase(const std::string& name, Json payload = Json::object());
/// {"name": {"_0": value}}, the shape of a case with one unlabelled value.
Json enumCaseWithValue(const std::string& name, Json value);
/// The single case name and its payload object of an enumeration value.
std::pair<std::string, const Json*> decodeEnumCase(const Json& value, const std::string& context);

}  // namespace yelk::json
