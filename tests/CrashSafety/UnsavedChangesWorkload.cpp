// Unsaved changes the app kept in files of their own coming back into the
// library: a stop at any point leaves the kept file, the note it became, or
// both, never neither, and a file left beside its note comes back as that note.

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"

namespace yelk::crash {

namespace {

constexpr int keptSealedNote = 5;

std::filesystem::path keptChanges(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Kept" / name;
}

const char* const keptPlainName = "Note 1 (unsaved 2024-05-01 09.30.00).md";
const char* const keptSealedName = "Sealed (unsaved 2024-05-01 09.31.00).json";
const char* const keptAgainName = "Note 2 (unsaved 2024-05-01 09.32.00).md";

void bringBackKept(Session& s, const char* name) {
    UnsavedChanges::bringBack(keptChanges(s.folder(), name), s.store(), s.clock()->now());
}
void removeKept(Session& s, const char* name) { UnsavedChanges::remove(keptChanges(s.folder(), name)); }

}  // namespace

Workload unsavedChangesComingBack() {
    Workload workload;
    workload.name = "unsaved changes coming back";
    workload.minimumEvents = 200;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 4);
        prepareProtectedNote(folder, keptSealedNote, "# Sealed\n\nWords saved before the disk filled.");
        const auto key = *keptNoteKey(folder, fixedId(keptSealedNote));
        auto clock = std::make_shared<ManualClock>(Date{695000000});
        NoteRepository store(folder / "Library", clock);
        auto photo = quietAttachments().insert(writePickedFile(folder, "photo.jpeg", 30'000, 0xFF), fixedId(1), store);
        Note plain = *store.note(fixedId(1));
        plain.markdown += "\n" + AttachmentService::markdown(photo);
        plain = store.save(plain, true);
        auto letter = quietAttachments().insert(writePickedFile(folder, "letter.bin", 12'000, 0x5A),
                                                fixedId(keptSealedNote), store, key);
        const Note sealed = *store.note(fixedId(keptSealedNote));

        // What an ending on a full disk kept: a plain note's draft, a protected
        // note's sealed draft, and a draft whose note came back before a stop
        // kept its file from being removed.
        files::createFolders(folder / "Kept", 0700);
        files::writeAtomically(keptChanges(folder, keptPlainName), plain.markdown + "\n\nWords typed as the disk filled.");
        const Note sealedDraft = quickEncryption().updating(
            sealed, "# Sealed\n\nWords typed as the disk filled, never in the clear.\n\n" + AttachmentService::markdown(letter), key);
        files::writeAtomically(keptChanges(folder, keptSealedName), json::dump(sealedDraft.toJson()));
        files::writeAtomically(keptChanges(folder, keptAgainName), store.note(fixedId(2))->markdown + "\n\nAgain.");
        UnsavedChanges::bringBack(keptChanges(folder, keptAgainName), store, clock->now());
    };
    // The note and its files are one commit; the file goes after it, as the app removes it.
    workload.steps = {
        {"bring back a plain note's draft", [](Session& s) { bringBackKept(s, keptPlainName); }},
        {"remove its kept file", [](Session& s) { removeKept(s, keptPlainName); }},
        {"bring back a protected note's draft", [](Session& s) { bringBackKept(s, keptSealedName); }},
        {"remove its kept file", [](Session& s) { removeKept(s, keptSealedName); }},
        {"bring back a draft that is back already and remove its file",
         [](Session& s) {
             bringBackKept(s, keptAgainName);
             removeKept(s, keptAgainName);
         }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        for (const auto& line : listTree(folder / "Kept")) observation.add("kept|" + line);
    };
    return workload;
}

TEST(CrashSafety, UnsavedChangesComingBack) { expectCrashSafe(unsavedChangesComingBack()); }

}  // namespace yelk::crash
