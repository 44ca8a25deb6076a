// Importing many Markdown files into an empty library ($YELK_BENCHMARK_IMPORT_FILES,
// 10,000 by default), as when a folder of notes is handed to the app:
// - the engine's own import of each file, one after another: the floor;
// - the controller's import of the same files, on its worker in batches,
//   with the lists following after each batch as in the app.
// Both report notes per second; the controller's run also the peak memory
// above what was resident before it and what stays resident after it.
//
// The files are made once into a cache folder beside this program
// ("mobile-import-benchmark-files-" + the count, inside $YELK_BENCHMARK_CACHE when set).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <filesystem>
#include <random>

#include "../tests/Support/PeakMemory.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

std::size_t fileCount() {
    static const std::size_t count = benchmarks::configuredCount("YELK_BENCHMARK_IMPORT_FILES", 10000);
    return count;
}

/// The Markdown files to import: a title, 100 to 400 words, a tag now and then.
const std::vector<fs::path>& pickedFiles() {
    static const std::vector<fs::path> files = [] {
        const fs::path folder = benchmarks::cacheFolder(("mobile-import-benchmark-files-" + std::to_string(fileCount())).c_str());
        const fs::path complete = folder / ".complete";
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < fileCount(); ++i) paths.push_back(folder / ("Note " + std::to_string(i) + ".md"));
        if (!files::itemExists(complete)) {
            files::removeRecursively(folder);
            files::createFolders(folder);
            static const char* words[] = {"harbour", "lantern", "meadow", "quartz", "ember", "tide", "fable", "orbit"};
            std::mt19937_64 random(4711);
            for (std::size_t i = 0; i < paths.size(); ++i) {
                std::string text = "# Imported note " + std::to_string(i) + "\n\n";
                for (int w = 0, n = 100 + static_cast<int>(random() % 300); w < n; ++w) {
                    text += words[random() % std::size(words)];
                    text += w % 15 == 14 ? ".\n\n" : " ";
                }
                if (i % 5 == 0) text += "\n#imported/batch" + std::to_string(i % 7) + "\n";
                files::writeAtomically(paths[i], text);
            }
            files::writeAtomically(complete, std::string("made\n"));
        }
        return paths;
    }();
    return files;
}

void EngineImport(benchmark::State& state) {
    const auto& files = pickedFiles();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        NoteRepository store(fs::path(folder.path().toStdString()) / "Local");
        const ImportExportService service;
        state.ResumeTiming();
        for (const auto& file : files) benchmark::DoNotOptimize(service.importFile(file, store).id);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}
BENCHMARK(EngineImport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void ControllerImport(benchmark::State& state) {
    benchmarks::ensureApplication();
    const auto& files = pickedFiles();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto environment = benchmarks::environment();
        environment.runInBackground = [](std::function<void()> work) {
            QThreadPool::globalInstance()->start(std::move(work));
        };
        auto controller = std::make_unique<MobileLibrary>(environment, fs::path(folder.path().toStdString()) / "Local", false);
        const auto before = testing::processStatusBytes("VmRSS");
        testing::resetPeakMemory();
        state.ResumeTiming();
        bool done = false;
        controller->importNotes(files, [&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        if (before) {
            state.counters["peakMegabytes"] = static_cast<double>(*testing::processStatusBytes("VmHWM") - *before) / 1e6;
            state.counters["residentAfterMegabytes"] = static_cast<double>(*testing::processStatusBytes("VmRSS") - *before) / 1e6;
        }
        state.counters["notes"] = static_cast<double>(controller->allNotes().size());
        controller.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}
BENCHMARK(ControllerImport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
