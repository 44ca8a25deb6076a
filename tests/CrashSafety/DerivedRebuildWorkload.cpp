// Opening a library whose file holds damaged pages in what the store builds
// from the notes (the search index, the links between notes, one of them
// bound by hand to one of two notes of a title): the opening builds them
// again in place. Stopped at any of its operations, by a kill or a power
// cut, and stopped again while the next start opens it, the next opening
// builds them whole: every note found by its words, every link kept. A
// damaged records table (the history, with its index) is mended in place the
// same way once the damaged file is kept beside the library: every version
// on a page that reads kept, and the damaged file never lost.

#include <gtest/gtest.h>

#include "Support/DamagedDatabase.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

Workload derivedRebuildAtOpening() {
    Workload workload;
    workload.name = "derived tables rebuilt at opening";
    workload.minimumEvents = 250;
    workload.opensOnly = true;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 40);
        {
            auto clock = std::make_shared<ManualClock>(Date{695000000});
            NoteRepository store(folder / "Library", clock);
            store.save(Note(fixedId(50), "# Twin\n\nThe first.", clock->now()), true);
            store.save(Note(fixedId(51), "# Twin\n\nThe second.", clock->now()), true);
            store.save(Note(fixedId(52), "# Linker\n\nSee [[Twin]].", clock->now()), true);
            store.bindLink(fixedId(52), fixedId(51), "Twin", std::nullopt);
        }
        const testing::DamagedDatabase database(folder / "Library" / NoteRepository::databaseFileName);
        database.damageLeaf("search_data");
        database.damageLeaf("links");
    };
    workload.steps = {{"open the library, building its damaged tables again", [](Session& s) { s.store(); }}};
    // The link bound by hand to the second of the two notes titled "Twin".
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        if (!observation.readable) return;
        try {
            const NoteRepository store(folder / "Library", std::make_shared<ManualClock>(Date{700000000}));
            const auto links = store.links(fixedId(52));
            if (links.size() != 1 || links[0].targetID != fixedId(51)) {
                observation.violations.push_back("the link bound by hand is not kept");
            }
        } catch (const std::exception& error) {
            observation.violations.push_back(std::string("the links could not be read: ") + error.what());
        }
    };
    return workload;
}

/// The number of versions in the history of the library under `folder`.
std::size_t versionCount(const std::filesystem::path& library) {
    std::size_t count = 0;
    const NoteRepository store(library, std::make_shared<ManualClock>(Date{700000000}));
    for (int n = 1; n <= 40; ++n) count += store.noteHistory(fixedId(n)).size();
    return count;
}

Workload recordsMendedAtOpening() {
    Workload workload;
    workload.name = "damaged records mended in place at opening";
    workload.minimumEvents = 400;
    workload.opensOnly = true;
    // The versions on the pages of the history that stay whole.
    auto readable = std::make_shared<std::size_t>(0);
    workload.prepare = [readable](const std::filesystem::path& folder) {
        prepareNotes(folder, 40);
        {
            auto clock = std::make_shared<ManualClock>(Date{695000000});
            NoteRepository store(folder / "Library", clock);
            for (int round = 0; round < 3; ++round) {
                for (int n = 1; n <= 40; ++n) {
                    clock->advance(1000);
                    Note edited = *store.note(fixedId(n));
                    edited.markdown += "\nEdited in round " + std::to_string(round) + ".";
                    store.save(edited, true);
                }
            }
        }
        const auto file = folder / "Library" / NoteRepository::databaseFileName;
        const auto before = versionCount(folder / "Library");
        const auto pages = testing::pagesOfTable(file, "noteHistory");
        const testing::DamagedDatabase database(file);
        // A leaf of the history in the middle of its tree, and the root of its index.
        const auto leaf = database.damageLeaf("noteHistory");
        for (std::size_t i = 0; i < pages.leaves.size(); ++i) {
            if (pages.leaves[i] == leaf) *readable = before - pages.rowsOnLeaf[i];
        }
        database.damageRoot("history_note_recorded");
    };
    workload.steps = {{"open the library, mending its damaged history in place", [](Session& s) { s.store(); }}};
    // Opened (and so mended) again by the observation: the damaged file is
    // kept beside it, and every version on a page that reads is kept.
    workload.observe = [readable](const std::filesystem::path& folder, Observation& observation) {
        if (!observation.readable) return;
        bool kept = false;
        for (const auto& name : files::contents(folder / "Library")) {
            kept = kept || (name.starts_with("Library (damaged ") && name.ends_with(").sqlite"));
        }
        if (!kept) observation.violations.push_back("the damaged file is not kept beside the mended library");
        try {
            const auto versions = versionCount(folder / "Library");
            if (versions < *readable) {
                observation.violations.push_back("versions on whole pages are lost: " + std::to_string(versions) +
                                                  " of " + std::to_string(*readable) + " kept");
            }
        } catch (const std::exception& error) {
            observation.violations.push_back(std::string("the history could not be read: ") + error.what());
        }
    };
    return workload;
}

}  // namespace

// The mend makes several hundred operations: its stops before every one of
// them, by a kill and by a power cut, are four tests, each over every second
// operation, so that none runs long on a loaded machine.
TEST(CrashSafety, DamagedRecordsMendedInPlaceAtOpeningKilledAtOddOperations) {
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(recordsMendedAtOpening(), {1, 2}));
}

TEST(CrashSafety, DamagedRecordsMendedInPlaceAtOpeningKilledAtEvenOperations) {
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(recordsMendedAtOpening(), {0, 2}));
}

TEST(CrashSafety, DamagedRecordsMendedInPlaceAtOpeningCutAtOddOperations) {
    if (loopSelected(Loop::powerLoss)) {
        expectNoViolations(runPowerLossAtEveryOperation(recordsMendedAtOpening(), {1, 2}));
    }
}

TEST(CrashSafety, DamagedRecordsMendedInPlaceAtOpeningCutAtEvenOperations) {
    if (loopSelected(Loop::powerLoss)) {
        expectNoViolations(runPowerLossAtEveryOperation(recordsMendedAtOpening(), {0, 2}));
    }
}

TEST(CrashSafety, DamagedRecordsMendedInPlaceAtOpening) { expectCrashSafe(recordsMendedAtOpening()); }

TEST(CrashSafety, DerivedTablesRebuiltAtOpening) {
    const auto workload = derivedRebuildAtOpening();
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(workload));
    if (loopSelected(Loop::powerLoss)) expectNoViolations(runPowerLossAtEveryOperation(workload));
    expectCrashSafe(workload);
}

}  // namespace yelk::crash
