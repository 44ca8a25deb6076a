/*
 * Tests whole-library snapshots of a note repository: their JSON form, restoring them into a store
 * and reading them back, the checks a restore and validateHistory apply, and how backups and
 * restores exclude each other. The fixture builds one library holding every record kind. Each test
 * restores that library, or a changed copy of it, and compares database dumps, files in the
 * store's folder and the text of thrown YelkErrors. Fault hooks on the repository and on file
 * operations make a restore fail at its end, so tests can check the rollback and the return of the
 * workflow file. Backups run through withSnapshotForBackup, whose leases keep retired attachment
 * files until every backup ends; restores run through withLibraryRestore.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "Support/Errors.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Snapshot = NoteRepository::Snapshot;
using Strings = std::vector<std::string>;

// Messages the tests match exactly: an edit refused during a restore, a backup refused during a
// restore, and a restore refused while a backup still holds a lease.
constexpr const char* restoringEdit =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";
constexpr const char* restoringBackup = "Yelk is restoring this library. Try the backup again when restoration finishes.";
constexpr const char* finishingBackup = "Yelk is finishing a library backup. Try restoring again in a moment.";

// Copies the characters of text one per byte into a Data buffer, so metadata values and file
// contents can be compared with what the store returns.
Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

/// The message of the YelkError `operation` throws, or "(none)".
std::string messageOf(const std::function<void()>& operation) {
    // An empty result from errorOf is reported as the text "(none)", so a call that succeeds
    // compares like any other message.
    auto error = errorOf(operation);
    return error ? std::string(error->what()) : "(none)";
}
/// The detail of the invalidArchive error `operation` throws, or "(none)".
std::string archiveErrorOf(const std::function<void()>& operation) {
    auto error = errorOf(operation);
    if (!error) return "(none)";
    // An error of another kind fails the expectation, but its detail is still returned, so the
    // caller's own comparison also shows what went wrong.
    EXPECT_EQ(error->kind(), YelkError::Kind::invalidArchive) << error->what();
    return error->detail();
}

/// A library with every kind of record: notes (one deleted, one protected),
/// attachments with their files, a tag preference, a link, versions (two of
/// them recorded at the same time), their kept files and a workflow document.
class SnapshotTest : public StoreTest {
protected:
    // Revisions differ per note (3, 1, 7, 2), so the pending queue checked after a restore shows
    // that each note is queued at its own revision rather than a shared one.
    SnapshotTest() {
        alpha = note("# Alpha\nSee [[Beta]] for the plan");
        alpha.revision = 3;
        beta = note("# Beta\n#work notes");
        beta.revision = 1;
        // The deleted note stays in the snapshot and gets a pending row, but the search-index
        // checks expect no row for it.
        gone = note("# Gone\nold words");
        gone.isDeleted = true;
        gone.revision = 7;
        sealed = protectedNote("Sealed");
        sealed.revision = 2;

        // R1.png is the stored file that the lease tests retire. The extracted text later shows up
        // in alpha's search row.
        receipt = Attachment(Uuid::random(), alpha.id, "receipt.png", "R1.png", "public.png");
        receipt.extractedText = "receiptword total";
        // The only sealed attachment, on the only protected note; the history checks expect sealed
        // files to appear only in protected versions.
        sealedFile = Attachment(Uuid::random(), sealed.id, "scan.pdf", "S1.sealed", "com.adobe.pdf");
        sealedFile.isEncrypted = true;

        library.notes = {alpha, beta, gone, sealed};
        library.attachments = {receipt, sealedFile};
        library.tags = {TagPreference{Uuid::random(), "work", "briefcase", true}};
        // The link from alpha to beta matches the [[Beta]] text in alpha's markdown, so rebuilding
        // links from notes would give the same row.
        library.links = {NoteLink{Uuid::random(), alpha.id, beta.id, "Beta", std::nullopt}};

        Data receiptBytes = bytes("png bytes"), sealedBytes = bytes("sealed bytes");
        // The newest version belongs to the protected note. It names its file by digest and
        // carries encrypted links instead of plain ones, because validateHistory refuses plain
        // links in protected history.
        NoteVersion newest(Uuid::random(), sealed, Date{800}, NoteHistoryReason::protectionChange,
                           {NoteHistoryAttachment{sealedFile, NoteRepository::historyDigest(sealedBytes)}}, {});
        newest.encryptedLinks = Data{1, 2, 3};
        // Both alpha versions are recorded at Date 500, so comparing whole snapshots also covers
        // the order in which the store returns versions that tie on time.
        NoteVersion laterWritten(Uuid::random(), alpha, Date{500}, NoteHistoryReason::edit,
                                 {NoteHistoryAttachment{receipt, NoteRepository::historyDigest(receiptBytes)}},
                                 library.links);
        NoteVersion earlierWritten(Uuid::random(), alpha, Date{500}, NoteHistoryReason::organization, {}, {});
        library.history = {newest, laterWritten, earlierWritten};
        // One asset per digest that a version names. validateHistory refuses both a missing asset
        // and one that no version names.
        library.historyAssets = {NoteHistoryAsset{NoteRepository::historyDigest(receiptBytes), receiptBytes},
                                 NoteHistoryAsset{NoteRepository::historyDigest(sealedBytes), sealedBytes}};

        LibraryWorkflow::Document workflow;
        workflow.searches = {SavedSearch{Uuid::random(), "Work", "plan", LibraryFilter::tag("work")}};
        workflow.recent = {RecentNote{alpha.id, Date{900}}};
        // Reading positions are keyed by the note id's string form.
        workflow.positions[alpha.id.string()] = NoteReadingPosition(4, 2);
        library.workflow = workflow;
    }

    fs::path workflowURL() { return store().root() / "Workflow.json"; }
    // Each row comes back as "recordName|revision|", the form the expected queue in the restore
    // test is written in.
    Strings pending() { return dump("SELECT recordName AS c0, revision AS c1 FROM pending ORDER BY recordName"); }
    /// The rows of every table a restore replaces, and the metadata, with their row ids.
    Strings tables() {
        // Blob columns are wrapped in hex() so their bytes compare as text; quote() keeps NULL
        // apart from an empty string.
        const std::pair<const char*, const char*> columns[] = {
            {"notes", "id, title, payload, modified, pinned, archived, trashed, deleted, protected"},
            {"attachments", "id, noteID, payload"},
            {"tagPreferences", "id, payload"},
            {"links", "id, sourceID, targetID, payload"},
            {"noteHistory", "id, noteID, recorded, payload"},
            {"historyAssets", "id, hex(payload)"},
            {"pending", "recordName, kind, revision"},
            {"metadata", "key, hex(value)"},
            {"retiredAssets", "path"},
            {"search", "noteID, title, body, tags, attachments"}};
        Strings out;
        for (const auto& [table, list] : columns) {
            out.push_back(table);
            std::string row = "rowid";
            std::stringstream names(list);
            // Splitting on commas leaves a leading space on each later name, which SQL ignores.
            // Each row becomes rowid|col|col…, so a changed row id counts as a difference as well.
            for (std::string column; std::getline(names, column, ',');) row += " || '|' || quote(" + column + ")";
            // Ordering by rowid makes before-and-after comparisons sensitive to row order and row
            // ids, not only to values.
            auto rows = dump("SELECT " + row + " AS c0 FROM " + table + " ORDER BY rowid");
            out.insert(out.end(), rows.begin(), rows.end());
        }
        return out;
    }
    /// Lists `name` for deletion and gives it a file.
    void retire(const std::string& name) {
        // The file is written before its retiredAssets row is added, so cleaning finds a real file
        // to delete or keep.
        writeText(store().assetsURL() / name, "old file");
        NoteRepositoryProbe::execute(store(), "INSERT INTO retiredAssets VALUES (?)", db::args(name));
    }
    bool fileExists(const std::string& name) { return files::itemExists(store().assetsURL() / name); }

    Note alpha, beta, gone, sealed;
    Attachment receipt, sealedFile;
    Snapshot library;
};

// --- The record and its JSON ----------------------------------------------------------

TEST_F(SnapshotTest, JsonRoundTripAndOptionalKeys) {
    // The round trip goes through dumped text, not just the JSON object, so numbers and strings
    // must survive serialization.
    auto text = json::dump(library.toJson());
    EXPECT_EQ(Snapshot::fromJson(json::parse(text)), library);

    // A snapshot with only notes leaves history, history assets and workflow unset, and these keys
    // are left out of the JSON entirely.
    Snapshot bare;
    bare.notes = {alpha};
    auto encoded = bare.toJson();
    EXPECT_FALSE(encoded.contains("history"));
    EXPECT_FALSE(encoded.contains("historyAssets"));
    EXPECT_FALSE(encoded.contains("workflow"));
    auto decoded = Snapshot::fromJson(json::parse(json::dump(encoded)));
    EXPECT_EQ(decoded, bare);
    EXPECT_FALSE(decoded.history.has_value());

    // Explicit nulls decode as absent and the unknown "other" key is ignored, so this object
    // equals an empty snapshot.
    auto withNulls = json::parse(R"({"version":1,"notes":[],"attachments":[],"tags":[],"links":[],)"
                                 R"("history":null,"historyAssets":null,"workflow":null,"other":1})");
    EXPECT_EQ(Snapshot::fromJson(withNulls), Snapshot{});
    // Each of these five keys is required: removing any one of them makes decoding throw.
    for (const char* key : {"version", "notes", "attachments", "tags", "links"}) {
        auto missing = Snapshot{}.toJson();
        missing.erase(key);
        EXPECT_THROW(Snapshot::fromJson(missing), json::DecodingError) << key;
    }
}

// --- Reading and replacing ------------------------------------------------------------

TEST_F(SnapshotTest, RestoredLibraryReadsBackAsTheSnapshot) {
    // The fixture library goes into the fixture's store and must read back equal, history and
    // workflow included.
    store().restore(library);
    Snapshot first = store().snapshot();
    EXPECT_EQ(first, library);

    // A second repository in a fresh folder restores the snapshot read back from the first. Equal
    // workflow file sizes show that both wrote the same serialized document.
    NoteRepository empty(folder.path() / "Empty", clock);
    empty.restore(first);
    Snapshot second = empty.snapshot();
    EXPECT_EQ(second, first);
    EXPECT_EQ(fs::file_size(empty.root() / "Workflow.json"), fs::file_size(workflowURL()));
}

TEST_F(SnapshotTest, ALibraryBuiltBySavesSurvivesARoundTrip) {
    Note first = store().save(note("# One\nfirst [[Two]]"), true);
    Note second = store().save(note("# Two\n#tag text"), true);
    // Advancing the shared clock gives the later saves later times than the first ones.
    clock->advance(400);
    first.markdown += "\nmore";
    store().save(first, true);
    second.isTrashed = true;
    store().save(second, true);
    store().saveTagPreference(TagPreference{Uuid::random(), "tag", "star", false}, true);
    writeText(folder.path() / "photo.png", "not really a png");
    // The photo is added from a file outside the store and then saved again with extracted text,
    // so the snapshot holds the updated attachment.
    Attachment photo = AttachmentService().insert(folder.path() / "photo.png", first.id, store());
    photo.extractedText = "recognised words";
    store().saveAttachment(photo, true);
    clock->advance(400);
    Note edited = *store().note(first.id);
    edited.markdown += "\nlater";
    // This save comes after the photo was attached, so its version carries the photo; that gives
    // the single history asset checked below.
    store().save(edited, true);  // keeps a version holding the photo's file

    Snapshot taken = store().snapshot();
    ASSERT_EQ(taken.notes.size(), 2u);
    ASSERT_EQ(taken.attachments, std::vector<Attachment>{photo});
    ASSERT_GE(taken.history->size(), 3u);
    ASSERT_EQ(taken.historyAssets->size(), 1u);
    ASSERT_FALSE(taken.links.empty());
    // Nothing here writes a workflow file, so the snapshot has none, and restoring it elsewhere
    // must not create one.
    EXPECT_FALSE(taken.workflow.has_value());
    NoteRepository empty(folder.path() / "Empty", clock);
    empty.restore(taken);
    EXPECT_EQ(empty.snapshot(), taken);
    EXPECT_FALSE(files::itemExists(empty.root() / "Workflow.json"));
}

// Old rows, an old pending row at revision 40 and an old retired path are all set up first, so the
// checks after the restore show each was replaced or cleared. Metadata, by contrast, survives.
TEST_F(SnapshotTest, RestoreReplacesEveryRowQueuesEveryItemAndKeepsMetadata) {
    // A library with rows of its own, some queued at high revisions.
    Note old = store().save(note("# Old\nvanishingword"), true);
    store().saveTagPreference(TagPreference{Uuid::random(), "old", "tag", false}, true);
    // attachment-X is absent from the expected queue, so a restore rebuilds the pending table
    // rather than merging into it.
    NoteRepositoryProbe::execute(store(), "INSERT INTO pending VALUES ('attachment-X', 'Attachment', 40)");
    NoteRepositoryProbe::execute(store(), "INSERT INTO retiredAssets VALUES ('OLD.png')");
    store().setMetadata("cloud-account", bytes("_account"));
    store().setMetadata("sync-state", bytes("state"));

    store().restore(library);

    // Notes are queued at their own revisions, the deleted one included; attachments and the tag
    // are queued at 1.
    Strings queued{"attachment-" + receipt.id.string() + "|1|", "attachment-" + sealedFile.id.string() + "|1|",
                   "note-" + alpha.id.string() + "|3|",        "note-" + beta.id.string() + "|1|",
                   "note-" + gone.id.string() + "|7|",         "note-" + sealed.id.string() + "|2|",
                   "tag-" + library.tags[0].id.string() + "|1|"};
    // Sorted because pending() orders by recordName, and attachment, note and tag names sort by
    // their prefixes.
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(pending(), queued);
    EXPECT_EQ(store().metadata("cloud-account"), bytes("_account"));
    EXPECT_EQ(store().metadata("sync-state"), bytes("state"));
    EXPECT_FALSE(store().note(old.id).has_value());
    // The restore clears the retired list, so OLD.png is not deleted later.
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());

    // Every live note has its search row, with its attachments' text.
    EXPECT_EQ(dump("SELECT noteID AS c0, title AS c1, attachments AS c2 FROM search ORDER BY title"),
              (Strings{alpha.id.string() + "|Alpha|receiptword total|", beta.id.string() + "|Beta||",
                       sealed.id.string() + "|Sealed||"}));
    // Search rows exist only for the three live notes, and alpha's row carries its attachment's
    // text. The old library's word no longer matches anything.
    ASSERT_EQ(store().notes(LibraryFilter::all(), "receiptword").size(), 1u);
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "vanishingword").empty());
}

// A restore fills the full-text index in one pass at its end; the rows must
// be those the note-by-note indexing of saves writes.
TEST_F(SnapshotTest, RestoreIndexesEveryNoteAsSavingItWould) {
    Attachment blank = Attachment(Uuid::random(), alpha.id, "blank.png", "B1.png", "public.png");
    Attachment second = Attachment(Uuid::random(), alpha.id, "second.png", "B2.png", "public.png");
    second.extractedText = "secondword";
    // blank has no extracted text and second has some, which tests how texts are joined when one
    // is empty.
    library.attachments = {receipt, sealedFile, blank, second};
    // Nested tags on beta check that the one-pass index writes tags as per-note saving does.
    library.notes[1].tags = {"work", "work/plans"};
    library.notes[1].markdown = "# Beta\n#work #work/plans";
    store().restore(library);
    const std::string rows = "SELECT noteID AS c0, title AS c1, body AS c2, tags AS c3, attachments AS c4 FROM search";
    auto restored = dump(rows + " ORDER BY noteID");
    // Three rows for four notes: the deleted note is not indexed.
    ASSERT_EQ(restored.size(), 3u);  // the deleted note has none
    // Rewriting every note through the save path regenerates the search rows; they must come out
    // identical to the ones the restore wrote.
    NoteRepositoryProbe::writeAll(store(), store().allNotes(true), false);
    EXPECT_EQ(dump(rows + " ORDER BY noteID"), restored);
    // The non-empty texts are joined with a blank line, and the attachment with no text adds
    // nothing, not even a separator.
    EXPECT_EQ(dump("SELECT attachments AS c0 FROM search WHERE noteID = '" + alpha.id.string() + "'"),
              Strings{"receiptword total\n\nsecondword|"});
}

TEST_F(SnapshotTest, TheReplacedLibrarysTextLeavesTheDatabaseFile) {
    // The marker word is found in the raw bytes of the database or its log before the restore, and
    // must be gone from both afterwards.
    store().save(note("# Diary\nzanzibarquokka at noon"), true);
    for (int i = 0; i < 5; ++i) store().save(note("# Filler " + std::to_string(i) + "\nother words"), true);
    // In the library file or its write-ahead log.
    auto fileHolds = [&](const std::string& word) {
        for (const char* name : {"Library.sqlite", "Library.sqlite-wal"}) {
            // A missing write-ahead log file is skipped instead of read.
            if (!files::itemExists(store().root() / name)) continue;
            auto content = files::readFile(store().root() / name);
            if (std::search(content.begin(), content.end(), word.begin(), word.end()) != content.end()) return true;
        }
        return false;
    };
    ASSERT_TRUE(fileHolds("zanzibarquokka"));
    store().restore(library);
    EXPECT_FALSE(fileHolds("zanzibarquokka"));
}

TEST_F(SnapshotTest, ASnapshotWithoutHistoryOrWorkflowLeavesTheWorkflowFileAlone) {
    // First the library's restore overwrites this text with its own workflow. Then a snapshot
    // without a workflow must leave that written document in place.
    writeText(workflowURL(), "kept as it is");
    auto decoded = Snapshot::fromJson(json::parse(
        R"({"version":1,"notes":[],"attachments":[],"tags":[],"links":[]})"));
    store().restore(library);
    store().restore(decoded);
    EXPECT_EQ(readText(workflowURL()), json::dump(library.workflow->toJson()));

    // With hand-written text in the file, a restore without a workflow still keeps it byte for
    // byte, while history and notes are emptied.
    writeText(workflowURL(), "kept as it is");
    store().restore(decoded);
    EXPECT_EQ(readText(workflowURL()), "kept as it is");
    EXPECT_TRUE(dump("SELECT id AS c0 FROM noteHistory").empty());
    EXPECT_TRUE(dump("SELECT id AS c0 FROM historyAssets").empty());
    EXPECT_TRUE(dump("SELECT id AS c0 FROM notes").empty());
}

TEST_F(SnapshotTest, AFailedRestoreChangesNothingAndPutsTheWorkflowFileBack) {
    store().save(note("# Before\ntext"), true);
    store().setMetadata("cloud-account", bytes("_a"));
    writeText(workflowURL(), "the old document");
    // Captures every replaced table, the metadata and row ids before the failing restores, so each
    // can be compared afterwards.
    auto before = tables();

    // Failing after the workflow file was written: the database rolls back
    // and the old file comes back.
    NoteRepositoryProbe::setFaultHook(store(), [](std::string_view step) {
        // The fault hook runs at the restore's named steps; throwing at "restore.end" fails the
        // restore after its writes, including the workflow file.
        if (step == "restore.end") throw std::runtime_error("commit failed");
    });
    EXPECT_THROW(store().restore(library), std::runtime_error);
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(readText(workflowURL()), "the old document");

    // The same when the disk has just filled up: the old file goes back
    // without taking space, and no temporary stays behind.
    bool full = false;
    // Once full is set, every file operation except rename and remove fails as a full disk.
    // Putting the old workflow file back must therefore use only those two operations.
    files::setFaultHook([&](files::Operation op, const std::filesystem::path&) {
        if (full && op != files::Operation::rename && op != files::Operation::remove)
            throw files::FileError("disk full", ENOSPC);
    });
    NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view step) {
        if (step != "restore.end") return;
        // Setting full only at the end lets the restore's own file writes succeed first.
        full = true;
        throw std::runtime_error("commit failed");
    });
    EXPECT_THROW(store().restore(library), std::runtime_error);
    // The file hook is cleared before the checks, so reading the workflow and listing the folder
    // are not refused.
    files::setFaultHook({});
    EXPECT_EQ(readText(workflowURL()), "the old document");
    // No write temporary may remain next to the workflow file after a failed restore.
    for (const auto& name : files::contents(workflowURL().parent_path())) EXPECT_FALSE(files::isWriteTemporary(name));
    EXPECT_EQ(tables(), before);
    // Reinstates the plain end-of-restore failure for the case with no earlier workflow file.
    NoteRepositoryProbe::setFaultHook(store(), [](std::string_view step) {
        if (step == "restore.end") throw std::runtime_error("commit failed");
    });

    // Without an earlier file, the new one is removed again.
    files::removeItem(workflowURL());
    // With no earlier workflow file, the failed restore must delete the file it wrote.
    EXPECT_THROW(store().restore(library), std::runtime_error);
    EXPECT_FALSE(files::itemExists(workflowURL()));
    NoteRepositoryProbe::setFaultHook(store(), {});

    // A row the database refuses (an attachment of no note) rolls back too.
    writeText(workflowURL(), "the old document");
    Snapshot orphan = library;
    // The attachment's note id is random, so it names no note and the database refuses the row
    // inside the transaction.
    orphan.attachments.push_back(Attachment(Uuid::random(), Uuid::random(), "x", "X.png", "public.png"));
    EXPECT_THROW(store().restore(orphan), db::DatabaseError);
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(readText(workflowURL()), "the old document");

    // So does a duplicate tag preference, and an invalid attachment name.
    Snapshot twice = library;
    // Appending the first tag preference again gives two rows with one id.
    twice.tags.push_back(twice.tags[0]);
    EXPECT_THROW(store().restore(twice), db::DatabaseError);
    Snapshot badName = library;
    // A relative path that climbs out of the assets folder is refused with the invalidAttachment
    // kind, and the database rolls back as well.
    badName.attachments[0].relativePath = "../escape.png";
    EXPECT_EQ(errorOf([&] { store().restore(badName); })->kind(), YelkError::Kind::invalidAttachment);
    EXPECT_EQ(tables(), before);

    // Refusals before the transaction change nothing either.
    Snapshot invalidWorkflow = library;
    // Version 2 of the workflow document is refused before the restore touches anything.
    invalidWorkflow.workflow->version = 2;
    EXPECT_EQ(archiveErrorOf([&] { store().restore(invalidWorkflow); }), "invalid library navigation settings");
    Snapshot invalidHistory = library;
    // Dropping the sealed file's asset leaves a version naming a digest with no file, which gives
    // the relationships message.
    invalidHistory.historyAssets->pop_back();
    EXPECT_EQ(archiveErrorOf([&] { store().restore(invalidHistory); }), "invalid history relationships");
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(readText(workflowURL()), "the old document");
}

// --- The workflow document in snapshots ----------------------------------------------

TEST_F(SnapshotTest, TheWorkflowDocumentIsReadCheckedly) {
    // With no workflow file the snapshot has no workflow rather than an empty one.
    EXPECT_FALSE(store().snapshot().workflow.has_value());

    auto valid = json::dump(library.workflow->toJson());
    writeText(workflowURL(), valid);
    EXPECT_EQ(store().snapshot().workflow, library.workflow);

    // Exactly 1,000,000 bytes (padded with white space) is read; one more is refused.
    writeText(workflowURL(), valid + std::string(1'000'000 - valid.size(), ' '));
    // The padded document is exactly 1,000,000 bytes and is still read; at 1,000,001 bytes both
    // snapshot() and a backup refuse it.
    EXPECT_EQ(store().snapshot().workflow, library.workflow);
    writeText(workflowURL(), valid + std::string(1'000'001 - valid.size(), ' '));
    EXPECT_EQ(archiveErrorOf([&] { store().snapshot(); }), "invalid library navigation settings");
    EXPECT_EQ(archiveErrorOf([&] { store().withSnapshotForBackup(false, [](const Snapshot&) {}); }),
              "invalid library navigation settings");

    // A link to a valid document is refused; a dangling link counts as no document.
    writeText(folder.path() / "elsewhere.json", valid);
    files::removeItem(workflowURL());
    // Even when the link points to a valid document, a symbolic link in place of the workflow file
    // is refused.
    fs::create_symlink(folder.path() / "elsewhere.json", workflowURL());
    EXPECT_EQ(archiveErrorOf([&] { store().snapshot(); }), "invalid library navigation settings");
    // Removing the target leaves a dangling link, and a dangling link reads as no document at all.
    files::removeItem(folder.path() / "elsewhere.json");
    EXPECT_FALSE(store().snapshot().workflow.has_value());
    files::removeItem(workflowURL());
    // A link that points to itself cannot be resolved; it is refused as invalid rather than
    // treated as missing.
    fs::create_symlink("Workflow.json", workflowURL());  // a link to itself
    EXPECT_EQ(archiveErrorOf([&] { store().snapshot(); }), "invalid library navigation settings");
    files::removeItem(workflowURL());
    // A pipe is refused at once rather than waited on.
    ASSERT_EQ(::mkfifo(workflowURL().c_str(), 0600), 0);
    EXPECT_THROW(store().snapshot(), files::FileError);
    files::removeItem(workflowURL());

    // An invalid document fails validation; malformed JSON fails decoding.
    auto secondVersion = library.workflow->toJson();
    // The JSON is well formed but has version 2, so it fails validation with the navigation
    // message, not decoding.
    secondVersion["version"] = 2;
    writeText(workflowURL(), json::dump(secondVersion));
    EXPECT_EQ(archiveErrorOf([&] { store().snapshot(); }), "invalid library navigation settings");
    // Truncated JSON fails to parse.
    writeText(workflowURL(), "{\"version\":1,");
    EXPECT_THROW(store().snapshot(), json::DecodingError);
    // This object lacks the positions key, so decoding fails even though the JSON is well formed.
    writeText(workflowURL(), R"({"version":1,"searches":[],"recent":[]})");
    EXPECT_THROW(store().snapshot(), json::DecodingError);
}

// --- Backups, leases and replacements --------------------------------------------------

TEST_F(SnapshotTest, ALeasedFileSurvivesTheCleaningUntilBothBackupsEnd) {
    // Two nested backups each lease the library's attachment files; the retired file must stay
    // until the outer one ends.
    store().restore(library);
    store().withSnapshotForBackup(false, [&](const Snapshot&) {
        store().withSnapshotForBackup(false, [&](const Snapshot&) {
            // The file is replaced while both backups hold it.
            retire("R1.png");
            // Deleting the attachment row leaves R1.png listed for deletion and named by no
            // attachment, so only the leases keep it.
            NoteRepositoryProbe::execute(store(), "DELETE FROM attachments WHERE id = ?",
                                         db::args(receipt.id.string()));
            // Cleaning while both leases are held must keep the file.
            store().cleanRetiredAssets();
            EXPECT_TRUE(fileExists("R1.png"));
        });
        // After the inner backup ends, the outer backup's lease still protects the file.
        EXPECT_TRUE(fileExists("R1.png"));
        EXPECT_TRUE(NoteRepositoryProbe::isLeased(store(), "R1.png"));
    });
    // When the last backup ends, the leases are released and the pending clean runs: the file and
    // its retired row are both gone.
    EXPECT_FALSE(fileExists("R1.png"));
    EXPECT_FALSE(NoteRepositoryProbe::isLeased(store(), "R1.png"));
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());
}

TEST_F(SnapshotTest, AFailingBackupBodyStillReleasesAndCleans) {
    store().restore(library);
    // The body returns int, so the backup's generic result type is exercised on a throwing path
    // too.
    EXPECT_THROW(store().withSnapshotForBackup(false,
                                               [&](const Snapshot&) -> int {
                                                   retire("R1.png");
                                                   NoteRepositoryProbe::execute(
                                                       store(), "DELETE FROM attachments WHERE id = ?",
                                                       db::args(receipt.id.string()));
                                                   throw std::runtime_error("copy failed");
                                               }),
                 std::runtime_error);
    EXPECT_FALSE(NoteRepositoryProbe::isLeased(store(), "R1.png"));
    EXPECT_FALSE(fileExists("R1.png"));
    // With the lease released, a restore is no longer blocked by a backup.
    EXPECT_EQ(messageOf([&] { store().withLibraryRestore([] {}); }), "(none)");
}

TEST_F(SnapshotTest, AReplacementWaitsForBackupsAndClearsItsFlagHoweverItEnds) {
    store().restore(library);
    store().withSnapshotForBackup(false, [&](const Snapshot&) {
        // A restore started while a backup holds a lease is refused with the finishing-backup
        // message.
        EXPECT_EQ(messageOf([&] { store().withLibraryRestore([] {}); }), finishingBackup);
    });
    // A backup without attachments holds no lease and blocks nothing.
    NoteRepository empty(folder.path() / "Empty", clock);
    // The empty library's backup has no attachment files to lease, so a restore may start during
    // it.
    empty.withSnapshotForBackup(false, [&](const Snapshot&) {
        EXPECT_EQ(messageOf([&] { empty.withLibraryRestore([] {}); }), "(none)");
    });

    // withLibraryRestore returns what its body returns.
    EXPECT_EQ(store().withLibraryRestore([] { return std::string("done"); }), "done");
    // The body's exception passes through, and the restoring flag is cleared anyway, so the save
    // below succeeds.
    EXPECT_THROW(store().withLibraryRestore([]() -> int { throw std::runtime_error("restore failed"); }),
                 std::runtime_error);
    EXPECT_EQ(messageOf([&] { store().save(note("# After"), true); }), "(none)");
    // A restore started inside another is refused with the backup message, while the outer restore
    // still ends without error.
    EXPECT_EQ(messageOf([&] {
                  store().withLibraryRestore([&] {
                      EXPECT_EQ(messageOf([&] { store().withLibraryRestore([] {}); }), finishingBackup);
                  });
              }),
              "(none)");
}

TEST_F(SnapshotTest, WhileALibraryIsReplacedEditsAndOtherBackupsAreRefused) {
    store().restore(library);
    // While the body runs, each kind of edit is refused with the same restoring message before
    // anything is written.
    store().withLibraryRestore([&] {
        EXPECT_EQ(messageOf([&] { store().save(note("# During"), true); }), restoringEdit);
        Attachment renamed = receipt;
        renamed.name = "renamed.png";
        EXPECT_EQ(messageOf([&] { store().saveAttachment(renamed, true); }), restoringEdit);
        EXPECT_EQ(messageOf([&] { store().renameTag("work", std::string("job"), {}); }), restoringEdit);
        // Restoring an old version of alpha counts as an edit and is refused as well.
        EXPECT_EQ(messageOf([&] { store().restoreVersion((*library.history)[1].id, std::nullopt); }), restoringEdit);
        EXPECT_EQ(messageOf([&] { store().replaceProtection(beta, {}, std::nullopt); }), restoringEdit);
        EXPECT_EQ(messageOf([&] { store().resolveRemoteProtection(sealed, std::nullopt, std::nullopt); }),
                  restoringEdit);
        // Other backups are refused with the unavailable kind.
        auto backup = errorOf([&] { store().withSnapshotForBackup(false, [](const Snapshot&) {}); });
        ASSERT_TRUE(backup.has_value());
        EXPECT_EQ(backup->kind(), YelkError::Kind::unavailable);
        EXPECT_STREQ(backup->what(), restoringBackup);

        // The restore's own safety backup is allowed, and the restore itself runs.
        auto safety = store().withSnapshotForBackup(true, [](const Snapshot& s) { return s; });
        // The safety backup, taken with true while the restore is running, sees the library as it
        // was before the restore.
        EXPECT_EQ(safety, library);
        // The restore itself may write inside the body; the empty snapshot leaves no notes.
        store().restore(Snapshot{});
    });
    EXPECT_TRUE(store().allNotes(true).empty());
    EXPECT_EQ(messageOf([&] { store().save(note("# After"), true); }), "(none)");
}

// --- Checking a snapshot's history ---------------------------------------------------

TEST_F(SnapshotTest, HistoryChecksGiveTheirMessagesFirstFailureFirst) {
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
        const char* message;
    };
    // Each case changes a copy of the fixture library and gives the detail validateHistory must
    // report. Several cases also add a second fault that a later check would catch, so the
    // expected message shows which check runs first: duplicate history records, then duplicate
    // notes, then checksums, then per-version checks, protection, relationships and finally
    // unreferenced files.
    const Case cases[] = {
        {"valid", [](Snapshot&) {}, "(none)"},
        {"absent history and files",
         [](Snapshot& s) {
             // Absent history together with absent assets is valid.
             s.history.reset();
             s.historyAssets.reset();
         },
         "(none)"},
        {"duplicate version ids",
         [](Snapshot& s) {
             (*s.history)[1].id = (*s.history)[0].id;
             // The duplicated note would also fail, but duplicate history records are reported
             // first.
             s.notes.push_back(s.notes[0]);  // a later failure does not matter
         },
         "duplicate history records"},
        {"duplicate history file ids",
         [](Snapshot& s) {
             s.historyAssets->push_back(s.historyAssets->front());
             s.notes.push_back(s.notes[0]);
         },
         "duplicate history records"},
        {"duplicate notes",
         [](Snapshot& s) {
             // Duplicate notes are reported before the changed asset bytes, which would fail the
             // checksum.
             s.notes.push_back(s.notes[1]);
             s.historyAssets->front().data = bytes("changed");
         },
         "duplicate notes"},
        {"a checksum mismatch",
         [](Snapshot& s) {
             // The checksum fault is reported before the infinite time, which the per-version
             // check would refuse.
             s.historyAssets->front().data = bytes("changed");
             (*s.history)[0].recordedAt = Date{std::numeric_limits<double>::infinity()};
         },
         "history attachment checksum does not match"},
        {"an upper-case content id",
         [](Snapshot& s) {
             // The same digest in upper case no longer matches the asset's bytes, so asset ids
             // must be lower-case.
             auto& asset = s.historyAssets->front();
             std::transform(asset.id.begin(), asset.id.end(), asset.id.begin(), ::toupper);
         },
         "history attachment checksum does not match"},
        {"a version of an unknown note", [](Snapshot& s) { (*s.history)[2].note.id = Uuid::random(); },
         "invalid note history"},
        {"a version of no finite time",
         [](Snapshot& s) { (*s.history)[2].recordedAt = Date{std::numeric_limits<double>::quiet_NaN()}; },
         "invalid note history"},
        {"one attachment twice in a version",
         [](Snapshot& s) { (*s.history)[1].attachments.push_back((*s.history)[1].attachments[0]); },
         "invalid note history"},
        {"a protected version of an unprotected note",
         [&](Snapshot& s) { (*s.history)[2].note.encryption = sealed.encryption; },
         "note history has an incompatible protection state"},
        {"a version under another key",
         [](Snapshot& s) { (*s.history)[0].note.encryption->salt = {9}; },
         "note history has an incompatible protection state"},
        {"another sealed body is fine", [](Snapshot& s) { (*s.history)[0].note.encryption->body = {9}; }, "(none)"},
        {"a protected version with text", [](Snapshot& s) { (*s.history)[0].note.markdown = "clear"; },
         "protected note history contains plaintext"},
        {"a protected version of envelope version 2",
         [](Snapshot& s) {
             // Envelope version 2 counts as plaintext even when the notes themselves are changed
             // to version 2 as well.
             for (auto& note : s.notes) {
                 if (note.isProtected()) note.encryption->version = 2;
             }
             (*s.history)[0].note.encryption->version = 2;
         },
         "protected note history contains plaintext"},
        {"a protected version with extracted text",
         [](Snapshot& s) { (*s.history)[0].attachments[0].attachment.extractedText = "clear"; },
         "protected note history contains plaintext"},
        {"a protected version with an unsealed file",
         [](Snapshot& s) { (*s.history)[0].attachments[0].attachment.isEncrypted = false; },
         "protected note history contains plaintext"},
        {"a protected version with plain links",
         [](Snapshot& s) { (*s.history)[0].links = s.links; },
         "protected note history contains plaintext"},
        {"an unprotected version with sealed links", [](Snapshot& s) { (*s.history)[2].encryptedLinks = Data{1}; },
         "unprotected history has encrypted relationships"},
        {"an attachment of another note",
         [](Snapshot& s) { (*s.history)[1].attachments[0].attachment.noteID = Uuid::random(); },
         "invalid history relationships"},
        {"a sealed file in an unprotected version",
         [](Snapshot& s) { (*s.history)[1].attachments[0].attachment.isEncrypted = true; },
         "invalid history relationships"},
        {"a content id without a file",
         [](Snapshot& s) { (*s.history)[1].attachments[0].contentID = std::string(64, 'a'); },
         "invalid history relationships"},
        {"a link from another note",
         [](Snapshot& s) { (*s.history)[1].links[0].sourceID = s.notes[1].id; },
         "invalid history relationships"},
        {"a link to an unknown note",
         [](Snapshot& s) { (*s.history)[1].links[0].targetID = Uuid::random(); },
         "invalid history relationships"},
        {"a history file no version names",
         [](Snapshot& s) {
             // A well-formed asset whose digest no version names is refused.
             Data extra = bytes("unnamed");
             s.historyAssets->push_back(NoteHistoryAsset{NoteRepository::historyDigest(extra), extra});
         },
         "unreferenced history attachments"},
        {"history files without history",
         [](Snapshot& s) { s.history.reset(); },
         "unreferenced history attachments"},
    };
    // Each case works on a fresh copy, so no change carries over to the next case.
    for (const auto& c : cases) {
        Snapshot changed = library;
        c.change(changed);
        // validateHistory is called on the class without a store, so it checks a snapshot on its
        // own.
        EXPECT_EQ(archiveErrorOf([&] { NoteRepository::validateHistory(changed); }), c.message) << c.name;
    }
}

}  // namespace
}  // namespace yelk::testing
