/*
 * Checks the JSON record form of the store's model types. Note, Attachment and the small records
 * must survive toJson/fromJson and the encodedRecord/decodedRecord byte form unchanged, and
 * decoding must reject missing required keys, wrong types and non-finite numbers. A table of
 * crafted payloads holds Note::fromPayload to the same result or the same error as json::parse
 * followed by Note::fromJson. LibraryFilter is pinned to its single-key enumeration shape and its
 * titles and symbols. Note's derived values, the error sentences and the history reason raw values
 * are compared with fixed expectations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Platform/Json.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "Support/Errors.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {
namespace {

using json::Json;

// Every required field is set to a non-default value and both optional fields are left empty. The
// fractional dates show that timestamps keep their fraction through encoding, and revision 7
// cannot be mistaken for the default of 0.
Note sampleNote() {
    Note n;
    // The lowercase text is parsed here, but the encoder writes it back in upper case, as the
    // first test expects.
    n.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    n.title = "Plan";
    n.markdown = "# Plan\nShip it #work";
    n.tags = {"work"};
    n.createdAt = Date{700000000.5};
    n.modifiedAt = Date{700000100.125};
    n.isPinned = true;
    n.revision = 7;
    return n;
}

TEST(NoteJson, EncodesEveryFieldWithTheRecordConventions) {
    Note n = sampleNote();
    // The version and salt fields are the ones checked below: salt bytes 1, 2, 3 form the 24 bits
    // 000000 010000 001000 000011, which base64 writes as "AQID".
    n.encryption = EncryptionEnvelope{1, {1, 2, 3}, 600000, {4}, {5, 6}};
    n.assetAliases = std::map<std::string, std::string>{{"A", "B"}};
    Json j = n.toJson();
    EXPECT_EQ(j["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(j["createdAt"], 700000000.5);
    EXPECT_EQ(j["tags"], Json::array({"work"}));
    EXPECT_EQ(j["isPinned"], true);
    EXPECT_EQ(j["revision"], 7);
    EXPECT_EQ(j["encryption"]["salt"], "AQID");
    EXPECT_EQ(j["encryption"]["version"], 1);
    EXPECT_EQ(j["assetAliases"], (Json{{"A", "B"}}));
    // Both the JSON path and the byte path must give back a note equal to the one encoded,
    // optional fields included.
    EXPECT_EQ(Note::fromJson(j), n);
    EXPECT_EQ(decodedRecord<Note>(encodedRecord(n)), n);
}

// Absent optional fields are omitted from the output rather than written as null.
TEST(NoteJson, OptionalFieldsMayBeMissingOrNullAndStayOut) {
    Json j = sampleNote().toJson();
    EXPECT_FALSE(j.contains("encryption"));
    EXPECT_FALSE(j.contains("assetAliases"));
    // A null optional field decodes as absent, and an unknown key must not fail the record.
    j["encryption"] = nullptr;
    j["somethingNew"] = 3;
    Note decoded = Note::fromJson(j);
    EXPECT_FALSE(decoded.encryption);
    EXPECT_FALSE(decoded.assetAliases);
    EXPECT_FALSE(decoded.toJson().contains("encryption"));
}

TEST(NoteJson, EveryRequiredKeyIsRequired) {
    // The keys are removed one at a time. isArchived, isTrashed and isDeleted keep their defaults
    // in sampleNote, so this also shows toJson writes them when false.
    for (const char* key : {"id", "title", "markdown", "tags", "createdAt", "modifiedAt", "isPinned", "isArchived",
                            "isTrashed", "isDeleted", "revision"}) {
        Json j = sampleNote().toJson();
        j.erase(key);
        EXPECT_THROW(Note::fromJson(j), json::DecodingError) << key;
    }
}

TEST(NoteJson, WrongTypesFailTheRecord) {
    struct Case {
        const char* key;
        Json value;
    };
    // A quoted number, an integer for a boolean, a non-string tag, a malformed uuid and a text
    // date all fail. A null title fails even though a null encryption is accepted, so null is
    // allowed only for optional fields.
    for (const auto& c : {Case{"revision", "7"}, Case{"isPinned", 1}, Case{"tags", Json::array({1})},
                          Case{"id", "not-a-uuid"}, Case{"createdAt", "yesterday"}, Case{"title", nullptr},
                          Case{"encryption", "sealed"}, Case{"assetAliases", Json{{"A", 3}}}}) {
        Json j = sampleNote().toJson();
        j[c.key] = c.value;
        EXPECT_THROW(Note::fromJson(j), json::DecodingError) << c.key;
    }
}

// toJson throws rather than silently writing null for NaN or infinity, for dates as well as for
// numbers inside an attachment's crop.
TEST(NoteJson, NonFiniteNumbersFailTheEncodingInsteadOfTurningIntoNull) {
    Note n = sampleNote();
    n.modifiedAt = Date{NAN};
    EXPECT_THROW(n.toJson(), std::invalid_argument);
    Attachment a(Uuid::random(), n.id, "a.png", "A.png", "public.png");
    a.crop = std::vector<double>{0, 0, INFINITY, 1};
    EXPECT_THROW(a.toJson(), std::invalid_argument);
}

// Stored payloads are decoded on a fast path; it must agree with the canonical
// decoder on every value and every error.
TEST(NoteJson, StoredPayloadsDecodeExactlyLikeTheCanonicalPath) {
    // Both optional fields are filled so that their decoding is covered on the fast path too.
    Note full = sampleNote();
    full.encryption = EncryptionEnvelope{1, {1, 2, 3}, 600000, {4}, {5, 6}};
    full.assetAliases = std::map<std::string, std::string>{{"A", "B"}};
    std::string base = full.toJson().dump();
    // Builds a payload from raw text that the Json API could not produce. It erases the key, drops
    // the closing brace and appends the key with the literal value, so base plus ("revision",
    // "3.0") ends in ,"revision":3.0}.
    auto with = [&](const std::string& key, const std::string& value) {
        Json j = json::parse(base);
        j.erase(key);
        std::string text = j.dump();
        return text.substr(0, text.size() - 1) + ",\"" + key + "\":" + value + "}";
    };
    // The cases probe integer forms for revision (3.0, 1e2, the largest 64-bit value and one past
    // it, a negative, a fraction), a number overflowing double, and escapes including a surrogate
    // pair, NUL and a lone surrogate. They also cover wrong container types, duplicate keys,
    // nesting 250 and 260 deep under an unknown key, two uuid spellings, a second revision key,
    // leading bytes, trailing whitespace or garbage, and empty inputs.
    std::vector<std::string> payloads{
        base,
        sampleNote().toJson().dump(),
        with("revision", "3.0"),
        with("revision", "1e2"),
        with("revision", "\"3\""),
        with("revision", "9223372036854775807"),
        with("revision", "9223372036854775808"),
        with("revision", "-4"),
        with("revision", "1.5"),
        with("createdAt", "7"),
        with("createdAt", "1e400"),
        with("title", "\"\\ud83d\\ude00 \\u0000 caf\\u00e9\""),
        with("title", "\"\\ud800\""),
        with("title", "null"),
        with("tags", "[\"a\", 1]"),
        with("tags", "{}"),
        with("encryption", "null"),
        with("encryption", "{\"version\":1}"),
        with("encryption", "[]"),
        with("assetAliases", "{\"A\":\"B\",\"A\":\"C\"}"),
        with("assetAliases", "{\"A\":1}"),
        with("unknown", "100000000000000000000"),
        with("unknown", std::string(250, '[') + std::string(250, ']')),
        with("unknown", std::string(260, '[') + std::string(260, ']')),
        with("id", "\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\""),
        with("id", "\"E621E1F8C36C495A93FC0C247A3E6E5F\""),
        base.substr(0, base.size() - 1) + ",\"revision\":8}",
        "\xEF\xBB\xBF" + base,
        base + " ",
        base + " x",
        "{}",
        "[]",
        "",
    };
    for (const auto& text : payloads) {
        // Both decoders receive the same bytes, so any difference comes from the decoders alone.
        Data bytes(text.begin(), text.end());
        using yelk::testing::textOrError;
        // The note is re-encoded and dumped on both sides, so the comparison covers every decoded
        // value, not only success or failure.
        EXPECT_EQ(textOrError([&] { return Note::fromPayload(bytes).toJson().dump(); }),
                  textOrError([&] { return Note::fromJson(json::parse(bytes)).toJson().dump(); }))
            << text.substr(0, 300);
    }
}

TEST(AttachmentJson, OptionalPreviewFieldsMayBeMissing) {
    // The constructor leaves extractedText empty and isEncrypted false. The optional displayWidth
    // and crop stay unset and are left out of the JSON.
    Attachment a(Uuid::random(), Uuid::random(), "Photo.jpeg", "X.jpeg", "public.jpeg");
    EXPECT_EQ(a.extractedText, "");
    EXPECT_FALSE(a.isEncrypted);
    Json j = a.toJson();
    EXPECT_FALSE(j.contains("displayWidth"));
    EXPECT_FALSE(j.contains("crop"));
    Attachment decoded = Attachment::fromJson(j);
    EXPECT_EQ(decoded, a);
    // fromPayload, the byte decoder, must agree with fromJson on the minimal record.
    EXPECT_EQ(Attachment::fromPayload(encodedRecord(a)), a);
    EXPECT_FALSE(decoded.displayWidth);

    a.displayWidth = 320.5;
    a.crop = std::vector<double>{0.1, 0.2, 0.5, 0.5};
    EXPECT_EQ(Attachment::fromJson(a.toJson()), a);
    EXPECT_EQ(decodedRecord<Attachment>(encodedRecord(a)), a);
    // j still holds the encoding made before displayWidth was set. Removing the required
    // isEncrypted must fail both the byte path and the JSON path.
    j.erase("isEncrypted");
    EXPECT_THROW(decodedRecord<Attachment>(json::dumpData(j)), json::DecodingError);
    EXPECT_THROW(Attachment::fromJson(j), json::DecodingError);
}

TEST(SmallRecordsJson, RoundTripAndRequireTheirKeys) {
    TagPreference preference{Uuid::random(), "work/meetings", "star", true};
    EXPECT_EQ(TagPreference::fromJson(preference.toJson()), preference);
    EXPECT_EQ(decodedRecord<TagPreference>(encodedRecord(preference)), preference);
    // A NoteLink without a heading omits the key, and decoding the missing key gives nullopt
    // again.
    NoteLink link{Uuid::random(), Uuid::random(), Uuid::random(), "Plan", std::nullopt};
    EXPECT_FALSE(link.toJson().contains("heading"));
    EXPECT_EQ(NoteLink::fromJson(link.toJson()), link);
    link.heading = "Goals";
    EXPECT_EQ(NoteLink::fromJson(link.toJson()), link);
    EXPECT_EQ(decodedRecord<NoteLink>(encodedRecord(link)), link);
    PendingChange change{"note-X", "Note", 3};
    EXPECT_EQ(PendingChange::fromJson(change.toJson()), change);
    EncryptionEnvelope envelope{1, {1}, 2, {3}, {4}};
    EXPECT_EQ(EncryptionEnvelope::fromJson(envelope.toJson()), envelope);

    Json j = preference.toJson();
    j.erase("icon");
    EXPECT_THROW(TagPreference::fromJson(j), json::DecodingError);
    j = envelope.toJson();
    // A salt that is not valid base64 fails the envelope rather than decoding to some bytes.
    j["salt"] = "not base64!";
    EXPECT_THROW(EncryptionEnvelope::fromJson(j), json::DecodingError);
}

TEST(LibraryFilterJson, UsesTheEnumerationShape) {
    // Each case is a one-key object. Associated values sit under "_0", and a case without them
    // carries an empty object.
    EXPECT_EQ(LibraryFilter::all().toJson().dump(), R"({"all":{}})");
    EXPECT_EQ(LibraryFilter::tag("work/meetings").toJson().dump(), R"({"tag":{"_0":"work/meetings"}})");
    EXPECT_EQ(LibraryFilter::fromJson(json::parse(R"({"tag":{"_0":"work/meetings"}})")),
              LibraryFilter::tag("work/meetings"));
    EXPECT_EQ(LibraryFilter::fromJson(json::parse(R"({"all":{}})")), LibraryFilter::all());
    // Contents inside a payload-less case are ignored, as is an unknown key beside exactly one
    // known case.
    EXPECT_EQ(LibraryFilter::fromJson(json::parse(R"({"trash":{"ignored":1}})")), LibraryFilter::trash());
    EXPECT_EQ(LibraryFilter::fromJson(json::parse(R"({"archive":{},"unknown":{}})")), LibraryFilter::archive());
    for (const auto* kind : {"all", "untagged", "tasks", "archive", "trash"}) {
        // enumCase builds the shape for a payload-less case, and decoding then re-encoding must
        // reproduce it exactly.
        Json j = json::enumCase(kind);
        EXPECT_EQ(LibraryFilter::fromJson(j).toJson(), j);
    }
}

TEST(LibraryFilterJson, RefusesAnythingButOneKnownCase) {
    // Rejected: no case, two known cases, only an unknown case, a case value that is not an
    // object, a tag without "_0" or with a non-string "_0", an array, and a bare string.
    for (const char* text : {R"({})", R"({"all":{},"trash":{}})", R"({"everything":{}})", R"({"all":true})",
                             R"({"tag":{}})", R"({"tag":{"_0":3}})", R"([])", R"("all")"}) {
        EXPECT_THROW(LibraryFilter::fromJson(json::parse(text)), json::DecodingError) << text;
    }
}

TEST(LibraryFilterDisplay, TitlesAndSymbols) {
    struct Case {
        LibraryFilter filter;
        const char* title;
        const char* symbol;
    };
    // A tag's title is its last path component after '/', so "work/" gives an empty title. Every
    // tag uses the same symbol.
    for (const auto& c : {Case{LibraryFilter::all(), "All Notes", "square.stack"},
                          Case{LibraryFilter::untagged(), "Untagged", "tray"},
                          Case{LibraryFilter::tasks(), "Tasks", "checkmark.circle"},
                          Case{LibraryFilter::archive(), "Archive", "archivebox"},
                          Case{LibraryFilter::trash(), "Trash", "trash"},
                          Case{LibraryFilter::tag("work/meetings"), "meetings", "number"},
                          Case{LibraryFilter::tag("inbox"), "inbox", "number"},
                          Case{LibraryFilter::tag("work/"), "", "number"}}) {
        EXPECT_EQ(c.filter.title(), c.title);
        EXPECT_EQ(c.filter.symbol(), c.symbol);
    }
    // A default filter equals all(), tag comparison is case-sensitive, and equal filters hash
    // alike.
    EXPECT_EQ(LibraryFilter(), LibraryFilter::all());
    EXPECT_NE(LibraryFilter::tag("Work"), LibraryFilter::tag("work"));
    EXPECT_EQ(std::hash<LibraryFilter>()(LibraryFilter::tag("a")), std::hash<LibraryFilter>()(LibraryFilter::tag("a")));
}

TEST(NoteValues, NewNoteDerivesTitleAndTags) {
    // The constructor takes title and tags from MarkdownEngine, uses the one date for both
    // timestamps, clears every flag, starts at revision 0 and leaves both optionals empty.
    Note n(Uuid::random(), "# Plan\nSee #work and #home", Date{5});
    EXPECT_EQ(n.title, MarkdownEngine::title(n.markdown));
    EXPECT_EQ(n.tags, MarkdownEngine::tags(n.markdown));
    EXPECT_EQ(n.createdAt, Date{5});
    EXPECT_EQ(n.modifiedAt, Date{5});
    EXPECT_FALSE(n.isPinned || n.isArchived || n.isTrashed || n.isDeleted);
    EXPECT_EQ(n.revision, 0);
    EXPECT_FALSE(n.encryption || n.assetAliases);
}

TEST(NoteValues, EqualityCoversEveryField) {
    Note a = sampleNote();
    Note b = a;
    EXPECT_EQ(a, b);
    // A 0.001 change in modifiedAt breaks equality but not comparable(), so comparable() leaves
    // that change out.
    b.modifiedAt = Date{a.modifiedAt.sinceReference + 0.001};
    EXPECT_NE(a, b);
    EXPECT_EQ(a.comparable(), b.comparable());
    b = a;
    // An empty alias map is not the same as no map.
    b.assetAliases = std::map<std::string, std::string>{};
    EXPECT_NE(a, b);
}

TEST(NoteValues, ExcerptOfAProtectedNote) {
    Note n = sampleNote();
    n.markdown = "";
    n.title = "Secret plans";
    // Even a default envelope marks the note protected, so the excerpt is the fixed text and the
    // title is not shown.
    n.encryption = EncryptionEnvelope{};
    EXPECT_EQ(n.excerpt(), "Protected note");
}

TEST(NoteValues, ExcerptJoinsNonEmptyLinesAndStopsAt160Characters) {
    Note n = sampleNote();
    // Empty lines are dropped, but the whitespace-only line is kept and joined with single spaces.
    // That is why five spaces sit between "second" and "third".
    n.markdown = "first\n\n\nsecond\n   \nthird";
    EXPECT_EQ(n.excerpt(), "first second     third");

    n.markdown = std::string(100, 'a') + "\n\n" + std::string(100, 'b');
    // Lines are joined and then cut at 160 characters: 100 a's, one space and 59 b's make 160.
    EXPECT_EQ(n.excerpt(), std::string(100, 'a') + " " + std::string(59, 'b'));

    // CR LF splits as a line feed does (text written on Windows).
    n.markdown = "# One\r\n\r\ntwo\r\nthree\r\n";
    // The heading marker is removed, so "# One" contributes "One".
    EXPECT_EQ(n.excerpt(), "One two three");
    // Characters are user-perceived: a flag is one.
    std::string flags;
    // Each repeat adds eight bytes that form one character, so the cut at 160 characters falls at
    // byte 160 * 8.
    for (int i = 0; i < 200; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    n.markdown = flags;
    EXPECT_EQ(n.excerpt(), flags.substr(0, 160 * 8));
}

TEST(NoteValues, WordCount) {
    struct Case {
        const char* text;
        std::int64_t words;
    };
    // Words are split on runs of whitespace, including tab, em space and CR LF. Empty and
    // newline-only text count zero.
    for (const auto& c : {Case{"", 0}, Case{"one  two\nthree", 3}, Case{"  lead and trail \n", 3},
                          Case{"tab\tseparated\u2003em space", 4}, Case{"\n\n", 0}, Case{"one\r\ntwo", 2}}) {
        Note n = sampleNote();
        n.markdown = c.text;
        EXPECT_EQ(n.wordCount(), c.words) << c.text;
    }
}

TEST(NoteValues, ResolvedAssetReferences) {
    Note n = sampleNote();
    const std::string text = "![a](yelk-asset://OLD) [b](yelk-asset://OTHER) yelk-asset://OLD";
    // Without aliases the text comes back unchanged.
    EXPECT_EQ(n.resolvedAssetReferences(text), text);

    n.assetAliases = std::map<std::string, std::string>{{"OLD", "NEW"}};
    EXPECT_EQ(n.resolvedAssetReferences(text), "![a](yelk-asset://NEW) [b](yelk-asset://OTHER) yelk-asset://NEW");
    // Literal and case-sensitive.
    EXPECT_EQ(n.resolvedAssetReferences("yelk-asset://old OLD"), "yelk-asset://old OLD");

    // A chain is applied once per occurrence, whatever the order of the entries.
    n.assetAliases = std::map<std::string, std::string>{{"A", "B"}, {"B", "C"}};
    // Each occurrence is looked up once in the original map, so A becomes B, not C.
    EXPECT_EQ(n.resolvedAssetReferences("yelk-asset://A yelk-asset://B"), "yelk-asset://B yelk-asset://C");
    n.assetAliases = std::map<std::string, std::string>{{"B", "A"}, {"A", "B"}};
    // With the two ids swapped, each maps once to the other rather than back again.
    EXPECT_EQ(n.resolvedAssetReferences("yelk-asset://A yelk-asset://B"), "yelk-asset://B yelk-asset://A");
}

TEST(YelkErrorMessages, AreTheSentencesShown) {
    // invalidArchive prefixes its detail with a fixed sentence, while unavailable shows its
    // message as given.
    EXPECT_STREQ(YelkError::invalidArchive("manifest is too large").what(),
                 "This backup cannot be restored: manifest is too large");
    EXPECT_STREQ(YelkError::unavailable("Open the library before restoring.").what(),
                 "Open the library before restoring.");
    EXPECT_STREQ(YelkError::lockedNote().what(), "Unlock this note before continuing.");
    EXPECT_STREQ(YelkError::wrongPassword().what(), "The password is incorrect or the protected data is damaged.");
    EXPECT_STREQ(YelkError::invalidAttachment().what(), "This attachment is missing or its path is invalid.");
    EXPECT_STREQ(YelkError::ambiguousLink().what(), "More than one note has this title. Choose the note to link.");
}

TEST(NoteHistoryReasons, RawValues) {
    for (auto reason : {NoteHistoryReason::edit, NoteHistoryReason::organization, NoteHistoryReason::attachment,
                        NoteHistoryReason::linkUpdate, NoteHistoryReason::protectionChange,
                        NoteHistoryReason::beforeRestore}) {
        // Every reason converts to its raw value and back. The raw value is the case name, and
        // lookup is case-sensitive, so "Edit" gives no reason.
        EXPECT_EQ(noteHistoryReason(rawValue(reason)), reason);
    }
    EXPECT_EQ(rawValue(NoteHistoryReason::linkUpdate), "linkUpdate");
    EXPECT_FALSE(noteHistoryReason("Edit"));
}

}  // namespace
}  // namespace yelk
