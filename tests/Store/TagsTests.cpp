/*
 * Tests renaming and removing tags across the store. A fixture saves plain notes, seals protected
 * ones with the encryption service while collecting their keys, creates tag preferences, and
 * counts history versions through the store's fault hook at the "renameTag.recordVersion" step.
 * The cases check rewritten text and derived tags, bumped revisions and queued changes, renamed or
 * emptied preferences, and protected notes rewritten inside their envelopes. They also check that
 * bad names, missing or wrong keys and a library restore are refused with nothing written, and
 * that a failure at any step rolls everything back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Platform/KeyStore.hpp"
#include "StoreFixture.hpp"
#include "Support/Errors.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;
using Keys = std::map<Uuid, SymmetricKey>;

// Expected text of the unavailable error raised when the key of an affected protected note is
// absent.
constexpr const char* unlockMessage = "Unlock all affected protected notes before renaming this tag.";
constexpr const char* tagEditWhileRestoring =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";

class TagRenaming : public StoreTest {
protected:
    // Keys live only in an in-memory key store, and the service uses its minimum rounds.
    TagRenaming() : encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds) {}

    // change runs before the first save, so flags such as trashed are part of the note's first
    // stored state.
    Note saved(const std::string& markdown, const std::function<void(Note&)>& change = {}) {
        Note n = note(markdown);
        if (change) change(n);
        return store().save(n, true);
    }
    /// A protected note sealing `markdown`; its key goes into `keys`.
    Note sealed(const std::string& markdown, Keys& keys) {
        // protect returns both envelope and key; the note's own markdown stays empty, while title
        // and tags are derived from the plain text.
        auto protection = encryption.protect(markdown, "correct horse");
        Note n = note("");
        n.title = MarkdownEngine::title(markdown);
        n.tags = MarkdownEngine::tags(markdown);
        n.encryption = protection.envelope;
        n = store().save(n, true);
        // Keyed by the saved note's id, the form the key map passed to renameTag takes.
        keys.emplace(n.id, protection.key);
        return n;
    }
    TagPreference preference(const std::string& name) {
        TagPreference p{Uuid::random(), name, "tag", false};
        store().saveTagPreference(p, false);
        return p;
    }
    Strings preferenceNames() {
        Strings names;
        for (const auto& p : store().tagPreferences()) names.push_back(p.name);
        // Sorted so comparisons do not depend on the store's order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The queued revision under recordName, or nullopt when nothing is pending under it.
    std::optional<std::int64_t> queued(const std::string& recordName) {
        for (const auto& change : store().pendingChanges()) {
            if (change.recordName == recordName) return change.revision;
        }
        return std::nullopt;
    }
    /// Counts the history versions the rename asks for.
    int countVersions() {
        versions = 0;
        NoteRepositoryProbe::setFaultHook(store(), [this](std::string_view step) {
            if (step == "renameTag.recordVersion") ++versions;
        });
        return versions;
    }

    EncryptionService encryption;
    int versions = 0;
};

TEST_F(TagRenaming, RenamesTheTagAndTheTagsBelowItInEveryLiveNoteAndPreference) {
    // work and work/meetings match; workshop only shares a prefix and Work differs in case, so
    // both stay.
    Note plain = saved("# Plan\n#work #work/meetings #workshop #Work");
    Note trashed = saved("Binned #work", [](Note& n) { n.isTrashed = true; });
    Note archived = saved("Shelved #work/a", [](Note& n) { n.isArchived = true; });
    Note deleted = saved("Gone #work", [](Note& n) { n.isDeleted = true; });
    // The code span hides its "#work" and "#workshop" does not match, so this note stays exactly
    // as saved.
    Note untouched = saved("Other #workshop `#work`");
    for (const char* name : {"work", "work/meetings", "workshop", "Work"}) preference(name);
    // Acknowledged so that the pending changes checked afterwards come only from the rename.
    for (const auto& change : store().pendingChanges()) store().acknowledge(change);

    countVersions();
    // Advancing makes the new modifiedAt distinguishable from creation.
    clock->advance(90);
    store().renameTag("work", std::string("job"), {});

    Note now = *store().note(plain.id);
    EXPECT_EQ(now.markdown, "# Plan\n#job #job/meetings #workshop #Work");
    // Sorted bytewise, so "Work" precedes the lowercase names.
    EXPECT_EQ(now.tags, (Strings{"Work", "job", "job/meetings", "workshop"}));
    EXPECT_EQ(now.revision, plain.revision + 1);
    EXPECT_EQ(now.modifiedAt, clock->now());
    EXPECT_EQ(queued("note-" + plain.id.string()), now.revision);
    EXPECT_EQ(store().note(trashed.id)->markdown, "Binned #job");
    EXPECT_EQ(store().note(archived.id)->markdown, "Shelved #job/a");
    // A deleted note is not rewritten, while trashed and archived ones are.
    EXPECT_EQ(store().note(deleted.id), deleted);
    EXPECT_EQ(store().note(untouched.id), untouched);
    // Three versions: plain, trashed and archived; the deleted and untouched notes record none.
    EXPECT_EQ(versions, 3);

    EXPECT_EQ(preferenceNames(), (Strings{"Work", "job", "job/meetings", "workshop"}));
    int queuedPreferences = 0;
    for (const auto& change : store().pendingChanges()) queuedPreferences += change.kind == "TagPreference";
    // Only the work and work/meetings preferences changed, so two are queued.
    EXPECT_EQ(queuedPreferences, 2);
    EXPECT_EQ(store().notes(LibraryFilter::tag("job"), "").size(), 1u);
    EXPECT_TRUE(store().notes(LibraryFilter::tag("work"), "").empty());
}

TEST_F(TagRenaming, ToAMultiWordNameWritesTheClosedForm) {
    Note n = saved("#work and #work/a");
    store().renameTag("work", std::string("my job"), {});
    // A name with a space is written in closed form with a trailing "#", the child tag too.
    EXPECT_EQ(store().note(n.id)->markdown, "#my job# and #my job/a#");
    EXPECT_EQ(store().note(n.id)->tags, (Strings{"my job", "my job/a"}));
}

TEST_F(TagRenaming, RemovingATagDeletesItsTextAndEmptiesItsPreferencesNames) {
    Note n = saved("Notes #work/a and #work.\n#home");
    preference("work");
    preference("work/a");
    TagPreference home = preference("home");
    store().renameTag("work", std::nullopt, {});
    // Only the tag tokens go: surrounding spaces and the final period stay, hence the double
    // space.
    EXPECT_EQ(store().note(n.id)->markdown, "Notes  and .\n#home");
    EXPECT_EQ(store().note(n.id)->tags, Strings{"home"});
    // Matching preferences are not deleted: the two under work keep their records with empty names
    // and are queued, while home is not.
    EXPECT_EQ(preferenceNames(), (Strings{"", "", "home"}));
    int queuedPreferences = 0;
    for (const auto& change : store().pendingChanges()) queuedPreferences += change.kind == "TagPreference";
    EXPECT_EQ(queuedPreferences, 2);
    EXPECT_FALSE(queued("tag-" + home.id.string()));
}

TEST_F(TagRenaming, PreferencesAreRenamedEvenWhenNoNoteCarriesTheTag) {
    preference("idle/x");
    store().renameTag("idle", std::string("rest"), {});
    // "idle/x" becomes "rest/x" by prefix, with no note involved.
    EXPECT_EQ(preferenceNames(), Strings{"rest/x"});
}

TEST_F(TagRenaming, AProtectedNoteIsRewrittenInsideItsEnvelopeWithItsKey) {
    Keys keys;
    Note secret = sealed("# Diary #work\nabout #work/plans", keys);
    clock->advance(5);
    store().renameTag("work", std::string("job"), keys);

    // keys maps each protected note's id to the key that opens its envelope.
    Note now = *store().note(secret.id);
    EXPECT_TRUE(now.markdown.empty());
    EXPECT_EQ(encryption.markdown(*now.encryption, keys.at(secret.id)), "# Diary #job\nabout #job/plans");
    // The title is recomputed from the new first line, tag text included.
    EXPECT_EQ(now.title, "Diary #job");
    EXPECT_EQ(now.tags, (Strings{"job", "job/plans"}));
    // Same key, new ciphertext: the envelope is resealed rather than rekeyed.
    EXPECT_TRUE(now.encryption->hasSameKey(*secret.encryption));
    EXPECT_NE(now.encryption->body, secret.encryption->body);
    EXPECT_EQ(now.revision, secret.revision + 1);
    EXPECT_EQ(now.modifiedAt, clock->now());
    // The search row's body stays empty, so no clear text is indexed; the dump renders it as "|".
    EXPECT_EQ(dump("SELECT body AS c0 FROM search"), Strings{"|"});
}

TEST_F(TagRenaming, AMissingOrWrongKeyChangesNothingAtAll) {
    Keys keys;
    saved("Open #work");
    Note first = sealed("First #work", keys);
    Note second = sealed("Second #work/x", keys);
    sealed("Unrelated #home", keys);
    preference("work");
    // Snapshot of every table a save may touch, compared after both refused attempts.
    auto before = savedState();
    auto preferences = store().tagPreferences();

    Keys missing = keys;
    // first still has its key, so the refusal must come before any note is written.
    missing.erase(second.id);
    EXPECT_EQ(errorOf([&] { store().renameTag("work", std::string("job"), missing); }),
              YelkError::unavailable(unlockMessage));
    Keys wrong = keys;
    wrong.erase(first.id);
    // A key for the right note that does not open its envelope yields wrongPassword instead.
    wrong.emplace(first.id, SymmetricKey::random());
    EXPECT_EQ(errorOf([&] { store().renameTag("work", std::string("job"), wrong); }), YelkError::wrongPassword());
    EXPECT_EQ(savedState(), before);
    EXPECT_EQ(store().tagPreferences(), preferences);

    // The key of an unaffected protected note is not needed.
    Keys affectedOnly{{first.id, keys.at(first.id)}, {second.id, keys.at(second.id)}};
    EXPECT_NO_THROW(store().renameTag("work", std::string("job"), affectedOnly));
}

TEST_F(TagRenaming, ANoteWhoseTextYieldsNoChangeStillGetsANewRevision) {
    // Renamed to itself, the text stays the same: no version is kept.
    Note same = saved("Same #work");
    countVersions();
    clock->advance(3);
    // Renaming to itself leaves the text alone but still bumps revision, modifiedAt and the queue.
    store().renameTag("work", std::string("work"), {});
    Note now = *store().note(same.id);
    EXPECT_EQ(now.markdown, same.markdown);
    EXPECT_EQ(now.revision, same.revision + 1);
    EXPECT_EQ(now.modifiedAt, clock->now());
    EXPECT_EQ(queued("note-" + same.id.string()), now.revision);
    EXPECT_EQ(versions, 0);

    // Stored tags that the text no longer yields are derived again, which
    // changes the note: the copy as read is kept.
    Note stale = note("No tag in the text");
    stale.tags = {"work"};
    stale.revision = 3;
    // Written through the probe with a stored tag the text cannot produce, at revision 3.
    NoteRepositoryProbe::write(store(), stale, false);
    countVersions();
    // Both same (text "#work") and stale (stored tag work) are affected this time.
    store().renameTag("work", std::string("job"), {});
    now = *store().note(stale.id);
    EXPECT_EQ(now.markdown, stale.markdown);
    // Tags derived afresh from the text drop work, so the note changes and the copy as read is
    // versioned.
    EXPECT_TRUE(now.tags.empty());
    EXPECT_EQ(now.revision, 4);
    EXPECT_EQ(queued("note-" + stale.id.string()), 4);
    EXPECT_EQ(versions, 2);  // the stale note and the one renamed above
}

// A name that would not read back as the one tag it names is refused before
// anything is written.
TEST_F(TagRenaming, ANameThatWouldNotReadBackAsOneTagIsRefused) {
    Note n = saved("#work");
    preference("work");
    auto before = savedState();
    auto preferences = store().tagPreferences();
    // Each is refused with kind unavailable and the snapshot unchanged: empty, blank, doubled or
    // edge spaces, edge slashes, "#", ".", "!" and a newline.
    for (std::string name : {"", " ", "my  job", " job", "job ", "job/", "/job", "job#", "a.b", "job\n", "a#b", "x!"}) {
        auto error = errorOf([&] { store().renameTag("work", name, {}); });
        ASSERT_TRUE(error) << "\"" << name << "\"";
        EXPECT_EQ(error->kind(), YelkError::Kind::unavailable) << name;
        EXPECT_EQ(savedState(), before) << name;
        EXPECT_EQ(store().tagPreferences(), preferences) << name;
    }
    for (std::string name : {"123", "Проект", "a_b-c", "job/x/y", "two words"}) {
        Note tagged = saved("#start");
        // An accepted name must read back as the note's one tag.
        EXPECT_NO_THROW(store().renameTag("start", name, {})) << name;
        EXPECT_EQ(store().note(tagged.id)->tags, Strings{name});
        // Removing it leaves the next round's fresh "#start" note as the only carrier of start.
        store().renameTag(name, std::nullopt, {});
    }
    (void)n;
}

TEST_F(TagRenaming, DuringALibraryRestoreNothingIsWritten) {
    saved("#work");
    preference("work");
    auto before = savedState();
    // With a replacement under way, the rename must refuse with the restoring message.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    EXPECT_EQ(errorOf([&] { store().renameTag("work", std::string("job"), {}); }), YelkError::unavailable(tagEditWhileRestoring));
    NoteRepositoryProbe::endLibraryReplacement(store());
    EXPECT_EQ(savedState(), before);
    EXPECT_EQ(preferenceNames(), Strings{"work"});
}

TEST_F(TagRenaming, AFailurePartWayRollsBackEveryNoteAndPreference) {
    for (int i = 0; i < 4; ++i) saved("Note " + std::to_string(i) + " #work");
    preference("work");
    auto before = savedState();
    auto pending = store().pendingChanges();
    // Fails at the third recordVersion, partway through the four notes, and at the first
    // "renameTag.end"; each run must leave tables, preferences and pending count as before.
    for (auto [step, failing] : std::vector<std::pair<std::string_view, int>>{{"renameTag.recordVersion", 3},
                                                                              {"renameTag.end", 1}}) {
        // Reset for each step so its failing count starts from zero.
        int seen = 0;
        NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view at) {
            if (at == step && ++seen == failing) throw std::runtime_error("injected");
        });
        EXPECT_THROW(store().renameTag("work", std::string("job"), {}), std::runtime_error) << step;
        EXPECT_EQ(savedState(), before) << step;
        EXPECT_EQ(preferenceNames(), Strings{"work"}) << step;
        // An unchanged pending count shows no queued change survives the rollback.
        EXPECT_EQ(store().pendingChanges().size(), pending.size()) << step;
    }
}

TEST_F(TagRenaming, WikiLinksStayAsTheyAreWhenATitleChanges) {
    saved("# Plan");
    Note tagged = saved("#work notes\nsee [[Plan]]");
    Note other = saved("# Other\n[[Anything]]");
    // A second link, bound by hand from other to tagged with label "Anything".
    store().bindLink(other.id, tagged.id, "Anything", std::nullopt);
    auto links = dump("SELECT id AS c0, payload AS c1 FROM links ORDER BY id");
    ASSERT_EQ(links.size(), 2u);
    store().renameTag("work", std::string("job"), {});
    // The title is the note's first line, so the tag rename changes it.
    EXPECT_EQ(store().note(tagged.id)->title, "#job notes");
    // Link rows and their payloads are unchanged as dumped.
    EXPECT_EQ(dump("SELECT id AS c0, payload AS c1 FROM links ORDER BY id"), links);
}

}  // namespace
}  // namespace yelk::testing
