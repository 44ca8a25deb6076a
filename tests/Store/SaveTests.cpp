/*
 * Checks what a save does to a note and to the library. A queued save raises the revision, stamps
 * the fixture clock's time and writes a pending change, while an unqueued save keeps all three as
 * given. Titles and tags come from the text unless the note is protected, and a save that would
 * change protection, leak clear text or run during a library restore is refused. Fault hooks named
 * after each save step show that a failed save leaves every table as it was, and which later steps
 * a save chooses to run. The last tests read the raw database file and write-ahead log to prove
 * that text leaving the full-text index leaves the file too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;

// The exact message a save must throw while a library replacement is under way; compared as a
// whole string.
constexpr const char* saveWhileRestoring =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";
// The message for any save whose incoming note differs from the stored one in being protected or
// in its key envelope, whether queued or not.
constexpr const char* protectionChanged =
    "This note's protection changed. Unlock it and use Yelk's Protect or Remove Protection action so its earlier "
    "versions stay safe. The incoming change has not replaced your local note.";

/// Runs `action` and returns the message of the YelkError it throws.
template <class F>
std::string yelkErrorOf(F&& action) {
    // Returns the message of the first YelkError thrown. Any other exception passes through to the
    // test, and a normal return gives a fixed text that no expected message equals.
    try {
        action();
    } catch (const YelkError& error) {
        return error.what();
    }
    return "(no error)";
}

// Empty subclass so these cases get their own gtest suite name on the shared store fixture.
class SavePipeline : public StoreTest {};

TEST_F(SavePipeline, AQueuedSaveRaisesTheRevisionStampsTheTimeAndQueues) {
    Note draft = note("# First\nbody");
    draft.revision = 4;
    clock->advance(30);
    // Revision 4 goes in, so a queued save must hand back 5 with the clock's time after the 30
    // advance, while createdAt is left as given.
    Note saved = store().save(draft, true);
    EXPECT_EQ(saved.revision, 5);
    EXPECT_EQ(saved.modifiedAt, clock->now());
    EXPECT_EQ(saved.createdAt, draft.createdAt);
    EXPECT_EQ(store().note(draft.id), saved);
    // The queue holds one entry per record, keyed "note-" plus the id, of type "Note", carrying
    // the revision just written.
    EXPECT_EQ(store().pendingChanges(), (std::vector<PendingChange>{{"note-" + draft.id.string(), "Note", 5}}));
    // Reads the stored column directly, to show the time reaches the row as Unix seconds and not
    // only the returned note.
    double modified = NoteRepositoryProbe::database(store()).read(
        [](db::Connection& db) { return db.row("SELECT modified FROM notes")->real("modified"); });
    EXPECT_DOUBLE_EQ(modified, clock->now().unixSeconds());
}

TEST_F(SavePipeline, AnUnqueuedSaveKeepsRevisionAndTimeAndWritesNoQueueEntry) {
    Note remote = note("# Remote\nfrom another device");
    remote.revision = 9;
    remote.modifiedAt = Date{600000000};
    Note saved = store().save(remote, false);
    EXPECT_EQ(saved.revision, 9);
    EXPECT_EQ(saved.modifiedAt, Date{600000000});
    EXPECT_TRUE(store().pendingChanges().empty());

    // Not even an entry it already has is touched.
    Note local = store().save(saved, true);
    // The queued save just above took revision 9 to 10 and made the queue entry. The unqueued save
    // of revision 20 must store 20 yet leave that entry at 10.
    Note again = local;
    again.markdown = "# Remote\nchanged remotely";
    again.revision = 20;
    store().save(again, false);
    EXPECT_EQ(store().pendingChanges(), (std::vector<PendingChange>{{"note-" + remote.id.string(), "Note", 10}}));
    EXPECT_EQ(store().note(remote.id)->revision, 20);
}

TEST_F(SavePipeline, TitleAndTagsOfAnUnprotectedNoteComeFromItsText) {
    Note stale = note("# Fresh title\nabout #work/meetings and #home");
    stale.title = "Stale title";
    stale.tags = {"stale"};
    Note saved = store().save(stale, true);
    // Stale title and tags are replaced with what the markdown engine derives from the text, here
    // "Fresh title" and the two hashtags.
    EXPECT_EQ(saved.title, MarkdownEngine::title(stale.markdown));
    EXPECT_EQ(saved.tags, MarkdownEngine::tags(stale.markdown));
    EXPECT_EQ(saved.title, "Fresh title");
    EXPECT_EQ(store().note(stale.id), saved);
    EXPECT_EQ(dump("SELECT title AS c0 FROM notes"), Strings{"Fresh title|"});
}

TEST_F(SavePipeline, AProtectedNoteKeepsTheTitleAndTagsItWasGiven) {
    Note sealed = protectedNote("Diary");
    Note saved = store().save(sealed, true);
    EXPECT_EQ(saved.title, "Diary");
    EXPECT_EQ(saved.tags, Strings{"private"});
    // The join pairs the note with its search row: it is marked protected and its indexed body is
    // empty.
    EXPECT_EQ(dump("SELECT protected AS c0, body AS c1 FROM notes JOIN search ON noteID = id"), Strings{"1||"});
}

TEST_F(SavePipeline, AProtectedNoteWithClearTextIsRefusedAndNothingChanges) {
    Note sealed = store().save(protectedNote("Diary"), true);
    auto before = savedState();
    // Whitespace alone counts as clear text too, so a single space or newline is refused like a
    // real word.
    for (const char* text : {"secret", " ", "\n"}) {
        Note leaking = sealed;
        leaking.markdown = text;
        EXPECT_EQ(yelkErrorOf([&] { store().save(leaking, true); }), "Unlock this note before continuing.");
    }
    EXPECT_EQ(savedState(), before);
}

// Any difference in protection between the stored note and the incoming one is refused, in both
// directions and for every envelope field except the sealed body.
TEST_F(SavePipeline, ProtectionChangesThroughAPlainSaveAreRefused) {
    Note plain = store().save(note("# Plain\ntext"), true);
    Note sealed = store().save(protectedNote("Sealed", {1, 2, 3}), true);
    auto before = savedState();

    Note plainProtected = protectedNote("Plain");
    plainProtected.id = plain.id;
    Note sealedOpened = sealed;
    sealedOpened.encryption.reset();
    sealedOpened.markdown = "# Sealed\nnow open";
    std::vector<std::pair<const char*, Note>> cases = {{"protecting", plainProtected}, {"opening", sealedOpened}};
    // Each lambda changes one field of the envelope, salt, rounds, wrapped key or version, and
    // adds that copy as one more refused case.
    for (auto change : std::vector<std::function<void(EncryptionEnvelope&)>>{
             [](EncryptionEnvelope& e) { e.salt = {7}; }, [](EncryptionEnvelope& e) { e.rounds += 1; },
             [](EncryptionEnvelope& e) { e.wrappedKey = {8}; }, [](EncryptionEnvelope& e) { e.version = 2; }}) {
        Note rekeyed = sealed;
        change(*rekeyed.encryption);
        cases.emplace_back("another key", rekeyed);
    }
    for (const auto& [name, incoming] : cases) {
        EXPECT_EQ(yelkErrorOf([&] { store().save(incoming, true); }), protectionChanged) << name;
        EXPECT_EQ(yelkErrorOf([&] { store().save(incoming, false); }), protectionChanged) << name;
    }
    EXPECT_EQ(savedState(), before);

    // Replacing only the sealed body under the same key is a normal edit and is saved.
    Note resealed = sealed;
    resealed.encryption->body = {42, 42};
    EXPECT_EQ(store().save(resealed, true).encryption->body, (Data{42, 42}));
}

TEST_F(SavePipeline, SavingAProtectedNoteRemovesItsLinkRows) {
    Note sealed = store().save(protectedNote("Diary"), true);
    Note other = store().save(note("# Other"), true);
    NoteLink link{Uuid::random(), sealed.id, other.id, "Other", std::nullopt};
    NoteRepositoryProbe::execute(store(), "INSERT INTO links VALUES (?,?,?,?)",
                                 db::args(link.id.string(), sealed.id.string(), other.id.string(), encodedRecord(link)));
    store().save(sealed, true);
    EXPECT_TRUE(dump("SELECT id AS c0 FROM links").empty());
}

TEST_F(SavePipeline, DuringALibraryRestoreEverySaveIsRefusedAndNothingIsWritten) {
    Note existing = store().save(note("# Existing"), true);
    auto before = savedState();
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    Note edited = existing;
    edited.markdown = "# Existing\nedited";
    for (bool enqueue : {true, false}) {
        EXPECT_EQ(yelkErrorOf([&] { store().save(edited, enqueue); }), saveWhileRestoring);
        EXPECT_EQ(yelkErrorOf([&] { store().save(note("# New"), enqueue); }), saveWhileRestoring);
    }
    EXPECT_EQ(savedState(), before);
    NoteRepositoryProbe::endLibraryReplacement(store());
    EXPECT_NO_THROW(store().save(edited, true));
}

TEST_F(SavePipeline, ARevisionAtTheLargestValueIsRefusedNotWrapped) {
    Note n = note("# Full");
    // A queued save would need one more than the largest int64, so it throws and stores nothing.
    // An unqueued save keeps the revision, so the same note is accepted.
    n.revision = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW(store().save(n, true), YelkError);
    EXPECT_FALSE(store().note(n.id));
    EXPECT_EQ(store().save(n, false).revision, std::numeric_limits<std::int64_t>::max());
}

// A failure at any step leaves every table a save touches as it was.
TEST_F(SavePipeline, AFailingStepLeavesTheLibraryAsItWas) {
    Note linking = store().save(note("# Source\nsee [[Target]]"), true);
    Note target = store().save(note("# Target\nbody"), true);
    store().save(protectedNote("Sealed"), true);
    (void)linking;
    auto before = savedState();

    Note retitled = target;
    retitled.markdown = "# Renamed target\nbody and more";
    Note fresh = note("# Brand new\n#tag");
    Note trashed = target;
    trashed.isTrashed = true;
    // Names of the save's steps as the fault hook sees them. Each throws once for every incoming
    // note and queue flag, which makes 30 failing saves that must all leave the saved state
    // unchanged.
    for (const char* step : {"save.history", "save.write", "save.links", "save.labels", "save.end"}) {
        NoteRepositoryProbe::setFaultHook(store(), [step](std::string_view at) {
            if (at == step) throw std::runtime_error("injected failure");
        });
        // Covers a retitle of a linked note, a brand-new note and a move to the trash, each
        // touching different tables.
        for (const Note& incoming : {retitled, fresh, trashed}) {
            for (bool enqueue : {true, false}) {
                EXPECT_THROW(store().save(incoming, enqueue), std::runtime_error) << step;
                EXPECT_EQ(savedState(), before) << step << " " << incoming.title;
            }
        }
    }
    // An empty hook turns fault injection off, after which the same retitle goes through.
    NoteRepositoryProbe::setFaultHook(store(), {});
    EXPECT_EQ(store().save(retitled, true).title, "Renamed target");
}

// Which of the later steps a save runs: history (with its reason), the label
// rewrite in other notes and the re-resolution of other notes.
TEST_F(SavePipeline, DecidesWhichLaterStepsRun) {
    Note stored = store().save(note("# Plan\nfirst text"), true);
    Note sealed = store().save(protectedNote("Sealed"), true);
    struct Case {
        const char* name;
        Note incoming;
        bool enqueue;
        Strings steps;
    };
    // Returns a copy changed by `change`, so each case starts from the stored note untouched.
    auto changed = [](Note n, const std::function<void(Note&)>& change) {
        change(n);
        return n;
    };
    // A new note only re-resolves others. A revision or time change alone runs nothing. Pinning
    // and deleting record an organization version. A retitle also rewrites link labels elsewhere,
    // and a protected note's title change re-resolves others without label rewrites.
    std::vector<Case> cases{
        {"new note", note("# Fresh"), false, {"save.resolveOtherNotes"}},
        {"only revision and time", changed(stored, [](Note& n) { n.revision += 5; n.modifiedAt = Date{1}; }), false, {}},
        {"same note queued", stored, true, {}},
        {"text edit", changed(stored, [](Note& n) { n.markdown += " more"; }), true, {"save.recordVersion.edit"}},
        {"pinned", changed(stored, [](Note& n) { n.isPinned = true; }), true, {"save.recordVersion.organization"}},
        {"deleted", changed(stored, [](Note& n) { n.isDeleted = true; }), false, {"save.recordVersion.organization"}},
        {"retitled",
         changed(stored, [](Note& n) { n.markdown = "# Roadmap\nfirst text"; }),
         true,
         {"save.recordVersion.edit", "save.updateLinkLabels", "save.resolveOtherNotes"}},
        {"protected retitled",
         changed(sealed, [](Note& n) { n.title = "Renamed"; }),
         true,
         {"save.recordVersion.edit", "save.resolveOtherNotes"}},
        {"protected resealed", changed(sealed, [](Note& n) { n.encryption->body = {1}; }), true,
         {"save.recordVersion.edit"}},
    };
    for (const auto& c : cases) {
        Strings steps;
        // Records only the steps under test. Throwing at save.end rolls each save back, so every
        // case starts from the same two stored notes.
        NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view step) {
            if (step.find("recordVersion") != std::string_view::npos || step == "save.updateLinkLabels" ||
                step == "save.resolveOtherNotes") {
                steps.emplace_back(step);
            }
            if (step == "save.end") throw std::runtime_error("roll back");
        });
        EXPECT_THROW(store().save(c.incoming, c.enqueue), std::runtime_error);
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

TEST_F(SavePipeline, AStoredPayloadThatDoesNotDecodeFailsTheSave) {
    Note n = store().save(note("# Good"), true);
    // Overwrites the stored payload with JSON that does not decode as a note. Both the save, which
    // reads the stored note first, and a plain read must fail with the decoding error.
    NoteRepositoryProbe::execute(store(), "UPDATE notes SET payload = CAST('{\"id\":1}' AS BLOB)");
    EXPECT_THROW(store().save(n, true), json::DecodingError);
    EXPECT_THROW(store().note(n.id), json::DecodingError);
}

TEST_F(SavePipeline, AnEditOfALongNoteLeavesNoCopyOfItAsFreePages) {
    std::string text = "# Long\n";
    while (text.size() < 2'000'000) text += "A paragraph of plain words about the garden plan.\n\n";
    Note stored = store().save(note(text), true);
    stored.markdown += "One more line.\n";
    store().save(stored, true);

    // Free-list bytes are the number of free pages times the page size. Under 200,000 bytes means
    // the old two-megabyte payload is not kept as free pages.
    auto freeBytes = dump("SELECT freelist_count * page_size AS c0 FROM pragma_freelist_count, pragma_page_size");
    EXPECT_LT(std::stoll(freeBytes.at(0)), 200'000) << "the old payload's pages stay free, beside the new one";
}

// Text that leaves the full-text index must not linger in the database file.
class SearchIndexPurge : public StoreTest {
protected:
    /// Whether the library file or its write-ahead log holds `word`.
    bool fileHolds(const std::string& word) {
        // Scans the raw bytes of the database and its write-ahead log, skipping either file when
        // it does not exist, so text left on free or stale pages is found too.
        for (const char* name : {"Library.sqlite", "Library.sqlite-wal"}) {
            if (!files::itemExists(store().root() / name)) continue;
            auto bytes = files::readFile(store().root() / name);
            if (std::search(bytes.begin(), bytes.end(), word.begin(), word.end()) != bytes.end()) return true;
        }
        return false;
    }
    bool indexHolds(const std::string& word) {
        // Checks the full-text index's own tables, segments and stored content, as well as the
        // file bytes.
        for (const auto& row : dump("SELECT block AS c0 FROM search_data")) {
            if (row.find(word) != std::string::npos) return true;
        }
        for (const auto& row : dump("SELECT c2 AS c0 FROM search_content")) {
            if (row.find(word) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SearchIndexPurge, AProtectedNotesFormerTextIsGoneFromTheFile) {
    Note plain = store().save(note("# Diary\nzanzibarquokka met me at noon"), true);
    for (int i = 0; i < 5; ++i) store().save(note("# Filler " + std::to_string(i) + "\nother words"), true);
    // Asserts the word is in the file first, so the later absence checks prove a purge and cannot
    // pass vacuously.
    ASSERT_TRUE(fileHolds("zanzibarquokka"));

    // What protecting the note writes: the sealed envelope, an empty text.
    Note sealed = plain;
    sealed.markdown = "";
    sealed.encryption = EncryptionEnvelope{1, {1, 2}, 600000, {3}, {4, 5}};
    sealed.revision += 1;
    // Writes through the repository probe rather than save, since save refuses a change of
    // protection.
    NoteRepositoryProbe::write(store(), sealed, true);
    EXPECT_FALSE(indexHolds("zanzibarquokka"));
    EXPECT_FALSE(fileHolds("zanzibarquokka"));
    // A prefix of the word is checked too, so no part of it survives in the file.
    EXPECT_FALSE(fileHolds("zanzibar"));
    // The protected note can still be found by its title, but no longer by its former body.
    EXPECT_EQ(store().notes(LibraryFilter::all(), "diary").size(), 1u);
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "zanzibarquokka").empty());

    // Re-sealing through a plain save leaves nothing behind either.
    sealed.encryption->body = {6, 7};
    store().save(sealed, true);
    EXPECT_FALSE(fileHolds("zanzibarquokka"));
}

// A deleted note's search row goes away, so searching for its words finds nothing, yet the note
// read by id still has its markdown.
TEST_F(SearchIndexPurge, ADeletedNoteLeavesTheSearchTable) {
    Note n = store().save(note("# Gone\nxylophonequartz"), true);
    store().save(note("# Stays\nother"), true);
    n.isDeleted = true;
    store().save(n, true);
    EXPECT_EQ(dump("SELECT title AS c0 FROM search"), Strings{"Stays|"});
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "xylophonequartz").empty());
    // The tombstone keeps the text for sync; the index is not purged for it.
    EXPECT_EQ(store().note(n.id)->markdown, "# Gone\nxylophonequartz");
}

}  // namespace
}  // namespace yelk::testing
