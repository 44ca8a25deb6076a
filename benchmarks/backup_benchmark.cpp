// Writing a backup package of a library with 1 GB of attachments (64 notes,
// each with one file of 16 MB) beside a plain recursive copy of its "Attachments" folder. Each
// reports how far the peak resident memory of the process rose during the
// operation ("peak_growth_MB"; the goal for a backup is under 128 MB).
//
// The package is written, tested (every file read and hashed again) and moved
// into place; the copy only copies (flushed/1: and flushes each copied file
// to disk). Set YELK_BENCHMARK_BACKUP_MB for another
// size and YELK_BENCHMARK_FOLDER for where the scratch library lives.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../tests/Support/PeakMemory.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr std::int64_t fileCount = 64;

std::int64_t librarySize() {
    const char* megabytes = std::getenv("YELK_BENCHMARK_BACKUP_MB");
    return (megabytes ? std::stoll(megabytes) : 1024) << 20;
}

/// A library with `fileCount` attachments adding up to librarySize(), made
/// once for the program and removed at its end.
class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("YELK_BENCHMARK_FOLDER");
        folder = files::makeStagingFolder(base ? fs::path(base) : fs::temp_directory_path(), "yelk-backup-benchmark-");
        store = std::make_unique<NoteRepository>(folder / "Library");

        // Random blocks, so nothing compresses or dedupes on the way.
        const std::size_t block = 1 << 20;
        Data random = crypto::randomData(block);
        const std::int64_t fileSize = librarySize() / fileCount;
        AttachmentService attachments;
        for (std::int64_t i = 0; i < fileCount; ++i) {
            fs::path source = folder / ("take-" + std::to_string(i) + ".bin");
            files::AtomicFileWriter writer(source);
            for (std::int64_t written = 0; written < fileSize; written += static_cast<std::int64_t>(block)) {
                random[0] = static_cast<std::uint8_t>(i);
                random[1] = static_cast<std::uint8_t>(written >> 20);
                writer.write(random.data(), std::min<std::size_t>(block, static_cast<std::size_t>(fileSize - written)));
            }
            writer.commit();
            Note owner = store->save(Note(Uuid::random(), "# Take " + std::to_string(i), Date{700000000}), true);
            attachments.insert(source, owner.id, *store, std::nullopt);
            files::removeItem(source);
        }
    }
    ~Scratch() { files::removeRecursively(folder); }

    fs::path folder;
    std::unique_ptr<NoteRepository> store;
};

Scratch& scratch() {
    static Scratch shared;
    return shared;
}

void report(benchmark::State& state, const std::optional<std::int64_t>& growth) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * librarySize());
    if (!growth) {
        state.SkipWithError("the peak resident memory cannot be reset here");
        return;
    }
    state.counters["peak_growth_MB"] = static_cast<double>(*growth) / (1 << 20);
}

void BM_WriteBackupPackage(benchmark::State& state) {
    auto& s = scratch();
    ImportExportService service;
    std::optional<std::int64_t> growth;
    for (auto _ : state) {
        state.PauseTiming();
        files::removeRecursively(s.folder / "Library.yelkbackup");
        state.ResumeTiming();
        growth = testing::peakMemoryGrowth([&] { service.backup(*s.store, s.folder / "Library.yelkbackup"); });
    }
    report(state, growth);
}
BENCHMARK(BM_WriteBackupPackage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A plain recursive copy of "Attachments"; with the argument 1 each copied
/// file is also flushed to disk, as a package must be before it moves into place.
void BM_PlainRecursiveCopy(benchmark::State& state) {
    auto& s = scratch();
    const bool flushed = state.range(0) != 0;
    std::optional<std::int64_t> growth;
    for (auto _ : state) {
        state.PauseTiming();
        files::removeRecursively(s.folder / "Copy");
        state.ResumeTiming();
        growth = testing::peakMemoryGrowth([&] {
            fs::copy(s.store->assetsURL(), s.folder / "Copy", fs::copy_options::recursive);
            if (!flushed) return;
            for (const auto& entry : fs::directory_iterator(s.folder / "Copy")) {
                int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::fsync(fd);
                    ::close(fd);
                }
            }
        });
    }
    report(state, growth);
}
BENCHMARK(BM_PlainRecursiveCopy)->ArgName("flushed")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
