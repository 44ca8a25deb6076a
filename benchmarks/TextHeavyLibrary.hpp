#pragma once
// A text-heavy library for benchmarks, made through the store's public API
// from real Markdown: 10,000 notes of 0.5 to 20 KB cut from the Markdown and
// release notes that the project's own packages install (and the
// repository's own), each with 0 to 20 earlier versions (about 1.8 on
// average), two tags on average, and 600 real files of the system's shared
// data as attachments (about 35 MB). The same notes for the same machine.
//
// Built once into `cache` (a folder beside the program unless the caller
// says otherwise), since making it takes minutes; callers that change a
// library work on a copy (copyTextHeavyLibrary).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/Store/Probe.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

#ifndef YELK_SOURCE_ROOT
#define YELK_SOURCE_ROOT "."
#endif

namespace yelk::benchmarks {

namespace textheavy {

namespace fs = std::filesystem;

/// Every regular file below `folder` whose name ends with one of `endings`, sorted by path.
inline void collect(const fs::path& folder, const std::vector<std::string>& endings, std::vector<fs::path>& out) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        const std::string name = it->path().filename().string();
        for (const auto& ending : endings) {
            if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                found.push_back(it->path());
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

/// The Markdown the notes are cut from, one string, files separated by a blank line.
inline std::string markdownPool() {
    std::vector<fs::path> sources;
    collect(fs::path(YELK_SOURCE_ROOT) / "tests", {".md"}, sources);
    sources.push_back(fs::path(YELK_SOURCE_ROOT) / "README.md");
    for (const char* folder : {"/usr/share/doc/libbenchmark-dev", "/usr/share/doc/zstd", "/usr/src/googletest"}) {
        collect(folder, {".md"}, sources);
    }
    // Release notes: Markdown-style lists and headings.
    collect("/usr/share/doc/git/RelNotes", {".txt"}, sources);
    std::string pool;
    for (const auto& path : sources) {
        try {
            const Data bytes = files::readFile(path, 4 << 20);
            pool.append(bytes.begin(), bytes.end());
            pool += "\n\n";
        } catch (...) {
        }
    }
    if (pool.size() < 100000) throw std::runtime_error("too little Markdown on this machine to cut notes from");
    return pool;
}

/// Real files of the system's shared data for attachments: `count` files of
/// 24 to 120 KB, spread over what there is.
inline std::vector<fs::path> attachmentFiles(std::size_t count) {
    std::vector<fs::path> all;
    for (const char* folder : {"/usr/share/fonts", "/usr/share/icons", "/usr/share/doc", "/usr/share/tesseract-ocr",
                               "/usr/share/qt6", "/usr/share/locale", "/usr/share/i18n"}) {
        std::vector<fs::path> found;
        collect(folder, {""}, found);
        for (auto& path : found) {
            std::error_code error;
            const auto size = fs::file_size(path, error);
            if (!error && size >= (24 << 10) && size <= (120 << 10)) all.push_back(path);
        }
    }
    if (all.size() < count) throw std::runtime_error("too few files on this machine for the attachments");
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(all[i * all.size() / count]);
    return out;
}

/// Cuts about `size` bytes from `pool` at a line start near `offset`, whole lines.
inline std::string cut(const std::string& pool, std::size_t offset, std::size_t size) {
    std::size_t start = pool.rfind('\n', offset % pool.size());
    start = start == std::string::npos ? 0 : start + 1;
    std::string out;
    while (out.size() < size) {
        std::size_t end = pool.find('\n', start);
        if (end == std::string::npos) {
            start = 0;
            continue;
        }
        out.append(pool, start, end + 1 - start);
        start = end + 1;
    }
    return out;
}

}  // namespace textheavy

/// What a text-heavy library holds, for the benchmarks' counters.
struct TextHeavyFacts {
    std::size_t notes = 0, versions = 0, attachments = 0, tags = 0;
    std::uint64_t attachmentBytes = 0, textBytes = 0;
};

/// The text-heavy library of `count` notes in `cache`, made when missing.
inline std::filesystem::path textHeavyLibrary(const std::filesystem::path& cache, std::size_t count = 10000,
                                              TextHeavyFacts* facts = nullptr) {
    namespace fs = std::filesystem;
    const fs::path root = cache / ("TextHeavy-" + std::to_string(count));
    const fs::path complete = cache / ("TextHeavy-" + std::to_string(count) + ".complete-1");
    const fs::path factsFile = cache / ("TextHeavy-" + std::to_string(count) + ".facts");
    if (!files::itemExists(complete)) {
        files::removeRecursively(root);
        files::createFolders(cache);
        const std::string pool = textheavy::markdownPool();
        const auto attachmentSources = textheavy::attachmentFiles(count * 6 / 100);
        std::mt19937_64 random(66);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        static const char* topics[] = {"work", "docs", "release", "home", "reading", "projects", "ideas", "travel",
                                       "research", "meetings", "code", "journal"};
        static const char* subtopics[] = {"inbox", "archive", "draft", "review", "2024", "2025", "2026", "later",
                                          "team", "notes", "plans", "ref", "todo", "done", "misc", "old"};
        auto clock = std::make_shared<ManualClock>(Date{700000000});
        TextHeavyFacts made;
        std::vector<Note> notes;
        std::vector<int> versionCounts;
        for (std::size_t i = 0; i < count; ++i) {
            // Sizes from 0.5 to 20 KB, even on a logarithmic scale (most a few KB).
            const auto size = static_cast<std::size_t>(512.0 * std::pow(40.0, unit(random)));
            std::string text = textheavy::cut(pool, static_cast<std::size_t>(random()), size);
            // Tags at the end: none to four, two on average.
            const int tagCount = static_cast<int>(random() % 5);
            std::string tags;
            for (int t = 0; t < tagCount; ++t) {
                tags += std::string(t ? " #" : "\n\n#") + topics[random() % 12] + "/" + subtopics[random() % 16];
            }
            made.tags += static_cast<std::size_t>(tagCount);
            Note note(Uuid::random(), "# " + std::to_string(i) + " " + text.substr(0, std::min<std::size_t>(40, text.find('\n'))) +
                                          "\n\n" + text + tags,
                      clock->now());
            note.isArchived = i % 50 == 7;
            note.isPinned = i % 500 == 3;
            made.textBytes += note.markdown.size();
            notes.push_back(std::move(note));
            // 0 to 20 earlier versions, most notes none or one.
            versionCounts.push_back(std::min(20, static_cast<int>(21.0 * std::pow(unit(random), 8.6))));
        }
        {
            NoteRepository store(root, clock);
            for (std::size_t first = 0; first < notes.size(); first += 500) {
                store.inOneTransaction([&] {
                    for (std::size_t i = first; i < std::min(notes.size(), first + 500); ++i) {
                        notes[i] = store.save(notes[i], true);
                    }
                });
            }
            AttachmentService attachments(nullptr);
            const std::size_t every = notes.size() / std::max<std::size_t>(1, attachmentSources.size());
            for (std::size_t a = 0; a < attachmentSources.size(); ++a) {
                Note& note = notes[a * every];
                const Attachment attachment = attachments.insert(attachmentSources[a], note.id, store);
                note.markdown += "\n\n" + AttachmentService::markdown(attachment);
                note = store.save(note, true);
                made.attachmentBytes += files::existingProperties(store.assetURL(attachment)).size;
                ++made.attachments;
            }
            // Each round of edits lies past the history's coalescing interval,
            // so every save keeps the note as it was.
            for (int round = 1; round <= 20; ++round) {
                clock->advance(NoteRepository::historyCoalescingInterval + 1);
                store.inOneTransaction([&] {
                    for (std::size_t i = 0; i < notes.size(); ++i) {
                        if (versionCounts[i] < round) continue;
                        notes[i].markdown += "\n\n" + textheavy::cut(pool, static_cast<std::size_t>(random()), 200);
                        notes[i] = store.save(notes[i], true);
                    }
                });
            }
            made.notes = notes.size();
            made.versions = NoteRepositoryProbe::database(store).read(
                [](db::Connection& db) { return static_cast<std::size_t>(db.row("SELECT count(*) AS n FROM noteHistory")->integer("n")); });
        }
        files::writeAtomically(factsFile, std::to_string(made.notes) + " " + std::to_string(made.versions) + " " +
                                              std::to_string(made.attachments) + " " + std::to_string(made.tags) + " " +
                                              std::to_string(made.attachmentBytes) + " " + std::to_string(made.textBytes));
        files::writeAtomically(complete, std::string("built\n"));
    }
    if (facts) {
        const Data bytes = files::readFile(factsFile);
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        in >> facts->notes >> facts->versions >> facts->attachments >> facts->tags >> facts->attachmentBytes >>
            facts->textBytes;
    }
    return root;
}

/// Copies the library at `from` to the new folder `to`, for a benchmark that changes it.
inline void copyTextHeavyLibrary(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    files::removeRecursively(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace yelk::benchmarks
