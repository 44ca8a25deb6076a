/*
 * Checks the note history in two layers: the NoteVersion record and its helpers as plain values,
 * then recording and listing through a store built by the HistoryTest fixture. On the record side,
 * a JSON round trip, key and reason validation, agreement between the fast payload reader and the
 * canonical one, summaries, reason titles, the SHA-256 digest and line-count comparison are each
 * checked. Recording is driven either by saves or directly through
 * NoteRepositoryProbe::recordVersion, whose fourth argument forces a recording past the 300-second
 * grouping. A controllable clock decides grouping and pruning order. Kept files live in
 * historyAssets under content ids, and the historyReferences index must follow every write and
 * delete of a version. Listing must count versions that fail to decode without listing them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "HistoryFixture.hpp"
#include "Support/PeakMemory.hpp"
#include "YelkCore/Store/NoteHistory.hpp"

namespace yelk::testing {
namespace {

using json::Json;
using Strings = std::vector<std::string>;

// --- Records ----------------------------------------------------------------------

NoteVersion sampleVersion() {
    // Fixed ids and fractional dates let the round trip compare exact values, including the half
    // and quarter seconds.
    Note n(*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "# Plan\nShip it", Date{700000000.5});
    Attachment a(*Uuid::parse("11111111-2222-4333-8444-555555555555"), n.id, "photo.png", "X.png", "public.png");
    NoteLink link{*Uuid::parse("AAAAAAAA-2222-4333-8444-555555555555"), n.id,
                  *Uuid::parse("BBBBBBBB-2222-4333-8444-555555555555"), "Other", std::nullopt};
    // The version carries one attachment whose content id is 64 'a' characters, the width of a hex
    // SHA-256, and one link without a heading.
    return NoteVersion(*Uuid::parse("CCCCCCCC-2222-4333-8444-555555555555"), n, Date{700000300.25},
                       NoteHistoryReason::linkUpdate, {{a, std::string(64, 'a')}}, {link});
}

TEST(NoteVersionJson, WritesEveryFieldAndReadsItBack) {
    NoteVersion v = sampleVersion();
    Json j = v.toJson();
    EXPECT_EQ(j["id"], "CCCCCCCC-2222-4333-8444-555555555555");
    EXPECT_EQ(j["recordedAt"], 700000300.25);
    EXPECT_EQ(j["reason"], "linkUpdate");
    EXPECT_EQ(j["note"], v.note.toJson());
    EXPECT_EQ(j["attachments"][0]["contentID"], std::string(64, 'a'));
    EXPECT_EQ(j["attachments"][0]["attachment"]["relativePath"], "X.png");
    EXPECT_EQ(j["links"][0]["label"], "Other");
    // With plain links and no sealed ones, the encryptedLinks key is left out entirely rather than
    // written as null.
    EXPECT_FALSE(j.contains("encryptedLinks"));
    EXPECT_EQ(NoteVersion::fromJson(j), v);

    v.links.clear();
    // Sealed links are written as base64: the bytes 1, 2, 3 become "AQID", and the stored record
    // encoding must round trip them too.
    v.encryptedLinks = Data{1, 2, 3};
    EXPECT_EQ(v.toJson()["encryptedLinks"], "AQID");
    EXPECT_EQ(decodedRecord<NoteVersion>(encodedRecord(v)), v);
}

TEST(NoteVersionJson, RequiresEveryKeyButSealedLinksAndKnowsOnlyTheSixReasons) {
    // Each of these six keys is required on its own: removing any one of them makes fromJson throw
    // DecodingError.
    for (const char* key : {"id", "note", "recordedAt", "reason", "attachments", "links"}) {
        Json j = sampleVersion().toJson();
        j.erase(key);
        EXPECT_THROW(NoteVersion::fromJson(j), json::DecodingError) << key;
    }
    // Validation reaches into nested entries too: an attachment entry without its contentID fails
    // the whole version.
    Json nested = sampleVersion().toJson();
    nested["attachments"][0].erase("contentID");
    EXPECT_THROW(NoteVersion::fromJson(nested), json::DecodingError);

    Json j = sampleVersion().toJson();
    // A null encryptedLinks reads as absent, the same as a missing key.
    j["encryptedLinks"] = nullptr;
    EXPECT_FALSE(NoteVersion::fromJson(j).encryptedLinks);
    for (auto reason : {NoteHistoryReason::edit, NoteHistoryReason::organization, NoteHistoryReason::attachment,
                        NoteHistoryReason::linkUpdate, NoteHistoryReason::protectionChange,
                        NoteHistoryReason::beforeRestore}) {
        // Every one of the six reasons reads back from its raw stored text.
        j["reason"] = rawValue(reason);
        EXPECT_EQ(NoteVersion::fromJson(j).reason, reason);
    }
    // Reason names are matched exactly: a different case ("Edit") or a name outside the six is
    // rejected.
    for (const char* unknown : {"Edit", "restore", ""}) {
        j["reason"] = unknown;
        EXPECT_THROW(NoteVersion::fromJson(j), json::DecodingError) << unknown;
    }
}

TEST(NoteVersionJson, StoredBytesReadTheSameByTheFastReaderAsByTheCanonicalOne) {
    // Each case edits the sample's JSON; both readers must give the same
    // version, or the same error.
    using Edit = std::function<void(Json&)>;
    // The cases include valid variants and malformed ones at every level: top-level keys,
    // attachment entries, links and the note. For each case, both readers must yield the same
    // re-dumped JSON or both must fail, so the fast path can never accept or reject what the
    // canonical parser would not.
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"as written", [](Json&) {}},
        {"sealed links", [](Json& j) { j["encryptedLinks"] = "AQID"; }},
        {"sealed links null", [](Json& j) { j["encryptedLinks"] = nullptr; }},
        {"sealed links not base64", [](Json& j) { j["encryptedLinks"] = "@@"; }},
        {"unknown reason", [](Json& j) { j["reason"] = "restore"; }},
        {"reason not text", [](Json& j) { j["reason"] = 1; }},
        {"no attachments", [](Json& j) { j["attachments"] = Json::array(); }},
        {"attachments not a list", [](Json& j) { j["attachments"] = Json::object(); }},
        {"attachment entry not an object", [](Json& j) { j["attachments"][0] = "x"; }},
        {"attachment entry without content", [](Json& j) { j["attachments"][0].erase("contentID"); }},
        {"attachment without its path", [](Json& j) { j["attachments"][0]["attachment"].erase("relativePath"); }},
        {"attachment not an object", [](Json& j) { j["attachments"][0]["attachment"] = Json::array(); }},
        {"link entry not an object", [](Json& j) { j["links"][0] = 3; }},
        {"link with a heading", [](Json& j) { j["links"][0]["heading"] = "Part"; }},
        {"link without a target", [](Json& j) { j["links"][0].erase("targetID"); }},
        {"note not an object", [](Json& j) { j["note"] = "x"; }},
        {"note without its text", [](Json& j) { j["note"].erase("markdown"); }},
        {"recorded at not a number", [](Json& j) { j["recordedAt"] = "now"; }},
        {"id not a UUID", [](Json& j) { j["id"] = "CCCC"; }},
        {"unknown key", [](Json& j) { j["later"] = Json::array({1, 2}); }},
    };
    for (const auto& [name, edit] : cases) {
        Json j = sampleVersion().toJson();
        edit(j);
        // The edited JSON is serialised once, so both readers receive identical bytes.
        const Data bytes = json::dumpData(j);
        EXPECT_EQ(textOrError([&] { return NoteVersion::fromPayload(bytes).toJson().dump(); }),
                  textOrError([&] { return NoteVersion::fromJson(json::parse(bytes)).toJson().dump(); }))
            << name;
    }
}

TEST(NoteVersionJson, SummaryTakesItsFieldsFromTheVersionAndItsNote) {
    NoteVersion v = sampleVersion();
    v.note.modifiedAt = Date{700000100};
    // Only the note's modifiedAt and its encryption are changed, which shows the summary takes its
    // modification time from the note, not from recordedAt. A present envelope shows up as the
    // true flag, and the title "Plan" comes from the note's "# Plan" line.
    v.note.encryption = EncryptionEnvelope{1, {1}, 600000, {2}, {3}};
    EXPECT_EQ(v.summary(), (NoteVersionSummary{v.id, v.note.id, Date{700000300.25}, Date{700000100}, "Plan",
                                               NoteHistoryReason::linkUpdate, true, 1}));
}

TEST(NoteHistoryReasonTitle, LabelsEveryReason) {
    EXPECT_EQ(title(NoteHistoryReason::edit), "Earlier edit");
    EXPECT_EQ(title(NoteHistoryReason::organization), "Before organization change");
    EXPECT_EQ(title(NoteHistoryReason::attachment), "Before attachment change");
    EXPECT_EQ(title(NoteHistoryReason::linkUpdate), "Before link update");
    EXPECT_EQ(title(NoteHistoryReason::protectionChange), "Before protection change");
    EXPECT_EQ(title(NoteHistoryReason::beforeRestore), "Before version restore");
}

TEST(HistoryDigest, IsTheLowerCaseHexSha256OfTheBytes) {
    // These are the standard SHA-256 test values for empty input and for "abc", written as
    // lowercase hex.
    EXPECT_EQ(NoteRepository::historyDigest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(NoteRepository::historyDigest({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NoteVersionComparison, CountsLinesEachSideLacksRegardlessOfOrder) {
    struct Case {
        const char* historical;
        const char* current;
        std::int64_t added, removed;
        bool changed;
    };
    const Case cases[] = {
        {"a\nb", "a\nb", 0, 0, false},
        {"a", "a\nb", 1, 0, true},
        {"a\nb", "b\na", 0, 0, true},
        {"x", "y", 1, 1, true},
        {"", "a", 1, 1, true},             // the empty text is one empty line
        {"a", "a\n", 1, 0, true},          // a final line feed adds an empty line
        {"a\nx\nc", "a\nb\nc", 1, 1, true},
        {"a", "a\na\na", 2, 0, true},      // one count per extra copy
        {"a\r\nb", "a\nb", 1, 1, true},    // a carriage return stays on its line
        {"a\u2028b", "a\nb", 2, 1, true},  // only line feeds end lines
        {"caf\u00e9\nx", "cafe\u0301\nx", 0, 0, false},  // canonically equivalent
    };
    for (const auto& c : cases) {
        // The summary and title passed here do not affect the counts being checked.
        NoteVersionComparison comparison(NoteVersionSummary{}, "Title", c.historical, c.current);
        EXPECT_EQ(comparison.addedLines, c.added) << c.historical << " / " << c.current;
        EXPECT_EQ(comparison.removedLines, c.removed) << c.historical << " / " << c.current;
        EXPECT_EQ(comparison.hasChanges(), c.changed) << c.historical << " / " << c.current;
    }
}

// --- Recording ------------------------------------------------------------------------

class Recording : public HistoryTest {};

TEST_F(Recording, EditsWithinThreeHundredSecondsOfTheNewestVersionAreGrouped) {
    Note n = store().save(note("# A\none"), true);
    // The first recording of a note is stored unconditionally: the edit records the state it
    // replaces, "# A\none".
    n = edit(n, "# A\ntwo");  // first recording: always stored
    ASSERT_EQ(store().noteHistory(n.id).size(), 1u);
    Date first = store().noteHistory(n.id)[0].recordedAt;
    EXPECT_EQ(first, clock->now());

    // This edit comes 299.9 s after the newest version, so it falls inside the grouping window and
    // records nothing. The state "two" is therefore never kept.
    clock->advance(299.9);
    n = edit(n, "# A\nthree");
    EXPECT_EQ(store().noteHistory(n.id).size(), 1u);

    // The boundary is inclusive: at exactly 300 s, the state being replaced ("three") is recorded.
    // History is listed newest first, so "three" comes before "one".
    clock->set(first.adding(300));  // exactly 300 seconds: recorded
    n = edit(n, "# A\nfour");
    auto history = store().noteHistory(n.id);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].recordedAt, first.adding(300));
    EXPECT_EQ(store().noteVersion(history[0].id)->note.markdown, "# A\nthree");
    EXPECT_EQ(store().noteVersion(history[1].id)->note.markdown, "# A\none");
    EXPECT_EQ(history[0].reason, NoteHistoryReason::edit);
}

// After the clock moves 1000 s back, before the newest version, unforced recordings stay held back
// both there and at +299. The next one is stored only once the clock reaches 300 s past that
// version's recorded time.
TEST_F(Recording, ANewestVersionInTheFutureHoldsUnforcedRecordingsBackUntilThreeHundredSecondsAfterIt) {
    Note n = store().save(note("# A\none"), true);
    n = edit(n, "# A\ntwo");
    Date recorded = clock->now();
    clock->set(recorded.adding(-1000));
    n = edit(n, "# A\nthree");
    clock->set(recorded.adding(299));
    n = edit(n, "# A\nfour");
    EXPECT_EQ(store().noteHistory(n.id).size(), 1u);
    clock->set(recorded.adding(300));
    edit(n, "# A\nfive");
    EXPECT_EQ(store().noteHistory(n.id).size(), 2u);
}

TEST_F(Recording, AFlagChangeAlwaysRecordsAnOrganizationVersion) {
    Note n = store().save(note("# A\none"), true);
    n = edit(n, "# A\ntwo");
    // Each flag change is saved only 1 s after the previous one, well inside the grouping window,
    // yet each adds an organization version stamped with the current time.
    for (auto flip : std::vector<void (*)(Note&)>{[](Note& x) { x.isPinned = !x.isPinned; },
                                                  [](Note& x) { x.isArchived = !x.isArchived; },
                                                  [](Note& x) { x.isTrashed = !x.isTrashed; },
                                                  [](Note& x) { x.isDeleted = !x.isDeleted; }}) {
        clock->advance(1);
        Note changed = n;
        flip(changed);
        std::size_t before = store().noteHistory(n.id).size();
        n = store().save(changed, true);
        auto history = store().noteHistory(n.id);
        ASSERT_EQ(history.size(), before + 1);
        EXPECT_EQ(history[0].reason, NoteHistoryReason::organization);
        EXPECT_EQ(history[0].recordedAt, clock->now());
    }
}

TEST_F(Recording, NothingIsRecordedWhenOnlyRevisionOrModificationTimeChangedSinceTheNewestVersion) {
    Note n = store().save(note("# A\none"), true);
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, true);
    ASSERT_EQ(count("noteHistory"), 1u);

    // Changing only the revision and modifiedAt adds no row, even 1000 s later and even when
    // forced, because those two fields are ignored when comparing with the newest version.
    Note touched = n;
    touched.revision += 5;
    touched.modifiedAt = touched.modifiedAt.adding(50);
    clock->advance(1000);
    NoteRepositoryProbe::recordVersion(store(), touched, NoteHistoryReason::organization, true);
    NoteRepositoryProbe::recordVersion(store(), touched, NoteHistoryReason::edit, false);
    EXPECT_EQ(count("noteHistory"), 1u);

    // Each of these fields does count as a change. The loop carries the changed note forward, so
    // every step compares against the version it just added.
    std::vector<std::pair<const char*, std::function<void(Note&)>>> changes = {
        {"createdAt", [](Note& x) { x.createdAt = x.createdAt.adding(-1); }},
        {"title", [](Note& x) { x.title = "Other"; }},
        {"tags", [](Note& x) { x.tags = {"t"}; }},
        {"assetAliases", [](Note& x) { x.assetAliases = std::map<std::string, std::string>{}; }},
        {"pinned", [](Note& x) { x.isPinned = true; }},
    };
    std::size_t expected = 1;
    for (const auto& [name, change] : changes) {
        Note changed = n;
        change(changed);
        NoteRepositoryProbe::recordVersion(store(), changed, NoteHistoryReason::edit, true);
        EXPECT_EQ(count("noteHistory"), ++expected) << name;
        n = changed;
    }
}

TEST_F(Recording, KeepsTheNoteItsAttachmentsWithContentIdsAndItsLinksAsStored) {
    Note target = store().save(note("# Target"), true);
    Note n = store().save(note("# A\nsee [[Target#Part]]"), true);
    // The revision set here is not the stored one; the recorded version must keep 41 as given.
    n.revision = 41;  // recorded as given, not normalised
    Attachment photo = attach(n, "png bytes", "public.png");
    Attachment text = attach(n, "some text");
    auto links = store().links(n.id);
    ASSERT_EQ(links.size(), 1u);
    // The link is parsed from "[[Target#Part]]" with the label "Target" and the heading "Part".
    NoteLink link{links[0].id, n.id, target.id, "Target", std::string("Part")};
    ASSERT_EQ(links[0], link);

    // The version lists the attachments in the order they were attached, each with the digest of
    // its file's bytes.
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::attachment, false);
    auto all = versions(n.id);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].note, n);
    EXPECT_EQ(all[0].reason, NoteHistoryReason::attachment);
    EXPECT_EQ(all[0].recordedAt, clock->now());
    EXPECT_EQ(all[0].attachments, (std::vector<NoteHistoryAttachment>{{photo, digest("png bytes")},
                                                                         {text, digest("some text")}}));
    EXPECT_EQ(all[0].links, std::vector<NoteLink>{link});
    EXPECT_FALSE(all[0].encryptedLinks);
    EXPECT_EQ(keptFiles(), (std::set<std::string>{digest("png bytes"), digest("some text")}));
    // dump ends each column with "|", and the kept row's payload holds the file's raw bytes.
    EXPECT_EQ(dump("SELECT payload AS c0 FROM historyAssets WHERE id = '" + digest("png bytes") + "'"),
              Strings{"png bytes|"});
    // The row's recorded column stores the recording time as real Unix seconds.
    auto row = NoteRepositoryProbe::database(store()).read(
        [](db::Connection& db) { return *db.row("SELECT id, noteID, recorded FROM noteHistory"); });
    EXPECT_EQ(row.text("id"), all[0].id.string());
    EXPECT_EQ(row.text("noteID"), n.id.string());
    EXPECT_DOUBLE_EQ(row.real("recorded"), clock->now().unixSeconds());

    // A note without attachments and links keeps two empty lists.
    NoteRepositoryProbe::recordVersion(store(), target, NoteHistoryReason::edit, false);
    auto bare = versions(target.id);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(bare[0].attachments.empty());
    EXPECT_TRUE(bare[0].links.empty());
}

// A file is hashed and kept a piece at a time: recording a note that holds a
// large one raises the peak memory by far less than the file's size, whether
// the file is new to the history or already kept under its content id.
TEST_F(Recording, ALargeFileIsKeptWithoutBeingHeldInMemory) {
    // A 200,000,000-byte file is checked against an allowance of 64 MiB (67,108,864 bytes), about
    // a third of the file's size.
    constexpr std::uint64_t size = 200'000'000;
    constexpr std::int64_t allowed = 64 << 20;
    Note n = store().save(note("# Large"), true);
    Attachment large = attach(n, "a few bytes of its own, then zeros");
    // resize_file pads the file with zeros, so it starts with the written text and ends in zero
    // bytes.
    std::filesystem::resize_file(store().assetURL(large), size);
    // The expected content id is computed independently, by hashing the file at its path.
    const std::string contentID = crypto::hexString(crypto::sha256(store().assetURL(large)));

    auto kept = peakMemoryGrowth(
        [&] { NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::attachment, true); });
    // peakMemoryGrowth returns nothing on platforms where peak memory cannot be measured, and the
    // test is skipped there.
    if (!kept) GTEST_SKIP() << "the peak memory of this process cannot be measured here";
    EXPECT_LT(*kept, allowed) << "kept anew";
    EXPECT_EQ(keptFiles(), std::set<std::string>{contentID});
    EXPECT_EQ(dump("SELECT length(payload) AS c0 FROM historyAssets"), Strings{std::to_string(size) + "|"});
    // substr counts from 1, so starting at size - 3 takes the last four bytes, which must be
    // zeros. The first four are the hex of "a fe", the start of the written text.
    EXPECT_EQ(dump("SELECT hex(substr(payload, 1, 4)) AS c0, hex(substr(payload, " + std::to_string(size - 3) +
                   ")) AS c1 FROM historyAssets"),
              Strings{"61206665|00000000|"});

    // The changed title forces a new version. Since its file is already kept under the same
    // content id, only a reference is added, and memory must still stay under the allowance.
    n.title = "Large again";
    auto referred = peakMemoryGrowth(
        [&] { NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::attachment, true); });
    EXPECT_LT(*referred, allowed) << "already kept";
    EXPECT_EQ(versions(n.id).size(), 2u);
    EXPECT_EQ(keptFiles(), std::set<std::string>{contentID});

    // An empty file is kept as an empty value, as every earlier library keeps it.
    Note empty = store().save(note("# Empty"), true);
    // An empty file is stored as a zero-length blob, not as NULL.
    attach(empty, "");
    NoteRepositoryProbe::recordVersion(store(), empty, NoteHistoryReason::attachment, true);
    EXPECT_EQ(dump("SELECT typeof(payload) AS c0, length(payload) AS c1 FROM historyAssets WHERE id = '" +
                   digest("") + "'"),
              Strings{"blob|0|"});
}

// Three attachments with identical bytes, across two notes, share a single kept row under one
// content id.
TEST_F(Recording, IdenticalFilesShareOneKeptFileThatGoesWithTheLastVersionNamingIt) {
    Note first = store().save(note("# First"), true);
    Note second = store().save(note("# Second"), true);
    Attachment a = attach(first, "same bytes");
    attach(first, "same bytes");
    attach(second, "same bytes");
    NoteRepositoryProbe::recordVersion(store(), first, NoteHistoryReason::edit, true);
    NoteRepositoryProbe::recordVersion(store(), second, NoteHistoryReason::edit, true);
    EXPECT_EQ(keptFiles(), std::set<std::string>{digest("same bytes")});

    // New file contents under the same record: a new content id and a new
    // version, even though the note itself is unchanged.
    writeFile(a, "new bytes");
    NoteRepositoryProbe::recordVersion(store(), first, NoteHistoryReason::edit, true);
    EXPECT_EQ(versions(first.id).size(), 2u);
    EXPECT_EQ(keptFiles(), (std::set<std::string>{digest("same bytes"), digest("new bytes")}));

    // Push the old versions of both notes out: the shared file stays while
    // the second note's version names it, then goes with it.
    NoteRepositoryProbe::execute(store(), "DELETE FROM attachments");
    for (int i = 0; i < 50; ++i) {
        first.title = "First " + std::to_string(i);
        NoteRepositoryProbe::recordVersion(store(), first, NoteHistoryReason::edit, true);
    }
    EXPECT_EQ(keptFiles(), std::set<std::string>{digest("same bytes")});
    EXPECT_EQ(keptFiles(), namedFiles());
    for (int i = 0; i < 50; ++i) {
        second.title = "Second " + std::to_string(i);
        NoteRepositoryProbe::recordVersion(store(), second, NoteHistoryReason::edit, true);
    }
    // Once the second note's old version is pruned as well, nothing names the shared file any
    // more, and it is removed.
    EXPECT_TRUE(keptFiles().empty());
}

TEST_F(Recording, AForcedRecordingOfTheNewestStateStoresNothingAndCleansNothing) {
    Note n = store().save(note("# A"), true);
    attach(n, "kept");
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, true);
    // A stray kept file survives a recording that stores nothing.
    NoteRepositoryProbe::execute(store(), "INSERT INTO historyAssets VALUES ('stray', x'00')");
    auto before = dump("SELECT id AS c0, payload AS c1 FROM noteHistory");
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::organization, true);
    EXPECT_EQ(dump("SELECT id AS c0, payload AS c1 FROM noteHistory"), before);
    EXPECT_EQ(keptFiles(), (std::set<std::string>{digest("kept"), "stray"}));
    // A stored version checks only the files its pruned versions named; the
    // next opening cleans the stray.
    n.title = "B";
    // The changed title stores a version, but pruning checks only the files named by the versions
    // it removes, so the stray lasts until the reopening cleans it.
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::organization, true);
    reopen();
    EXPECT_EQ(keptFiles(), std::set<std::string>{digest("kept")});
}

TEST_F(Recording, KeepsTheFiftyNewestVersionsAndOfEqualTimesDropsTheOneWrittenFirst) {
    Note n = store().save(note("# A"), true);
    std::vector<Uuid> ids;
    // All fifty versions share the same time, so only their order of writing can decide which one
    // is pruned first.
    for (int i = 0; i < 50; ++i) {  // all at the same time
        n.title = "v" + std::to_string(i);
        NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, true);
        ids.push_back(store().noteHistory(n.id)[0].id);
    }
    ASSERT_EQ(store().noteHistory(n.id).size(), 50u);
    EXPECT_EQ(store().noteHistory(n.id).back().title, "v0");
    n.title = "v50";
    // The 51st version pushes out v0, the one written first, leaving v50 down to v1.
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, true);
    auto history = store().noteHistory(n.id);
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front().title, "v50");
    EXPECT_EQ(history.back().title, "v1");
    EXPECT_FALSE(store().noteVersion(ids[0]));

    // An older recorded time goes first, whatever the order of writing.
    NoteRepositoryProbe::execute(store(), "UPDATE noteHistory SET recorded = recorded - 10 WHERE id = ?",
                                 db::args(ids[30].string()));
    n.title = "v51";
    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, true);
    EXPECT_FALSE(store().noteVersion(ids[30]));
    EXPECT_TRUE(store().noteVersion(ids[1]));
}

TEST_F(Recording, AProtectedNoteWhoseAttachmentsDoNotMatchItsProtectionCannotBeRecorded) {
    // A protected note holding a plain attachment fails to save with lockedNote and leaves the
    // saved state unchanged.
    Note sealed = store().save(protectedNote("Diary"), true);
    Attachment plain = attach(sealed, "clear bytes");
    Note moved = sealed;
    moved.isPinned = true;
    auto before = savedState();
    EXPECT_EQ(errorOf([&] { store().save(moved, true); }), YelkError::lockedNote());
    EXPECT_EQ(savedState(), before);

    // Marking the attachment encrypted is not enough while it still carries extracted text; once
    // that text is cleared, the save records the attachment as stored.
    plain.isEncrypted = true;
    plain.extractedText = "recognised";
    storeRecord(plain);
    EXPECT_EQ(errorOf([&] { store().save(moved, true); }), YelkError::lockedNote());

    plain.extractedText = "";
    storeRecord(plain);
    store().save(moved, true);
    EXPECT_EQ(versions(sealed.id).at(0).attachments.at(0).attachment, plain);

    // An unprotected note's sealed attachment is refused the same way.
    Note open = store().save(note("# Open"), true);
    // Passing true for encrypted gives the file a ".sealed" name, which this unprotected note
    // cannot hold.
    attach(open, "sealed bytes", "public.plain-text", true);
    open.isPinned = true;
    EXPECT_EQ(errorOf([&] { store().save(open, true); }), YelkError::lockedNote());
}

TEST_F(Recording, AMissingOrBadlyNamedAttachmentFileFailsTheSaveAndNothingIsRecorded) {
    Note n = store().save(note("# A\none"), true);
    Attachment a = attach(n, "bytes");
    // With the attachment's file removed, hashing fails with FileError and the edit saves nothing.
    files::removeItem(store().assetURL(a));
    auto before = savedState();
    auto keptBefore = keptFiles();
    EXPECT_THROW(edit(n, "# A\ntwo"), files::FileError);
    EXPECT_EQ(savedState(), before);

    // A relative path that climbs out of the folder is refused as invalidAttachment before any
    // file is kept.
    a.relativePath = "../escape";
    storeRecord(a);
    EXPECT_EQ(errorOf([&] { edit(n, "# A\ntwo"); }), YelkError::invalidAttachment());
    EXPECT_EQ(keptFiles(), keptBefore);
}

TEST_F(Recording, AFailureLaterInTheCallingSaveRollsTheVersionAndItsFilesBack) {
    Note n = store().save(note("# A\none"), true);
    attach(n, "bytes");
    auto before = savedState();
    // The fault fires at the save's write step, after the history step has run, so rolling back
    // the transaction must also undo the version and its kept file.
    NoteRepositoryProbe::setFaultHook(store(), [](std::string_view step) {
        if (step == "save.write") throw std::runtime_error("disk full");
    });
    EXPECT_THROW(edit(n, "# A\ntwo"), std::runtime_error);
    EXPECT_EQ(savedState(), before);
    EXPECT_TRUE(keptFiles().empty());
}

TEST_F(Recording, ATenThousandTimesEditedNoteKeepsItsFiftyNewestVersionsAndOnlyTheFilesTheyName) {
    // Each edit is the history step of a save: the stored state is recorded
    // (unforced) before it is replaced. A hundred edits share a transaction,
    // which keeps the test fast and changes nothing of what is recorded.
    Note n = store().save(note("# Busy\n0"), true);
    Attachment a = attach(n, "file 0");
    // Edits are made in 100 batches of 100, each batch in one write transaction. At edit i, the
    // state recorded is the one edit i-1 left behind, so the last of the 10,000 edits records
    // "9999".
    for (int batch = 0; batch < 100; ++batch) {
        NoteRepositoryProbe::database(store()).write([&](db::Connection& db) {
            for (int i = batch * 100 + 1; i <= batch * 100 + 100; ++i) {
                // Each step advances the clock by exactly the grouping interval, so every unforced
                // recording lands on the boundary and is stored.
                clock->advance(NoteRepository::historyCoalescingInterval);
                // The file is rewritten at each multiple of 97, the last two being 9894 (97×102)
                // and 9991 (97×103). Versions 9950 to 9989 therefore name "file 9894", and
                // versions 9990 to 9999, recorded from edit 9991 on, name "file 9991".
                if (i % 97 == 0) writeFile(a, "file " + std::to_string(i));
                NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, false, db);
                n.markdown = "# Busy\n" + std::to_string(i);
                n.revision += 1;
            }
        });
    }
    auto history = store().noteHistory(n.id);
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(store().noteVersion(history[0].id)->note.markdown, "# Busy\n9999");
    EXPECT_EQ(store().noteVersion(history[49].id)->note.markdown, "# Busy\n9950");
    // The file changed before edit 9991: the versions before it name the
    // previous contents, the newer ones the last.
    EXPECT_EQ(keptFiles(), (std::set<std::string>{digest("file 9894"), digest("file 9991")}));
    EXPECT_EQ(keptFiles(), namedFiles());
}

// Recording finds the kept files that lost their last reference in an index
// of references, kept beside the versions; it must follow every way a version
// is written, replaced or deleted, and start out from the versions already stored.
TEST_F(Recording, TheIndexOfReferencesFollowsEveryVersionAndStartsFromThoseStored) {
    // Compares the reference index with the content ids found in each stored payload's
    // attachments, both sorted the same way.
    auto indexed = [&] { return dump("SELECT versionID AS c0, contentID AS c1 FROM historyReferences ORDER BY 1, 2"); };
    auto named = [&] {
        return dump(
            "SELECT noteHistory.id AS c0, json_extract(value,'$.contentID') AS c1 FROM noteHistory, "
            "json_each(CAST(noteHistory.payload AS TEXT),'$.attachments') ORDER BY 1, 2");
    };
    Note n = store().save(note("# Indexed"), true);
    Attachment a = attach(n, "first bytes");
    attach(n, "second bytes");
    for (int i = 0; i < 60; ++i) {
        // The file is rewritten every seventh recording, so different versions name different
        // content ids.
        if (i % 7 == 0) writeFile(a, "bytes " + std::to_string(i));
        n.title = "Indexed " + std::to_string(i);
        NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, true);
    }
    ASSERT_EQ(store().noteHistory(n.id).size(), 50u);
    EXPECT_EQ(indexed(), named());
    EXPECT_EQ(keptFiles(), namedFiles());

    // A version replaced under its id names other files from then on.
    auto newest = *store().noteVersion(store().noteHistory(n.id)[0].id);
    newest.attachments.pop_back();
    NoteRepositoryProbe::database(store()).write([&](db::Connection& db) {
        db.execute("INSERT OR REPLACE INTO noteHistory VALUES (?,?,?,?)",
                   db::args(newest.id.string(), n.id.string(), newest.recordedAt.unixSeconds(), encodedRecord(newest)));
    });
    EXPECT_EQ(indexed(), named());
    NoteRepositoryProbe::execute(store(), "DELETE FROM noteHistory WHERE id = ?", db::args(newest.id.string()));
    EXPECT_EQ(indexed(), named());

    // A library made before the index gets it from its stored versions.
    NoteRepositoryProbe::execute(store(),
                                 "DROP TRIGGER history_references_insert; DROP TRIGGER history_references_delete; "
                                 "DROP TRIGGER history_references_update; DROP TABLE historyReferences; "
                                 "DELETE FROM migrations WHERE identifier = 'v5-history-references'");
    reopen();
    ASSERT_FALSE(named().empty());
    EXPECT_EQ(indexed(), named());
}

// --- Listing ------------------------------------------------------------------------

TEST_F(Recording, ListsNewestFirstAndCountsTheVersionsThatDoNotDecodeWithoutListingThem) {
    Note n = store().save(note("# A"), true);
    EXPECT_TRUE(store().noteHistory(n.id).empty());
    EXPECT_FALSE(store().noteVersion(Uuid::random()));

    NoteRepositoryProbe::recordVersion(store(), n, NoteHistoryReason::edit, false);
    clock->advance(10);
    Note changed = n;
    changed.isPinned = true;
    NoteRepositoryProbe::recordVersion(store(), changed, NoteHistoryReason::organization, true);
    auto history = store().noteHistory(n.id);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], store().noteVersion(history[0].id)->summary());
    EXPECT_EQ(history[0].reason, NoteHistoryReason::organization);
    EXPECT_EQ(history[1].reason, NoteHistoryReason::edit);

    // Both versions decode at this point, so none is counted as unreadable.
    EXPECT_EQ(store().historyListing(n.id).unreadable, 0);

    auto payload = store().noteVersion(history[1].id)->toJson();
    // An unknown reason makes this version fail to decode: noteHistory leaves it out,
    // historyListing counts it, and noteVersion throws.
    payload["reason"] = "mystery";
    NoteRepositoryProbe::execute(store(), "UPDATE noteHistory SET payload = ? WHERE id = ?",
                                 db::args(json::dumpData(payload), history[1].id.string()));
    EXPECT_EQ(store().noteHistory(n.id), std::vector<NoteVersionSummary>{history[0]});
    EXPECT_EQ(store().historyListing(n.id).unreadable, 1);
    EXPECT_THROW(store().noteVersion(history[1].id), json::DecodingError);
    EXPECT_TRUE(store().noteVersion(history[0].id));

    // Cut short, as a damaged disk leaves it: the same.
    NoteRepositoryProbe::damageVersion(store(), history[0].id, "substr(payload, 1, 150)");
    const auto listing = store().historyListing(n.id);
    EXPECT_TRUE(listing.versions.empty());
    EXPECT_EQ(listing.unreadable, 2);
}

// A note whose newest version no longer decodes is saved all the same: the
// state before the edit is recorded as if it had no version yet.
TEST_F(Recording, ANewestVersionThatDoesNotDecodeKeepsNoEditFromBeingSaved) {
    // Two kinds of damage are tried: a payload cut short, and one whose id is no longer a UUID.
    for (const std::string damage : {"substr(payload, 1, 150)", "json_set(CAST(payload AS TEXT), '$.id', 'x')"}) {
        SCOPED_TRACE(damage);
        Note n = edit(store().save(note("# A\none"), true), "# A\ntwo");
        const auto damaged = store().noteHistory(n.id).at(0).id;
        NoteRepositoryProbe::damageVersion(store(), damaged, damage);
        // Moving the clock 301 s ahead puts the edit outside the grouping window, so the state
        // "two" is recorded even though the newest version cannot be read.
        clock->advance(301);
        ASSERT_NO_THROW(n = edit(n, "# A\nthree"));
        EXPECT_EQ(store().note(n.id)->markdown, "# A\nthree");
        const auto listing = store().historyListing(n.id);
        ASSERT_EQ(listing.versions.size(), 1u);
        EXPECT_EQ(store().noteVersion(listing.versions[0].id)->note.markdown, "# A\ntwo");
        EXPECT_EQ(listing.unreadable, 1);
    }
}

}  // namespace
}  // namespace yelk::testing
