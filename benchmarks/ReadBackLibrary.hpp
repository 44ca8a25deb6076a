#pragma once
// The library the Recover Notes benchmarks damage: `count` notes of about
// 5.4 KB each, dated across 2023 and 2024 in no order, some archived or in
// the trash, every tenth linking to another, written straight into the
// store; and the damage, one leaf page of its notes overwritten.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/Store/Probe.hpp"
#include "../tests/Support/DamagedDatabase.hpp"
#include "BenchmarkWords.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::benchmarks {

/// The library described above, in `root`.
inline void fillReadBackLibrary(const std::filesystem::path& root, std::size_t count) {
    auto clock = std::make_shared<ManualClock>(Date{757000000});
    NoteRepository store(root, clock);
    for (std::size_t first = 0; first < count; first += 1000) {
        std::vector<Note> notes;
        for (std::size_t i = first; i < std::min(count, first + 1000); ++i) {
            std::string text = "# Note " + std::to_string(i) + "\n" + words(static_cast<std::int64_t>(i), 5400);
            if (i % 10 == 3) text += "\n\nSee [[Note " + std::to_string((i * 7) % count) + "]].";
            const Date created{694224000.0 + static_cast<double>((i * 7919) % count) * (63158400.0 / double(count))};
            Note note(Uuid::random(), text, created);
            note.title = "Note " + std::to_string(i);
            note.modifiedAt = created.adding(3600.0 * static_cast<double>(i % 97));
            note.revision = 1 + static_cast<std::int64_t>(i % 5);
            note.isArchived = i % 50 == 7;
            note.isTrashed = i % 70 == 9;
            notes.push_back(std::move(note));
        }
        NoteRepositoryProbe::writeAll(store, notes, true);
    }
}

/// Overwrites a leaf page of the notes in the middle of the closed library `root`.
inline void damageOneNotesPage(const std::filesystem::path& root) {
    const std::filesystem::path database = root / NoteRepository::databaseFileName;
    const auto leaves = testing::pagesOfTable(database, "notes").leaves;
    testing::damagePage(database, leaves.at(leaves.size() / 2));
}

}  // namespace yelk::benchmarks
