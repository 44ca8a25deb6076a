// Opening a library whose file holds damaged pages in what the store builds
// from the notes (the search index, the links between notes, one of them
// bound by hand to one of two notes of a title): the opening builds them
// again in place. Stopped at any of its operations, by a kill or a power
// cut, and stopped again while the next start opens it, the next opening
// builds them whole: every note found by its words, every link kept.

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

}  // namespace

TEST(CrashSafety, DerivedTablesRebuiltAtOpening) {
    const auto workload = derivedRebuildAtOpening();
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(workload));
    if (loopSelected(Loop::powerLoss)) expectNoViolations(runPowerLossAtEveryOperation(workload));
    expectCrashSafe(workload);
}

}  // namespace yelk::crash
