// How long the window's thread goes without turning its event loop while the
// worker writes into the library, with the app's whole window (Main.qml at
// 1024 x 768, drawn headless with the software renderer) following every
// step as in the app:
// - Import: 2,000 Markdown files imported through the controller
//   ($YELK_BENCHMARK_WINDOW_NOTES to choose another count);
// - Restore: a backup package of a library of as many notes restored over a
//   library of 50, until the window shows the restored notes;
// - Idle: the floor, the same window while nothing runs, for as long.
// A timer on the window's thread fires every millisecond; reported are the
// longest interval between two of its firings ("longestGapMs"), the 99th
// percentile ("p99GapMs") and how many intervals exceeded 16 ms, a frame
// ("gapsOverAFrame"). The window's thread is to stay under 100 ms throughout.
//
// The files and the library are made once into cache folders beside this
// program (inside $YELK_BENCHMARK_CACHE when set).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <random>

#include "HeadlessAppWindow.hpp"
#include "HeadlessWindowMain.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)

namespace {

namespace fs = std::filesystem;
using namespace yelk;

std::size_t noteCount() {
    static const std::size_t count = benchmarks::configuredCount("YELK_BENCHMARK_WINDOW_NOTES", 2000);
    return count;
}

/// Words of the notes and files: a title, 100 to 400 words, a tag now and then.
std::string noteText(std::size_t index, const char* title) {
    static const char* words[] = {"harbour", "lantern", "meadow", "quartz", "ember", "tide", "fable", "orbit"};
    std::mt19937_64 random(index * 7919 + 4711);
    std::string text = std::string("# ") + title + " " + std::to_string(index) + "\n\n";
    for (int w = 0, n = 100 + static_cast<int>(random() % 300); w < n; ++w) {
        text += words[random() % std::size(words)];
        text += w % 15 == 14 ? ".\n\n" : " ";
    }
    if (index % 5 == 0) text += "\n#imported/batch" + std::to_string(index % 7) + "\n";
    return text;
}

const std::vector<fs::path>& pickedFiles() {
    static const std::vector<fs::path> paths = [] {
        const fs::path folder =
            benchmarks::cacheFolder(("window-thread-benchmark-files-" + std::to_string(noteCount())).c_str());
        std::vector<fs::path> out;
        for (std::size_t i = 0; i < noteCount(); ++i) out.push_back(folder / ("Note " + std::to_string(i) + ".md"));
        if (!files::itemExists(folder / ".complete")) {
            files::removeRecursively(folder);
            files::createFolders(folder);
            for (std::size_t i = 0; i < out.size(); ++i) files::writeAtomically(out[i], noteText(i, "Imported note"));
            files::writeAtomically(folder / ".complete", std::string("made\n"));
        }
        return out;
    }();
    return paths;
}

/// A backup package of a library of `noteCount()` notes, made once.
const fs::path& package() {
    static const fs::path path = [] {
        const fs::path cache =
            benchmarks::cacheFolder(("window-thread-benchmark-package-" + std::to_string(noteCount())).c_str());
        const fs::path made = cache / "Library.yelkbackup";
        if (!files::itemExists(cache / ".complete")) {
            files::removeRecursively(cache);
            const fs::path library = benchmarks::cachedLibrary(cache / "library", noteCount(), [](std::size_t i) {
                return Note(Uuid::random(), noteText(i, "Restored note"), Date{700000000.0 + static_cast<double>(i)});
            });
            NoteRepository store(library);
            ImportExportService().backup(store, made);
            files::writeAtomically(cache / ".complete", std::string("made\n"));
        }
        return made;
    }();
    return path;
}

/// The app's window over a library of its own, with a timer on the window's
/// thread that records the intervals between its firings.
class Window {
public:
    explicit Window(const fs::path& library) : app_(library) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) gaps_.push_back(static_cast<double>(now - last_) / 1e6);
            last_ = now;
        });
        settle();
    }

    bool shown() const { return app_.shown(); }
    MobileLibrary& library() { return app_.library(); }

    /// Turns the event loop until `done()`, timing it.
    template <class Done>
    void measure(Done done) {
        gaps_.clear();
        last_ = -1;
        clock_.start();
        timer_.start();
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        timer_.stop();
    }
    /// The same for `milliseconds` of nothing to do.
    void idle(int milliseconds) {
        QElapsedTimer elapsed;
        elapsed.start();
        measure([&] { return elapsed.elapsed() >= milliseconds; });
    }
    /// Lets the window finish what it had to do before timing starts.
    void settle() {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void report(benchmark::State& state) {
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        state.counters["longestGapMs"] = sorted.empty() ? 0 : sorted.back();
        state.counters["p99GapMs"] = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        state.counters["gapsOverAFrame"] =
            static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [](double gap) { return gap > 16; }));
    }

private:
    benchmarks::HeadlessAppWindow app_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<double> gaps_;
};

void Import(benchmark::State& state) {
    const auto& files = pickedFiles();
    for (auto _ : state) {
        QTemporaryDir folder;
        Window window(fs::path(folder.path().toStdString()) / "Local");
        if (!window.shown()) return state.SkipWithError("the window did not load");
        bool done = false;
        bool started = false;
        window.measure([&] {
            if (!started) {
                started = true;
                window.library().importNotes(files, [&] { done = true; });
            }
            return done;
        });
        window.report(state);
        state.counters["notes"] = static_cast<double>(window.library().allNotes().size());
    }
}
BENCHMARK(Import)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void Restore(benchmark::State& state) {
    const fs::path& backup = package();
    for (auto _ : state) {
        QTemporaryDir folder;
        const fs::path library = fs::path(folder.path().toStdString()) / "Local";
        {
            // The library restored over holds notes of its own.
            NoteRepository store(library);
            for (std::size_t i = 0; i < 50; ++i) store.save(Note(Uuid::random(), noteText(i, "Own note"), Date{}), true);
        }
        Window window(library);
        if (!window.shown()) return state.SkipWithError("the window did not load");
        bool done = false;
        std::exception_ptr failure;
        bool started = false;
        window.measure([&] {
            if (!started) {
                started = true;
                window.library().restore(backup, [&](std::exception_ptr error) {
                    failure = error;
                    done = true;
                });
            }
            // Until the window shows the restored notes.
            return done && (failure || window.library().allNotes().size() == noteCount());
        });
        if (failure) return state.SkipWithError(MobileOperations::messageOf(failure).toStdString().c_str());
        window.report(state);
        state.counters["notes"] = static_cast<double>(window.library().allNotes().size());
    }
}
BENCHMARK(Restore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void Idle(benchmark::State& state) {
    QTemporaryDir folder;
    for (auto _ : state) {
        Window window(fs::path(folder.path().toStdString()) / "Local");
        if (!window.shown()) return state.SkipWithError("the window did not load");
        window.idle(5000);
        window.report(state);
    }
}
BENCHMARK(Idle)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return yelk::benchmarks::runHeadless(argc, argv); }
