// The notes a damaged library still holds coming back into the library
// restored from its backup: a stop at any point leaves them all back, with
// the library's note that the damaged file was read, or none of them and the
// file still waiting to be read; the mark beside the file that it was read
// is there only once its notes are; the set-aside file is never written;
// reading it again brings nothing twice.

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk::crash {

namespace {

/// The damaged database the restore set aside in the library folder.
std::filesystem::path setAsideDatabase(const std::filesystem::path& library) {
    for (const auto& name : files::contents(library)) {
        if (name.starts_with("Library (damaged ") && name.ends_with(").sqlite")) return library / name;
    }
    throw std::runtime_error("no damaged database set aside");
}

void bringBack(Session& s) {
    const auto database = setAsideDatabase(s.library());
    DamagedLibraryNotes::bringBackFromDamaged(database, DamagedLibraryNotes::setAsideAttachments(database), s.store());
}

}  // namespace

Workload damagedLibraryNotes() {
    Workload workload;
    workload.name = "notes coming back from a damaged library";
    workload.minimumEvents = 150;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 6);
        prepareProtectedNote(folder, 7, "# Sealed before\n\nWords in the backup.");
        auto clock = std::make_shared<ManualClock>(Date{696000000});
        const auto package = folder / "Backups" / "Library.yelkbackup";
        files::createFolders(package.parent_path());
        {
            NoteRepository store(folder / "Library", clock);
            ImportExportService().backup(store, package);
        }
        // Written after the backup: a sealed note, a note with a picture, an edit.
        prepareProtectedNote(folder, 21, "# Sealed later\n\nWords the backup lacks.");
        {
            NoteRepository store(folder / "Library", clock);
            clock->advance(60);
            Note later = store.save(Note(fixedId(20), "# Later note\n\nWritten after the backup.", clock->now()), true);
            const auto photo =
                quietAttachments().insert(writePickedFile(folder, "photo.jpeg", 30'000, 0xD8), fixedId(20), store);
            later.markdown += "\n\n" + AttachmentService::markdown(photo);
            store.save(later, true);
            Note edited = *store.note(fixedId(2));
            edited.markdown += "\n\nAn edit the backup lacks.";
            store.save(edited, true);
        }
        // The header lost: the file no longer opens, and the restore sets it aside.
        testing::zeroHeader(folder / "Library" / "Library.sqlite");
        ImportExportService(clock).restoreDamagedLibrary(folder / "Library", package);
        const auto aside = setAsideDatabase(folder / "Library");
        files::createFolders(folder / "Expected");
        files::writeAtomically(folder / "Expected" / "aside", fileDigest(aside));
    };
    // Read twice, as a restart right after the first reading would: the
    // second brings nothing more.
    workload.steps = {
        {"bring back the notes the damaged library holds, and read it again",
         [](Session& s) {
             bringBack(s);
             bringBack(s);
         },
         false},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        const auto library = folder / "Library";
        const Data stored = files::readFile(folder / "Expected" / "aside");
        const std::string expected(stored.begin(), stored.end());
        const auto aside = setAsideDatabase(library);
        if (fileDigest(aside) != expected) {
            observation.violations.push_back("the damaged database set aside was written");
        }
        const std::string name = aside.filename().string();
        const auto mark = library / (name.substr(0, name.size() - std::string(".sqlite").size()) + ".read-back");
        if (files::itemExists(mark)) {
            const auto listed = NoteRepository(library).metadata(DamagedLibraryNotes::readBackKey);
            if (!listed || std::string(listed->begin(), listed->end()).find(name) == std::string::npos) {
                observation.violations.push_back("the damaged database is marked read back before its notes are in");
            }
        }
    };
    return workload;
}

TEST(CrashSafety, DamagedLibraryNotes) { expectCrashSafe(damagedLibraryNotes()); }

}  // namespace yelk::crash
