/*
 * Tests the store's queue of pending sync changes. Queued saves keep one entry per record name and
 * raise its revision. Acknowledgement drops an entry only when its name and revision match.
 * enqueueEntireLibrary rebuilds entries for notes, attachments and tag preferences. The fixture
 * reads the queue through pendingChanges and writes rows directly through NoteRepositoryProbe to
 * set up states that ordinary saves cannot reach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

class SyncQueue : public StoreTest {
protected:
    // Scans the whole queue and returns the revision of the entry with this name, or nullopt when
    // none has it.
    std::optional<std::int64_t> revisionOf(const std::string& recordName) {
        for (const auto& change : store().pendingChanges()) {
            if (change.recordName == recordName) return change.revision;
        }
        return std::nullopt;
    }
    // Inserts the attachment row with its encoded payload straight into the table, so no queue
    // entry is made for it.
    void insertAttachment(const Attachment& a) {
        NoteRepositoryProbe::execute(store(), "INSERT INTO attachments VALUES (?,?,?)",
                                     db::args(a.id.string(), a.noteID.string(), encodedRecord(a)));
    }
};

TEST_F(SyncQueue, TwoQueuedSavesLeaveOneEntryAtTheLaterRevision) {
    Note n = store().save(note("# One"), true);
    n.markdown = "# One\nmore";
    n = store().save(n, true);
    EXPECT_EQ(store().pendingChanges(), (std::vector<PendingChange>{{"note-" + n.id.string(), "Note", 2}}));
}

TEST_F(SyncQueue, AcknowledgementDropsOnlyTheMatchingRevision) {
    Note n = store().save(note("# One"), true);
    n = store().save(n, true);
    std::string name = "note-" + n.id.string();
    struct Case {
        PendingChange change;
        std::optional<std::int64_t> left;
    };
    // The cases run in order against one entry at revision 2. Revisions 1 and 3 and an unknown
    // name leave it. Name plus revision 2 drops it even with kind Attachment, so the last case
    // acknowledges an entry already gone.
    for (const auto& c : {Case{{name, "Note", 1}, 2}, Case{{name, "Note", 3}, 2}, Case{{"note-unknown", "Note", 2}, 2},
                          Case{{name, "Attachment", 2}, std::nullopt}, Case{{name, "Note", 2}, std::nullopt}}) {
        store().acknowledge(c.change);
        EXPECT_EQ(revisionOf(name), c.left) << c.change.recordName << " " << c.change.revision;
    }
}

TEST_F(SyncQueue, AChangeMadeDuringAnUploadSurvivesItsAcknowledgement) {
    Note n = store().save(note("# One"), true);
    // The uploaded entry holds revision 1; the next save raises the entry to 2, so acknowledging
    // revision 1 must not remove it.
    PendingChange uploaded = store().pendingChanges().front();
    n = store().save(n, true);
    store().acknowledge(uploaded);
    EXPECT_EQ(store().pendingChanges(), (std::vector<PendingChange>{{uploaded.recordName, "Note", 2}}));
}

TEST_F(SyncQueue, AttachmentRevisionsCountQueuedWritesAndRestartAfterAcknowledgement) {
    Uuid id = Uuid::random();
    std::string name = "attachment-" + id.string();
    // Each enqueue of the same id adds one to the revision, giving 1, 2, 3; after acknowledgement
    // the entry is gone and counting restarts at 1.
    for (int i = 0; i < 3; ++i) NoteRepositoryProbe::enqueueAttachment(store(), id);
    EXPECT_EQ(store().pendingChanges(), (std::vector<PendingChange>{{name, "Attachment", 3}}));
    store().acknowledge({name, "Attachment", 3});
    NoteRepositoryProbe::enqueueAttachment(store(), id);
    EXPECT_EQ(revisionOf(name), 1);

    // At the int64 maximum the next increment cannot fit, so the enqueue throws and the entry
    // keeps its old revision.
    NoteRepositoryProbe::execute(store(), "UPDATE pending SET revision = ?",
                                 db::args(std::numeric_limits<std::int64_t>::max()));
    EXPECT_THROW(NoteRepositoryProbe::enqueueAttachment(store(), id), YelkError);
    EXPECT_EQ(revisionOf(name), std::numeric_limits<std::int64_t>::max());
}

TEST_F(SyncQueue, TagPreferenceRevisionsAreWholeMillisecondsAndNeverGoBack) {
    TagPreference preference{Uuid::random(), "work", "star", false};
    std::string name = "tag-" + preference.id.string();
    // 1,678,000,000.9876 seconds since 1970: the fraction of a millisecond is dropped.
    clock->set(Date::fromUnix(1678000000.9876));
    store().saveTagPreference(preference, true);
    // 1678000000.9876 seconds becomes 1678000000987 milliseconds, truncated rather than rounded.
    EXPECT_EQ(revisionOf(name), 1678000000987);

    // The same millisecond again, and a clock that went back, still move forward.
    store().saveTagPreference(preference, true);
    EXPECT_EQ(revisionOf(name), 1678000000988);
    clock->set(Date::fromUnix(1600000000));
    store().saveTagPreference(preference, true);
    // The previous revision plus one beats the earlier clock reading of 1600000000000.
    EXPECT_EQ(revisionOf(name), 1678000000989);

    clock->set(Date::fromUnix(1700000000.5));
    store().saveTagPreference(preference, true);
    // A clock ahead of the stored revision wins: 1700000000.5 seconds gives 1700000000500.
    EXPECT_EQ(revisionOf(name), 1700000000500);
    store().acknowledge({name, "TagPreference", 1700000000500});
    clock->set(Date::fromUnix(1690000000));
    store().saveTagPreference(preference, true);
    // With the entry acknowledged there is no revision to stay above, so the earlier clock reading
    // of 1690000000000 is taken as it is.
    EXPECT_EQ(revisionOf(name), 1690000000000);

    EXPECT_EQ(store().tagPreferences(), std::vector<TagPreference>{preference});
    EXPECT_EQ(store().pendingChanges().size(), 1u);
}

// Saving with queuing off still stores and replaces the preference, yet adds no entry.
TEST_F(SyncQueue, TagPreferencesSavedWithoutQueuingTouchNoEntry) {
    EXPECT_TRUE(store().tagPreferences().empty());
    TagPreference preference{Uuid::random(), "work", "star", false};
    store().saveTagPreference(preference, false);
    preference.isPinned = true;
    store().saveTagPreference(preference, false);
    EXPECT_EQ(store().tagPreferences(), std::vector<TagPreference>{preference});
    EXPECT_TRUE(store().pendingChanges().empty());
}

TEST_F(SyncQueue, EnqueueingTheEntireLibrary) {
    store().enqueueEntireLibrary();
    EXPECT_TRUE(store().pendingChanges().empty());

    Note live = store().save(note("# Live"), false);
    Note gone = note("# Gone");
    gone.isDeleted = true;
    gone.revision = 6;
    gone = store().save(gone, false);
    Attachment attachment(Uuid::random(), live.id, "a.png", "A.png", "public.png");
    insertAttachment(attachment);
    for (int i = 0; i < 5; ++i) NoteRepositoryProbe::enqueueAttachment(store(), attachment.id);
    TagPreference preference{Uuid::random(), "work", "star", false};
    store().saveTagPreference(preference, true);
    PendingChange stale{"note-00000000-0000-0000-0000-000000000000", "Note", 3};
    NoteRepositoryProbe::execute(store(), "INSERT INTO pending VALUES (?,?,?)",
                                 db::args(stale.recordName, stale.kind, stale.revision));

    store().enqueueEntireLibrary();
    auto queue = store().pendingChanges();
    // Both lists are sorted by record name because the queue's order is not part of what is
    // checked.
    std::sort(queue.begin(), queue.end(), [](auto& a, auto& b) { return a.recordName < b.recordName; });
    // The attachment entry is rewritten to 1 even though five enqueues had raised it to 5. Each
    // note keeps its own revision: 0 for the live note and 6 for the deleted one. The stale entry
    // for a record not in the library is left in place.
    std::vector<PendingChange> expected{{"attachment-" + attachment.id.string(), "Attachment", 1},
                                        {"note-" + live.id.string(), "Note", 0},
                                        {"note-" + gone.id.string(), "Note", 6},
                                        stale,
                                        {"tag-" + preference.id.string(), "TagPreference", 1}};
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.recordName < b.recordName; });
    EXPECT_EQ(queue, expected);
}

TEST_F(SyncQueue, EnqueueingTheEntireLibraryWritesNothingWhenAPayloadDoesNotDecode) {
    store().save(note("# A"), false);
    Note broken = store().save(note("# B"), false);
    // A JSON array where a note object is expected makes decoding of this note fail.
    NoteRepositoryProbe::execute(store(), "UPDATE notes SET payload = CAST('[]' AS BLOB) WHERE id = ?",
                                 db::args(broken.id.string()));
    EXPECT_THROW(store().enqueueEntireLibrary(), json::DecodingError);
    // Note A decoded fine, but none of its entries remain, so the rebuild writes all or nothing.
    EXPECT_TRUE(store().pendingChanges().empty());
}

}  // namespace
}  // namespace yelk::testing
