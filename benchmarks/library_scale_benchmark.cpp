// Whole-library operations at 1,000 and 10,000 notes (and 50,000 with
// YELK_BENCHMARK_LARGE=1), each note with about 1 KB of text and two
// versions, every fifth with a 64 KB attachment file kept by its versions
// too. One run of each size reports, in seconds and megabytes:
//
// - backup_s beside floor_s, the copy, hash and sync of the package's own
//   bytes, and their ratio backup_x; test_s (reading a package back);
//   restore_s (into the library, its safety backup included) beside
//   restore_floor_s, the copy, hash and sync of the bytes a restore moves
//   (the package it takes in and the safety backup it writes), and their
//   ratio restore_x;
// - *_peak_MB, the peak resident memory of the process during each;
// - auto_first_s and auto_second_s: two automatic backups with nothing
//   changed, and the second's share of the first, auto_second_pct; then
//   auto_edit_s, the next one after one note was edited, and its share of
//   the first, auto_edit_pct, beside auto_edit_floor_pct, the share of the
//   least such a package costs (its files shared, its manifest written anew);
// - save_none_ms and save_50_ms: saving a note that has no version yet and
//   one that has fifty (each save records a version).
//
// YELK_BENCHMARK_FOLDER names where the scratch libraries live.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../tests/Store/Probe.hpp"
#include "BenchmarkWords.hpp"
#include "MeasuredWork.hpp"
#include "TextHeavyLibrary.hpp"
#include "../tests/Support/PeakMemory.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr std::size_t attachmentSize = 64 << 10;
constexpr int versionsPerNote = 2;

fs::path scratchParent() {
    const char* base = std::getenv("YELK_BENCHMARK_FOLDER");
    return base ? fs::path(base) : fs::temp_directory_path();
}

using benchmarks::measured;
using benchmarks::seconds;
using benchmarks::words;

/// A library of `count` notes as described above.
void fillLibrary(NoteRepository& store, ManualClock& clock, std::int64_t count) {
    const Data random = crypto::randomData(attachmentSize);
    for (std::int64_t first = 0; first < count; first += 1000) {
        std::vector<Note> notes;
        for (std::int64_t i = first; i < std::min(count, first + 1000); ++i) {
            Note note(Uuid::random(), "# Note " + std::to_string(i) + "\n" + words(i, 1000), clock.now());
            note.title = "Note " + std::to_string(i);
            notes.push_back(std::move(note));
        }
        NoteRepositoryProbe::writeAll(store, notes, true);
        NoteRepositoryProbe::database(store).write([&](db::Connection& db) {
            for (std::size_t k = 0; k < notes.size(); ++k) {
                const std::int64_t i = first + static_cast<std::int64_t>(k);
                if (i % 5 == 0) {
                    Attachment attachment(Uuid::random(), notes[k].id, "file.bin", Uuid::random().string() + ".bin",
                                          "public.data");
                    Data bytes = random;
                    std::memcpy(bytes.data(), &i, sizeof i);
                    files::writeAtomically(store.assetURL(attachment), bytes);
                    db.execute("INSERT INTO attachments VALUES (?,?,?)",
                               db::args(attachment.id.string(), attachment.noteID.string(), encodedRecord(attachment)));
                }
                Note earlier = notes[k];
                for (int v = 0; v < versionsPerNote; ++v) {
                    earlier.markdown += " v" + std::to_string(v);
                    NoteRepositoryProbe::recordVersion(store, earlier, NoteHistoryReason::edit, true, db);
                }
            }
        });
    }
}

/// Copies every file of `from` to `to`, hashing and syncing each: the floor
/// of writing or reading those bytes.
void floorCopy(const fs::path& from, const fs::path& to) {
    files::createFolders(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.is_directory()) {
            floorCopy(entry.path(), to / entry.path().filename());
            continue;
        }
        crypto::Sha256 hash;
        files::copyFile(entry.path(), to / entry.path().filename(),
                        [&](const std::uint8_t* bytes, std::size_t n) { hash.update(bytes, n); });
        benchmark::DoNotOptimize(hash.finish());
    }
}

/// The least a package written after one edit costs as long as a package is
/// a folder of its own files: every file of `from` shared into `to` (a hard
/// link) but the manifest, which is copied, hashed and synced; each folder
/// synced.
void floorShare(const fs::path& from, const fs::path& to) {
    files::createFolders(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory()) {
            floorShare(entry.path(), target);
        } else if (entry.path().filename() == "manifest.json") {
            crypto::Sha256 hash;
            files::copyFile(entry.path(), target, [&](const std::uint8_t* bytes, std::size_t n) { hash.update(bytes, n); });
            benchmark::DoNotOptimize(hash.finish());
        } else if (!files::shareFile(entry.path(), target)) {
            files::copyFile(entry.path(), target, [](const std::uint8_t*, std::size_t) {});
        }
    }
    files::syncFolder(to);
}

/// Restores `package` into `store` beside its floor, the copy, hash and sync
/// of the package and of the safety backup the restore writes.
void measureRestore(benchmark::State& state, NoteRepository& store, const ImportExportService& service,
                    const fs::path& package, const fs::path& folder) {
    fs::path safety;
    auto [restore, restorePeak] = measured([&] { safety = service.restore(store, package); });
    const double restoreFloor = seconds([&] {
        floorCopy(package, folder / "RestoreFloor" / "Package");
        floorCopy(safety, folder / "RestoreFloor" / "Safety");
    });
    files::removeRecursively(folder / "RestoreFloor");
    state.counters["restore_s"] = restore;
    state.counters["restore_floor_s"] = restoreFloor;
    state.counters["restore_x"] = restore / restoreFloor;
    state.counters["restore_peak_MB"] = restorePeak;
    state.counters["manifest_MB"] =
        static_cast<double>(files::existingProperties(package / "manifest.json").size) / (1 << 20);
    state.counters["database_MB"] =
        static_cast<double>(files::existingProperties(store.root() / "Library.sqlite").size) / (1 << 20);
}

/// Backs `store` up into `package` and tests it, each beside the floor of
/// copying the package, into `state`'s counters.
void measureBackup(benchmark::State& state, NoteRepository& store, ImportExportService& service,
                   const fs::path& package, const fs::path& folder) {
    auto [backup, backupPeak] = measured([&] { service.backup(store, package); });
    auto [floor, floorPeak] = measured([&] { floorCopy(package, folder / "Floor"); });
    auto [test, testPeak] = measured([&] { service.checkBackup(package); });
    state.counters["backup_s"] = backup;
    state.counters["floor_s"] = floor;
    state.counters["test_s"] = test;
    state.counters["backup_x"] = backup / floor;
    state.counters["backup_peak_MB"] = backupPeak;
    state.counters["test_peak_MB"] = testPeak;
}

void BM_WholeLibrary(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const fs::path folder = files::makeStagingFolder(scratchParent(), "yelk-scale-benchmark-");
    auto clock = std::make_shared<ManualClock>(Date{700000000});
    {
        NoteRepository store(folder / "Library", clock);
        fillLibrary(store, *clock, count);
        ImportExportService service(clock);
        for (auto _ : state) {
            const fs::path package = folder / "Library.yelkbackup";
            measureBackup(state, store, service, package, folder);
            measureRestore(state, store, service, package, folder);

            AutomaticBackupService automatic(store);
            state.counters["auto_first_s"] = seconds([&] { automatic.runNow(clock->now()); });
            clock->advance(3600);
            const double second = seconds([&] { automatic.runNow(clock->now()); });
            state.counters["auto_second_s"] = second;
            state.counters["auto_second_pct"] = 100 * second / state.counters["auto_first_s"];
            // One note edited, then the next automatic backup.
            Note edited = store.allNotes(false).at(static_cast<std::size_t>(count / 2));
            edited.markdown += "\nOne more line.";
            store.save(edited, true);
            clock->advance(3600);
            fs::path editedPackage;
            const double afterEdit = seconds([&] { editedPackage = automatic.runNow(clock->now()); });
            state.counters["auto_edit_s"] = afterEdit;
            state.counters["auto_edit_pct"] = 100 * afterEdit / state.counters["auto_first_s"];
            const double editFloor = seconds([&] { floorShare(editedPackage, folder / "EditFloor"); });
            state.counters["auto_edit_floor_pct"] = 100 * editFloor / state.counters["auto_first_s"];

            // Saves that each record a version: of notes without one, and of a note with fifty.
            Note busy = store.save(Note(Uuid::random(), "# Busy\n" + words(1, 1000), clock->now()), true);
            for (int v = 0; v < 50; ++v) {
                clock->advance(301);
                busy.markdown += " more";
                busy = store.save(busy, true);
            }
            constexpr int saves = 20;
            std::vector<Note> fresh;
            for (int i = 0; i < saves; ++i) {
                fresh.push_back(store.save(Note(Uuid::random(), "# Fresh " + std::to_string(i) + "\n" + words(i, 1000),
                                                clock->now()),
                                           true));
            }
            clock->advance(301);
            double none = seconds([&] {
                for (auto& note : fresh) {
                    note.markdown += " edited";
                    store.save(note, true);
                }
            });
            double fifty = seconds([&] {
                for (int i = 0; i < saves; ++i) {
                    clock->advance(301);
                    busy.markdown += " edited";
                    busy = store.save(busy, true);
                }
            });
            state.counters["save_none_ms"] = none * 1000 / saves;
            state.counters["save_50_ms"] = fifty * 1000 / saves;
        }
    }
    files::removeRecursively(folder);
}

/// The cache of the text-heavy library: $YELK_BENCHMARK_CACHE, or a folder beside the program.
fs::path cacheFolder() {
    if (const char* configured = std::getenv("YELK_BENCHMARK_CACHE")) return configured;
    return fs::read_symlink("/proc/self/exe").parent_path() / "store-benchmark-cache";
}

/// Backing up, testing and restoring the text-heavy library (see
/// TextHeavyLibrary.hpp): its own package restored into a copy of it.
void BM_TextHeavyLibrary(benchmark::State& state) {
    benchmarks::TextHeavyFacts facts;
    const fs::path built = benchmarks::textHeavyLibrary(cacheFolder(), 10000, &facts);
    const fs::path folder = files::makeStagingFolder(scratchParent(), "yelk-text-benchmark-");
    benchmarks::copyTextHeavyLibrary(built, folder / "Library");
    {
        auto clock = std::make_shared<ManualClock>(Date{800000000});
        NoteRepository store(folder / "Library", clock);
        ImportExportService service(clock);
        for (auto _ : state) {
            const fs::path package = folder / "Library.yelkbackup";
            measureBackup(state, store, service, package, folder);
            measureRestore(state, store, service, package, folder);
        }
    }
    state.counters["notes"] = static_cast<double>(facts.notes);
    state.counters["versions"] = static_cast<double>(facts.versions);
    state.counters["attachments"] = static_cast<double>(facts.attachments);
    state.counters["attachment_MB"] = static_cast<double>(facts.attachmentBytes) / (1 << 20);
    state.counters["tags"] = static_cast<double>(facts.tags);
    state.counters["text_MB"] = static_cast<double>(facts.textBytes) / (1 << 20);
    files::removeRecursively(folder);
}
BENCHMARK(BM_TextHeavyLibrary)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10000);
    if (const char* large = std::getenv("YELK_BENCHMARK_LARGE"); large && std::string(large) == "1") {
        benchmark->Arg(50000);
    }
}
BENCHMARK(BM_WholeLibrary)->Apply(sizes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
