// Whole-library snapshot and replacement of a library of 10,000 notes with
// history, each beside the bare SQLite work beneath it:
// - reading the snapshot beside reading the same rows' bytes undecoded;
// - replacing the library beside writing the same rows (note, full-text and
//   queue rows, attachments, tags, links, versions, kept files) with bare
//   statements of already encoded records, in one transaction.
//
// The library: 10,000 notes of 100 to 400 words, 1,000 attachments with
// extracted text, 200 tag preferences, 1,000 links, two versions of every
// note and 1,000 kept history files of 4 KB, and a workflow document. It is
// built in a folder beside this program ("snapshot-benchmark-library", or
// $YELK_BENCHMARK_CACHE + that name) and removed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "../tests/Store/Probe.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace {

namespace fs = std::filesystem;
using yelk::Data;
using yelk::Date;
using yelk::Note;
using yelk::NoteRepository;
using yelk::NoteRepositoryProbe;
using yelk::Uuid;
using Snapshot = NoteRepository::Snapshot;

// Sizes of the built library: the first attachmentCount notes carry one attachment each, and every
// note gets versionsPerNote history versions, so 20,000 versions in all.
constexpr std::size_t noteCount = 10000;
constexpr std::size_t attachmentCount = 1000;
constexpr std::size_t versionsPerNote = 2;

/// A word of two to four syllables, from a few thousand possible words.
std::string word(std::mt19937_64& random) {
    // A word joins two to four of these syllables, drawn from the caller's seeded generator, so
    // the same seed always yields the same words.
    static const char* syllables[] = {"ka", "lo", "mi", "ner", "sta", "vel", "qui", "dor", "pha", "tre", "zu", "bri",
                                      "gan", "sol", "mon", "ter", "ax", "ly", "ri", "chen", "wo", "plo", "den", "fi"};
    std::string out;
    int count = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) out += syllables[random() % std::size(syllables)];
    return out;
}

// Joins `count` words with single spaces and adds no leading or trailing space.
std::string words(std::mt19937_64& random, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + word(random);
    return out;
}

/// A note of 100 to 400 words in paragraphs, some with a tag.
std::string markdown(std::mt19937_64& random, std::size_t index) {
    std::string text = "# " + words(random, 3) + " " + std::to_string(index) + "\n\n";
    // The target is 100 to 400, and 40-word paragraphs are added while written is below it, so
    // lengths round up to a multiple of 40. For example, target 100 gives three paragraphs (120
    // words) and target 400 gives ten (400 words).
    int target = 100 + static_cast<int>(random() % 301);
    for (int written = 0; written < target; written += 40) text += words(random, 40) + ".\n\n";
    // Every third note (index 0, 3, 6, …) ends with a #work tag and a nested project tag.
    if (index % 3 == 0) text += "#work #project/" + word(random) + "\n";
    return text;
}

// Builds the whole snapshot from one fixed seed, so the text is the same on every run. Ids still
// come from Uuid::random and differ between runs.
Snapshot makeLibrary() {
    std::mt19937_64 random(20240601);
    Snapshot s;
    for (std::size_t i = 0; i < noteCount; ++i) {
        Note note(Uuid::random(), markdown(random, i), Date{700000000.0 + static_cast<double>(i) * 60});
        // Revisions cycle through 1 to 7; notes with i % 50 == 1 are archived and those with i %
        // 97 == 2 are trashed.
        note.revision = 1 + static_cast<std::int64_t>(i % 7);
        note.isArchived = i % 50 == 1;
        note.isTrashed = i % 97 == 2;
        s.notes.push_back(std::move(note));
    }
    std::vector<std::string> contentIDs;
    s.historyAssets.emplace();
    // Attachment i belongs to note i, so only the first 1,000 notes have one. Each attachment also
    // gets a 4,096-byte history file of random bytes keyed by its historyDigest, and contentIDs
    // keeps that key at index i for the versions below.
    for (std::size_t i = 0; i < attachmentCount; ++i) {
        yelk::Attachment attachment(Uuid::random(), s.notes[i].id, "scan.png", Uuid::random().string() + ".png",
                                    "public.png");
        attachment.extractedText = words(random, 30);
        s.attachments.push_back(attachment);
        Data file(4096);
        for (auto& byte : file) byte = static_cast<std::uint8_t>(random());
        contentIDs.push_back(NoteRepository::historyDigest(file));
        s.historyAssets->push_back(yelk::NoteHistoryAsset{contentIDs.back(), std::move(file)});
    }
    for (std::size_t i = 0; i < 200; ++i) {
        s.tags.push_back(yelk::TagPreference{Uuid::random(), "tag" + std::to_string(i), "star", i % 10 == 0});
    }
    // Link i goes from note i to note (i * 7 + 3) mod noteCount and stores that note's title; link
    // 0 points at note 3 and link 1 at note 10.
    for (std::size_t i = 0; i < 1000; ++i) {
        const Note& target = s.notes[(i * 7 + 3) % noteCount];
        s.links.push_back(yelk::NoteLink{Uuid::random(), s.notes[i].id, target.id, target.title, std::nullopt});
    }
    s.history.emplace();
    // Rounds count down from versionsPerNote, so with 2 the first pass is dated 690000000 + 20000
    // + i and the second 690000000 + 10000 + i; versions pushed later are older. Each version
    // copies the note with ten extra words and keeps the attachment and link of the same index
    // when there is one.
    for (std::size_t round = versionsPerNote; round > 0; --round) {
        for (std::size_t i = 0; i < noteCount; ++i) {
            Note earlier = s.notes[i];
            earlier.markdown += "\n" + words(random, 10);
            std::vector<yelk::NoteHistoryAttachment> kept;
            if (i < attachmentCount) kept.push_back({s.attachments[i], contentIDs[i]});
            std::vector<yelk::NoteLink> links;
            if (i < 1000) links.push_back(s.links[i]);
            s.history->emplace_back(Uuid::random(), earlier, Date{690000000.0 + static_cast<double>(round * noteCount + i)},
                                    yelk::NoteHistoryReason::edit, std::move(kept), std::move(links));
        }
    }
    // Fifty saved searches, fifty recent entries and fifty reading positions, all for the first
    // fifty notes.
    yelk::LibraryWorkflow::Document workflow;
    for (std::size_t i = 0; i < 50; ++i) {
        workflow.searches.push_back(yelk::SavedSearch{Uuid::random(), "Search " + std::to_string(i), word(random),
                                                      yelk::LibraryFilter::all()});
        workflow.recent.push_back(yelk::RecentNote{s.notes[i].id, Date{700000000}});
        workflow.positions[s.notes[i].id.string()] = yelk::NoteReadingPosition(10, 0);
    }
    s.workflow = workflow;
    return s;
}

/// The library folder with the snapshot restored once, removed at exit.
struct Library {
    // Removes any leftover folder first, at the cache path or beside the executable as found
    // through /proc/self/exe. It then builds the snapshot and restores it, so every benchmark
    // starts from the same stored library.
    Library() {
        const char* cache = std::getenv("YELK_BENCHMARK_CACHE");
        root = (cache ? fs::path(cache) : fs::read_symlink("/proc/self/exe").parent_path()) /
               "snapshot-benchmark-library";
        yelk::files::removeRecursively(root);
        snapshot = makeLibrary();
        NoteRepository(root).restore(snapshot);
    }
    // Deletes the library folder when the static instance is destroyed at program exit.
    ~Library() { yelk::files::removeRecursively(root); }

    fs::path root;
    Snapshot snapshot;
};

// A function-local static builds the library on the first call. Each benchmark makes that call
// before its timed loop, so building is never timed.
Library& library() {
    static Library built;
    return built;
}

// --- Reading ---------------------------------------------------------------------------

void TakeSnapshot(benchmark::State& state) {
    // Each iteration decodes the whole stored library into a Snapshot.
    NoteRepository store(library().root);
    for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
}

/// The same rows' bytes in one read transaction, nothing decoded.
void BareRead(benchmark::State& state) {
    NoteRepository store(library().root);
    for (auto _ : state) {
        std::vector<Data> rows;
        NoteRepositoryProbe::database(store).read([&](yelk::db::Connection& db) {
            // Reads the same tables the snapshot covers, history in its recorded order, and
            // collects only the raw payload blobs.
            for (const char* sql : {"SELECT payload FROM notes", "SELECT payload FROM attachments",
                                    "SELECT payload FROM tagPreferences", "SELECT payload FROM links",
                                    "SELECT payload FROM noteHistory ORDER BY recorded DESC, rowid DESC",
                                    "SELECT payload FROM historyAssets"}) {
                db.forEachRow(sql, {}, [&](const yelk::db::Row& row) { rows.push_back(row.data("payload")); });
            }
        });
        // The workflow document is a file beside the database, so reading it here matches what the
        // snapshot contains.
        rows.push_back(yelk::files::readFile(library().root / "Workflow.json"));
        benchmark::DoNotOptimize(rows);
    }
}

// --- Replacing -------------------------------------------------------------------------

void Replace(benchmark::State& state) {
    NoteRepository store(library().root);
    // Restores the same snapshot over itself, so each round replaces a full library rather than
    // filling an empty one.
    for (auto _ : state) store.restore(library().snapshot);
}

/// The rows a replacement writes, encoded beforehand, written with bare
/// statements in one transaction.
void BareWrite(benchmark::State& state) {
    // All encoding happens once before the loop, so the timed part is SQL work only.
    // attachmentText maps each note to its attachment's extracted text; there is at most one per
    // note because attachment i belongs to note i.
    const Snapshot& s = library().snapshot;
    std::vector<Data> notes, attachments, tags, links, versions;
    for (const auto& n : s.notes) notes.push_back(yelk::encodedRecord(n));
    for (const auto& a : s.attachments) attachments.push_back(yelk::encodedRecord(a));
    for (const auto& t : s.tags) tags.push_back(yelk::encodedRecord(t));
    for (const auto& l : s.links) links.push_back(yelk::encodedRecord(l));
    for (const auto& v : *s.history) versions.push_back(yelk::encodedRecord(v));
    std::map<Uuid, std::string> attachmentText;
    for (const auto& a : s.attachments) attachmentText[a.noteID] = a.extractedText;

    NoteRepository store(library().root);
    using yelk::db::args;
    for (auto _ : state) {
        NoteRepositoryProbe::database(store).write([&](yelk::db::Connection& db) {
            // Empties every table first, inside the same write transaction, so later rounds do not
            // collide with rows from earlier ones.
            db.execute(
                "DELETE FROM retiredAssets; DELETE FROM noteHistory; DELETE FROM historyAssets; DELETE FROM links; "
                "DELETE FROM attachments; DELETE FROM search; DELETE FROM pending; DELETE FROM tagPreferences; "
                "DELETE FROM notes;");
            for (std::size_t i = 0; i < s.notes.size(); ++i) {
                const Note& n = s.notes[i];
                std::string id = n.id.string();
                // Nine values: id, title, encoded record, modification time, then the pinned,
                // archived, trashed, deleted and protected flags.
                db.execute("INSERT INTO notes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           args(id, n.title, notes[i], n.modifiedAt.unixSeconds(), n.isPinned, n.isArchived,
                                n.isTrashed, n.isDeleted, n.isProtected()));
                // For notes without an attachment, operator[] inserts and returns an empty string,
                // so their attachments column is empty.
                db.execute("INSERT INTO search (noteID,title,body,tags,attachments) VALUES (?,?,?,?,?)",
                           args(id, n.title, n.markdown, std::string(), attachmentText[n.id]));
                // Queue keys are prefixed by kind, so note, attachment and tag ids can share one
                // table. Notes queue their revision; attachments and tags queue 1.
                db.execute("INSERT INTO pending VALUES (?,?,?)", args("note-" + id, "Note", n.revision));
            }
            for (std::size_t i = 0; i < s.attachments.size(); ++i) {
                std::string id = s.attachments[i].id.string();
                db.execute("INSERT INTO attachments VALUES (?,?,?)",
                           args(id, s.attachments[i].noteID.string(), attachments[i]));
                db.execute("INSERT INTO pending VALUES (?,?,?)", args("attachment-" + id, "Attachment", 1));
            }
            for (std::size_t i = 0; i < s.tags.size(); ++i) {
                std::string id = s.tags[i].id.string();
                db.execute("INSERT INTO tagPreferences VALUES (?,?)", args(id, tags[i]));
                db.execute("INSERT INTO pending VALUES (?,?,?)", args("tag-" + id, "TagPreference", 1));
            }
            for (std::size_t i = 0; i < s.links.size(); ++i) {
                db.execute("INSERT INTO links VALUES (?,?,?,?)",
                           args(s.links[i].id.string(), s.links[i].sourceID.string(), s.links[i].targetID.string(),
                                links[i]));
            }
            // History files are written as already held; they have no encoding step.
            for (const auto& asset : *s.historyAssets) {
                db.execute("INSERT INTO historyAssets VALUES (?,?)", args(asset.id, asset.data));
            }
            // versions[i] was encoded from (*s.history)[i], so the two indexes line up.
            for (std::size_t i = 0; i < s.history->size(); ++i) {
                const auto& v = (*s.history)[i];
                db.execute("INSERT INTO noteHistory VALUES (?,?,?,?)",
                           args(v.id.string(), v.note.id.string(), v.recordedAt.unixSeconds(), versions[i]));
            }
        });
    }
}

// Few iterations, since each one decodes or writes the full library. Replace and BareWrite rewrite
// the stored library with the same contents, so the read benchmarks see unchanged data.
BENCHMARK(TakeSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BareRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Replace)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BareWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
