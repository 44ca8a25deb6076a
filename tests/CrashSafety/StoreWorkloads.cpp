// Workloads over the store's own operations: note saves, the queue, tag
// preferences and metadata.

#include <gtest/gtest.h>

#include "Workloads.hpp"

namespace yelk::crash {

namespace {

/// Loads the stored note `n`, lets `change` edit it and saves it.
void edit(Session& session, int n, const std::function<void(Note&)>& change, bool enqueue = true) {
    // Throws when the note is absent, so a step on a missing note fails instead of saving a new
    // one; `enqueue` goes straight to `save`, and only the remote-change step passes false.
    auto note = session.store().note(fixedId(n));
    if (!note) throw std::runtime_error("note " + std::to_string(n) + " is missing");
    change(*note);
    session.store().save(*note, enqueue);
}

// The tag cycles through topic/0 to topic/3 by `n % 4` (note 6 gets #topic/2), and the link names
// note n + 1, so the last prepared note links to a title no prepared note has.
std::string body(int n) {
    std::string text = "# Note " + std::to_string(n) + "\n\nSome text about #topic/" + std::to_string(n % 4) +
                       " and a link to [[Note " + std::to_string(n + 1) + "]].\n";
    for (int i = 0; i < 6; ++i) text += "\nParagraph " + std::to_string(i) + " of note " + std::to_string(n) +
                                        " with enough words to fill a few pages of the database.";
    return text;
}

}  // namespace

// The clock starts at a fixed date and moves 60 seconds before each save, so note n is stamped
// 690000000 + 60·n and every run prepares the same library.
void prepareNotes(const std::filesystem::path& folder, int count) {
    auto clock = std::make_shared<ManualClock>(Date{690000000});
    NoteRepository store(folder / "Library", clock);
    for (int n = 1; n <= count; ++n) {
        clock->advance(60);
        store.save(Note(fixedId(n), body(n), clock->now()), true);
    }
    // Notes 1, 5, 9 and so on carry #topic/1, so this preference applies to stored notes; the
    // "mobile-seeded" entry set next is what the "remove metadata" step deletes.
    store.saveTagPreference(TagPreference{fixedId(900), "topic/1", "star", true}, true);
    store.setMetadata("mobile-seeded", Data{'1'});
}

Workload noteSaves() {
    Workload workload;
    workload.name = "note saves";
    workload.minimumEvents = 1'050;
    workload.prepare = [](const std::filesystem::path& folder) { prepareNotes(folder, 24); };
    // Later steps build on earlier ones: "delete a note" edits note 4, which "trash a note" marked
    // first, and "edit the large note" shrinks note 101 saved just before.
    workload.steps = {
        {"edit a note", [](Session& s) { edit(s, 1, [](Note& n) { n.markdown += "\nAn added line with #topic/new."; }); }},
        {"create a note",
         [](Session& s) { s.store().save(Note(fixedId(100), "# Fresh\n\nLinks to [[Note 1]] and [[Note 2]].", s.clock()->now()), true); }},
        {"retitle a note", [](Session& s) { edit(s, 2, [](Note& n) { n.markdown = "# Renamed\n\nOther words."; }); }},
        {"pin a note", [](Session& s) { edit(s, 3, [](Note& n) { n.isPinned = true; }); }},
        {"trash a note", [](Session& s) { edit(s, 4, [](Note& n) { n.isTrashed = true; }); }},
        {"delete a note", [](Session& s) { edit(s, 4, [](Note& n) { n.isDeleted = true; }); }},
        {"apply a remote change",
         [](Session& s) {
             // A revision 7 ahead with the current time, saved with `enqueue` false, as a change
             // taken from another device rather than made here.
             edit(s, 5, [&](Note& n) {
                 n.markdown = "# Note 5\n\nChanged on another device.";
                 n.revision += 7;
                 n.modifiedAt = s.clock()->now();
             }, false);
         }},
        {"save a large note",
         [](Session& s) {
             // Text is appended until it reaches at least 60,000 characters, so the note spans
             // many database pages.
             std::string text = "# Large\n\n";
             while (text.size() < 60'000) text += "A long line of text that spills over many overflow pages. ";
             s.store().save(Note(fixedId(101), text, s.clock()->now()), true);
         }},
        {"edit the large note", [](Session& s) { edit(s, 101, [](Note& n) { n.markdown = "# Large\n\nNow short."; }); }},
        {"save a tag preference",
         [](Session& s) { s.store().saveTagPreference(TagPreference{fixedId(901), "topic/2", "folder", false}, true); }},
        {"acknowledge a queue entry",
         [](Session& s) {
             auto note = s.store().note(fixedId(1));
             // The entry named "note-" plus the id, of kind "Note", at the note's current
             // revision.
             s.store().acknowledge(PendingChange{"note-" + fixedId(1).string(), "Note", note->revision});
         }},
        {"set metadata", [](Session& s) { s.store().setMetadata("sync-state", Data(5000, 7)); }},
        {"remove metadata", [](Session& s) { s.store().setMetadata("mobile-seeded", std::nullopt); }},
        {"queue the whole library", [](Session& s) { s.store().enqueueEntireLibrary(); }},
        {"archive a note", [](Session& s) { edit(s, 6, [](Note& n) { n.isArchived = true; }); }},
    };
    return workload;
}

TEST(CrashSafety, NoteSaves) { expectCrashSafe(noteSaves()); }

// A save that returned is on disk for good: a power cut during the next one
// leaves the library as it was after the first or after both, never before.
TEST(CrashSafety, ASaveThatReturnedOutlivesAPowerCut) {
    // Two small edits of two prepared notes, so a power cut can fall inside the second save.
    Workload workload;
    workload.name = "two saves";
    workload.minimumEvents = 110;
    workload.prepare = [](const std::filesystem::path& folder) { prepareNotes(folder, 2); };
    workload.steps = {
        {"edit a note", [](Session& s) { edit(s, 1, [](Note& n) { n.markdown += "\nFirst."; }); }},
        {"edit another note", [](Session& s) { edit(s, 2, [](Note& n) { n.markdown += "\nSecond."; }); }},
    };
    // Runs only under the power-loss loop.
    if (loopSelected(Loop::powerLoss)) expectNoViolations(runPowerLossAtEveryOperation(workload));
}

}  // namespace yelk::crash
