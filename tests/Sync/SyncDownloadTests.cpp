// Applying fetched records: order, skipping what was applied, deletions,
// held-back records and their retry, attachment file names and limits, and
// the carry-over of the older held-back form.
#include <gtest/gtest.h>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Log.hpp"
#include "Store/Probe.hpp"
#include "Support/Errors.hpp"
#include "SyncTestSupport.hpp"
#include "YelkCore/Sync/ConflictResolver.hpp"

namespace yelk::testing {
namespace {

using Status = SyncCoordinator::Status;
using Fetched = cloud::SyncEngine::FetchedRecordZoneChanges;

// Shared first sentence of every hold-back failure status; tests append the specific sentence to
// it, so the full status reads, for example, "A remote change needs attention. An attachment is
// waiting for its note. Retry sync to finish downloading it."
const std::string attention = "A remote change needs attention. ";


// Builds a "Note" record named "note-" plus the note's id, with the note's JSON written to a
// scratch file as the "payload" asset. The change tag and modified date become system fields; the
// skip test varies both, and every other caller keeps "tag-1" and date 1000.
cloud::Record noteRecord(SyncDevice& device, const Note& note, std::optional<std::string> tag = "tag-1",
                         std::optional<Date> modified = Date{1000}) {
    cloud::Record record("Note", cloud::RecordID{"note-" + note.id.string(), zone});
    record.setSystemFields(std::move(tag), modified, modified);
    record.set("payload", cloud::Asset(device.scratchFile(json::dump(note.toJson()))));
    return record;
}

// An attachment record carries two assets: "payload" holds the attachment's JSON and "file" holds
// the raw bytes. Tag and dates are fixed, so distinct attachments differ only by their record
// name.
cloud::Record attachmentRecord(SyncDevice& device, const Attachment& attachment, const std::string& bytes) {
    cloud::Record record("Attachment", cloud::RecordID{"attachment-" + attachment.id.string(), zone});
    record.setSystemFields("tag-a", Date{1000}, Date{1000});
    record.set("payload", cloud::Asset(device.scratchFile(json::dump(attachment.toJson()))));
    record.set("file", cloud::Asset(device.scratchFile(bytes)));
    return record;
}

// Title is the markdown's first line: "Album\n\npictures" gives "Album". With no newline, find
// returns npos and substr keeps the whole string, so "Names" gives "Names". The random id means no
// device holds the note until it is delivered.
Note remoteNote(const std::string& markdown) {
    Note note(Uuid::random(), markdown, Date{500});
    note.title = markdown.substr(0, markdown.find('\n'));
    note.revision = 3;
    return note;
}

// Reads the held-back record names from the "sync-deferred-incoming" metadata key, which is stored
// as a JSON array of strings. A missing key yields an empty set. A non-string element would make
// get<std::string> throw.
std::set<std::string> heldBack(SyncDevice& device) {
    auto stored = device.repository->metadata("sync-deferred-incoming");
    std::set<std::string> names;
    if (stored) {
        for (const auto& name : json::parse(*stored)) names.insert(name.get<std::string>());
    }
    return names;
}

// Only b is started here; tests that need a to send records start it themselves.
class SyncDownloadTest : public TwoDevices {
protected:
    void SetUp() override { b->start(); }
};

// The page lists the attachment before its note, yet both land, so applying must put notes before
// attachments.
TEST_F(SyncDownloadTest, NotesAreAppliedBeforeTheirAttachments) {
    Note note = remoteNote("Album\n\npictures");
    // The fourth argument, the sender's relative file name, is expected to be thrown away (checked
    // below).
    Attachment photo(Uuid::random(), note.id, "photo.jpeg", "IGNORED.jpeg", "public.jpeg");
    b->deliver(Fetched{{attachmentRecord(*b, photo, "pixels"), noteRecord(*b, note)}, {}});
    ASSERT_TRUE(b->repository->note(note.id));
    auto stored = b->repository->attachment(photo.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(b->fileText(*stored), "pixels");
    EXPECT_NE(stored->relativePath, "IGNORED.jpeg") << "the received file name is discarded";
    EXPECT_TRUE(heldBack(*b).empty());
    // After a fully applied page the held-back key is still written, as an empty array rather than
    // left absent.
    EXPECT_EQ(text(*b->repository->metadata("sync-deferred-incoming")), "[]");
    // One change notification for the whole two-record page.
    EXPECT_EQ(b->changes, 1);
}

// Skip rules traced here: the same tag is skipped even with a later date (2000). A new tag with a
// strictly earlier date (999 against 1000) is skipped. A new tag with an equal date (1000) is
// applied.
TEST_F(SyncDownloadTest, ARecordAlreadyAppliedOrOlderIsSkipped) {
    Note note = remoteNote("Kept\n\nfirst");
    b->deliver(Fetched{{noteRecord(*b, note, "same", Date{1000})}, {}});
    Note changed = note;
    changed.markdown = "Kept\n\nsecond";
    b->deliver(Fetched{{noteRecord(*b, changed, "same", Date{2000})}, {}});
    EXPECT_EQ(b->repository->note(note.id)->markdown, "Kept\n\nfirst") << "the same change tag";
    b->deliver(Fetched{{noteRecord(*b, changed, "older", Date{999})}, {}});
    EXPECT_EQ(b->repository->note(note.id)->markdown, "Kept\n\nfirst") << "an earlier date";
    b->deliver(Fetched{{noteRecord(*b, changed, "newer", Date{1000})}, {}});
    EXPECT_EQ(b->repository->note(note.id)->markdown, "Kept\n\nsecond") << "an equal date does not skip";
}

// The deletion list mixes an attachment, a "TagPreference", a note name that is not a UUID and two
// real notes. Only the two notes change, and none of the others adds a held-back name.
TEST_F(SyncDownloadTest, DeletionsApplyToNotesOnlyWithACopyOfAnUnsentEdit) {
    Note plain = b->write("Plain");
    Note edited = b->write("Edited");
    auto file = b->attach(plain.id, "a.txt", "kept");
    // After this sync the only unsent change is the edit made next, so only "edited" needs a
    // conflict copy.
    b->sync();
    b->edit(edited.id, "Edited\n\nunsent words");
    // Captured to show that ignored deletions add nothing to the held-back set.
    auto before = heldBack(*b);
    b->deliver(Fetched{{},
                       {{cloud::RecordID{"attachment-" + file.id.string(), zone}, "Attachment"},
                        {cloud::RecordID{"tag-" + Uuid::random().string(), zone}, "TagPreference"},
                        {cloud::RecordID{"note-not-a-uuid", zone}, "Note"},
                        {cloud::RecordID{"note-" + plain.id.string(), zone}, "Note"},
                        {cloud::RecordID{"note-" + edited.id.string(), zone}, "Note"}}});
    EXPECT_TRUE(b->repository->attachment(file.id)) << "attachment deletions change nothing";
    EXPECT_EQ(heldBack(*b), before);
    // Deleted notes stay readable with isDeleted set, so note() still returns them.
    EXPECT_TRUE(b->repository->note(plain.id)->isDeleted);
    EXPECT_TRUE(b->repository->note(edited.id)->isDeleted);
    ASSERT_EQ(b->conflictCopies.size(), 1u);
    EXPECT_EQ(b->conflictCopies.front().first, edited.id);
    // The copy's title is the original title with " (conflict copy)" appended, and its markdown
    // starts with that title as a "# " heading before the unsent text.
    EXPECT_EQ(b->conflictCopies.front().second.title, "Edited (conflict copy)");
    EXPECT_EQ(b->repository->note(b->conflictCopies.front().second.id)->markdown,
              "# Edited (conflict copy)\n\nEdited\n\nunsent words");
}

// An attachment whose note is absent is held back with the "waiting for its note" status. Only a
// retry applies it, not the later arrival of the note.
TEST_F(SyncDownloadTest, AnAttachmentWaitingForItsNoteIsAppliedByTheRetryBeforeTheFetch) {
    Note note = remoteNote("Late\n\nnote");
    Attachment photo(Uuid::random(), note.id, "late.png", "x.png", "public.png");
    b->deliver(Fetched{{attachmentRecord(*b, photo, "png bytes")}, {}});
    const std::string waiting = attention + "An attachment is waiting for its note. Retry sync to finish downloading it.";
    EXPECT_EQ(b->coordinator->status(), Status::failed(waiting));
    EXPECT_EQ(heldBack(*b), std::set<std::string>{"attachment-" + photo.id.string()});

    // The other device sends both; the note arrives here on its own first.
    a->repository->save(note, false);
    // The file is written under the attachment's relative name on a ("x.png") before the
    // attachment row is saved.
    writeText(a->repository->assetsURL() / "x.png", "png bytes");
    a->repository->saveAttachment(photo, true);
    a->start();
    // The note alone arrives on b. The held-back attachment stays unapplied until the coordinator
    // retries.
    b->deliver(Fetched{{noteRecord(*b, note)}, {}});
    EXPECT_FALSE(b->repository->attachment(photo.id));

    // syncNow retries first: the attachment is in before the fetch begins.
    auto before = b->statuses.size();
    b->coordinator->syncNow();
    // Runs queued tasks one at a time until two more statuses are recorded or nothing is left to
    // run (runOne returns false). Stopping there lets the checks observe the state before the
    // fetch finishes.
    while (b->statuses.size() < before + 2 && b->executor->runOne()) {
    }
    auto stored = b->repository->attachment(photo.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(b->fileText(*stored), "png bytes");
    EXPECT_TRUE(heldBack(*b).empty());
    // Drains the rest of the sync so the final status can be checked.
    b->executor->runUntilIdle();
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
}

// Two held-back names are written by hand: one for a note the server then deletes, and one for an
// attachment record that never existed. One sync must apply the deletion and drop both names.
TEST_F(SyncDownloadTest, ARetryOfARecordThatNoLongerExistsDeletesTheNoteAndDropsTheName) {
    Note note = b->write("Doomed");
    b->sync();
    std::string stray = "attachment-" + Uuid::random().string();
    b->repository->setMetadata("sync-deferred-incoming",
                               json::dumpData(json::Json::array({"note-" + note.id.string(), stray})));
    // Deletes the note's record on the server as another device would; the empty list means
    // nothing is saved.
    b->server().saveAsAnotherDevice(b->owner(), "YelkLibrary", {},
                                    {cloud::RecordID{"note-" + note.id.string(), zone}});
    b->sync();
    EXPECT_TRUE(b->repository->note(note.id)->isDeleted);
    EXPECT_TRUE(heldBack(*b).empty());
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
}

// A page whose records could be neither applied nor held back is refused:
// the engine keeps its old token and fetches it again, so once the library
// can be written again every record of it arrives; meanwhile the status
// shows the failure, never "Up to date".
TEST_F(SyncDownloadTest, APageThatCannotBeAppliedIsFetchedAgainUntilEveryRecordArrives) {
    // Installs an SQL trigger named "broken" that aborts matching inserts into the given table
    // with the message "disk is full". Because the name is fixed, each case drops it before the
    // next one installs it again.
    auto failWhen = [&](const std::string& table, const std::string& condition) {
        NoteRepositoryProbe::execute(*b->repository, "CREATE TRIGGER broken BEFORE INSERT ON " + table + " WHEN " +
                                                         condition + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    };
    // Cases run in order on the same devices: the second case edits and deletes notes among the
    // five that the first one delivered.
    const struct {
        const char* name;
        std::function<void()> prepare;  // changes on the server, and the fault
        std::function<void()> check;    // once every record arrived
    } cases[] = {
        {"the held-back set cannot be written",
         [&] {
             for (int i = 1; i <= 5; ++i) a->write("Note " + std::to_string(i));
             a->start();
             // Applying a page writes the held-back key even when it ends up empty, as the first
             // test checks, so blocking only that key refuses the whole page of five notes.
             failWhen("metadata", "NEW.key = 'sync-deferred-incoming'");
         },
         [&] { EXPECT_EQ(b->liveNotes().size(), 5u); }},
        {"a conflict copy cannot be written",
         [&] {
             // "edited" gets an unsent local edit and the server deletes both notes. The deletion
             // of "edited" then needs a conflict copy, whose insert the trigger refuses by title.
             auto edited = b->liveNotes().front();
             auto other = b->liveNotes().back();
             b->edit(edited.id, "Edited here, unsent");
             b->server().saveAsAnotherDevice(b->owner(), zone.zoneName, {},
                                             {cloud::RecordID{"note-" + edited.id.string(), zone},
                                              cloud::RecordID{"note-" + other.id.string(), zone}});
             failWhen("notes", "NEW.title LIKE '%(conflict copy)'");
         },
         [&] {
             auto live = b->liveNotes();
             // After recovery: five notes, minus the two deletions, plus one conflict copy, gives
             // four live notes.
             EXPECT_EQ(live.size(), 4u);
             EXPECT_EQ(b->conflictCopies.size(), 1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Cleared so the search below sees only this sync's statuses.
        b->statuses.clear();
        auto before = b->liveNotes();
        b->sync();
        // The page is applied in one transaction: a refused one leaves nothing of itself.
        EXPECT_EQ(b->liveNotes(), before);
        EXPECT_TRUE(b->conflictCopies.empty());
        EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::failed);
        EXPECT_EQ(b->coordinator->status().label(), "disk is full");
        // No "synced" status appeared at any point during the refused sync, not just at its end.
        EXPECT_EQ(std::find_if(b->statuses.begin(), b->statuses.end(),
                               [](const Status& status) { return status.kind() == Status::Kind::synced; }),
                  b->statuses.end());

        // Removes the fault; the following syncs must bring every record of the refused page.
        NoteRepositoryProbe::execute(*b->repository, "DROP TRIGGER broken");
        b->sync();
        b->sync();
        c.check();
        EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
    }
}

// With the apply gate shut, every fetched record is held back by name and nothing is applied.
// While it stays shut, each further sync fails with the drafts sentence. Opening it applies both
// notes and empties the held-back set.
TEST_F(SyncDownloadTest, ARefusedGateHoldsEveryRecordBackUntilItOpens) {
    Note first = a->write("First");
    Note second = a->write("Second");
    a->start();
    b->allowApply = false;
    b->sync();
    const std::string drafts =
        "Save every open draft before applying incoming sync changes. Those changes remain pending.";
    // The drafts sentence appears somewhere during the first sync, while a different sentence is
    // the final status.
    EXPECT_NE(std::find(b->statuses.begin(), b->statuses.end(), Status::failed(drafts)), b->statuses.end());
    EXPECT_EQ(b->coordinator->status(),
              Status::failed("A remote change needs attention. Resolve protection changes in Settings, then retry sync."));
    EXPECT_EQ(heldBack(*b).size(), 2u);
    EXPECT_FALSE(b->repository->note(first.id));
    b->sync();
    EXPECT_EQ(b->coordinator->status(), Status::failed(drafts)) << "still failing while the gate stays shut";

    b->allowApply = true;
    b->sync();
    EXPECT_TRUE(b->repository->note(first.id));
    EXPECT_TRUE(b->repository->note(second.id));
    EXPECT_TRUE(heldBack(*b).empty());
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
}

// The stored file gets a fresh name, and only the part after the last dot survives as its
// extension. Per these cases, that part keeps its case and must be non-empty and at most 16 plain
// characters ("abcdefghijklmnop" passes, the 17-letter one does not), with no space, accent or
// backslash. Anything else becomes ".asset".
TEST_F(SyncDownloadTest, AReceivedAttachmentsFileNameTakesOnlyAPlainExtension) {
    Note note = remoteNote("Names");
    b->deliver(Fetched{{noteRecord(*b, note)}, {}});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photo.jpeg", ".jpeg"},
        {"archive.tar.gz", ".gz"},
        {"SCAN.PDF", ".PDF"},
        {"noextension", ".asset"},
        {"trailing.", ".asset"},
        {"spaced.j pg", ".asset"},
        {"long.abcdefghijklmnopq", ".asset"},
        {"exactly.abcdefghijklmnop", ".abcdefghijklmnop"},
        {"accent.p\u00e9g", ".asset"},
        {"dots.a..", ".asset"},
        {"../../escape.sh", ".sh"},
        {"evil.x\\..\\..\\y", ".asset"},
    };
    for (const auto& [name, extension] : cases) {
        // The relative name "whatever" is ignored; only the attachment's name decides the
        // extension.
        Attachment attachment(Uuid::random(), note.id, name, "whatever", "public.data");
        b->deliver(Fetched{{attachmentRecord(*b, attachment, "bytes")}, {}});
        auto stored = b->repository->attachment(attachment.id);
        ASSERT_TRUE(stored) << name;
        // An empty prefix means only the fresh-name form and the extension are checked.
        EXPECT_TRUE(files::isFreshName(stored->relativePath, "", extension)) << name << " -> " << stored->relativePath;
        // Even "../../escape.sh" lands directly inside the assets folder.
        EXPECT_EQ(b->repository->assetURL(*stored).parent_path(), b->repository->assetsURL());
        EXPECT_EQ(b->fileText(*stored), "bytes");
    }
}

TEST_F(SyncDownloadTest, OversizedOrUndecodableContentIsHeldBackAndNothingIsApplied) {
    Note note = remoteNote("Limits");
    b->deliver(Fetched{{noteRecord(*b, note)}, {}});
    // Snapshot of the assets folder, compared later to show that nothing was written.
    auto files = files::contents(b->repository->assetsURL());

    // A file over the cloud's limit, sparse so the test writes nothing: refused before it is read.
    Attachment huge(Uuid::random(), note.id, "huge.bin", "x", "public.data");
    auto record = attachmentRecord(*b, huge, "");
    auto big = b->scratchFile("");
    // One byte over the cloud limit; resize_file extends the file without the test writing any
    // bytes.
    std::filesystem::resize_file(big, cloud::maximumAssetBytes + 1);
    record.set("file", cloud::Asset(big));
    b->deliver(Fetched{{record}, {}});
    EXPECT_FALSE(b->repository->attachment(huge.id));
    // The oversized file was neither copied nor partly written into the assets folder.
    EXPECT_EQ(files::contents(b->repository->assetsURL()), files);
    EXPECT_TRUE(heldBack(*b).count("attachment-" + huge.id.string()));
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::failed);

    Note bigNote = remoteNote("Big payload");
    auto bigPayload = noteRecord(*b, bigNote);
    // The same oversized file used as a note payload is also held back rather than read.
    bigPayload.set("payload", cloud::Asset(big));
    b->deliver(Fetched{{bigPayload}, {}});
    EXPECT_FALSE(b->repository->note(bigNote.id));
    EXPECT_TRUE(heldBack(*b).count("note-" + bigNote.id.string()));

    // A payload that does not decode: a clear sentence, nothing applied.
    Note broken = remoteNote("Broken");
    auto damaged = noteRecord(*b, broken);
    // A payload cut off mid-object cannot decode, so the record is held back with the
    // unreadable-content sentence.
    damaged.set("payload", cloud::Asset(b->scratchFile("{\"id\": 12")));
    b->deliver(Fetched{{damaged}, {}});
    EXPECT_EQ(b->coordinator->status(),
              Status::failed(attention + "A synced record holds content that Yelk cannot read."));
    EXPECT_FALSE(b->repository->note(broken.id));
    EXPECT_TRUE(heldBack(*b).count("note-" + broken.id.string()));
    // No per-record metadata entry is stored for a record that did not decode.
    EXPECT_FALSE(b->repository->metadata("record-note-" + broken.id.string()));
}

// Data that does not decode reaches the user as a plain sentence; the JSON
// library's own message goes to the log.
TEST_F(SyncDownloadTest, DataThatDoesNotDecodeShowsASentenceAndLogsTheDetail) {
    const std::string unreadableRecord = "A synced record holds content that Yelk cannot read.";
    Note stored = b->write("Stored here");
    b->sync();
    // A record with no system fields whose payload is the same cut-off JSON used above.
    auto brokenNoteRecord = [&](const Uuid& id) {
        cloud::Record record("Note", cloud::RecordID{"note-" + id.string(), zone});
        record.set("payload", cloud::Asset(b->scratchFile("{\"id\": 12")));
        return record;
    };
    const struct {
        const char* name;
        // Returns whichever sentence reached the user, either a status label or an error message.
        std::function<std::string()> run;  // the sentence the user was shown
        std::string sentence;
    } cases[] = {
        {"a fetched record",
         [&] {
             b->server().saveAsAnotherDevice(b->owner(), zone.zoneName, {brokenNoteRecord(Uuid::random())}, {});
             b->sync();
             return b->coordinator->status().label();
         },
         attention + unreadableRecord},
        {"the held-back set",
         [&] {
             // An unterminated JSON array as the held-back set; it is removed afterwards so the
             // later cases start without it.
             b->repository->setMetadata("sync-deferred-incoming", Data{'[', '"', 'n'});
             b->sync();
             auto label = b->coordinator->status().label();
             b->repository->setMetadata("sync-deferred-incoming", std::nullopt);
             return label;
         },
         "Some of this library\u2019s data cannot be read. The details are in the log."},
        {"the record of a protection resolution",
         [&] {
             b->server().saveAsAnotherDevice(b->owner(), zone.zoneName, {brokenNoteRecord(stored.id)}, {});
             std::string message;
             // The callback rethrows the error to read its message; on success the message stays
             // empty.
             b->coordinator->resolveProtection(stored.id, "", "", [&](std::exception_ptr error) {
                 try {
                     if (error) std::rethrow_exception(error);
                 } catch (const std::exception& failure) {
                     message = failure.what();
                 }
             });
             b->executor->runUntilIdle();
             return message;
         },
         unreadableRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logged;
        // Captures every log line during the case; the sink is reset right after, so later cases
        // and tests log normally.
        platform::log::setSink([&](const std::string& line) { logged.push_back(line); });
        b->statuses.clear();
        auto shown = c.run();
        platform::log::setSink({});
        EXPECT_EQ(shown, c.sentence);
        // No status shown during the case may mention "json", so the JSON library's wording never
        // reaches the user.
        for (const auto& status : b->statuses) EXPECT_EQ(status.label().find("json"), std::string::npos) << status.label();
        // Exactly one log line per failure.
        EXPECT_EQ(logged.size(), 1u);
        // The log names where the data went wrong, never what it holds.
        for (const auto& line : logged) EXPECT_NE(line.find("isn't valid JSON (at byte "), std::string::npos) << line;
    }
}

// The older form keeps attachment ids in "deferred-ids" and one "deferred-<id>" encoded record per
// id. Carrying it over turns each id into an "attachment-" record name and removes every old key.
// It deletes the file of an attachment the library does not hold and leaves an existing
// attachment's file alone.
TEST_F(SyncDownloadTest, TheOlderHeldBackFormIsCarriedOverOnce) {
    Note note = b->write("Parked");
    auto kept = b->attach(note.id, "kept.txt", "kept");
    // "parked" gets a file in the assets folder but no attachment row, unlike "kept", which is
    // attached normally.
    Attachment parked(Uuid::random(), note.id, "gone.txt", Uuid::random().string() + ".txt", "public.plain-text");
    writeText(b->repository->assetsURL() / parked.relativePath, "parked");
    auto ids = json::Json::array({parked.id.string(), kept.id.string()});
    b->repository->setMetadata("deferred-ids", json::dumpData(ids));
    b->repository->setMetadata("deferred-" + parked.id.string(), encodedRecord(parked));
    b->repository->setMetadata("deferred-" + kept.id.string(), encodedRecord(kept));

    b->allowApply = false;  // so the retry keeps the names for us to see
    // A fresh coordinator is made and started, and the carry-over is observed after that start.
    b->makeCoordinator();
    b->start();
    EXPECT_EQ(heldBack(*b),
              (std::set<std::string>{"attachment-" + parked.id.string(), "attachment-" + kept.id.string()}));
    EXPECT_FALSE(files::itemExists(b->repository->assetsURL() / parked.relativePath));
    EXPECT_EQ(b->fileText(kept), "kept");
    for (const std::string& key : {std::string("deferred-ids"), "deferred-" + parked.id.string()}) {
        EXPECT_FALSE(b->repository->metadata(key)) << key;
    }
    EXPECT_FALSE(b->repository->metadata("deferred-" + kept.id.string()));

    // An undecodable older value stays where it is.
    b->repository->setMetadata("deferred-ids", Data{'[', '1'});
    b->makeCoordinator();
    b->start();
    EXPECT_EQ(text(*b->repository->metadata("deferred-ids")), "[1");
}

}  // namespace
}  // namespace yelk::testing

namespace yelk::testing {
namespace {

// A power cut drops folder entries made since the folder's last flush: a
// received attachment's file must be flushed into its folder before the
// record naming it is stored, or the record may outlive its file.
TEST_F(SyncDownloadTest, AReceivedAttachmentFileIsFlushedIntoItsFolderBeforeItsRecord) {
    // The note is delivered first so the attachment is applied at once instead of held back.
    Note note = remoteNote("Album\n\npictures");
    b->deliver(Fetched{{noteRecord(*b, note)}, {}});
    Attachment photo(Uuid::random(), note.id, "photo.jpeg", "IGNORED.jpeg", "public.jpeg");
    auto record = attachmentRecord(*b, photo, "pixels");
    // The received file is expected directly inside the library root's "Attachments" folder.
    auto folder = b->repository->root() / "Attachments";
    bool created = false;
    bool flushedAfterCreation = false;
    files::setAccessHook([&](const files::Access& access) {
        // Records any creation of an item directly in the folder; a flush of the folder counts
        // only after such a creation.
        if (access.operation == files::Operation::create && access.item.parent_path() == folder) created = true;
        if (access.operation == files::Operation::fsync && access.item == folder && created) flushedAfterCreation = true;
    });
    b->deliver(Fetched{{record}, {}});
    // The hook is removed before the checks so later file access is not observed.
    files::setAccessHook({});
    ASSERT_TRUE(b->repository->attachment(photo.id));
    EXPECT_TRUE(created);
    EXPECT_TRUE(flushedAfterCreation) << "the folder \"Attachments\" was not flushed after the received file was made";
}

}  // namespace
}  // namespace yelk::testing
