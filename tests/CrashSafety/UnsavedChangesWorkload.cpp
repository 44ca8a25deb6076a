// Unsaved changes the app kept in files of their own coming back into the
// libraries they were kept from: a stop at any point leaves the kept file, the
// note it became, or both, never neither, a file left beside its note comes
// back as that note, and no draft comes back into another library.

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"

namespace yelk::crash {

namespace {

constexpr int keptSealedNote = 5;
constexpr int otherNote = 20;

/// The two libraries as the app names them, which tells their kept drafts
/// apart: the run's folder moves from copy to copy, so they are named apart
/// from it. "Library" is the one the app opens by default, so drafts kept
/// before each library had a folder of its own are its.
UnsavedChanges::LibraryPlaces keptFrom(const std::filesystem::path& folder, const std::string& library) {
    return {{folder / "Kept"}, std::filesystem::path("/home/user/.local/share/Yelk") / library, library == "Library"};
}
std::filesystem::path keptChanges(const std::filesystem::path& folder, const std::string& library,
                                  const std::string& name) {
    return folder / "Kept" / UnsavedChanges::libraryFolderName(keptFrom(folder, library).library) / name;
}

const char* const keptPlainName = "Note 1 (unsaved 2024-05-01 09.30.00).md";
const char* const keptSealedName = "Sealed (unsaved 2024-05-01 09.31.00).json";
const char* const keptAgainName = "Note 2 (unsaved 2024-05-01 09.32.00).md";
const char* const keptOtherName = "Trip (unsaved 2024-05-01 09.33.00).md";
const char* const keptEarlierName = "Note 3 (unsaved 2024-05-01 09.29.00).md";

/// The kept draft `name` as the library `library` finds it; it must be among
/// that library's own.
std::filesystem::path foundKept(Session& s, const std::string& library, const std::string& name) {
    for (const auto& file : UnsavedChanges::found(keptFrom(s.folder(), library))) {
        if (file.filename() == name) return file;
    }
    throw std::runtime_error(name + " is not among the drafts kept from " + library);
}
void bringBackKept(Session& s, const char* name) {
    UnsavedChanges::bringBack(foundKept(s, "Library", name), s.store(), s.clock()->now());
}
void removeKept(Session& s, const char* name) { UnsavedChanges::remove(foundKept(s, "Library", name)); }

}  // namespace

Workload unsavedChangesComingBack() {
    Workload workload;
    workload.name = "unsaved changes coming back";
    workload.minimumEvents = 300;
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
        NoteRepository other(folder / "Other", clock);
        const Note trip = other.save(Note(fixedId(otherNote), "# Trip\n\nPacked.", clock->now()), true);

        // What endings on a full disk kept: a plain note's draft, a protected
        // note's sealed draft, and a draft whose note came back before a stop
        // kept its file from being removed, each in the folder of "Library";
        // a draft of "Other" in its own; and a draft kept before each library
        // had a folder of its own.
        for (const char* library : {"Library", "Other"}) {
            files::createFolders(keptChanges(folder, library, "x").parent_path(), 0700);
        }
        files::writeAtomically(keptChanges(folder, "Library", keptPlainName),
                               plain.markdown + "\n\nWords typed as the disk filled.");
        const Note sealedDraft = quickEncryption().updating(
            sealed, "# Sealed\n\nWords typed as the disk filled, never in the clear.\n\n" + AttachmentService::markdown(letter), key);
        files::writeAtomically(keptChanges(folder, "Library", keptSealedName), json::dump(sealedDraft.toJson()));
        files::writeAtomically(keptChanges(folder, "Library", keptAgainName), store.note(fixedId(2))->markdown + "\n\nAgain.");
        UnsavedChanges::bringBack(keptChanges(folder, "Library", keptAgainName), store, clock->now());
        files::writeAtomically(keptChanges(folder, "Other", keptOtherName), trip.markdown + "\n\nThe tickets.");
        files::writeAtomically(folder / "Kept" / keptEarlierName, store.note(fixedId(3))->markdown + "\n\nEarlier.");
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
        {"bring back a draft kept before each library had a folder of its own",
         [](Session& s) { bringBackKept(s, keptEarlierName); }},
        {"remove its kept file", [](Session& s) { removeKept(s, keptEarlierName); }},
        {"bring back the other library's draft into it",
         [](Session& s) {
             NoteRepository other(s.folder() / "Other", s.clock());
             UnsavedChanges::bringBack(foundKept(s, "Other", keptOtherName), other, s.clock()->now());
         }},
        {"remove its kept file", [](Session& s) { UnsavedChanges::remove(foundKept(s, "Other", keptOtherName)); }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        for (const auto& line : listTree(folder / "Kept")) observation.add("kept|" + line);
        Observation other;
        other.afterFailure = observation.afterFailure;
        observeLibrary(folder / "Other", {}, other);
        for (const auto& line : other.state) observation.add("other|" + line);
        for (const auto& text : other.violations) observation.violations.push_back("Other: " + text);
        for (const auto& kind : other.leftovers) observation.leftovers.push_back("Other: " + kind);
        observation.readable = observation.readable && other.readable;
        // Each library finds its own drafts only, and holds no note of the other's.
        for (const auto& [library, foreign] : {std::pair{"Library", keptOtherName}, std::pair{"Other", keptPlainName}}) {
            for (const auto& file : UnsavedChanges::found(keptFrom(folder, library))) {
                if (file.filename() == foreign) observation.violations.push_back(std::string(library) + " finds " + foreign);
            }
        }
        if (!observation.readable) return;
        for (const auto& [library, own] : {std::pair{"Library", false}, std::pair{"Other", true}}) {
            NoteRepository store(folder / library, std::make_shared<ManualClock>(Date{0}));
            for (const auto& note : store.allNotes(true)) {
                if (note.title.starts_with("Trip") != own) {
                    observation.violations.push_back(std::string(library) + " holds " + note.title);
                }
            }
        }
    };
    return workload;
}

TEST(CrashSafety, UnsavedChangesComingBack) { expectCrashSafe(unsavedChangesComingBack()); }

}  // namespace yelk::crash
