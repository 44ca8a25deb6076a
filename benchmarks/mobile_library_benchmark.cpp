// The library controller on a library of 100,000 notes ($YELK_BENCHMARK_NOTES
// to choose another size):
// - opening it until the first screen of the note list is built, and until
//   the whole lists, read in the background, are in place;
// - a refresh after one note changed, alone and with the browse sidebar
//   following the lists as in the app;
// - the note list for a prefix that about 17,000 notes match, beside the
//   bare FTS5 query that returns the same ids (and the same list read with
//   no decoded note cached yet);
// - on a second library of 10,000 notes (50,000 with YELK_BENCHMARK_LARGE=1)
//   carrying 20,000 distinct tag paths, a refresh after one edit with the
//   sidebar following, beside the same refresh without it (the floor): an
//   edit that keeps the tag set and one that adds a tag.
//
// The library is built once into a cache folder beside this program
// ("mobile-library-benchmark-cache-" + the size, inside $YELK_BENCHMARK_CACHE when set).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "Shell/MobileBrowseModel.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

std::size_t libraryNotes() {
    static const std::size_t count = benchmarks::configuredCount("YELK_BENCHMARK_NOTES", 100000);
    return count;
}
constexpr const char* commonPrefix = benchmarks::mobileCommonPrefix;
using benchmarks::markdown;

const fs::path& library() {
    static const fs::path root = benchmarks::mobileLibrary(libraryNotes());
    return root;
}

MobileLibraryEnvironment environment() {
    benchmarks::ensureApplication();
    auto environment = benchmarks::environment();
    environment.runInBackground = [](std::function<void()> work) {
        QThreadPool::globalInstance()->start(std::move(work));
    };
    return environment;
}

/// Runs the event loop until the controller's lists were read in full once.
void waitForLists(const MobileLibrary& controller) {
    while (controller.generation() == 0 && controller.errorMessage().isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void OpenUntilFirstScreen(benchmark::State& state) {
    const fs::path& root = library();
    for (auto _ : state) {
        MobileLibrary controller(environment(), root, false);
        if (!controller.errorMessage().isEmpty()) state.SkipWithError(controller.errorMessage().toStdString().c_str());
        benchmark::DoNotOptimize(controller.notes().size());
        state.counters["notes"] = static_cast<double>(controller.notesModel()->count());
        state.PauseTiming();
        waitForLists(controller);
        state.ResumeTiming();
    }
}
BENCHMARK(OpenUntilFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(3);

void OpenUntilEveryNoteListed(benchmark::State& state) {
    const fs::path& root = library();
    for (auto _ : state) {
        MobileLibrary controller(environment(), root, false);
        waitForLists(controller);
        state.counters["notes"] = static_cast<double>(controller.notesModel()->count());
    }
}
BENCHMARK(OpenUntilEveryNoteListed)->Unit(benchmark::kMillisecond)->Iterations(3);

/// Saves one note of the middle of `root`'s list with the text `edit` gives
/// for the round, then times the refresh; with `sidebar`, the browse sidebar
/// follows the lists as in the app.
void refreshAfterEdits(benchmark::State& state, const fs::path& root, bool sidebar,
                       const std::function<std::string(int)>& edit) {
    MobileLibrary controller(environment(), root, false);
    waitForLists(controller);
    MobileBrowseModel browse;
    if (sidebar) browse.setLibrary(&controller);
    Note note = controller.notes().at(controller.notes().size() / 2);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        note.markdown = edit(++round);
        note = controller.repository()->save(note, false);
        state.ResumeTiming();
        controller.refresh();
    }
    state.counters["tags"] = static_cast<double>(controller.tags().size());
    state.counters["rows"] = static_cast<double>(browse.rowCount());
}

void refreshAfterEdits(benchmark::State& state, bool sidebar) {
    refreshAfterEdits(state, library(), sidebar,
                      [](int round) { return "# Edited " + std::to_string(round) + "\n\nA changed note. #edited"; });
}

void RefreshAfterOneEdit(benchmark::State& state) { refreshAfterEdits(state, false); }
BENCHMARK(RefreshAfterOneEdit)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

void RefreshAfterOneEditWithSidebar(benchmark::State& state) { refreshAfterEdits(state, true); }
BENCHMARK(RefreshAfterOneEditWithSidebar)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

std::size_t tagLibraryNotes() {
    const char* large = std::getenv("YELK_BENCHMARK_LARGE");
    return large && std::string(large) == "1" ? 50000 : 10000;
}

/// 20,000 tag paths: 2,000 top-level tags with five children each, the first
/// two of which have two children of their own; notes carry the 14,000 leaves
/// in turn, two or three each, so every path is in the tree.
std::string leafTag(std::size_t leaf) {
    static const char* names[] = {"project", "people", "area", "topic", "client", "trip", "course", "book"};
    const std::size_t top = leaf % 2000, rest = leaf / 2000;  // rest in 0..6
    std::string tag = std::string(names[top % 8]) + "-" + std::to_string(top);
    if (rest < 4) return tag + "/part" + std::to_string(rest / 2) + "/" + (rest % 2 ? "notes" : "open");
    return tag + "/part" + std::to_string(rest - 2);
}

const fs::path& tagLibrary() {
    static const fs::path root = [] {
        std::mt19937_64 random(20270101);
        const std::string cache = "mobile-library-benchmark-tags-cache-" + std::to_string(tagLibraryNotes());
        return benchmarks::cachedLibrary(benchmarks::cacheFolder(cache.c_str()), tagLibraryNotes(), [&](std::size_t i) {
            std::string text = markdown(random, i);
            for (std::size_t k = 0; k < 2 + i % 2; ++k) text += " #" + leafTag((2 * i + k) % 14000);
            Note note(Uuid::random(), text, Date{700000000.0 + static_cast<double>(i) * 60});
            note.revision = 1;
            return note;
        });
    }();
    return root;
}

/// Edits one note of the tagged library and times the refresh after it, with
/// or without the sidebar; with `newTag`, every edit brings a tag no note had.
void refreshWithManyTags(benchmark::State& state, bool sidebar, bool newTag) {
    refreshAfterEdits(state, tagLibrary(), sidebar, [newTag](int round) {
        return "# Edited " + std::to_string(round) + "\n\nA changed note. #edited #" +
               (newTag ? "fresh-" + std::to_string(round) : leafTag(7));
    });
}

void RefreshManyTags(benchmark::State& state) { refreshWithManyTags(state, false, false); }
void RefreshManyTagsWithSidebar(benchmark::State& state) { refreshWithManyTags(state, true, false); }
void RefreshNewTagWithSidebar(benchmark::State& state) { refreshWithManyTags(state, true, true); }
BENCHMARK(RefreshManyTags)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(RefreshManyTagsWithSidebar)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(RefreshNewTagWithSidebar)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void ListPrefixSearch(benchmark::State& state) {
    NoteRepository store(library());
    // An open library has read its lists once, which decodes every note.
    benchmark::DoNotOptimize(store.sharedAllNotes(false).size());
    for (auto _ : state) {
        const auto notes = store.notes(LibraryFilter::all(), commonPrefix);
        state.counters["notes"] = static_cast<double>(notes.size());
    }
}
BENCHMARK(ListPrefixSearch)->Unit(benchmark::kMillisecond)->Iterations(5);

void ListPrefixSearchShared(benchmark::State& state) {
    NoteRepository store(library());
    benchmark::DoNotOptimize(store.sharedAllNotes(false).size());
    for (auto _ : state) {
        const auto notes = store.sharedNotes(LibraryFilter::all(), commonPrefix);
        state.counters["notes"] = static_cast<double>(notes.size());
    }
}
BENCHMARK(ListPrefixSearchShared)->Unit(benchmark::kMillisecond)->Iterations(5);

void ListPrefixSearchNothingCached(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<NoteRepository>(library());
        state.ResumeTiming();
        const auto notes = store->notes(LibraryFilter::all(), commonPrefix);
        state.counters["notes"] = static_cast<double>(notes.size());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(ListPrefixSearchNothingCached)->Unit(benchmark::kMillisecond)->Iterations(5);

void BarePrefixSearchSameIds(benchmark::State& state) {
    NoteRepository store(library());
    const std::string pattern = SearchService::pattern(commonPrefix);
    for (auto _ : state) {
        const auto ids = NoteRepositoryProbe::database(store).read([&](db::Connection& db) {
            std::vector<std::string> out;
            db.forEachRow("SELECT s.noteID FROM search s JOIN notes n ON n.id = s.noteID WHERE search MATCH ? "
                          "AND n.deleted = 0 AND n.trashed = 0 AND n.archived = 0",
                          db::args(pattern), [&](const db::Row& row) { out.push_back(row.text("noteID")); });
            return out;
        });
        state.counters["notes"] = static_cast<double>(ids.size());
    }
}
BENCHMARK(BarePrefixSearchSameIds)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

