/*
 * Checks the limits that LibraryWorkflow::Document::validate() sets on saved searches, recent
 * notes and reading positions. It also checks how the document encodes to JSON and how strictly it
 * decodes from it, and how NoteReadingPosition raises negatives and clamps to a text. Each
 * validation case starts from a fresh default document, applies one change and compares isValid()
 * with the expected outcome. isValid() turns the one expected YelkError into false, so one table
 * holds both passing and failing cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/Json.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {
namespace {

using Document = LibraryWorkflow::Document;

// Each call draws a new random id, so duplicate-id cases only arise where a test copies an id on
// purpose. The query defaults to empty, which validation accepts.
SavedSearch search(const std::string& name, const std::string& query = "") {
    return SavedSearch{Uuid::random(), name, query, LibraryFilter::all()};
}

/// Whether `document` passes validation; any other failure than the one
/// validation error fails the test.
bool isValid(const Document& document) {
    // Any exception other than YelkError is not caught here, so it escapes and fails the test. A
    // YelkError of another kind or detail records failures through the EXPECT_EQs but still
    // returns false.
    try {
        document.validate();
        return true;
    } catch (const YelkError& error) {
        EXPECT_EQ(error.kind(), YelkError::Kind::invalidArchive);
        EXPECT_EQ(error.detail(), "invalid library navigation settings");
        return false;
    }
}

// Builds names and queries of exact lengths. For example, repeated("n", 3) is "nnn", and a count
// of zero or less gives an empty string.
std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Every case sits one step on either side of a limit: 100 searches, 100 recent notes, 1,000
// positions, 120-character names and 2,048-character queries pass, and one more fails.
TEST(WorkflowDocument, ValidationTable) {
    struct Case {
        const char* name;
        std::function<void(Document&)> change;
        bool valid;
    };
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character of five code points
    // Built inside the test because the emoji cases capture `family` by reference.
    const Case cases[] = {
        {"the empty document", [](Document&) {}, true},
        {"version 2", [](Document& d) { d.version = 2; }, false},
        {"version 0", [](Document& d) { d.version = 0; }, false},
        {"100 searches", [](Document& d) { for (int i = 0; i < 100; ++i) d.searches.push_back(search("s")); }, true},
        {"101 searches", [](Document& d) { for (int i = 0; i < 101; ++i) d.searches.push_back(search("s")); }, false},
        {"100 recent",
         [](Document& d) { for (int i = 0; i < 100; ++i) d.recent.push_back({Uuid::random(), Date{1}}); }, true},
        {"101 recent",
         [](Document& d) { for (int i = 0; i < 101; ++i) d.recent.push_back({Uuid::random(), Date{1}}); }, false},
        {"1,000 positions",
         [](Document& d) { for (int i = 0; i < 1000; ++i) d.positions[Uuid::random().string()] = {1, 2}; }, true},
        {"1,001 positions",
         [](Document& d) { for (int i = 0; i < 1001; ++i) d.positions[Uuid::random().string()] = {1, 2}; }, false},
        {"two searches with one id",
         [](Document& d) {
             d.searches = {search("a"), search("b")};
             // The second search takes the first one's id, so the two differ only in name, which
             // is still enough to fail.
             d.searches[1].id = d.searches[0].id;
         },
         false},
        {"two recent notes with one id",
         [](Document& d) {
             // The dates differ, so the rejection comes from the repeated id alone.
             auto id = Uuid::random();
             d.recent = {{id, Date{1}}, {id, Date{2}}};
         },
         false},
        {"a search and a recent note with one id",
         [](Document& d) {
             d.searches = {search("a")};
             // Passes because ids are only checked for repeats within one list, not across
             // searches and recent notes.
             d.recent = {{d.searches[0].id, Date{1}}};
         },
         true},
        {"a name of spaces", [](Document& d) { d.searches = {search("   ")}; }, false},
        {"a name of line breaks", [](Document& d) { d.searches = {search("\n\r\n\u2028")}; }, false},
        {"an empty name", [](Document& d) { d.searches = {search("")}; }, false},
        {"a name of 120 characters", [](Document& d) { d.searches = {search(repeated("n", 120))}; }, true},
        {"a name of 121 characters", [](Document& d) { d.searches = {search(repeated("n", 121))}; }, false},
        {"a name of 120 emoji", [&](Document& d) { d.searches = {search(repeated(family, 120))}; }, true},
        {"a name of 121 emoji", [&](Document& d) { d.searches = {search(repeated(family, 121))}; }, false},
        {"leading spaces count", [](Document& d) { d.searches = {search("  " + repeated("n", 119))}; }, false},
        {"a query of 2,048 characters", [](Document& d) { d.searches = {search("n", repeated("q", 2048))}; }, true},
        {"a query of 2,049 characters", [](Document& d) { d.searches = {search("n", repeated("q", 2049))}; }, false},
        {"an empty query", [](Document& d) { d.searches = {search("n", "")}; }, true},
        {"a lower-case position key",
         [](Document& d) { d.positions["e621e1f8-c36c-495a-93fc-0c247a3e6e5f"] = {0, 0}; }, true},
        {"a position key that is no UUID", [](Document& d) { d.positions["note-1"] = {0, 0}; }, false},
        {"a UUID without hyphens",
         [](Document& d) { d.positions["E621E1F8C36C495A93FC0C247A3E6E5F"] = {0, 0}; }, false},
        {"a negative offset",
         [](Document& d) {
             // The default constructor is used and the field is set afterwards, because the
             // two-argument constructor would raise the value to 0 (see the last test) and the
             // negative value would never reach validation.
             NoteReadingPosition p;
             p.offset = -3;
             d.positions[Uuid::random().string()] = p;
         },
         false},
        {"a negative length",
         [](Document& d) {
             NoteReadingPosition p;
             p.length = -1;
             d.positions[Uuid::random().string()] = p;
         },
         false},
    };
    for (const auto& c : cases) {
        Document document;
        // Each case changes its own fresh document, so changes from earlier cases never add up.
        c.change(document);
        // The case name is printed with any mismatch, so a failing row can be found in the table.
        EXPECT_EQ(isValid(document), c.valid) << c.name;
    }
}

TEST(WorkflowDocument, VersionTwoFailsWhateverItHolds) {
    Document document;
    // Version 2 is rejected even next to an ordinary saved search, so the version check does not
    // depend on the other contents.
    document.version = 2;
    document.searches = {search("Work", "meeting")};
    EXPECT_FALSE(isValid(document));
}

TEST(WorkflowDocument, JsonRoundTripWithEveryRecord) {
    Document document;
    document.searches = {SavedSearch{Uuid::random(), "Work", "plan", LibraryFilter::tag("work/meetings")},
                         SavedSearch{Uuid::random(), "All", "", LibraryFilter::all()}};
    document.recent = {{Uuid::random(), Date{700000000.125}}, {Uuid::random(), Date{-5.5}}};
    document.positions[Uuid::random().string()] = {12, 3};

    auto encoded = document.toJson();
    // The filter is encoded as an object keyed by its case name. The case's value goes under "_0",
    // and a case with no value becomes an empty object.
    EXPECT_EQ(encoded["searches"][0]["filter"], json::parse(R"({"tag":{"_0":"work/meetings"}})"));
    EXPECT_EQ(encoded["searches"][1]["filter"], json::parse(R"({"all":{}})"));
    // The fraction .125 is exactly representable as a double, so the time is compared exactly.
    EXPECT_EQ(encoded["recent"][0]["openedAt"], 700000000.125);
    // Dumping to text and parsing again makes the round trip go through the text form, not just
    // the json value.
    EXPECT_EQ(Document::fromJson(json::parse(json::dump(encoded))), document);
}

TEST(WorkflowDocument, DecodingIsStrictAndKeepsNegativePositions) {
    auto decode = [](const char* text) { return Document::fromJson(json::parse(std::string(text))); };
    // Each of the five documents lacks or mistypes one required member: no positions, no recent,
    // positions as an array, a search without its query, and a recent note without openedAt. So an
    // empty query must still be written out.
    EXPECT_THROW(decode(R"({"version":1,"searches":[],"recent":[]})"), json::DecodingError);
    EXPECT_THROW(decode(R"({"version":1,"searches":[],"positions":{}})"), json::DecodingError);
    EXPECT_THROW(decode(R"({"version":1,"searches":[],"recent":[],"positions":[]})"), json::DecodingError);
    EXPECT_THROW(decode(R"({"version":1,"searches":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a",)"
                        R"("filter":{"all":{}}}],"recent":[],"positions":{}})"),
                 json::DecodingError);  // no query
    EXPECT_THROW(decode(R"({"version":1,"searches":[],"recent":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}],)"
                        R"("positions":{}})"),
                 json::DecodingError);  // no openedAt

    // The unknown "extra" key is ignored. The negative offset is kept as decoded, and only
    // validation rejects it afterwards.
    auto document = decode(
        R"({"version":1,"searches":[],"recent":[],"extra":true,)"
        R"("positions":{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F":{"offset":-3,"length":2}}})");
    // positions holds exactly one entry here, so begin() is that entry.
    EXPECT_EQ(document.positions.begin()->second.offset, -3);
    EXPECT_EQ(document.positions.begin()->second.length, 2);
    EXPECT_FALSE(isValid(document));
}

TEST(NoteReadingPositionTest, InitializerRaisesNegativesAndClampingFitsTheText) {
    // Both fields are raised to 0.
    NoteReadingPosition raised(-3, -1);
    EXPECT_EQ(raised.offset, 0);
    EXPECT_EQ(raised.length, 0);

    std::string twelve = "abcdefghijkl";
    // Clamping keeps the offset within the text and the length within what remains. Offset 10 of
    // 12 leaves 12 − 10 = 2, so a length of 5 becomes 2.
    EXPECT_EQ(NoteReadingPosition(10, 5).clamped(twelve), (TextRange{10, 2}));
    // An offset past the end moves to the end (12), which leaves a length of 0.
    EXPECT_EQ(NoteReadingPosition(20, 5).clamped(twelve), (TextRange{12, 0}));
    // The single emoji measures two units here rather than its four UTF-8 bytes, so a length of 5
    // is cut to 2.
    EXPECT_EQ(NoteReadingPosition(0, 5).clamped("\U0001F600"), (TextRange{0, 2}));
    // An empty text clamps any position to {0, 0}.
    EXPECT_EQ(NoteReadingPosition(3, 1).clamped(""), (TextRange{0, 0}));
}

}  // namespace
}  // namespace yelk
