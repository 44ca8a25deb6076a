// "Create library backup" in Settings on a library of 10,000 notes
// ($YELK_BENCHMARK_NOTES to choose another size): the wait from the press
// until the package is ready for the share sheet, through the controller
// (the draft saved, the workflow document written, the package written and
// tested on its worker while the event loop turns), beside the engine's own
// backup of the same library into a fresh folder: the floor.
//
// The library is built once into a cache folder beside this program
// ("mobile-backup-benchmark-cache-" + the size, inside $YELK_BENCHMARK_CACHE when set).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <random>

#include "MobileLibraryBenchmarkSupport.hpp"
#include "Platform/AppFolders.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

std::size_t noteCount() {
    static const std::size_t count = benchmarks::configuredCount("YELK_BENCHMARK_NOTES", 10000);
    return count;
}

/// A note of 80 to 400 words with a heading and now and then a tag.
Note makeNote(std::size_t index) {
    static const char* words[] = {"harbour", "lantern", "meadow", "quartz", "ember", "tide", "fable", "orbit",
                                  "willow", "cobalt", "saffron", "drift"};
    std::mt19937_64 random(index * 7919 + 17);
    std::string text = "# Note " + std::to_string(index) + "\n\n";
    for (int w = 0, n = 80 + static_cast<int>(random() % 320); w < n; ++w) {
        text += words[random() % std::size(words)];
        text += w % 14 == 13 ? ".\n\n" : " ";
    }
    if (index % 6 == 0) text += "\n#project/" + std::to_string(index % 40) + "\n";
    return Note(Uuid::random(), text, Date{700000000.0 + static_cast<double>(index)});
}

const fs::path& library() {
    static const fs::path folder = benchmarks::cachedLibrary(
        benchmarks::cacheFolder(("mobile-backup-benchmark-cache-" + std::to_string(noteCount())).c_str()), noteCount(),
        makeNote);
    return folder;
}

void EngineBackup(benchmark::State& state) {
    NoteRepository store(library());
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        state.ResumeTiming();
        ImportExportService().backup(store, fs::path(folder.path().toStdString()) / "Yelk Library.yelkbackup");
    }
    state.counters["notes"] = static_cast<double>(noteCount());
}
BENCHMARK(EngineBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void ControllerBackup(benchmark::State& state) {
    benchmarks::ensureApplication();
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    MobileLibrary controller(benchmarks::environment(), library(), false);
    for (auto _ : state) {
        bool done = false;
        std::exception_ptr failure;
        controller.backup([&](std::exception_ptr error, std::optional<fs::path>) {
            failure = error;
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        if (failure) state.SkipWithError(MobileOperations::messageOf(failure).toStdString().c_str());
        MobileLibrary::clearExports();
        state.ResumeTiming();
    }
    state.counters["notes"] = static_cast<double>(noteCount());
}
BENCHMARK(ControllerBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
