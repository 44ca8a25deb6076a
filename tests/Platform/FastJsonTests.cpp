/*
 * Tests the fast JSON path: json::readFast and json::readFastObject parse a byte buffer and hand a
 * FastReader to a callback. readFast yields the callback's result, and readFastObject reports
 * whether the read went through. Either one refuses, yielding nothing or false, when the document
 * or a read from it must be left to the canonical reader. The helpers turn test text into Data and
 * read one string key, so each refusal case fits on one line. The cases cover typed reads,
 * refusals, the size limit, unescaping, reuse of the reader's buffer and nesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/FastJson.hpp"

namespace yelk {
namespace {

// Copies the text's characters one for one into the Data byte buffer that both fast entry points
// take.
Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

/// What the fast path reads for `key` as text, or nothing when it refuses.
std::optional<std::string> fastString(const std::string& text, const std::string& key) {
    // The optional is empty when the fast path refuses the document or the read of `key`, which is
    // what the EXPECT_FALSE checks below test.
    return json::readFast<std::string>(bytes(text), [&](const json::FastReader& r) { return r.string(key); });
}

TEST(FastJson, ReadsLikeTheReader) {
    // "name" appears twice, first as "a" and last as "last", so that duplicate-key handling is
    // checked along with every typed reader.
    auto text = R"({"name":"a","count":3,"whole":3.0,"flag":true,"none":null,"when":12.5,
        "id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","bytes":"AQID","tags":["x","y"],"crop":[0,0.5],
        "map":{"k":"v"},"inner":{"n":1},"name":"last"})";
    bool read = json::readFastObject(bytes(text), [](const json::FastReader& r) {
        EXPECT_EQ(r.string("name"), "last");  // the last of duplicate keys counts
        EXPECT_EQ(r.integer("count"), 3);
        // "3.0" is whole, so it reads as the integer 3, while "1.5" in the refusal test is
        // refused.
        EXPECT_EQ(r.integer("whole"), 3);
        EXPECT_TRUE(r.boolean("flag"));
        // A JSON null counts as absent both for has() and for the optional readers.
        EXPECT_FALSE(r.has("none"));
        EXPECT_FALSE(r.optionalString("none"));
        EXPECT_FALSE(r.optionalString("missing"));
        EXPECT_EQ(r.date("when"), Date{12.5});
        EXPECT_EQ(r.number("count"), 3.0);
        // The id is spelled in lower case in the document but comes back in upper case.
        EXPECT_EQ(r.uuid("id").string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        // The "bytes" value is read as base64 text, giving these three bytes.
        EXPECT_EQ(r.data("bytes"), (Data{1, 2, 3}));
        EXPECT_EQ(r.strings("tags"), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(r.optionalNumbers("crop"), (std::vector<double>{0, 0.5}));
        EXPECT_EQ(r.optionalStringMap("map"), (std::map<std::string, std::string>{{"k", "v"}}));
        EXPECT_EQ(r.optionalObject("inner")->integer("n"), 1);
        EXPECT_FALSE(r.optionalObject("none"));
    });
    EXPECT_TRUE(read);
}

// Each case yields nothing: wrong type, null, a missing key, an array at the top, trailing text,
// an invalid UTF-8 byte, a lone surrogate escape, an out-of-range number under another key, a
// byte-order mark, and 300 levels of nesting.
TEST(FastJson, RefusesWhatTheCanonicalPathMustJudge) {
    struct Case {
        std::string text;
        const char* key;
    };
    for (const auto& c : {
             Case{R"({"name":3})", "name"},
             Case{R"({"name":null})", "name"},
             Case{R"({})", "name"},
             Case{R"([])", "name"},
             Case{R"({"name":"a"} trailing)", "name"},
             Case{"{\"name\":\"\xff\"}", "name"},
             Case{R"({"name":"\ud800"})", "name"},
             Case{R"({"name":"a","big":100000000000000000000})", "name"},
             Case{"\xEF\xBB\xBF{\"name\":\"a\"}", "name"},
             Case{std::string(300, '[') + std::string(300, ']'), "name"},
         }) {
        EXPECT_FALSE(fastString(c.text, c.key)) << c.text;
    }
    // 9223372036854775808 is one more than the largest int64, and 1.5 is not whole, so integer()
    // must refuse both rather than truncate.
    EXPECT_FALSE(json::readFast<std::int64_t>(bytes(R"({"n":9223372036854775808})"),
                                              [](const json::FastReader& r) { return r.integer("n"); }));
    EXPECT_FALSE(json::readFast<std::int64_t>(bytes(R"({"n":1.5})"),
                                              [](const json::FastReader& r) { return r.integer("n"); }));
}

TEST(FastJson, LeavesDocumentsOverAMegabyteToTheCanonicalPath) {
    // The fast parser would hold about fifteen times such a document.
    const std::string frame = R"({"name":""})";
    // The frame is 11 characters, so 1048576 - 11 = 1048565 filler characters make the document
    // exactly one megabyte.
    const std::string atLimit = R"({"name":")" + std::string((1 << 20) - frame.size(), 'a') + R"("})";
    ASSERT_EQ(atLimit.size(), 1u << 20);
    EXPECT_EQ(fastString(atLimit, "name")->size(), (1u << 20) - frame.size());
    // Dropping the leading brace and prepending {"name":"b", adds 11 characters, so this
    // still-valid document is 1048587 bytes and is refused for size alone.
    EXPECT_FALSE(fastString(R"({"name":"b",)" + atLimit.substr(1), "name"));
}

TEST(FastJson, KeysAndValuesAreReadUnescaped) {
    // Keys are matched by their text, not by how the document spells it; an
    // id may be spelled with escapes too.
    auto text = R"({"na\u006de":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00","\u0069d":"\u0065621E1F8-C36C-495A-93FC-0C247A3E6E5F"})";
    bool read = json::readFastObject(bytes(text), [](const json::FastReader& r) {
        EXPECT_EQ(r.string("name"), "a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80");
        EXPECT_EQ(r.uuid("id").string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    });
    EXPECT_TRUE(read);
}

TEST(FastJson, AShorterDocumentAfterALongerOneIsReadAlone) {
    // The reader's buffer keeps the longer document's bytes past the shorter
    // one's end; none of them may count.
    const std::string longer = R"({"name":")" + std::string(5000, 'a') + R"(","n":1})";
    EXPECT_EQ(fastString(longer, "name")->size(), 5000u);
    EXPECT_EQ(fastString(R"({"name":"b"})", "name"), "b");
    // Both truncated documents would look complete if the longer document's leftover bytes were
    // read past the new end.
    EXPECT_FALSE(fastString(R"({"name":"b")", "name"));
    EXPECT_FALSE(fastString(R"({"name":"b)", "name"));
    EXPECT_FALSE(json::readFast<std::int64_t>(bytes(R"({"n":1)"), [](const json::FastReader& r) { return r.integer("n"); }));
}

// The inner readFast call runs while the outer reader is still in use. The outer reads made after
// it must still see the outer document, which gives "x" + "nested" + "1".
TEST(FastJson, NestedReadsUseTheirOwnParser) {
    auto outer = bytes(R"({"inner":"x","n":1})");
    auto result = json::readFast<std::string>(outer, [&](const json::FastReader& r) {
        auto nested = fastString(R"({"name":"nested"})", "name");
        return r.string("inner") + *nested + std::to_string(r.integer("n"));
    });
    EXPECT_EQ(result, "xnested1");
}

}  // namespace
}  // namespace yelk
