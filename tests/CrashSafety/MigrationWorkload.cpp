// Opening a library written by an earlier version, which migrates its
// database: stopped at every operation of the migration, by a kill and by a
// power cut, the next opening must finish it and find every note.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Workloads.hpp"

namespace yelk::crash {

namespace {

/// What takes a library back from each schema to the one before it: the
/// tables the migration added and its name in the bookkeeping table.
struct Downgrade {
    const char* migration;
    const char* undo;
};

const std::vector<Downgrade>& downgrades() {
    static const std::vector<Downgrade> steps{
        {"v4-retired-assets", "DROP TABLE retiredAssets"},
        {"v3-note-history", "DROP TABLE noteHistory; DROP TABLE historyAssets"},
        {"v2-secure-search", ""},
    };
    return steps;
}

/// Takes the library under `folder` back to the schema before the last
/// `count` migrations.
void downgrade(const std::filesystem::path& folder, std::size_t count) {
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "Library" / "Library.sqlite").c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("couldn't open the database");
    }
    std::string sql = "BEGIN;";
    for (std::size_t i = 0; i < count; ++i) {
        sql += std::string(downgrades()[i].undo) + ";DELETE FROM migrations WHERE identifier = '" +
               downgrades()[i].migration + "';";
    }
    sql += "COMMIT;";
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("couldn't take the library back: " + message);
}

/// Opens a library written before the last `count` migrations.
Workload migration(std::size_t count) {
    Workload workload;
    workload.name = std::string("migration from before ") + downgrades()[count - 1].migration;
    workload.minimumEvents = 20 * static_cast<std::int64_t>(count);
    workload.opensOnly = true;
    workload.prepare = [count](const std::filesystem::path& folder) {
        prepareNotes(folder, 12);
        downgrade(folder, count);
    };
    workload.steps = {{"open and migrate", [](Session& s) { s.store(); }}};
    return workload;
}

}  // namespace

TEST(CrashSafety, MigrationFromEveryEarlierSchema) {
    for (std::size_t count = 1; count <= downgrades().size(); ++count) {
        if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(migration(count)));
        if (loopSelected(Loop::powerLoss)) expectNoViolations(runPowerLossAtEveryOperation(migration(count)));
    }
}

}  // namespace yelk::crash
