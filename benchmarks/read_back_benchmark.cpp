// Recover Notes on a library of 10,000 notes ($YELK_BENCHMARK_NOTES for
// another size; see ReadBackLibrary.hpp) whose database lost one page of its
// notes: the new library opened in its place and every note the damaged file
// still holds stored back into it, beside restoring a backup of the same
// notes into the library (its safety backup included), as the user's other
// way back. One run reports, in seconds and megabytes:
//
// - read_s: reading the damaged file alone;
// - readback_s: Recover Notes, from setting the damaged library aside to the
//   new library opened with every note in it, and readback_peak_MB, the peak
//   resident memory meanwhile;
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

#include "MeasuredWork.hpp"
#include "ReadBackLibrary.hpp"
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

void copyLibrary(const fs::path& from, const fs::path& to) {
    files::removeRecursively(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

void BM_RecoverNotesBesideRestore(benchmark::State& state) {
    const std::size_t count = noteCount();
    const fs::path folder = files::makeStagingFolder(scratchParent(), "yelk-read-back-benchmark-");
    const fs::path built = folder / "Built";
    benchmarks::fillReadBackLibrary(built, count);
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
        benchmarks::damageOneNotesPage(damaged);
        std::size_t back = 0;
        auto [readBack, readBackPeak] = measured([&] {
            const auto aside = service.recoverDamagedLibrary(damaged);
            if (aside.broughtBack) back += aside.broughtBack->notes;
            // Opening the new library reads back what is left, as the app's opening does.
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
