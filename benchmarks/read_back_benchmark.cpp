// Recover Notes on a library of 10,000 notes ($YELK_BENCHMARK_NOTES for
// another size) of about 14 KB each, dated across two years, every tenth
// linking to another, whose database lost one page of its notes: the new
// library opened in its place and every note the damaged file still holds
// stored back into it, beside restoring a backup of the same notes into the
// library (its safety backup included), as the user's other way back. One
// run reports, in seconds and megabytes:
//
// - read_s: reading the damaged file alone;
// - readback_s: Recover Notes, from setting the damaged library aside to the
//   last note stored, and readback_peak_MB, the peak resident memory meanwhile;
// - restore_s and restore_peak_MB: the restore of the backup;
// - readback_x: readback_s over restore_s;
// - notes_back of notes, and database_MB, the size of the damaged file.
//
// YELK_BENCHMARK_FOLDER names where the scratch libraries live.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "../tests/Store/Probe.hpp"
#include "../tests/Support/DamagedDatabase.hpp"
#include "BenchmarkWords.hpp"
#include "MeasuredWork.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;
using benchmarks::measured;
using benchmarks::seconds;

std::size_t noteCount() {
    const char* configured = std::getenv("YELK_BENCHMARK_NOTES");
    return configured ? static_cast<std::size_t>(std::stoul(configured)) : 10000;
}

fs::path scratchParent() {
    const char* base = std::getenv("YELK_BENCHMARK_FOLDER");
    return base ? fs::path(base) : fs::temp_directory_path();
}

/// The library described above, in `root`.
void fillLibrary(const fs::path& root, std::size_t count) {
    auto clock = std::make_shared<ManualClock>(Date{757000000});
    NoteRepository store(root, clock);
    for (std::size_t first = 0; first < count; first += 1000) {
        std::vector<Note> notes;
        for (std::size_t i = first; i < std::min(count, first + 1000); ++i) {
            std::string text = "# Note " + std::to_string(i) + "\n" + benchmarks::words(static_cast<std::int64_t>(i), 5400);
            if (i % 10 == 3) text += "\n\nSee [[Note " + std::to_string((i * 7) % count) + "]].";
            // Across 2023 and 2024, in no order.
            const Date created{694224000.0 + static_cast<double>((i * 7919) % count) * (63158400.0 / double(count))};
            Note note(Uuid::random(), text, created);
            note.title = "Note " + std::to_string(i);
            note.modifiedAt = created.adding(3600.0 * static_cast<double>(i % 97));
            note.revision = 1 + static_cast<std::int64_t>(i % 5);
            note.isArchived = i % 50 == 7;
            note.isTrashed = i % 70 == 9;
            notes.push_back(std::move(note));
        }
        NoteRepositoryProbe::writeAll(store, notes, true);
    }
}

void copyLibrary(const fs::path& from, const fs::path& to) {
    files::removeRecursively(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

void BM_RecoverNotesBesideRestore(benchmark::State& state) {
    const std::size_t count = noteCount();
    const fs::path folder = files::makeStagingFolder(scratchParent(), "yelk-read-back-benchmark-");
    const fs::path built = folder / "Built";
    fillLibrary(built, count);
    const fs::path package = folder / "Library.yelkbackup";
    auto clock = std::make_shared<ManualClock>(Date{788000000});
    const ImportExportService service(clock);
    {
        NoteRepository store(built, clock);
        service.backup(store, package);
    }
    for (auto _ : state) {
        // Restoring the backup of the same notes.
        const fs::path restoring = folder / "Restored";
        copyLibrary(built, restoring);
        double restore = 0, restorePeak = 0;
        {
            NoteRepository store(restoring, clock);
            std::tie(restore, restorePeak) = measured([&] { service.restore(store, package); });
        }
        files::removeRecursively(restoring);

        // Recover Notes, one page of the notes damaged.
        const fs::path damaged = folder / "Damaged";
        copyLibrary(built, damaged);
        const fs::path database = damaged / NoteRepository::databaseFileName;
        const auto leaves = testing::pagesOfTable(database, "notes").leaves;
        testing::damagePage(database, leaves.at(leaves.size() / 2));
        std::size_t back = 0;
        auto [readBack, readBackPeak] = measured([&] {
            service.recoverDamagedLibrary(damaged);
            NoteRepository recovered(damaged, clock);
            for (const auto& file : DamagedLibraryNotes::waiting(recovered)) {
                back += DamagedLibraryNotes::bringBackFromDamaged(file, DamagedLibraryNotes::setAsideAttachments(file),
                                                                  recovered)
                            .notes;
            }
        });
        fs::path aside;
        for (const auto& name : files::contents(damaged)) {
            if (name.starts_with("Library (damaged ") && name.ends_with(").sqlite")) aside = damaged / name;
        }
        state.counters["read_s"] = seconds([&] { benchmark::DoNotOptimize(DamagedLibraryReader::read(aside)); });
        state.counters["database_MB"] = static_cast<double>(files::existingProperties(aside).size) / (1 << 20);
        files::removeRecursively(damaged);

        state.counters["readback_s"] = readBack;
        state.counters["readback_peak_MB"] = readBackPeak;
        state.counters["restore_s"] = restore;
        state.counters["restore_peak_MB"] = restorePeak;
        state.counters["readback_x"] = readBack / restore;
        state.counters["notes_back"] = static_cast<double>(back);
    }
    state.counters["notes"] = static_cast<double>(count);
    files::removeRecursively(folder);
}
BENCHMARK(BM_RecoverNotesBesideRestore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
