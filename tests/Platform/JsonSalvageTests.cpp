// What a JSON record one flipped bit damaged still holds: every value the
// damage did not take, the damaged characters of a text shown as U+FFFD.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/JsonSalvage.hpp"

using namespace yelk;
using json::Json;

namespace {

// Views the string's bytes as a ByteView without copying; keys lists the known names that damaged
// keys are matched against.
Json salvaged(const std::string& text, const std::vector<std::string_view>& keys) {
    return json::salvageObject(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), keys);
}

}  // namespace

// Each case damages one character or byte of a record and states what salvageObject must still
// recover from it.
TEST(JsonSalvage, ReadsEveryValueTheDamageDidNotTake) {
    const std::vector<std::string_view> keys{"markdown", "n", "flag", "ab", "ac", "envelope", "salt"};
    struct Case {
        const char* what;
        std::string text;
        Json expected;
    };
    // The expectations set the rules: a key one letter off a known key takes that key's name,
    // while "ad", as near "ab" as "ac", keeps its own; a damaged number or literal is kept as a
    // text rather than dropped; a lost quote, colon or comma still lets the following members be
    // read; a damaged nested key is matched too; a cut object or no object at all yields an empty
    // object.
    const std::vector<Case> cases = {
        {"a whole record", R"({"markdown":"x\ny","n":1.5,"flag":true})",
         Json{{"markdown", "x\ny"}, {"n", 1.5}, {"flag", true}}},
        {"a key one letter off", R"({"markdowm":"x","n":1})", Json{{"markdown", "x"}, {"n", 1}}},
        {"a key as near two others", R"({"ad":1})", Json{{"ad", 1}}},
        {"a quote inside a text", R"({"markdown":"a"b","n":1})", Json{{"markdown", "a\"b"}, {"n", 1}}},
        {"a text's closing quote lost", R"({"markdown":"abcX,"n":1})", Json{{"markdown", "abc"}, {"n", 1}}},
        {"a raw control character", "{\"markdown\":\"a\x01" "b\"}", Json{{"markdown", "a\uFFFD" "b"}}},
        {"an ill-formed byte", "{\"markdown\":\"a\xF1" "b\"}", Json{{"markdown", "a\uFFFD" "b"}}},
        {"an escape's letter", R"({"markdown":"a\qb"})", Json{{"markdown", "a\uFFFD" "b"}}},
        {"a malformed \\u escape", R"({"markdown":"a\u00zzb"})", Json{{"markdown", "a\uFFFD" "b"}}},
        {"a number's digit", R"({"n":1x3,"markdown":"t"})", Json{{"n", "x"}, {"markdown", "t"}}},
        {"a literal's letter", R"({"flag":trxe,"markdown":"t"})", Json{{"flag", "rx"}, {"markdown", "t"}}},
        {"a comma", R"({"flag":true-"markdown":"t"})", Json{{"flag", "rue"}, {"markdown", "t"}}},
        {"a text's opening quote become a space", R"({"n":2,"markdown": # t"})", Json{{"markdown", "# t"}, {"n", 2}}},
        {"a key's opening quote become a space", R"({"n":2, markdown":"t"})", Json{{"markdown", "t"}, {"n", 2}}},
        {"a colon become an ill-formed byte", "{\"markdown\"\xBA\"t\"}", Json{{"markdown", "t"}}},
        {"a colon", R"({"markdown";"t","n":2})", Json{{"markdown", "t"}, {"n", 2}}},
        {"a key's closing quote", R"({"n":2,"markdown#:"t"})", Json{{"markdown", "t"}, {"n", 2}}},
        {"a key's opening quote", R"({"n":2,#markdown":"t"})", Json{{"markdown", "t"}, {"n", 2}}},
        {"an unknown key's closing quote", R"({"other#:1,"markdown":"t"})", Json{{"markdown", "t"}}},
        {"a text's opening quote", R"({"markdown":2t","n":2})", Json{{"markdown", "t"}, {"n", 2}}},
        {"a literal's letter become a brace", R"({"flag":tr}e,"markdown":"t"})", Json{{"flag", "r}"}, {"markdown", "t"}}},
        {"a nested key", R"({"envelope":{"salr":"x"},"n":1})", Json{{"envelope", {{"salt", "x"}}}, {"n", 1}}},
        {"a nested object cut", R"({"envelope":{"salt":"x",)", Json::object()},
        {"no object at all", "\xFF\xFE", Json::object()},
    };
    // SCOPED_TRACE tags any failure with the case's description, and the dump shows the value
    // actually salvaged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(salvaged(c.text, keys), c.expected) << salvaged(c.text, keys).dump();
    }
}
