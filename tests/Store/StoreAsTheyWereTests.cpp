// Notes stored as they were elsewhere, many at once: their own dates,
// revisions and flags kept, no version recorded, queued at their own
// revisions, links resolved both ways; what the store cannot keep left out.

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

// Fixture adding a maker of notes that look brought in from elsewhere: created in the past, edited
// since, and at a revision of their own.
class StoreAsTheyWere : public StoreTest {
protected:
    /// A note written elsewhere a year before the clock, changed since.
    Note earlier(const std::string& markdown) const {
        // Created 365 days before the clock: 700000000.25 − 31536000 = 668464000.25.
        Note made(Uuid::random(), markdown, clock->now().adding(-365.0 * 86400));
        // The half second gives modifiedAt 668550400.75, so the exact equality checks below also
        // cover fractional seconds.
        made.modifiedAt = made.createdAt.adding(86400.5);
        made.revision = 7;
        return made;
    }
};

TEST_F(StoreAsTheyWere, NotesKeepTheirDatesRevisionsAndFlagsAndLinkBothWays) {
    const Note target = store().save(note("# Target\n\nLinked to from elsewhere."), true);
    // References "Brought back", which exists only after the bulk store, so the expected
    // pointing→back link shows references into newly stored notes get resolved.
    const Note pointing = store().save(note("# Pointing\n\nSee [[Brought back]]."), true);
    // Named with a heading, past a reference to no note, by a title beyond ASCII.
    const Note headed = store().save(note("# Headed\n\n[[Nowhere]], then [[Café ünï#Menu]]."), true);
    const Note elsewhere = earlier("# Café ünï\n\n## Menu");
    // Links to Target and to Also back; the latter is trashed, so only back→target is expected
    // from this note.
    Note back = earlier("# Brought back\n\nSee [[Target]] and [[Also back]].");
    back.isArchived = true;
    back.isPinned = true;
    Note also = earlier("# Also back\n\nIn the trash.");
    also.isTrashed = true;
    // Its own revision 2 replaces the helper's 7, so the queued-revision check sees a different
    // value per note.
    also.revision = 2;
    Attachment picture(Uuid::random(), back.id, "photo.png", Uuid::random().string() + ".asset", "public.png");
    picture.extractedText = "words in the picture";

    // Each entry pairs a note with its attachments; the result lists the indices of entries that
    // were not stored.
    const auto leftOut = store().storeAsTheyWere({{back, {picture}}, {also, {}}, {elsewhere, {}}});
    EXPECT_TRUE(leftOut.empty());
    for (const Note& expected : {back, also}) {
        EXPECT_EQ(store().note(expected.id), expected) << expected.title;
        // The pending change is keyed "note-<id>" and carries the note's own revision, not an
        // incremented one.
        EXPECT_EQ(store().pendingChange("note-" + expected.id.string())->revision, expected.revision);
        EXPECT_TRUE(store().noteHistory(expected.id).empty()) << expected.title;
    }
    EXPECT_EQ(store().attachments(back.id), std::vector<Attachment>{picture});
    // The extracted picture text makes back searchable, but the all filter leaves this archived
    // note out; the archive filter finds it.
    EXPECT_EQ(store().notes(LibraryFilter::all(), "picture").size(), 0u);  // archived
    EXPECT_EQ(store().notes(LibraryFilter::archive(), "picture").front().id, back.id);

    std::set<std::pair<Uuid, Uuid>> links;
    for (const Note& source : {back, pointing, headed}) {
        for (const auto& link : store().links(source.id)) links.emplace(link.sourceID, link.targetID);
    }
    // A note in the trash is no link's target.
    const std::set<std::pair<Uuid, Uuid>> expected{
        {back.id, target.id}, {pointing.id, back.id}, {headed.id, elsewhere.id}};
    // No back→also pair (trashed target) and nothing for "[[Nowhere]]".
    EXPECT_EQ(links, expected);
}

TEST_F(StoreAsTheyWere, NotesStoredInEarlierCallsLinkToThoseOfLaterOnes) {
    const Note first = earlier("# First back\n\nSee [[Second back]].");
    const Note second = earlier("# Second back\n\nSee [[First back]].");
    const Note third = earlier("# Third back\n\nNamed by none.");
    // first is stored while its target Second back is still absent; the later call must add the
    // first→second link.
    EXPECT_TRUE(store().storeAsTheyWere({{first, {}}}).empty());
    EXPECT_TRUE(store().storeAsTheyWere({{second, {}}, {third, {}}}).empty());

    std::set<std::pair<Uuid, Uuid>> links;
    for (const Note& source : {first, second, third}) {
        for (const auto& link : store().links(source.id)) links.emplace(link.sourceID, link.targetID);
    }
    // third names no note and is named by none, so it adds no pair.
    const std::set<std::pair<Uuid, Uuid>> expected{{first.id, second.id}, {second.id, first.id}};
    EXPECT_EQ(links, expected);
}

TEST_F(StoreAsTheyWere, WhatTheStoreCannotKeepIsLeftOutAndTheRestStored) {
    // held is already in the store; heldAgain below is a changed copy with the same id.
    const Note held = store().save(note("# Held\n\nAlready here."), true);
    Note sealedWithText = protectedNote("Sealed");
    sealedWithText.markdown = "clear text";
    Note counted = earlier("# Counted too often");
    counted.revision = std::numeric_limits<std::int64_t>::max();
    Note mismatched = earlier("# Mismatched");
    Attachment sealedFile(Uuid::random(), mismatched.id, "a.bin", Uuid::random().string() + ".sealed", "public.data");
    sealedFile.isEncrypted = true;
    const Note fine = earlier("# Fine");

    Note heldAgain = held;
    heldAgain.markdown += "\nAn older copy.";
    const auto leftOut = store().storeAsTheyWere(
        {{heldAgain, {}}, {sealedWithText, {}}, {counted, {}}, {mismatched, {sealedFile}}, {fine, {}}});
    // Indices follow input order: 0 the second copy of held, 1 a protected note carrying clear
    // markdown, 2 revision at the int64 maximum, 3 an unprotected note with an encrypted
    // attachment; only fine, at 4, is stored.
    EXPECT_EQ(leftOut, (std::vector<std::size_t>{0, 1, 2, 3}));
    // The left-out copy does not overwrite the note already stored.
    EXPECT_EQ(store().note(held.id), held);
    for (const Note& out : {sealedWithText, counted, mismatched}) EXPECT_FALSE(store().note(out.id)) << out.title;
    EXPECT_EQ(store().note(fine.id), fine);
}

}  // namespace
}  // namespace yelk::testing
