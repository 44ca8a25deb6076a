// Saving one huge note of realistic Markdown (1, 10 and 50 MB: headings,
// paragraphs with emphasis and code, lists, tasks, #tags and [[links]]) into
// a small library, beside the floor beneath it: cmark-gfm's bare parse of the
// text with the same settings and a bare write of its notes row and
// full-text row.
//
// - SaveNewHugeNote: the first save of the note.
// - SaveEditOfHugeNote: an edit of the stored note, which also keeps the
//   stored copy as a history version.
//
// Each reports how far the peak resident memory rose during the operation
// ("peak_growth_MB"), how much more stays resident after it once freed
// memory is handed back ("held_after_MB"), and how large the library's
// database is afterwards against the note's text ("database_MB",
// "database_per_text"). Save time and memory should grow linearly with the
// note. Set YELK_BENCHMARK_FOLDER for where the scratch libraries live.

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "../tests/Store/Probe.hpp"
#include "../tests/Support/PeakMemory.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr std::int64_t megabyte = 1 << 20;

/// Notes the huge note links to, so its references resolve.
const char* const linkedTitles[] = {"Reading list", "Weekly review", "Garden plan", "Recipes", "Trip to Lyon"};

/// Realistic Markdown of about `size` bytes, the same for the same size.
std::string hugeMarkdown(std::int64_t size) {
    static const char* words[] = {"the", "and", "meeting", "project", "notes", "plan", "team", "review", "idea",
                                  "draft", "café", "naïve", "crème", "résumé", "garden", "budget", "schedule",
                                  "follow", "up", "with", "about", "ship", "release", "tomorrow", "questions"};
    static const char* tags[] = {"#work", "#work/meetings", "#home", "#reading", "#ideas", "#journal/2024"};
    std::mt19937_64 random(static_cast<std::uint64_t>(size));
    auto word = [&] { return std::string(words[random() % std::size(words)]); };
    auto sentence = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i > 0) out += ' ';
            switch (random() % 60) {
                case 0: out += "**" + word() + "**"; break;
                case 1: out += "*" + word() + "*"; break;
                case 2: out += "`" + word() + "`"; break;
                case 3: out += tags[random() % std::size(tags)]; break;
                case 4: out += std::string("[[") + linkedTitles[random() % std::size(linkedTitles)] + "]]"; break;
                case 5: out += "[[Topic " + std::to_string(random() % 5000) + "]]"; break;  // not written yet
                default: out += word();
            }
        }
        return out;
    };
    std::string text = "# Field notes\n\n";
    text.reserve(static_cast<std::size_t>(size) + 512);
    int section = 0;
    while (static_cast<std::int64_t>(text.size()) < size) {
        switch (random() % 8) {
            case 0: text += "## Section " + std::to_string(++section) + " " + sentence(3) + "\n\n"; break;
            case 1:
                for (int i = 0; i < 4; ++i) text += "- " + sentence(6) + "\n";
                text += "\n";
                break;
            case 2:
                for (int i = 0; i < 3; ++i) {
                    text += std::string(random() % 2 ? "- [ ] " : "- [x] ") + sentence(5) + "\n";
                }
                text += "\n";
                break;
            case 3: text += "> " + sentence(15) + "\n\n"; break;
            default: text += sentence(40) + ".\n\n";
        }
    }
    return text;
}

/// A fresh library holding the notes the huge note links to; removed with it.
struct Scratch {
    Scratch() {
        const char* base = std::getenv("YELK_BENCHMARK_FOLDER");
        folder = files::makeStagingFolder(base ? fs::path(base) : fs::temp_directory_path(), "yelk-huge-note-");
        store = std::make_unique<NoteRepository>(folder / "Library");
        for (const char* title : linkedTitles) {
            store->save(Note(Uuid::random(), std::string("# ") + title, Date{7e8}), true);
        }
    }
    ~Scratch() {
        store.reset();
        files::removeRecursively(folder);
    }
    std::int64_t databaseSize() const {
        return static_cast<std::int64_t>(fs::file_size(folder / "Library" / "Library.sqlite"));
    }

    fs::path folder;
    std::unique_ptr<NoteRepository> store;
};

void report(benchmark::State& state, const std::optional<std::int64_t>& growth, std::int64_t textSize,
            std::int64_t databaseSize) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * textSize);
    if (!growth) {
        state.SkipWithError("the peak resident memory cannot be reset here");
        return;
    }
    state.counters["peak_growth_MB"] = static_cast<double>(*growth) / megabyte;
    state.counters["database_MB"] = static_cast<double>(databaseSize) / megabyte;
    state.counters["database_per_text"] = static_cast<double>(databaseSize) / static_cast<double>(textSize);
}

/// Times `work` on a fresh library after the untimed `prepare`, which makes
/// the note `work` is given, and reports the peak memory and database size.
template <class Prepare, class Work>
void measure(benchmark::State& state, Prepare prepare, Work work) {
    const std::string text = hugeMarkdown(state.range(0) * megabyte);
    std::optional<std::int64_t> growth;
    std::int64_t held = 0;
    std::int64_t databaseSize = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scratch = std::make_unique<Scratch>();
        Note note = prepare(*scratch, text);
        // Freed memory goes back to the system, so the peak measured next
        // starts from what is really in use.
        malloc_trim(0);
        state.ResumeTiming();
        auto before = testing::processStatusBytes("VmRSS");
        growth = testing::peakMemoryGrowth([&] { work(*scratch, note, text); });
        state.PauseTiming();
        malloc_trim(0);
        auto after = testing::processStatusBytes("VmRSS");
        if (before && after) held = *after - *before;
        databaseSize = scratch->databaseSize();
        scratch.reset();
        state.ResumeTiming();
    }
    report(state, growth, static_cast<std::int64_t>(text.size()), databaseSize);
    state.counters["held_after_MB"] = static_cast<double>(held) / megabyte;
}

void BM_SaveNewHugeNote(benchmark::State& state) {
    measure(
        state, [](Scratch&, const std::string& text) { return Note(Uuid::random(), text, Date{7e8}); },
        [](Scratch& scratch, const Note& note, const std::string&) { scratch.store->save(note, true); });
}
BENCHMARK(BM_SaveNewHugeNote)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveEditOfHugeNote(benchmark::State& state) {
    measure(
        state,
        [](Scratch& scratch, const std::string& text) {
            Note note = scratch.store->save(Note(Uuid::random(), text, Date{7e8}), true);
            note.markdown += "\nOne more line with #ideas and [[Recipes]].\n";
            return note;
        },
        [](Scratch& scratch, const Note& note, const std::string&) { scratch.store->save(note, true); });
}
BENCHMARK(BM_SaveEditOfHugeNote)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The floor: cmark-gfm's bare parse of the text, and its notes row and
/// full-text row written bare in one transaction.
void BM_HugeNoteFloor(benchmark::State& state) {
    cmark_gfm_core_extensions_ensure_registered();
    measure(
        state, [](Scratch&, const std::string&) { return Note(); },
        [](Scratch& scratch, const Note&, const std::string& text) {
            cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
            for (const char* name : {"table", "strikethrough", "tasklist"}) {
                cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
            }
            cmark_parser_feed(parser, text.data(), text.size());
            cmark_node* document = cmark_parser_finish(parser);
            benchmark::DoNotOptimize(document);
            cmark_node_free(document);
            cmark_parser_free(parser);
            NoteRepositoryProbe::database(*scratch.store).write([&](db::Connection& db) {
                std::string id = Uuid::random().string();
                db.execute("INSERT INTO notes VALUES (?, 'Field notes', ?, 0, 0, 0, 0, 0, 0)",
                           db::args(id, Data(text.begin(), text.end())));
                db.execute("INSERT INTO search (noteID,title,body,tags,attachments) VALUES (?,'Field notes',?,'','')",
                           db::args(id, text));
            });
        });
}
BENCHMARK(BM_HugeNoteFloor)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
