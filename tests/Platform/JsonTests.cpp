/*
 * Tests the JSON layer: parsing under a nesting limit, decoding errors that never quote their
 * input, the typed Reader over an object, base64, UUID and date encoding, the labelled shape of
 * enumeration cases, and the canonical text that dump writes. Values come from json::parse or Json
 * literals, go through Reader or the decode helpers, and go back out through dump, dumpData and
 * dumpBelow. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <limits>

#include "Platform/Json.hpp"

using namespace yelk;
using json::Json;

// A million open brackets or 100,000 nested objects must end in a DecodingError, not a crash.
// Exactly defaultMaxDepth nested arrays is the deepest text accepted, and one more level throws.
TEST(Json, DepthBombIsRefusedWithoutCrashing) {
    std::string bomb(1'000'000, '[');
    EXPECT_THROW(json::parse(bomb), json::DecodingError);
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    EXPECT_THROW(json::parse(objects), json::DecodingError);

    // Brackets inside strings do not count.
    std::string inString = "[\"" + std::string(10'000, '[') + "\"]";
    EXPECT_NO_THROW(json::parse(inString));
    std::string atLimit = std::string(json::defaultMaxDepth, '[') + std::string(json::defaultMaxDepth, ']');
    EXPECT_NO_THROW(json::parse(atLimit));
    EXPECT_THROW(json::parse("[" + atLimit + "]"), json::DecodingError);
}

// The empty text, an unclosed object, a missing value, a trailing comma and a truncated literal
// each fail to parse.
TEST(Json, MalformedTextIsADecodingError) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul"}) {
        EXPECT_THROW(json::parse(text), json::DecodingError) << text;
    }
}

TEST(Json, NoDecodingErrorQuotesTheText) {
    // Each text holds the words "private words" where a message could quote them.
    const std::string words = "private words";
    std::string illFormed = "{\"markdown\":\"" + words + " \xC3\x28 " + words + "\"}";
    const std::vector<std::pair<std::string, std::function<void(const Json&)>>> cases = {
        {illFormed, {}},
        {"{\"markdown\":\"" + words + "\" " + words + "}", {}},
        {"[\"" + words + "\", " + words + "]", {}},
        {"{\"id\":\"" + words + "\"}", [](const Json& v) { json::Reader(v, "Record").uuid("id"); }},
        {"{\"" + words + "\":[]}", [](const Json& v) { json::decodeEnumCase(v, "Record.kind"); }},
    };
    // Each case must fail either in parse or, if the text is well formed, in its decode step. A
    // case that parses but has no decode step fails the ASSERT, and one that decodes fully fails
    // through ADD_FAILURE. Only DecodingError is caught, so any other exception fails the test.
    for (const auto& [text, decode] : cases) {
        try {
            const Json value = json::parse(text);
            ASSERT_TRUE(decode) << text;
            decode(value);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const json::DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find("private"), std::string::npos) << error.what();
        }
    }
}

// Dates are compared by bit pattern, so values such as 0.1 + 0.2 or the next double above 1.0 must
// come back unchanged after encode, dump, parse and Reader::date.
TEST(Json, DatesSurviveARoundTripBitForBit) {
    const double values[] = {0.0, 700000000.123456789, -978307200.5, 1e-300, 123456789.00000001,
                             0.1 + 0.2, 5e15 + 0.5, std::nextafter(1.0, 2.0)};
    for (double v : values) {
        Json object = {{"date", json::encode(Date{v})}};
        auto decoded = json::Reader(json::parse(json::dump(object)), "Record").date("date");
        std::uint64_t a, b;
        std::memcpy(&a, &v, 8);
        std::memcpy(&b, &decoded.sinceReference, 8);
        EXPECT_EQ(a, b) << v;
    }
    // A date written as an integer reads too.
    EXPECT_EQ(json::Reader(json::parse("{\"d\":5}"), "R").date("d").sinceReference, 5.0);
}

// Only canonical base64 in the standard alphabet decodes: correct padding, zero trailing bits, and
// no spaces, newlines or URL characters. Each accepted text must also encode back to itself.
TEST(Json, Base64IsStrict) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zg=", std::nullopt},      // missing padding
        {"Zg", std::nullopt},
        {"Z===", std::nullopt},     // too much padding
        {"Zh==", std::nullopt},     // non-zero trailing bits
        {"Zm8=Zm8=", std::nullopt}, // padding in the middle
        {"Zm 9v", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm-_", std::nullopt},     // URL alphabet
    };
    for (const auto& c : cases) {
        auto decoded = json::base64Decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text;
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
            EXPECT_EQ(json::base64Encode(*decoded), c.text);
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

// Required accessors throw on a missing key, a wrong type or null. Optional ones return empty for
// a missing key or null but still throw when the key holds another type. A non-object is refused
// when the Reader is built, and the error message names the missing key.
TEST(Json, ReaderIsStrictAboutRequiredKeys) {
    auto object = json::parse(R"({"name":"a","count":3,"flag":true,"none":null,"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","extra":[1]})");
    json::Reader reader(object, "Record");
    EXPECT_EQ(reader.string("name"), "a");
    EXPECT_EQ(reader.integer("count"), 3);
    EXPECT_TRUE(reader.boolean("flag"));
    EXPECT_EQ(reader.uuid("id").string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(reader.optionalString("none"));   // null is absent
    EXPECT_FALSE(reader.optionalString("missing"));
    EXPECT_THROW(reader.string("missing"), json::DecodingError);
    EXPECT_THROW(reader.string("count"), json::DecodingError);    // wrong type
    EXPECT_THROW(reader.integer("name"), json::DecodingError);
    EXPECT_THROW(reader.boolean("count"), json::DecodingError);
    EXPECT_THROW(reader.string("none"), json::DecodingError);     // null is not text
    EXPECT_THROW(reader.optionalInteger("name"), json::DecodingError);  // present, wrong type
    EXPECT_THROW(json::Reader(json::parse("[]"), "Record"), json::DecodingError);
    try {
        reader.string("missing");
    } catch (const json::DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
}

// encode writes the same upper-case text as Uuid::string, and random ids carry version 4 in the
// version digit of the hyphenated form. parse refuses text without hyphens or with a non-hex
// character.
TEST(Json, UuidsAreWrittenUpperCase) {
    auto id = Uuid::random();
    auto text = json::encode(id).get<std::string>();
    EXPECT_EQ(text, id.string());
    EXPECT_EQ(text[14], '4');  // version 4
    EXPECT_EQ(Uuid::parse(text), id);
    EXPECT_FALSE(Uuid::parse("E621E1F8C36C495A93FC0C247A3E6E5F"));
    EXPECT_FALSE(Uuid::parse("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

// A case is an object with one key, the case name, whose value is {} or an object holding the
// associated value under "_0". Decoding refuses an empty object, two keys, or a payload that is
// not an object.
TEST(Json, EnumerationCasesUseTheLabelledShape) {
    EXPECT_EQ(json::dump(json::enumCase("all")), R"({"all":{}})");
    EXPECT_EQ(json::dump(json::enumCaseWithValue("tag", "work/meetings")), R"({"tag":{"_0":"work/meetings"}})");
    auto tag = json::parse(R"({"tag":{"_0":"x"}})");
    auto [name, payload] = json::decodeEnumCase(tag, "Filter");
    EXPECT_EQ(name, "tag");
    EXPECT_EQ((*payload)["_0"], "x");
    EXPECT_THROW(json::decodeEnumCase(json::parse("{}"), "Filter"), json::DecodingError);
    EXPECT_THROW(json::decodeEnumCase(json::parse(R"({"all":{},"trash":{}})"), "Filter"), json::DecodingError);
    EXPECT_THROW(json::decodeEnumCase(json::parse(R"({"all":1})"), "Filter"), json::DecodingError);
}

// dump sorts keys, leaves out spaces, writes non-ASCII bytes raw and leaves "/" unescaped.
TEST(Json, OutputHasSortedKeysRawUtf8AndUnescapedSlashes) {
    Json object = {{"b", 1}, {"a", "x/y \xC3\xA9"}};
    EXPECT_EQ(json::dump(object), "{\"a\":\"x/y \xC3\xA9\",\"b\":1}");
}

// dumpBelow returns the text only when its size is strictly below the limit: for text of size n, a
// limit of n + 1 succeeds, while n or 1 gives nullopt.
TEST(Json, BytesAndTextBelowALimitAreTheDumpedText) {
    // Invalid UTF-8 is replaced, as everywhere the store writes.
    Json object = {{"b", 1}, {"a", "x/y \xC3\xA9 \xFF"}, {"list", {1, "two", nullptr}}};
    const std::string text = json::dump(object);
    EXPECT_EQ(json::dumpData(object), Data(text.begin(), text.end()));
    EXPECT_EQ(json::dumpBelow(object, text.size() + 1), text);
    EXPECT_EQ(json::dumpBelow(object, text.size()), std::nullopt);
    EXPECT_EQ(json::dumpBelow(object, 1), std::nullopt);
}

// Values must fit in int64: both ends of the range read exactly and 3.0 reads as 3, but one past
// the maximum, or larger, throws rather than wrapping.
TEST(Json, IntegersOutsideTheSignedRangeAreRefusedNotWrapped) {
    auto object = json::parse(
        R"({"max":9223372036854775807,"over":9223372036854775808,"huge":18446744073709551615,"min":-9223372036854775808,"whole":3.0})");
    json::Reader reader(object, "Record");
    EXPECT_EQ(reader.integer("max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(reader.integer("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(reader.integer("whole"), 3);
    EXPECT_THROW(reader.integer("over"), json::DecodingError);
    EXPECT_THROW(reader.integer("huge"), json::DecodingError);
}
