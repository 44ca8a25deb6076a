// The library store on libraries of 10,000 and 100,000 notes of realistic
// Markdown, each operation beside the bare SQLite work beneath it:
// - the note list for a rare word and for a two-word query beside the bare
//   FTS5 MATCH query that returns the same ids;
// - saving an edit of a 2 KB note beside a bare write of its rows;
// - saving a new note, and retitling a note, beside re-resolving every note
//   that holds a wiki reference;
// - renaming a tag that 1,000 of 10,000 notes carry beside writing the
//   renamed notes' rows;
// - opening the library beside opening its database;
// - on libraries of 10,000 notes of 0.5 to 20 KB with earlier versions
//   (50,000 with YELK_BENCHMARK_LARGE=1): saving a 2 KB edit beside the bare
//   writes of its rows, and the search list for two words and for a prefix,
//   warm and first after opening, beside the bare full-text query, each pair
//   timed in turns with its ratio x; the same on the text-heavy library cut
//   from real Markdown (argument 0, see TextHeavyLibrary.hpp).
//
// The libraries are built once into a cache folder beside this program
// ("store-benchmark-cache", or $YELK_BENCHMARK_CACHE), so reruns start at once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "../tests/Store/Probe.hpp"
#include "TextHeavyLibrary.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using yelk::Note;
using yelk::NoteRepository;
using yelk::NoteRepositoryProbe;

// --- Realistic notes ------------------------------------------------------------

/// Words with a Zipf-like frequency: a few very common, most rare.
class Vocabulary {
public:
    explicit Vocabulary(std::mt19937_64& random) {
        const char* common[] = {"the", "and", "to", "of", "a", "in", "is", "for", "that", "with", "on", "it",
                                "this", "we", "be", "as", "at", "from", "meeting", "project", "notes", "plan",
                                "team", "review", "idea", "draft", "café", "naïve", "crème", "résumé"};
        for (const char* w : common) words_.push_back(w);
        const char* syllables[] = {"ka", "lo", "mi", "ner", "sta", "vel", "qui", "dor", "pha", "tre", "zu", "bri",
                                   "gan", "sol", "mon", "ter", "ax", "ly", "ri", "chen", "wo", "plo", "den", "fi"};
        std::set<std::string> seen(words_.begin(), words_.end());
        while (words_.size() < 40000) {
            std::string w;
            int n = 2 + static_cast<int>(random() % 3);
            for (int i = 0; i < n; ++i) w += syllables[random() % std::size(syllables)];
            if (seen.insert(w).second) words_.push_back(w);
        }
        double total = 0;
        for (std::size_t rank = 0; rank < words_.size(); ++rank) {
            total += 1.0 / std::pow(static_cast<double>(rank) + 2.7, 1.07);
            cumulative_.push_back(total);
        }
    }

    const std::string& sample(std::mt19937_64& random) const {
        double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
        auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), x);
        return words_[static_cast<std::size_t>(it - cumulative_.begin())];
    }
    const std::string& byRank(std::size_t rank) const { return words_.at(rank); }

private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

std::string sentence(const Vocabulary& vocabulary, std::mt19937_64& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        std::string w = vocabulary.sample(random);
        if (random() % 40 == 0) w = "**" + w + "**";
        out += w;
    }
    return out;
}

/// A note of 50 to 400 words: a heading, paragraphs, sometimes a list, tasks,
/// tags (some nested) and a wiki link.
std::string markdown(const Vocabulary& vocabulary, std::mt19937_64& random, std::size_t index) {
    static const char* tags[] = {"work",       "work/meetings", "work/projects", "home", "reading",  "ideas",
                                 "journal",    "travel",        "recipes",       "inbox", "health",  "finance",
                                 "work/hiring", "garden",       "music",         "books/fiction"};
    std::string text = "# " + sentence(vocabulary, random, 2 + static_cast<int>(random() % 4)) + " " +
                       std::to_string(index) + "\n\n";
    int target = 50 + static_cast<int>(random() % 351);
    int written = 0;
    while (written < target) {
        int kind = static_cast<int>(random() % 10);
        if (kind < 6) {
            int n = std::min(target - written, 15 + static_cast<int>(random() % 50));
            text += sentence(vocabulary, random, n) + ".\n\n";
            written += n;
        } else if (kind < 8) {
            int items = 2 + static_cast<int>(random() % 4);
            for (int i = 0; i < items; ++i) {
                int n = 3 + static_cast<int>(random() % 8);
                text += "- " + sentence(vocabulary, random, n) + "\n";
                written += n;
            }
            text += "\n";
        } else {
            int items = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < items; ++i) {
                int n = 3 + static_cast<int>(random() % 6);
                text += std::string(random() % 2 ? "- [ ] " : "- [x] ") + sentence(vocabulary, random, n) + "\n";
                written += n;
            }
            text += "\n";
        }
    }
    if (random() % 10 == 0) text += "See [[" + vocabulary.sample(random) + "]].\n";
    int tagCount = static_cast<int>(random() % 4);
    for (int i = 0; i < tagCount; ++i) text += std::string(i ? " #" : "#") + tags[random() % std::size(tags)];
    return text;
}

// --- Cached libraries -------------------------------------------------------------

fs::path cacheFolder() {
    if (const char* configured = std::getenv("YELK_BENCHMARK_CACHE")) return configured;
    return fs::read_symlink("/proc/self/exe").parent_path() / "store-benchmark-cache";
}

struct Library {
    fs::path root;
    std::unique_ptr<Vocabulary> vocabulary;
};

/// The library of `count` notes, built on first use and kept in the cache.
Library& library(std::size_t count) {
    static std::map<std::size_t, Library> libraries;
    auto found = libraries.find(count);
    if (found != libraries.end()) return found->second;

    std::mt19937_64 random(20240601);
    Library built{cacheFolder() / ("Library-" + std::to_string(count)), std::make_unique<Vocabulary>(random)};
    fs::path complete = built.root / "complete-1";
    if (!yelk::files::itemExists(complete)) {
        yelk::files::removeRecursively(built.root);
        NoteRepository store(built.root);
        const std::size_t batch = 5000;
        for (std::size_t start = 0; start < count; start += batch) {
            std::vector<Note> notes;
            for (std::size_t i = start; i < std::min(count, start + batch); ++i) {
                Note note(yelk::Uuid::random(), markdown(*built.vocabulary, random, i),
                          yelk::Date{700000000.0 + static_cast<double>(i) * 60});
                note.isPinned = i % 500 == 0;
                note.isArchived = i % 50 == 1;
                note.isTrashed = i % 97 == 2;
                note.revision = 1;
                notes.push_back(std::move(note));
            }
            NoteRepositoryProbe::writeAll(store, notes, true);
        }
        yelk::files::writeAtomically(complete, std::string("built\n"));
    }
    return libraries.emplace(count, std::move(built)).first->second;
}

std::vector<std::string> sortedIds(const std::vector<Note>& notes) {
    std::vector<std::string> ids;
    for (const auto& n : notes) ids.push_back(n.id.string());
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// The ids the bare FTS5 query returns for `pattern`.
std::vector<std::string> bareMatch(NoteRepository& store, const std::string& pattern) {
    return NoteRepositoryProbe::database(store).read([&](yelk::db::Connection& db) {
        std::vector<std::string> ids;
        db.forEachRow("SELECT noteID FROM search WHERE search MATCH ?", yelk::db::args(pattern),
                      [&](const yelk::db::Row& row) { ids.push_back(row.text("noteID")); });
        return ids;
    });
}

/// The bare query narrowed to the notes the list shows (not deleted, not
/// trashed, not archived), so that both return the same ids.
std::vector<std::string> bareListMatch(NoteRepository& store, const std::string& pattern) {
    return NoteRepositoryProbe::database(store).read([&](yelk::db::Connection& db) {
        std::vector<std::string> ids;
        db.forEachRow(
            "SELECT s.noteID FROM search s JOIN notes n ON n.id = s.noteID WHERE search MATCH ? "
            "AND n.deleted = 0 AND n.trashed = 0 AND n.archived = 0",
            yelk::db::args(pattern), [&](const yelk::db::Row& row) { ids.push_back(row.text("noteID")); });
        return ids;
    });
}

// --- Queries ------------------------------------------------------------------------

struct Query {
    const char* name;
    std::size_t firstRank;
    std::size_t secondRank;  // 0 for a one-word query
};

constexpr Query rareWord{"rare word", 39000, 0};
constexpr Query twoWords{"two words", 300, 700};

std::string queryText(const Library& lib, const Query& query) {
    std::string text = lib.vocabulary->byRank(query.firstRank);
    if (query.secondRank) text += " " + lib.vocabulary->byRank(query.secondRank);
    return text;
}

void ListSearch(benchmark::State& state, Query query) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(lib.root);
    std::string text = queryText(lib, query);
    auto checked = store.notes(yelk::LibraryFilter::all(), text);
    auto bare = bareListMatch(store, yelk::SearchService::pattern(text));
    std::sort(bare.begin(), bare.end());
    if (sortedIds(checked) != bare) state.SkipWithError("the list and the bare query disagree");
    for (auto _ : state) benchmark::DoNotOptimize(store.notes(yelk::LibraryFilter::all(), text));
    state.counters["notes"] = static_cast<double>(checked.size());
}

using BareQuery = std::vector<std::string> (*)(NoteRepository&, const std::string&);

/// A bare query of `query`'s pattern: `bareListMatch` (the same ids as the
/// list) or `bareMatch` (the FTS5 query alone, listed notes or not).
void Bare(benchmark::State& state, Query query, BareQuery run) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(lib.root);
    std::string pattern = yelk::SearchService::pattern(queryText(lib, query));
    std::size_t hits = run(store, pattern).size();
    for (auto _ : state) benchmark::DoNotOptimize(run(store, pattern));
    state.counters["notes"] = static_cast<double>(hits);
}

BENCHMARK_CAPTURE(ListSearch, rare_word, rareWord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bare, rare_word_same_ids, rareWord, bareListMatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bare, rare_word_match_only, rareWord, bareMatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListSearch, two_words, twoWords)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bare, two_words_same_ids, twoWords, bareListMatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bare, two_words_match_only, twoWords, bareMatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- Saving -------------------------------------------------------------------------

/// A 2 KB note body that differs in each iteration.
std::string twoKilobytes(const Library& lib, std::size_t iteration) {
    std::mt19937_64 random(iteration);
    std::string text = "# Benchmark note\n\n";
    while (text.size() < 2048) text += sentence(*lib.vocabulary, random, 12) + ".\n";
    return text.substr(0, 2048);
}

void SaveEdit(benchmark::State& state) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(lib.root);
    Note note = store.allNotes(false).at(1234);
    note.markdown = twoKilobytes(lib, 0);
    note = store.save(note, true);  // the title now stays the same
    std::size_t i = 0;
    for (auto _ : state) {
        note.markdown = twoKilobytes(lib, ++i % 16);
        note = store.save(note, true);
    }
}

/// The rows a save of `note` writes, with bare statements in one transaction:
/// the note row, its full-text row and its queue entry.
void bareSave(NoteRepository& store, const Note& note) {
    auto payload = yelk::encodedRecord(note);
    NoteRepositoryProbe::database(store).write([&](yelk::db::Connection& db) {
        std::string id = note.id.string();
        db.execute("UPDATE notes SET payload = ?, modified = ? WHERE id = ?",
                   yelk::db::args(payload, note.modifiedAt.unixSeconds(), id));
        auto row = db.row("SELECT id FROM search_content WHERE c0 = ?", yelk::db::args(id));
        if (row) db.execute("DELETE FROM search WHERE rowid = ?", yelk::db::args(row->integer("id")));
        db.execute("INSERT INTO search (noteID,title,body,tags,attachments) VALUES (?,?,?,?,?)",
                   yelk::db::args(id, note.title, note.markdown, std::string(), std::string()));
        db.execute("INSERT OR REPLACE INTO pending VALUES (?,?,?)",
                   yelk::db::args("note-" + id, std::string("Note"), note.revision));
    });
}

/// The same rows written with bare statements.
void BareWrite(benchmark::State& state) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(lib.root);
    Note note = store.allNotes(false).at(1234);
    note.revision = 1;
    std::size_t i = 0;
    for (auto _ : state) {
        note.markdown = twoKilobytes(lib, ++i % 16);
        bareSave(store, note);
    }
}

BENCHMARK(SaveEdit)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BareWrite)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

/// A scratch copy of the library of `count` notes, removed when it goes.
struct ScratchLibrary {
    explicit ScratchLibrary(std::size_t count) : root(cacheFolder() / "Library-copy") {
        yelk::files::removeRecursively(root);
        yelk::files::createFolders(root);
        yelk::files::copyFile(library(count).root / "Library.sqlite", root / "Library.sqlite");
    }
    ~ScratchLibrary() { yelk::files::removeRecursively(root); }
    fs::path root;
};

/// A new note, which also re-resolves the links of every note holding "[[".
void SaveNew(benchmark::State& state) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    ScratchLibrary scratch(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(scratch.root);
    std::size_t i = 0;
    for (auto _ : state) store.save(Note(yelk::Uuid::random(), twoKilobytes(lib, ++i), yelk::Date{0}), true);
}

/// Marking a note deleted, which purges its text from the full-text index.
void SaveDeleted(benchmark::State& state) {
    ScratchLibrary scratch(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(scratch.root);
    auto notes = store.allNotes(false);
    std::size_t i = 0;
    for (auto _ : state) {
        Note note = notes.at(i++ * 7);
        note.isDeleted = true;
        store.save(note, true);
    }
}
/// A note whose title changes in every iteration, and which two other notes
/// link to: its own links, the references rewritten in those two notes and
/// the re-resolution of the notes its old and new titles concern.
void SaveRetitle(benchmark::State& state) {
    ScratchLibrary scratch(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(scratch.root);
    Note target = store.save(Note(yelk::Uuid::random(), "# Retitled 0\nbody", yelk::Date{0}), true);
    for (int i = 0; i < 2; ++i) {
        store.save(Note(yelk::Uuid::random(), "# Linking " + std::to_string(i) + "\nsee [[Retitled 0]]", yelk::Date{0}),
                   true);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        target.markdown = "# Retitled " + std::to_string(++i) + "\nbody";
        target = store.save(target, true);
    }
    if (store.backlinks(target.id).size() != 2) state.SkipWithError("the linking notes lost their links");
}

/// The floor the retitle save replaced: after each retitle, every note that
/// holds "[[" is re-resolved (as a separate transaction).
void SaveRetitleVisitingEveryNote(benchmark::State& state) {
    ScratchLibrary scratch(static_cast<std::size_t>(state.range(0)));
    NoteRepository store(scratch.root);
    Note target = store.save(Note(yelk::Uuid::random(), "# Retitled 0\nbody", yelk::Date{0}), true);
    std::size_t i = 0;
    for (auto _ : state) {
        target.markdown = "# Retitled " + std::to_string(++i) + "\nbody";
        target = store.save(target, true);
        NoteRepositoryProbe::resolveEveryOtherNote(store, target.id);
    }
}

BENCHMARK(SaveNew)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRetitle)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRetitleVisitingEveryNote)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveDeleted)->Arg(10000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

// --- Renaming a tag -------------------------------------------------------------------

/// A scratch copy of the library of 10,000 notes in which every tenth note
/// also carries the tag "bench/tag", with the store open on it.
struct TaggedLibrary {
    TaggedLibrary() : scratch(10000), store(scratch.root) {
        std::vector<Note> tagged;
        for (auto& note : store.allNotes(false)) {
            if (tagged.size() == 1000) break;
            if (note.id.bytes()[0] % 10 != 0 && note.markdown.size() % 10 != 0) continue;
            note.markdown += "\n#bench/tag";
            note.tags = yelk::MarkdownEngine::tags(note.markdown);
            tagged.push_back(std::move(note));
        }
        NoteRepositoryProbe::writeAll(store, tagged, false);
        count = tagged.size();
    }
    ScratchLibrary scratch;
    NoteRepository store;
    std::size_t count = 0;
};

/// Renaming "bench" to "mark" and back: every carrying note read, rewritten
/// and written with its search row and queue entry, in one transaction.
void RenameTag(benchmark::State& state) {
    TaggedLibrary library;
    const std::string names[] = {"bench", "mark"};
    std::size_t i = 0;
    for (auto _ : state) {
        library.store.renameTag(names[i % 2], names[(i + 1) % 2], {});
        ++i;
    }
    state.counters["notes"] = static_cast<double>(library.count);
    if (library.store.notes(yelk::LibraryFilter::tag(names[i % 2]), "").empty()) {
        state.SkipWithError("the rename did not reach the notes");
    }
}

/// The floor beneath it: the same notes, already rewritten, written through
/// the row writer in one transaction.
void RenameTagRowsOnly(benchmark::State& state) {
    TaggedLibrary library;
    std::vector<Note> renamed[2];
    for (auto& note : library.store.allNotes(false)) {
        if (note.markdown.find("#bench/tag") == std::string::npos) continue;
        for (int side = 0; side < 2; ++side) {
            Note copy = note;
            copy.markdown = yelk::MarkdownEngine::replacingTag(note.markdown, "bench", side ? "mark" : "bench");
            copy.revision += 1;
            renamed[side].push_back(std::move(copy));
        }
    }
    std::size_t i = 0;
    for (auto _ : state) NoteRepositoryProbe::writeAll(library.store, renamed[++i % 2], true);
    state.counters["notes"] = static_cast<double>(renamed[0].size());
}

BENCHMARK(RenameTag)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(RenameTagRowsOnly)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// --- Saves and search lists beside their floors, at 10,000 and 50,000 notes -------------

/// 10,000 notes, and 50,000 with YELK_BENCHMARK_LARGE=1.
void scaleSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10000);
    if (const char* large = std::getenv("YELK_BENCHMARK_LARGE"); large && std::string(large) == "1") {
        benchmark->Arg(50000);
    }
}

/// Words each put into a known share of the notes: the prefix "kestr" starts
/// a word of one note in six; "harbor" stands in one note in four and
/// "lantern" in one in five, so both in about one in twenty.
constexpr const char* scalePrefix = "kestr";
constexpr const char* scaleTwoWords = "harbor lantern";

/// A library of `count` notes of 0.5 to 20 KB (most of a few KB) with 0 to 4
/// earlier versions each, and note 1234 with 20; built once into the cache.
const fs::path& scaleLibrary(std::size_t count) {
    static std::map<std::size_t, fs::path> built;
    if (auto found = built.find(count); found != built.end()) return found->second;
    const fs::path root = cacheFolder() / ("Scale-" + std::to_string(count));
    if (!yelk::files::itemExists(root / "complete-1")) {
        yelk::files::removeRecursively(root);
        std::mt19937_64 random(20261215);
        Vocabulary vocabulary(random);
        NoteRepository store(root);
        for (std::size_t start = 0; start < count; start += 1000) {
            std::vector<Note> notes;
            for (std::size_t i = start; i < std::min(count, start + 1000); ++i) {
                const int share = static_cast<int>(random() % 10);
                const std::size_t bytes = share < 6   ? 500 + random() % 1500
                                          : share < 9 ? 2000 + random() % 4000
                                                      : 6000 + random() % 14000;
                std::string text = "# " + sentence(vocabulary, random, 3) + " " + std::to_string(i) + "\n\n";
                while (text.size() < bytes) text += sentence(vocabulary, random, 12) + ".\n";
                if (i % 6 == 0) text += std::string(" ") + scalePrefix + vocabulary.sample(random);
                if (i % 4 == 0) text += " harbor";
                if (i % 5 == 1) text += " lantern";
                Note note(yelk::Uuid::random(), text, yelk::Date{700000000.0 + static_cast<double>(i) * 60});
                note.isArchived = i % 50 == 7;
                note.isTrashed = i % 97 == 11;
                note.revision = 1;
                notes.push_back(std::move(note));
            }
            NoteRepositoryProbe::writeAll(store, notes, true);
            NoteRepositoryProbe::database(store).write([&](yelk::db::Connection& db) {
                for (std::size_t k = 0; k < notes.size(); ++k) {
                    const std::size_t i = start + k;
                    Note earlier = notes[k];
                    for (std::size_t v = 0; v < (i == 1234 ? 20 : i % 5); ++v) {
                        earlier.markdown += " v" + std::to_string(v);
                        NoteRepositoryProbe::recordVersion(store, earlier, yelk::NoteHistoryReason::edit, true, db);
                    }
                }
            });
        }
        yelk::files::writeAtomically(root / "complete-1", std::string("built\n"));
    }
    return built.emplace(count, root).first->second;
}

/// The library a scale benchmark runs on: `count` notes of the library
/// above, or for 0 a copy of the text-heavy library (TextHeavyLibrary.hpp),
/// made once per run, since the benchmarks save into it.
const fs::path& scaleOrTextLibrary(std::size_t count) {
    if (count != 0) return scaleLibrary(count);
    static const fs::path copy = [] {
        const fs::path built = yelk::benchmarks::textHeavyLibrary(cacheFolder());
        const fs::path to = cacheFolder() / "TextHeavy-copy";
        yelk::benchmarks::copyTextHeavyLibrary(built, to);
        return to;
    }();
    return copy;
}

using Clock = std::chrono::steady_clock;

/// Times `work` in milliseconds.
template <class Work>
double milliseconds(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Reports the means of `ours` and `floor` (milliseconds summed over the
/// iterations) and their ratio x.
void reportBeside(benchmark::State& state, double ours, double floor) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["x"] = ours / floor;
}

/// Saving 2 KB edits of a tagged note with twenty earlier versions (in the
/// history's coalescing window, as while typing), each beside the bare writes
/// of the same rows. The library lies in the cache folder: $YELK_BENCHMARK_CACHE on
/// a memory disk measures it there.
void SaveBesideBareWrite(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const fs::path& root = scaleOrTextLibrary(count);
    std::mt19937_64 random(7);
    Vocabulary vocabulary(random);
    const auto edit = [&](std::size_t round) {
        std::string text = "# Edited note\n\n";
        while (text.size() < 2048) text += sentence(vocabulary, random, 12) + ".\n";
        return text.substr(0, 2030) + std::to_string(round) + "\n#work/meetings";
    };
    NoteRepository store(root);
    Note note = *store.note(NoteRepositoryProbe::database(store).read([](yelk::db::Connection& db) {
        return *yelk::Uuid::parse(db.row("SELECT noteID FROM noteHistory GROUP BY noteID ORDER BY count(*) DESC LIMIT 1")
                                      ->text("noteID"));
    }));
    note.markdown = edit(0);
    note = store.save(note, true);
    double ours = 0, floor = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        note.markdown = edit(++round);
        ours += milliseconds([&] { note = store.save(note, true); });
        Note bare = note;
        bare.markdown = edit(++round);
        floor += milliseconds([&] { bareSave(store, bare); });
    }
    reportBeside(state, ours, floor);
    state.counters["versions"] = static_cast<double>(store.noteHistory(note.id).size());
}
/// Argument 0 is the text-heavy library.
BENCHMARK(SaveBesideBareWrite)->Apply(scaleSizes)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);

/// What a store did before the search that is timed.
enum class Before {
    /// Listed the same search: warm.
    searching,
    /// Was just opened and has read nothing.
    opening,
    /// Was just opened and listed every note, as the app does on opening
    /// and before each search it lists.
    listingEveryNote,
};

/// The list of every note for `text`, beside the bare full-text query that
/// returns the same ids on a connection that did the same before: warm, the
/// first search of a store just opened, or the first search after listing
/// every note.
void SearchBesideBareMatch(benchmark::State& state, const char* text, Before before) {
    const fs::path& root = scaleOrTextLibrary(static_cast<std::size_t>(state.range(0)));
    const std::string pattern = yelk::SearchService::pattern(text);
    auto store = std::make_unique<NoteRepository>(root);
    auto bare = std::make_unique<NoteRepository>(root);
    const auto listed = store->sharedNotes(yelk::LibraryFilter::all(), text);
    const auto ids = bareListMatch(*bare, pattern);
    if (listed.size() != ids.size()) state.SkipWithError("the list and the bare query disagree");
    double ours = 0, floor = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (before != Before::searching) {
            store = std::make_unique<NoteRepository>(root);
            bare = std::make_unique<NoteRepository>(root);
        }
        if (before == Before::listingEveryNote) {
            benchmark::DoNotOptimize(store->sharedAllNotes(false));
            benchmark::DoNotOptimize(bare->sharedAllNotes(false));
        }
        const auto timeOurs = [&] {
            ours += milliseconds([&] { benchmark::DoNotOptimize(store->sharedNotes(yelk::LibraryFilter::all(), text)); });
        };
        const auto timeFloor = [&] { floor += milliseconds([&] { benchmark::DoNotOptimize(bareListMatch(*bare, pattern)); }); };
        // Each goes first every other time, so that neither gains from
        // what the other left (warm caches, memory already mapped).
        if (oursFirst) {
            timeOurs();
            timeFloor();
        } else {
            timeFloor();
            timeOurs();
        }
        oursFirst = !oursFirst;
    }
    reportBeside(state, ours, floor);
    state.counters["notes"] = static_cast<double>(listed.size());
}
BENCHMARK_CAPTURE(SearchBesideBareMatch, two_words, scaleTwoWords, Before::searching)
    ->Apply(scaleSizes)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(SearchBesideBareMatch, prefix, scalePrefix, Before::searching)
    ->Apply(scaleSizes)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(SearchBesideBareMatch, two_words_first, scaleTwoWords, Before::opening)
    ->Apply(scaleSizes)->Unit(benchmark::kMillisecond)->Iterations(5);
// Two words of the release notes the text-heavy library is cut from (about
// 6,400 of its notes hold both).
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_two_words, "command option", Before::searching)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_two_words_first, "command option", Before::opening)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
// Two words that a few hundred of its notes hold, as a typical search finds,
// and two that a few dozen hold.
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_rarer_words, "rebase autosquash", Before::searching)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_rarer_words_first, "rebase autosquash", Before::opening)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_rare_words_first, "benchmark repetitions", Before::opening)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(SearchBesideBareMatch, prefix_first, scalePrefix, Before::opening)
    ->Apply(scaleSizes)->Unit(benchmark::kMillisecond)->Iterations(5);
// The first search as the app makes it: after the list of every note that
// opening shows.
BENCHMARK_CAPTURE(SearchBesideBareMatch, two_words_after_listing, scaleTwoWords, Before::listingEveryNote)
    ->Apply(scaleSizes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_two_words_after_listing, "command option", Before::listingEveryNote)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_rarer_words_after_listing, "rebase autosquash", Before::listingEveryNote)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(SearchBesideBareMatch, text_rare_words_after_listing, "benchmark repetitions", Before::listingEveryNote)
    ->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

// --- Opening ------------------------------------------------------------------------

void OpenLibrary(benchmark::State& state) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) NoteRepository store(lib.root);
}

void OpenDatabase(benchmark::State& state) {
    auto& lib = library(static_cast<std::size_t>(state.range(0)));
    auto migrations = NoteRepositoryProbe::migrations();
    for (auto _ : state) yelk::db::Database database(lib.root / "Library.sqlite", migrations);
}

BENCHMARK(OpenLibrary)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenDatabase)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- Browsing without a query (for reference) ------------------------------------------

void ListFilter(benchmark::State& state, yelk::LibraryFilter filter) {
    auto& lib = library(10000);
    NoteRepository store(lib.root);
    std::size_t count = 0;
    for (auto _ : state) count = store.notes(filter, "").size();
    state.counters["notes"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(ListFilter, all_10000, yelk::LibraryFilter::all())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListFilter, tasks_10000, yelk::LibraryFilter::tasks())->Unit(benchmark::kMillisecond);

}  // namespace
