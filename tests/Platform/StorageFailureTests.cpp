// What a database failure is: the disk's state (full, full for temporary
// files, read-only, held by another connection) or damage of the file, told
// once where SQLite reports it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Database.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"
#include "Support/OrdinaryPermissions.hpp"
#include "Support/TemporaryFolder.hpp"

using namespace yelk;
using namespace yelk::db;
using platform::StorageFailure;
using yelk::testing::DamagedDatabase;
using yelk::testing::DiskFaults;
using yelk::testing::TemporaryFolder;

namespace {

std::vector<Migration> schema() {
    return {{"v1", [](Connection& c) {
                 c.execute("CREATE TABLE item (id INTEGER PRIMARY KEY, word TEXT NOT NULL, payload BLOB NOT NULL)");
             }}};
}

/// A database of `rows` items, each with a payload of `payloadBytes` bytes
/// (more than a page spills into a chain of overflow pages), closed.
void makeItems(const std::filesystem::path& file, int rows, std::size_t payloadBytes) {
    Database db(file, schema());
    db.write([&](Connection& c) {
        for (int i = 0; i < rows; ++i) {
            c.execute("INSERT INTO item (word, payload) VALUES (?, ?)",
                      args("word" + std::to_string((i * 7919) % rows), Data(payloadBytes, static_cast<std::uint8_t>(i))));
        }
    });
}

/// The failure `block` throws, with whether the database was told of damage.
struct Met {
    std::optional<StorageFailure> failure;
    std::string message;
    int toldDamage = 0;
};

Met failureOf(Database& db, const std::function<void(Database&)>& block) {
    Met met;
    db.onDamage([&] { ++met.toldDamage; });
    try {
        block(db);
        ADD_FAILURE() << "nothing failed";
    } catch (const DatabaseError& error) {
        met.failure = platform::storageFailure(error);
        met.message = error.what();
    }
    return met;
}

/// A query that sorts more rows than the connection keeps in memory: its
/// sorter writes temporary files.
void sortEverything(Database& db) {
    db.read([](Connection& c) {
        std::int64_t rows = 0;
        c.forEachRowInPlace("SELECT word, payload FROM item ORDER BY word, payload", {},
                            [&](const ColumnReader&) { ++rows; });
    });
}

}  // namespace

TEST(StorageFailure, EachCauseSQLiteReportsHasOneClass) {
    using F = platform::DatabaseFailure;
    const auto failure = [](int code, bool onlyReads = false, const char* message = "", int systemCode = 0,
                            bool spaceRefused = false, bool temporary = false) {
        F report;
        report.resultCode = code;
        report.systemCode = systemCode;
        report.message = message;
        report.onlyReads = onlyReads;
        report.spaceRefused = spaceRefused;
        report.temporarySpace = temporary;
        return platform::storageFailureOfDatabase(report);
    };
    struct Case {
        const char* name;
        std::optional<StorageFailure> got, expected;
    } const cases[] = {
        {"a write past the largest size", failure(SQLITE_FULL), StorageFailure::diskFull},
        {"a write the disk refused", failure(SQLITE_FULL, false, "", 0, true), StorageFailure::diskFull},
        {"a read whose temporary file the disk refused", failure(SQLITE_FULL, true, "", 0, true, true),
         StorageFailure::temporarySpaceFull},
        {"a read whose journal the disk refused", failure(SQLITE_FULL, true, "", 0, true), StorageFailure::diskFull},
        {"a read naming a page past the largest", failure(SQLITE_FULL, true), StorageFailure::damaged},
        {"a read-only file", failure(SQLITE_READONLY), StorageFailure::readOnly},
        {"another connection's lock", failure(SQLITE_BUSY), StorageFailure::busy},
        {"a table another statement holds", failure(SQLITE_LOCKED), StorageFailure::busy},
        {"damaged bytes", failure(SQLITE_CORRUPT), StorageFailure::damaged},
        {"a virtual table's damaged bytes", failure(SQLITE_CORRUPT_VTAB), StorageFailure::damaged},
        {"no database", failure(SQLITE_NOTADB), StorageFailure::damaged},
        {"a search index of another format",
         failure(SQLITE_ERROR, false, "invalid fts5 file format (found 12, expected 4) - run 'rebuild'"),
         StorageFailure::damaged},
        {"a file of another format", failure(SQLITE_ERROR, true, "unsupported file format"), StorageFailure::damaged},
        {"a statement in error", failure(SQLITE_ERROR, false, "no such table: x"), std::nullopt},
        {"a sector that will not read", failure(SQLITE_IOERR_READ, true, "", EIO), StorageFailure::damaged},
        {"EIO as the system's VFS tells it", failure(SQLITE_IOERR_CORRUPTFS, true, "", EIO), StorageFailure::damaged},
        {"a write the disk refused for space", failure(SQLITE_IOERR_WRITE, false, "", ENOSPC), StorageFailure::diskFull},
        {"a write to a read-only disk", failure(SQLITE_IOERR_WRITE, false, "", EROFS), StorageFailure::diskReadOnly},
        {"a failing write", failure(SQLITE_IOERR_WRITE, false, "", EIO), std::nullopt},
        {"a constraint", failure(SQLITE_CONSTRAINT_UNIQUE), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.got, test.expected);
    }
}

// A query whose sort finds no room for its temporary files fails as the
// disk's state, never as damage: nothing is told, nothing refused.
TEST(StorageFailure, AFullFolderForTemporaryFilesIsNeverDamage) {
    TemporaryFolder folder;
    makeItems(folder / "Library.sqlite", 1500, 1000);
    DiskFaults disk;
    Database db(folder / "Library.sqlite", schema(), [](Connection& c) { c.execute("PRAGMA cache_size = 10"); });
    disk.setSpace(DiskFaults::Space::fullForTemporaryFiles);
    const auto met = failureOf(db, sortEverything);
    EXPECT_EQ(met.failure, StorageFailure::temporarySpaceFull);
    EXPECT_EQ(met.message, "Couldn't read \"Library.sqlite\": the space for temporary files is full.");
    EXPECT_EQ(met.toldDamage, 0);
    EXPECT_FALSE(db.refusesWrites());
    disk.setSpace(DiskFaults::Space::free);
    EXPECT_NO_THROW(sortEverything(db));
    EXPECT_NO_THROW(db.write([](Connection& c) { c.execute("DELETE FROM item WHERE id = 1"); }));
}

TEST(StorageFailure, AFullDiskWhileOpenIsNeverDamage) {
    TemporaryFolder folder;
    makeItems(folder / "Library.sqlite", 20, 100);
    DiskFaults disk;
    Database db(folder / "Library.sqlite", schema());
    disk.setSpace(DiskFaults::Space::full);
    const auto met = failureOf(db, [](Database& open) {
        open.write([](Connection& c) {
            c.execute("INSERT INTO item (word, payload) VALUES ('new', ?)", args(Data(30000, 1)));
        });
    });
    EXPECT_EQ(met.failure, StorageFailure::diskFull);
    EXPECT_EQ(met.message, "Couldn't save \"Library.sqlite\": the disk is full.");
    EXPECT_EQ(met.toldDamage, 0);
    EXPECT_FALSE(db.refusesWrites());
    disk.setSpace(DiskFaults::Space::free);
    EXPECT_NO_THROW(db.write([](Connection& c) { c.execute("INSERT INTO item (word, payload) VALUES ('new', x'00')"); }));
}

// SQLite gives a full database for a read that follows a chain pointer past
// the largest page it allows: the file's bytes, so damage.
TEST(StorageFailure, AReadFollowingAPointerPastTheLargestPageMeetsDamage) {
    TemporaryFolder folder;
    const auto file = folder / "Library.sqlite";
    makeItems(file, 3, 20000);
    DamagedDatabase(file).flipOverflowChainBit("item", 31);
    Database db(file, schema());
    const auto met = failureOf(db, [](Database& open) {
        open.read([](Connection& c) { c.rows("SELECT payload FROM item"); });
    });
    EXPECT_EQ(met.failure, StorageFailure::damaged);
    EXPECT_EQ(met.message, "Couldn't read \"Library.sqlite\": the file is damaged.");
    EXPECT_EQ(met.toldDamage, 1);
}

/// A database of items whose sixth overflow page the disk cannot read for
/// `failures` reads (negative: for good), opened on `disk`.
std::unique_ptr<Database> withUnreadablePage(const TemporaryFolder& folder, DiskFaults& disk, int failures) {
    const auto file = folder / "Library.sqlite";
    makeItems(file, 40, 6000);
    disk.makeUnreadable(file, {DamagedDatabase(file).pages("item", "overflow").at(5)}, failures);
    return std::make_unique<Database>(file, schema());
}

// A sector the disk could not read once reads the second time: nothing failed.
TEST(StorageFailure, AReadTheDiskRefusesOnceIsTriedAgain) {
    TemporaryFolder folder;
    DiskFaults disk;
    auto db = withUnreadablePage(folder, disk, 1);
    db->onDamage([] { ADD_FAILURE() << "damage told"; });
    EXPECT_EQ(db->read([](Connection& c) { return c.rows("SELECT payload FROM item").size(); }), 40u);
    EXPECT_EQ(disk.failedReads(), 1);
}

// A sector that still will not read is damage, told as the disk's.
TEST(StorageFailure, APageTheDiskCannotReadIsDamage) {
    TemporaryFolder folder;
    DiskFaults disk;
    auto db = withUnreadablePage(folder, disk, -1);
    const auto met = failureOf(*db, [](Database& open) {
        open.read([](Connection& c) { c.rows("SELECT payload FROM item"); });
    });
    EXPECT_EQ(met.failure, StorageFailure::damaged);
    EXPECT_EQ(met.message, "Couldn't read \"Library.sqlite\": the disk couldn't read part of the library's file.");
    EXPECT_EQ(met.toldDamage, 1);
    EXPECT_GE(disk.failedReads(), 2);
}

// SQLite's own words never make the message of a failure it classifies.
TEST(StorageFailure, ADamagedSearchIndexFormatIsDamageInWords) {
    TemporaryFolder folder;
    const auto file = folder / "Library.sqlite";
    {
        Database db(file, {{"v1", [](Connection& c) {
                                c.execute("CREATE VIRTUAL TABLE search USING fts5(body)");
                                c.execute("INSERT INTO search (body) VALUES ('words')");
                            }}});
        // One bit of the stored format version, as a disk flips it: 4 becomes 12.
        db.write([](Connection& c) { c.execute("UPDATE search_config SET v = 12 WHERE k = 'version'"); });
    }
    Database db(file, {{"v1", [](Connection&) {}}});
    const auto met = failureOf(db, [](Database& open) {
        open.read([](Connection& c) { c.rows("SELECT rowid FROM search WHERE search MATCH 'words'"); });
    });
    EXPECT_EQ(met.failure, StorageFailure::damaged);
    EXPECT_EQ(met.message, "Couldn't read \"Library.sqlite\": the file is damaged.");
    EXPECT_EQ(met.toldDamage, 1);
}

// A write version SQLite never writes (one bit of the header's byte 18 gone
// wrong) makes SQLite hold the file read-only: a write then fails as damage,
// which the file's own bytes cause, while a file its permissions or a folder
// keep from changes is read-only, as it says.
TEST(StorageFailure, AFileSQLiteHoldsReadOnlyIsReadOnlyOnlyWhenItTakesNoChanges) {
    TemporaryFolder folder;
    const auto file = folder / "Library.sqlite";
    makeItems(file, 10, 10);
    const auto insert = [](Database& open) {
        open.write([](Connection& c) { c.execute("INSERT INTO item (word, payload) VALUES ('new', x'00')"); });
    };
    {
        DamagedDatabase(file).flipBitAt(18, 0);  // 1 read as 0: a version SQLite writes no longer
        Database db(file, schema());
        ASSERT_NO_THROW(insert(db));
    }
    DamagedDatabase(file).flipBitAt(18, 3);  // 0 read as 8: newer than SQLite's
    try {
        // Opening writes in a transaction of its own (the migrations): refused.
        Database db(file, schema());
        ADD_FAILURE() << "opened";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(platform::storageFailure(error), StorageFailure::damaged);
        EXPECT_STREQ(error.what(), "Couldn't read \"Library.sqlite\": the file is damaged.");
    }
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "a read-only folder" : "a read-only file");
        const auto made = folder / (wholeFolder ? "In a read-only folder" : "Read-only");
        files::createFolders(made);
        makeItems(made / "Library.sqlite", 10, 10);
        {
            // Closed with its log folded: nothing more to make beside it.
            Database db(made / "Library.sqlite", schema());
        }
        std::filesystem::permissions(wholeFolder ? made : made / "Library.sqlite",
                                     wholeFolder ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec
                                                 : std::filesystem::perms::owner_read);
        {
            yelk::testing::OrdinaryPermissions ordinary;
            Database db(made / "Library.sqlite", schema());
            const auto met = failureOf(db, insert);
            EXPECT_EQ(met.failure, StorageFailure::readOnly) << met.message;
            EXPECT_EQ(met.toldDamage, 0);
        }
        std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    }
}
