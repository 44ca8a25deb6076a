// The manifest reader takes the outline itself and hands each list element
// over as its bytes: it must agree with a JSON parser on what is valid, find
// element boundaries whatever the strings hold, and count nesting over the
// whole text.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/BackupManifest.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

// The snapshot's keys that follow "notes", all of them empty lists.
constexpr const char* emptyLists = R"("attachments":[],"links":[],"tags":[],"version":1)";

// A version 2 manifest whose snapshot "notes" value is `notes` spliced in as raw text, so each
// case controls the exact bytes of the list.
std::string manifestWithNotes(const std::string& notes) {
    return std::string(R"({"checksums":{},"snapshot":{"notes":)") + notes + "," + emptyLists + R"(},"version":2})";
}

// What one read produced: whether the reader threw a decoding error, and the notes handed over
// before that.
struct Outcome {
    bool refused = false;
    std::vector<std::string> notes;  // each element as its text
};

// Writes `manifest` into a fresh temporary folder and runs the reader over it with a limit of 1 <<
// 20; only json::DecodingError counts as a refusal, and any other exception fails the test.
Outcome read(const std::string& manifest) {
    TemporaryFolder folder;
    files::writeAtomically(folder.path() / "manifest.json", manifest);
    Outcome outcome;
    backup::ManifestRecords records;
    records.notes = [&](const Data& bytes) {
        (void)json::parse(bytes);  // as a record decoder would
        outcome.notes.emplace_back(bytes.begin(), bytes.end());
    };
    try {
        backup::readManifest(folder.path(), 1 << 20, records);
    } catch (const json::DecodingError&) {
        outcome.refused = true;
    }
    return outcome;
}

TEST(ManifestReaderTest, ElementsAreFoundWhateverTheirStringsHold) {
    // The strings hold "]", "}", "{", "[" and an escaped quote, and the nested list ends with an
    // escaped backslash, so any boundary search that ignores strings splits the element in the
    // wrong place.
    const std::string tricky = R"({"a":"]},{\"[","b":[1,{"c":"\\"}]})";
    // The whitespace and the newline around elements must not be part of the bytes handed over.
    auto outcome = read(manifestWithNotes("[ " + tricky + " ,\n{} ]"));
    ASSERT_FALSE(outcome.refused);
    EXPECT_EQ(outcome.notes, (std::vector<std::string>{tricky, "{}"}));
}

// The reader takes strings a buffer of the file at a time: an escape or a
// closing quote right at the end of one buffer, or at the start of the next,
// still ends the element where it ends.
TEST(ManifestReaderTest, StringsEndWhereTheyEndAcrossTheReadBuffers) {
    // The prefix runs through the "[" that opens the notes list, so `pad` is roughly the file
    // offset where the element's run of escapes begins.
    const std::string prefix = manifestWithNotes("[").substr(0, manifestWithNotes("[").find('[') + 1);
    for (std::size_t pad = 65500; pad < 65560; ++pad) {
        // Each pass moves the backslash, escaped-quote and closing-quote tail one byte later, so
        // every one of them in turn lands on a buffer edge somewhere in the range.
        const std::string text = R"({"t":")" + std::string(pad - prefix.size(), 'x') + R"(\\\"q\"\\"})";
        auto outcome = read(manifestWithNotes("[" + text + ",{\"u\":\"]\"}]"));
        ASSERT_FALSE(outcome.refused) << pad;
        // The second element's string holds "]", which must not be taken as the end of the list.
        ASSERT_EQ(outcome.notes, (std::vector<std::string>{text, R"({"u":"]"})"})) << pad;
    }
}

TEST(ManifestReaderTest, AKeyIsReadWithItsEscapes) {
    // "not\u0065s" is "notes".
    auto outcome = read(R"({"checksums":{},"snapshot":{"not\u0065s":[{"x":1}],)" + std::string(emptyLists) +
                        R"(},"version":2})");
    ASSERT_FALSE(outcome.refused);
    // Exactly one note shows the key was unescaped before it was matched against "notes".
    EXPECT_EQ(outcome.notes.size(), 1u);
}

TEST(ManifestReaderTest, WhatAParserRefusesIsRefused) {
    // The 300 levels sit inside an element but under the manifest's own levels, so the depth check
    // only trips if nesting is counted over the whole text.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::pair<const char*, std::string> cases[] = {
        {"a trailing comma in a list", manifestWithNotes("[{},]")},
        {"a missing comma in a list", manifestWithNotes("[{} {}]")},
        {"an element that is not valid JSON", manifestWithNotes("[{\"a\" 1}]")},
        {"an unclosed list", R"({"checksums":{},"snapshot":{"notes":[{})"},
        {"a missing colon", R"({"checksums" {},"snapshot":{},"version":2})"},
        {"text after the manifest", manifestWithNotes("[]") + " x"},
        {"a second value after the manifest", manifestWithNotes("[]") + "{}"},
        {"a list that is an object", manifestWithNotes("{}")},
        {"a list that is a number", manifestWithNotes("3")},
        {"an unknown key holding invalid JSON",
         R"({"checksums":{},"other":[1,,2],"snapshot":{"notes":[],)" + std::string(emptyLists) + R"(},"version":2})"},
        {"an unknown snapshot key holding invalid JSON",
         R"({"checksums":{},"snapshot":{"other":tru,"notes":[],)" + std::string(emptyLists) + R"(},"version":2})"},
        {"nesting deeper than allowed inside an element", manifestWithNotes("[{\"a\":" + deep + "}]")},
        {"a manifest that is an array", "[]"},
        {"an empty file", ""},
        {"a missing version", R"({"checksums":{},"snapshot":{"notes":[],)" + std::string(emptyLists) + "}}"},
        {"a control character in a key", "{\"check\x01sums\":{}}"},
    };
    // Each case must be refused; a case that is read without error fails and is named in the
    // message.
    for (const auto& [name, manifest] : cases) {
        EXPECT_TRUE(read(manifest).refused) << name;
    }
}

// Valid but unusual layouts must each give both notes, even where unknown keys hold "]" or nested
// lists that could be mistaken for the end of the notes list.
TEST(ManifestReaderTest, ValidOdditiesAreRead) {
    const std::pair<const char*, std::string> cases[] = {
        {"white space everywhere", " { \"checksums\" : { } ,\n\"snapshot\" : { \"notes\" : [ { } , { } ] , " +
                                       std::string(emptyLists) + " } , \"version\" : 2 } \n"},
        {"a null list beside the required ones",
         R"({"checksums":{},"snapshot":{"history":null,"notes":[{},{}],)" + std::string(emptyLists) +
             R"(},"version":2})"},
        {"unknown keys at every level",
         R"({"checksums":{},"extra":[{"deep":[1,2,{"x":null}]}],"snapshot":{"more":"]","notes":[{},{}],)" +
             std::string(emptyLists) + R"(},"version":2})"},
    };
    for (const auto& [name, manifest] : cases) {
        auto outcome = read(manifest);
        EXPECT_FALSE(outcome.refused) << name;
        EXPECT_EQ(outcome.notes.size(), 2u) << name;
    }
}

}  // namespace
}  // namespace yelk::testing
