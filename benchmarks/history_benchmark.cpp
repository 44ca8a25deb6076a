// Recording a history version of a note with three 5 MB attachments, beside
// reading and hashing those three files alone (each recording reads and
// hashes every attachment file) and beside committing one small write (each
// recording is part of a write transaction that must reach the disk).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/Store/Probe.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr std::size_t fileSize = 5 * 1024 * 1024;
constexpr int fileCount = 3;

/// A library in a fresh temporary folder holding one note with three 5 MB
/// attachments of random bytes.
struct Library {
    Library() {
        folder = files::makeStagingFolder(fs::temp_directory_path(), "yelk-history-benchmark-");
        store = std::make_unique<NoteRepository>(folder / "Library");
        note = store->save(Note(Uuid::random(), "# Benchmark\nwith three attachments", Date{700000000}), true);
        std::mt19937_64 random(42);
        for (int i = 0; i < fileCount; ++i) {
            Attachment a(Uuid::random(), note.id, "photo.jpeg", Uuid::random().string() + ".jpeg", "public.jpeg");
            Data bytes(fileSize);
            for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
            files::writeAtomically(store->assetURL(a), bytes);
            NoteRepositoryProbe::execute(*store, "INSERT INTO attachments VALUES (?,?,?)",
                                         db::args(a.id.string(), note.id.string(), encodedRecord(a)));
            paths.push_back(store->assetURL(a));
        }
    }
    ~Library() {
        store.reset();
        files::removeRecursively(folder);
    }

    fs::path folder;
    std::unique_ptr<NoteRepository> store;
    Note note;
    std::vector<fs::path> paths;
};

Library& library() {
    static Library shared;
    return shared;
}

void BM_RecordVersionWithThreeFiveMegabyteAttachments(benchmark::State& state) {
    auto& lib = library();
    Note note = lib.note;
    std::int64_t edit = 0;
    for (auto _ : state) {
        // A different title each time, so every forced recording stores a version.
        note.title = "Benchmark " + std::to_string(++edit);
        NoteRepositoryProbe::recordVersion(*lib.store, note, NoteHistoryReason::attachment, true);
    }
    state.SetBytesProcessed(state.iterations() * fileCount * static_cast<std::int64_t>(fileSize));
}
BENCHMARK(BM_RecordVersionWithThreeFiveMegabyteAttachments)->Unit(benchmark::kMillisecond);

void BM_ReadAndHashTheThreeFilesAlone(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        for (const auto& path : lib.paths) benchmark::DoNotOptimize(NoteRepository::historyDigest(files::readFile(path)));
    }
    state.SetBytesProcessed(state.iterations() * fileCount * static_cast<std::int64_t>(fileSize));
}
BENCHMARK(BM_ReadAndHashTheThreeFilesAlone)->Unit(benchmark::kMillisecond);

void BM_CommitOneSmallWrite(benchmark::State& state) {
    auto& lib = library();
    std::int64_t count = 0;
    for (auto _ : state) lib.store->setMetadata("benchmark", Data{static_cast<std::uint8_t>(++count)});
}
BENCHMARK(BM_CommitOneSmallWrite)->Unit(benchmark::kMillisecond);

}  // namespace
