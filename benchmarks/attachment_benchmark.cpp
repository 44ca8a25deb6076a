// Inserting a 1 GB attachment into a note, copied as it is and sealed for a
// protected note, beside a plain copy of the same file. Each reports how far
// the peak resident memory of the process rose during the operation
// ("peak_growth_MB"; the goal for an insert is under 64 MB) and the peak of
// the whole process afterwards ("peak_MB").
//
// The source is a sparse file, so reading it costs no disk; the copies are
// written in full. Set YELK_BENCHMARK_ATTACHMENT_MB for another size.

#include <benchmark/benchmark.h>


#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../tests/Support/PeakMemory.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

std::int64_t sourceSize() {
    const char* megabytes = std::getenv("YELK_BENCHMARK_ATTACHMENT_MB");
    return (megabytes ? std::stoll(megabytes) : 1024) << 20;
}

/// A scratch folder with a sparse source file, removed afterwards.
class Scratch {
public:
    Scratch() {
        folder = files::makeStagingFolder(fs::temp_directory_path(), "yelk-attachment-benchmark-");
        source = folder / "Recording.mov";
        files::writeAtomically(source, std::string_view());
        fs::resize_file(source, static_cast<std::uintmax_t>(sourceSize()));
    }
    ~Scratch() { files::removeRecursively(folder); }

    fs::path folder;
    fs::path source;
};

void report(benchmark::State& state, const std::optional<std::int64_t>& growth) {
    if (!growth) {
        state.SkipWithError("the peak resident memory cannot be reset here");
        return;
    }
    state.counters["peak_growth_MB"] = static_cast<double>(*growth) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(testing::processStatusBytes("VmHWM").value_or(0)) / (1 << 20);
}

void BM_InsertLargeAttachment(benchmark::State& state) {
    bool sealed = state.range(0) != 0;
    Scratch scratch;
    AttachmentService service;
    std::optional<SymmetricKey> key = SymmetricKey::random();
    std::optional<std::int64_t> growth;
    for (auto _ : state) {
        state.PauseTiming();
        auto library = scratch.folder / "Library";
        files::removeRecursively(library);
        NoteRepository store(library);
        Note owner(Uuid::random(), "# Recording", Date{700000000});
        if (sealed) {
            owner.markdown.clear();
            owner.encryption = EncryptionEnvelope{1, Data(16, 1), 600000, Data(60, 2), Data(40, 3)};
        }
        store.save(owner, true);
        state.ResumeTiming();

        growth = testing::peakMemoryGrowth([&] { service.insert(scratch.source, owner.id, store, key); });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sourceSize());
    report(state, growth);
}
BENCHMARK(BM_InsertLargeAttachment)->ArgName("sealed")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileCopy(benchmark::State& state) {
    Scratch scratch;
    std::optional<std::int64_t> growth;
    for (auto _ : state) {
        state.PauseTiming();
        files::removeItem(scratch.folder / "Copy.mov");
        state.ResumeTiming();
        growth = testing::peakMemoryGrowth([&] { files::copyFile(scratch.source, scratch.folder / "Copy.mov"); });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sourceSize());
    report(state, growth);
}
BENCHMARK(BM_PlainFileCopy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
