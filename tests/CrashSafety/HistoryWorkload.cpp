// Note history: edits that record versions, and restoring versions (with
// their kept attachment files, and of a protected note).

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

constexpr int protectedHistoryNote = 70;

/// The id of the note's version that `pick` chooses among its summaries
/// (newest first).
Uuid version(Session& s, int n, const std::function<bool(const NoteVersionSummary&)>& pick) {
    auto history = s.store().noteHistory(fixedId(n));
    // Walks the summaries from the end, so with the newest-first order of `noteHistory` the first
    // match is the oldest qualifying version; the always-true pick of "restore the oldest version"
    // depends on this.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (pick(*it)) return it->id;
    }
    // A note with no matching version, say none with an attachment, makes the step throw instead
    // of restoring nothing.
    throw std::runtime_error("no such version of note " + std::to_string(n));
}

void edit(NoteRepository& store, int n, const std::string& line) {
    auto note = *store.note(fixedId(n));
    note.markdown += "\n" + line;
    store.save(note, true);
}

}  // namespace

Workload history() {
    Workload workload;
    workload.name = "history";
    // The harness refuses a workload that makes fewer operations than this, so the steps below
    // must keep producing at least 480.
    workload.minimumEvents = 480;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 6);
        // The protected note is number 70, distinct from the plain notes 1 to 6 made just before
        // it.
        prepareProtectedNote(folder, protectedHistoryNote, "# Diary\n\nFirst entry.");
        writePickedFile(folder, "photo.jpeg", 25'000, 0xD8);
        writePickedFile(folder, "secret.png", 15'000, 0x50);

        // Versions of note 1 (one with a photo) and of the protected note
        // (one with a sealed file), each recorded well apart.
        auto clock = std::make_shared<ManualClock>(Date{695000000});
        NoteRepository store(folder / "Library", clock);
        // Every diary edit below decrypts and reseals with this key, so it must already be kept
        // beside the library when preparing.
        auto key = *keptNoteKey(folder, fixedId(protectedHistoryNote));
        for (int round = 1; round <= 3; ++round) {
            // Each round moves the clock 400 ahead before editing, so the three rounds run at
            // 695000400, 695000800 and 695001200.
            clock->advance(400);
            edit(store, 1, "Edit number " + std::to_string(round) + ".");
            // Only round 2 adds the photo, which gives "restore a version with a photo" a summary
            // with `attachmentCount` above zero to pick.
            if (round == 2) quietAttachments().insert(folder / "Picked" / "photo.jpeg", fixedId(1), store);
            auto diary = *store.note(fixedId(protectedHistoryNote));
            // The current text is opened with the key and the new entry appended; `updating` seals
            // it again with the same key.
            auto text = quickEncryption().markdown(*diary.encryption, key) + "\nEntry " + std::to_string(round) + ".";
            store.save(quickEncryption().updating(diary, text, key), true);
            // Inserted with the note's key, so the kept file of this version is sealed rather than
            // plain.
            if (round == 2) quietAttachments().insert(folder / "Picked" / "secret.png", fixedId(protectedHistoryNote), store, key);
        }
    };
    // Restoring comes after the edit and the pin, so the restored versions differ from the current
    // note, and a last edit follows a restore.
    workload.steps = {
        {"edit a note", [](Session& s) { edit(s.store(), 1, "A later edit."); }},
        {"pin a note",
         [](Session& s) {
             auto note = *s.store().note(fixedId(1));
             note.isPinned = true;
             s.store().save(note, true);
         }},
        {"restore the oldest version",
         [](Session& s) { s.store().restoreVersion(version(s, 1, [](auto&) { return true; }), std::nullopt); }},
        {"restore a version with a photo",
         [](Session& s) {
             s.store().restoreVersion(version(s, 1, [](auto& v) { return v.attachmentCount > 0; }), std::nullopt);
         }},
        {"restore a version of a protected note",
         [](Session& s) {
             // A protected note's version is restored with its kept key; the plain note's restores
             // pass none.
             s.store().restoreVersion(version(s, protectedHistoryNote, [](auto& v) { return v.attachmentCount > 0; }),
                                      keptNoteKey(s.folder(), fixedId(protectedHistoryNote)));
         }},
        {"edit after restoring", [](Session& s) { edit(s.store(), 1, "Written after the restore."); }},
    };
    return workload;
}

TEST(CrashSafety, History) { expectCrashSafe(history()); }

}  // namespace yelk::crash
