// Recover Notes in the app on the library of ReadBackLibrary.hpp (10,000
// notes, $YELK_BENCHMARK_NOTES for another size) whose database lost one page
// of its notes: from the press, through the controller (the damaged library
// set aside, the notes read back and stored into the new one, which then
// opens, on its worker while the event loop turns), until the notice says
// how many came back. Reports notice_s, the wait, and peak_MB, the peak resident memory of
// the process meanwhile, with notes_back of notes.
//
// YELK_BENCHMARK_FOLDER names where the scratch libraries live.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "MeasuredWork.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"
#include "Platform/Files.hpp"
#include "ReadBackLibrary.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

void ControllerRecoverNotes(benchmark::State& state) {
    const std::size_t count = benchmarks::configuredCount("YELK_BENCHMARK_NOTES", 10000);
    benchmarks::ensureApplication();
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    const char* base = std::getenv("YELK_BENCHMARK_FOLDER");
    const fs::path folder = files::makeStagingFolder(base ? fs::path(base) : fs::temp_directory_path(),
                                                     "yelk-mobile-read-back-benchmark-");
    const fs::path root = folder / "Local";
    benchmarks::fillReadBackLibrary(root, count);
    benchmarks::damageOneNotesPage(root);
    {
        MobileLibrary controller(benchmarks::environment(), root, false);
        while (!controller.damaged() || controller.busy()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const QString cameBack = QStringLiteral("came back from the damaged library");
        for (auto _ : state) {
            const auto [wait, peak] = benchmarks::measured([&] {
                controller.recoverNotes();
                while (controller.busy() || !controller.notice().contains(cameBack)) {
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                }
            });
            state.counters["notice_s"] = wait;
            state.counters["peak_MB"] = peak;
            state.counters["notes_back"] = static_cast<double>(controller.repository()->allNotes(true).size());
        }
    }
    state.counters["notes"] = static_cast<double>(count);
    files::removeRecursively(folder);
}
BENCHMARK(ControllerRecoverNotes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
