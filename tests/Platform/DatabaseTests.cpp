/*
 * Tests db::Database against real SQLite files in temporary folders: migrations recorded by name
 * and applied once, write blocks that commit or roll back whole, read blocks that cannot write,
 * groups and turns that hold the connection across blocks, reads beside writes, exchanging the
 * file under an open database, and how failures are worded. The helpers at the top give every test
 * the same two-migration schema, a row count and a file's raw bytes. HeldBlock and whileHeld keep
 * a block open on another thread so a test can act while that block waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "Platform/Database.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/HeldBlock.hpp"
#include "Support/TemporaryFolder.hpp"

using namespace yelk;
using namespace yelk::db;
using yelk::testing::HeldBlock;
using yelk::testing::TemporaryFolder;
using yelk::testing::whileHeld;

namespace {

// Two migrations: "v1" makes parent and child tables joined by a foreign key, and "v2" makes
// metadata. Each counts its runs in *runs when a counter is given.
std::vector<Migration> schema(int* runs = nullptr) {
    return {
        {"v1",
         [runs](Connection& c) {
             if (runs) ++*runs;
             c.execute("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                       "CREATE TABLE child (id TEXT PRIMARY KEY, parentID TEXT NOT NULL REFERENCES parent(id), payload BLOB)");
         }},
        {"v2", [runs](Connection& c) {
             if (runs) ++*runs;
             c.execute("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT)");
         }},
    };
}

// Counts through an ordinary read block, so with reads beside writes it may run beside a held
// write.
std::int64_t count(Database& db, const std::string& table) {
    return db.read([&](Connection& c) { return c.row("SELECT count(*) AS n FROM " + table)->integer("n"); });
}

// Reads the file's raw bytes, so a test can check that a refused opening changed nothing on disk.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// runs ends at 2 because the second opening finds both migrations recorded and runs neither.
TEST(Database, MigrationsApplyOnceAcrossReopenings) {
    TemporaryFolder folder;
    int runs = 0;
    {
        Database db(folder / "Library.sqlite", schema(&runs));
        EXPECT_EQ(db.appliedMigrations(), (std::vector<std::string>{"v1", "v2"}));
    }
    {
        Database db(folder / "Library.sqlite", schema(&runs));
        EXPECT_EQ(db.appliedMigrations(), (std::vector<std::string>{"v1", "v2"}));
    }
    EXPECT_EQ(runs, 2);

    // A later build with one more migration applies only that one.
    auto more = schema(&runs);
    // Only the appended migration runs, taking runs from 2 to 3.
    more.push_back({"v3", [&](Connection& c) {
                        ++runs;
                        c.execute("CREATE TABLE extra (x)");
                    }});
    Database db(folder / "Library.sqlite", more);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(db.appliedMigrations().back(), "v3");
}

TEST(Database, UnknownRecordedMigrationIsRefusedAndFileLeftUntouched) {
    TemporaryFolder folder;
    auto path = folder / "Library.sqlite";
    {
        Database db(path, schema());
        // Records a migration name this build lacks, as a later build would leave it.
        db.write([](Connection& c) { c.execute("INSERT INTO migrations (identifier) VALUES ('v9-future')"); });
    }
    auto before = fileBytes(path);
    // Both read modes are tried, so the mode that opens a reading connection must also refuse
    // before touching the file.
    for (Reads reads : {Reads::inTurn, Reads::besideWrites}) {
        try {
            Database db(path, schema(), {}, reads);
            FAIL() << "opened a database of a newer version";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
        }
        // Not even switched to write-ahead logging.
        EXPECT_EQ(fileBytes(path), before);
    }
}

// A recorded change this build does not know is a newer library only when
// every change it knows is recorded too; one of its own names changed (a bit
// a disk flipped) is damage, which the ways back for a damaged file answer.
TEST(Database, AnUnknownChangeWhereAKnownOneIsMissingIsDamageNotANewerLibrary) {
    struct Case {
        const char* name;
        const char* sql;
        bool damaged;
    };
    // The first case keeps v1 and v2 and adds an unknown name, which reads as a newer library. The
    // second renames v2 to v3, so a known change is missing, which reads as damage.
    for (const Case& c : {Case{"a later change beside every known one",
                               "INSERT INTO migrations (identifier) VALUES ('v9-future')", false},
                          Case{"a known change's name changed", "UPDATE migrations SET identifier = 'v3' WHERE identifier = 'v2'",
                               true}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        auto path = folder / "Library.sqlite";
        {
            Database db(path, schema());
            db.write([&](Connection& connection) { connection.execute(c.sql); });
        }
        try {
            Database db(path, schema());
            FAIL() << "opened";
        } catch (const DatabaseError& e) {
            // isDamagedDatabase and the absence of "newer version" in the message must agree case
            // by case.
            EXPECT_EQ(yelk::platform::isDamagedDatabase(e), c.damaged) << e.what();
            EXPECT_EQ(std::string(e.what()).find("newer version") == std::string::npos, c.damaged) << e.what();
        }
    }
}

TEST(Database, WriteBlockThatThrowsLeavesNoRow) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    // Both inserts run before the throw; the rollback must undo them both, and the exception
    // passes out unchanged.
    EXPECT_THROW(db.write([](Connection& c) {
        c.execute("INSERT INTO parent (id) VALUES ('a'); INSERT INTO parent (id) VALUES ('b')");
        throw std::runtime_error("step failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(db, "parent"), 0);

    // The database stays usable after the rolled-back block.
    db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES (?)", args("kept")); });
    EXPECT_EQ(count(db, "parent"), 1);
}

TEST(Database, ForeignKeyViolationRollsBackTheWholeBlock) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    // The second insert names a parent that does not exist, so foreign keys are enforced and the
    // first insert is undone with it.
    EXPECT_THROW(db.write([](Connection& c) {
        c.execute("INSERT INTO parent (id) VALUES ('p')");
        c.execute("INSERT INTO child (id, parentID) VALUES ('c', 'missing')");
    }),
                 DatabaseError);
    EXPECT_EQ(count(db, "parent"), 0);
    EXPECT_EQ(count(db, "child"), 0);
}

TEST(Database, SeveralStatementsConsumeArgumentsInOrder) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    db.write([](Connection& c) {
        // Four placeholders across two statements take the four arguments in order: "p" for the
        // parent, then "c", "p" and the blob for the child.
        c.execute("INSERT INTO parent (id) VALUES (?); INSERT INTO child (id, parentID, payload) VALUES (?, ?, ?)",
                  args("p", "c", "p", Data{1, 2, 3}));
    });
    auto row = db.read([](Connection& c) { return *c.row("SELECT id, parentID, payload FROM child"); });
    EXPECT_EQ(row.text("id"), "c");
    EXPECT_EQ(row.text("parentID"), "p");
    EXPECT_EQ(row.data("payload"), (Data{1, 2, 3}));
    // Too many and too few arguments for the placeholders are each an error.
    EXPECT_THROW(db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES (?)", args("x", "y")); }),
                 DatabaseError);
    EXPECT_THROW(db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES (?)"); }), DatabaseError);
}

TEST(Database, EmptyBlobStaysABlob) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    db.write([](Connection& c) {
        // An empty Data binds as a zero-length blob, not as NULL; typeof shows the stored type.
        c.execute("INSERT INTO parent (id) VALUES ('p'); INSERT INTO child (id, parentID, payload) VALUES ('c', 'p', ?)",
                  args(Data{}));
    });
    auto row = db.read([](Connection& c) { return *c.row("SELECT payload, typeof(payload) AS t FROM child"); });
    EXPECT_EQ(row.text("t"), "blob");
    EXPECT_FALSE(row.isNull("payload"));
    EXPECT_TRUE(row.data("payload").empty());
}

TEST(Database, ReadBlockCannotWrite) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    // The refused insert leaves nothing behind, so the count after the write is 1.
    EXPECT_THROW(db.read([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('x')"); }), DatabaseError);
    db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('y')"); });
    EXPECT_EQ(count(db, "parent"), 1);
}

TEST(Database, NestedBlockFailsInsteadOfDeadlocking) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    // A read inside a write on the same thread throws rather than waiting on itself.
    EXPECT_THROW(db.write([&](Connection&) { db.read([](Connection&) {}); }), DatabaseError);
    // The connection is usable afterwards, from another thread too.
    std::thread other([&] { db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('t')"); }); });
    other.join();
    EXPECT_EQ(count(db, "parent"), 1);
}

// Inside a group each write is a savepoint: a failing one is undone alone,
// reads see what the group wrote, and the whole group commits or rolls back.
TEST(Database, AGroupCommitsItsBlocksTogetherAndUndoesAFailingOneAlone) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    int rollbacks = 0;
    // The second callback counts rollbacks; the first, which is told of changed tables, is not
    // used here.
    db.watchChanges([](std::string_view, std::int64_t) {}, [&] { ++rollbacks; });
    auto insert = [&](const std::string& id) {
        db.write([&](Connection& c) { c.execute("INSERT INTO parent (id) VALUES (?)", args(id)); });
    };
    db.group([&](Connection&) {
        insert("a");
        // The failing write is a savepoint inside the group: undoing it drops 'b' and keeps 'a'.
        EXPECT_THROW(db.write([&](Connection& c) {
                         c.execute("INSERT INTO parent (id) VALUES ('b')");
                         c.execute("INSERT INTO child (id, parentID) VALUES ('c', 'nobody')");
                     }),
                     DatabaseError);
        EXPECT_EQ(rollbacks, 1) << "the savepoint's undoing is told, so caches drop what it wrote";
        insert("d");
        // Reads inside the group see 'a' and 'd', written but not yet committed.
        EXPECT_EQ(count(db, "parent"), 2);
        EXPECT_TRUE(db.inGroup());
    });
    EXPECT_FALSE(db.inGroup());
    EXPECT_EQ(db.read([](Connection& c) { return c.row("SELECT group_concat(id) AS ids FROM parent")->text("ids"); }),
              "a,d");

    // The exception leaving the group rolls back 'e' as well as the group's earlier writes, and
    // passes out unchanged.
    EXPECT_THROW(db.group([&](Connection&) {
                     insert("e");
                     throw std::runtime_error("the group fails");
                 }),
                 std::runtime_error);
    EXPECT_EQ(count(db, "parent"), 2) << "nothing of a failed group stays";

    // What a group does not take inside it is refused, and the group goes on.
    db.group([&](Connection&) {
        // A group inside a group and a block outside a transaction are refused, but the outer
        // group still commits 'f', making 3 rows.
        EXPECT_THROW(db.group([](Connection&) {}), DatabaseError);
        EXPECT_THROW(db.outsideTransaction([](Connection&) {}), DatabaseError);
        insert("f");
    });
    EXPECT_EQ(count(db, "parent"), 3);
}

// A turn holds the connection across its blocks: each commits on its own (a
// read's failure fails no later write), a failing one is undone alone, and a
// write of another thread waits until the turn ends.
TEST(Database, ATurnRunsItsBlocksEachInItsOwnTransactionAndNoOtherWriteBetween) {
    TemporaryFolder folder;
    // With reads beside writes, the test needs a second thread's write to queue while this
    // thread's turn is open.
    Database db(folder / "db.sqlite", schema(), {}, Reads::besideWrites);
    std::atomic<bool> waiting = false;
    // The callback flags that another thread's block is waiting for the connection, so the test
    // knows the other write has started.
    db.whenWaiting([&] { waiting = true; });
    std::thread other;
    db.inOneTurn([&] {
        db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('a')"); });
        other = std::thread(
            [&] { db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('other')"); }); });
        while (!waiting) std::this_thread::yield();
        // This read fails inside the turn, but the writes after it still go through.
        EXPECT_THROW(db.readInTurn([](Connection& c) { c.execute("SELECT * FROM nothing"); }), DatabaseError);
        EXPECT_THROW(db.write([](Connection& c) {
                         c.execute("INSERT INTO parent (id) VALUES ('b')");
                         c.execute("INSERT INTO child (id, parentID) VALUES ('c', 'nobody')");
                     }),
                     DatabaseError);
        db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('d')"); });
        // The other thread's row is not there yet; it is still waiting for the turn to end.
        EXPECT_EQ(db.readInTurn(
                      [](Connection& c) { return c.row("SELECT group_concat(id) AS ids FROM parent")->text("ids"); }),
                  "a,d");
        // A turn inside a turn and a read nested in a write are both refused while the turn goes
        // on.
        EXPECT_THROW(db.inOneTurn([] {}), DatabaseError);
        EXPECT_THROW(db.write([&](Connection&) { db.read([](Connection&) {}); }), DatabaseError);
    });
    // The waiting write runs only once the turn has ended, so its row comes last.
    other.join();
    EXPECT_EQ(db.read([](Connection& c) { return c.row("SELECT group_concat(id) AS ids FROM parent")->text("ids"); }),
              "a,d,other");
}

TEST(Database, BlocksFromManyThreadsAreSerialized) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    std::vector<std::thread> threads;
    // 4 threads of 50 writes each must give exactly 200 rows, none lost to overlapping blocks.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                db.write([&](Connection& c) {
                    c.execute("INSERT INTO parent (id) VALUES (?)", args(std::to_string(t) + "-" + std::to_string(i)));
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count(db, "parent"), 200);
}

TEST(Database, AStatementRunAgainBehavesAsAFreshOne) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    const std::string select = "SELECT id FROM parent ORDER BY id";
    db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('a'), ('b')"); });

    // The same text inside its own row callback: each level steps on its own.
    std::vector<std::string> pairs;
    db.read([&](Connection& c) {
        // The same SQL nested in its own callback: each level needs its own statement state,
        // giving the 2 × 2 = 4 pairs.
        c.forEachRow(select, {}, [&](const Row& outer) {
            c.forEachRow(select, {}, [&](const Row& inner) { pairs.push_back(outer.text("id") + inner.text("id")); });
        });
    });
    EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "ab", "ba", "bb"}));

    // A callback that throws midway leaves no statement open: the table can
    // be dropped and made again, and the same text then reads the new table.
    EXPECT_THROW(db.read([&](Connection& c) {
                     // The throw leaves the row callback midway; the statement must still be
                     // finished, or dropping the table below would fail.
                     c.forEachRow(select, {}, [](const Row&) { throw std::runtime_error("stop"); });
                 }),
                 std::runtime_error);
    db.write([](Connection& c) {
        c.execute("DELETE FROM parent");
        c.execute("DROP TABLE child");
        c.execute("DROP TABLE parent");
        c.execute("CREATE TABLE parent (id TEXT PRIMARY KEY, extra TEXT)");
        c.execute("INSERT INTO parent VALUES (?, ?)", args("z", "more"));
    });
    auto rows = db.read([&](Connection& c) { return c.rows("SELECT * FROM parent"); });
    ASSERT_EQ(rows.size(), 1u);
    // "SELECT *" sees the new column, so the statement is prepared against the new table and not
    // reused from the old one.
    EXPECT_EQ(rows[0].text("extra"), "more");  // the new column is seen
    EXPECT_EQ(db.read([&](Connection& c) { return c.rows(select); }).size(), 1u);

    // Arguments of one run do not carry over into the next.
    db.write([](Connection& c) {
        c.execute("INSERT INTO parent VALUES (?, ?)", args("y", "kept"));
        // One argument for two placeholders is refused rather than taking a leftover value; 'z'
        // and 'y' stay, giving 2 rows.
        EXPECT_THROW(c.execute("INSERT INTO parent VALUES (?, ?)", args("x")), DatabaseError);
    });
    EXPECT_EQ(count(db, "parent"), 2);
}

TEST(Database, OutsideTransactionRunsVacuum) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema());
    // SQLite runs VACUUM only outside a transaction, so it works here and fails inside a write
    // block.
    EXPECT_NO_THROW(db.outsideTransaction([](Connection& c) { c.execute("VACUUM"); }));
    EXPECT_THROW(db.write([](Connection& c) { c.execute("VACUUM"); }), DatabaseError);
}

namespace {

// The tokens a full-text query would search for, from SQLite's own tokenizer.
TEST(FullTextTokens, AreTheTokenizersOwnForQueries) {
    TemporaryFolder folder;
    Database database(folder.path() / "tokens.sqlite", schema());
    database.read([](Connection& c) {
        // The tokenizer is given as an FTS5 specification; removing diacritics is what turns
        // "Café" into "cafe".
        const std::string tokenizer = "unicode61 remove_diacritics 2";
        EXPECT_EQ(c.fullTextTokens(tokenizer, "Café [[Plan]]#Goals"),
                  (std::vector<std::string>{"cafe", "plan", "goals"}));
        EXPECT_EQ(c.fullTextTokens(tokenizer, "План 2024"), (std::vector<std::string>{"план", "2024"}));
        // Punctuation alone yields no tokens, while the emoji below counts as one token.
        EXPECT_TRUE(c.fullTextTokens(tokenizer, "!!! -- … ?").empty());
        EXPECT_EQ(c.fullTextTokens(tokenizer, "🙂"), (std::vector<std::string>{"🙂"}));
        EXPECT_TRUE(c.fullTextTokens(tokenizer, "").empty());
        EXPECT_EQ(c.fullTextTokens("unicode61", "Crème"), (std::vector<std::string>{"creme"}));
        // An unknown tokenizer, an option without its value and an empty specification are each an
        // error.
        EXPECT_THROW(c.fullTextTokens("nosuchtokenizer", "x"), DatabaseError);
        EXPECT_THROW(c.fullTextTokens("unicode61 remove_diacritics", "x"), DatabaseError);
        EXPECT_THROW(c.fullTextTokens("", "x"), DatabaseError);
    });
}

}  // namespace

// A value read in pieces is the whole value, whatever its size against the
// size of a piece; a row that is not there is an error.
TEST(Database, AValueReadInPiecesIsTheWholeValue) {
    TemporaryFolder folder;
    Database db(folder / "Library.sqlite", schema());
    db.write([](Connection& c) { c.execute("INSERT INTO parent VALUES ('p')"); });
    // 262144 is 1 << 18, the largest piece allowed below. 262143 is one byte short of a piece,
    // 262144 is one exact piece, 262145 is a piece and one byte, and 1048579 is four pieces and 3
    // bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262143}, std::size_t{262144},
                                   std::size_t{262145}, std::size_t{1048579}}) {
        SCOPED_TRACE(size);
        Data value(size);
        // The bytes vary with position, so a piece read twice or out of order would not match.
        for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const auto rowid = db.write([&](Connection& c) {
            c.execute("INSERT INTO child VALUES (?, 'p', ?)", args("c" + std::to_string(size), value));
            return c.row("SELECT rowid AS rowid FROM child WHERE id = ?", args("c" + std::to_string(size)))
                ->integer("rowid");
        });
        Data read;
        std::size_t largest = 0;
        db.read([&](Connection& c) {
            c.readValueInPieces("child", "payload", rowid, [&](const std::uint8_t* bytes, std::size_t count) {
                read.insert(read.end(), bytes, bytes + count);
                largest = std::max(largest, count);
            });
        });
        EXPECT_EQ(read, value);
        EXPECT_LE(largest, std::size_t{1} << 18);
    }
    // A rowid with no row throws rather than yielding no pieces.
    EXPECT_THROW(db.read([](Connection& c) { c.readValueInPieces("child", "payload", 999999, [](auto, auto) {}); }),
                 DatabaseError);
}

namespace {

/// A write block inserting the parent "held", held open on a thread of its own.
std::unique_ptr<HeldBlock> heldWrite(Database& db) {
    // The block inserts 'held' and then waits in hold() until the test releases it, keeping the
    // write transaction open.
    return std::make_unique<HeldBlock>([&db](const std::function<void()>& hold) {
        db.write([&](Connection& c) {
            c.execute("INSERT INTO parent (id) VALUES ('held')");
            hold();
        });
    });
}

/// A database at `path` whose parent table holds `ids`.
void writeParents(const std::filesystem::path& path, const std::vector<std::string>& ids) {
    // Builds a separate file, closed again on return, for tests that move it over the database's
    // path.
    Database db(path, schema());
    db.write([&](Connection& c) {
        for (const auto& id : ids) c.execute("INSERT INTO parent VALUES (?)", args(id));
    });
}

std::vector<std::string> parents(Database& db) {
    return db.read([](Connection& c) {
        std::vector<std::string> out;
        for (const auto& row : c.rows("SELECT id FROM parent ORDER BY id")) out.push_back(row.text("id"));
        return out;
    });
}

}  // namespace

TEST(Database, AReadBesideWritesDoesNotWaitForAWriteAndSeesOnlyWhatWasCommitted) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema(), {}, Reads::besideWrites);
    db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('committed')"); });
    auto held = heldWrite(db);
    // Returns while the write is still open: it never waited for it.
    auto ids = whileHeld(*held, [&] {
        return parents(db);
    });
    ASSERT_TRUE(ids.has_value()) << "the read waited for the write";
    EXPECT_EQ(*ids, std::vector<std::string>{"committed"});
    // A read beside the writes can't write either.
    auto refused = whileHeld(*held, [&] {
        try {
            // Even with the writer busy, the insert on the reading connection is refused.
            db.read([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('sneaked')"); });
        } catch (const DatabaseError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(*refused);
    held->release();
    // After release the held write commits, so there are 2 rows: 'committed' and 'held'.
    EXPECT_EQ(count(db, "parent"), 2);
    // Reads beside writes rely on write-ahead logging, which the journal mode confirms.
    EXPECT_EQ(db.read([](Connection& c) { return c.row("PRAGMA journal_mode")->text("journal_mode"); }), "wal");
}

TEST(Database, OnlyAReadThatWouldWaitRunsBesideTheWrites) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema(), {}, Reads::besideWrites);
    // readsBeside tells whether the block was given the reading connection instead of the writing
    // one.
    const auto beside = [&] { return db.read([&](Connection& c) { return db.readsBeside(c); }); };
    // Nothing runs: the read takes the writing connection, as a read in turn always does.
    EXPECT_FALSE(beside());
    EXPECT_FALSE(db.readInTurn([&](Connection& c) { return db.readsBeside(c); }));
    auto held = heldWrite(db);
    auto during = whileHeld(*held, beside);
    ASSERT_TRUE(during.has_value());
    EXPECT_TRUE(*during);
    // A read on the reading connection starts no other block.
    auto nested = whileHeld(*held, [&] {
        try {
            // A nested read is refused on the reading connection as it is on the writing one.
            db.read([&](Connection&) { db.read([](Connection&) {}); });
        } catch (const DatabaseError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(nested.has_value());
    EXPECT_TRUE(*nested);
}

TEST(Database, AReadBesideAGroupOfAnotherThreadSeesNothingOfIt) {
    TemporaryFolder folder;
    Database db(folder / "db.sqlite", schema(), {}, Reads::besideWrites);
    // The group holds one uncommitted write open on its own thread.
    HeldBlock held([&](const std::function<void()>& hold) {
        db.group([&](Connection&) {
            db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('in the group')"); });
            // Inside the group its own thread reads what it wrote.
            EXPECT_EQ(count(db, "parent"), 1);
            hold();
        });
    });
    // A read from the test thread runs beside the group and finds 0 rows, since the group has not
    // committed.
    auto beside = whileHeld(held, [&] { return count(db, "parent"); });
    ASSERT_TRUE(beside.has_value()) << "the read waited for the group";
    EXPECT_EQ(*beside, 0);
    held.release();
    EXPECT_EQ(count(db, "parent"), 1);
}

TEST(Database, ReopeningReadsTheFileExchangedWhileItWasClosed) {
    TemporaryFolder folder;
    const auto path = folder / "db.sqlite";
    {
        // A second file with one row, to be moved over path while the database is closed.
        Database other(folder / "other.sqlite", schema());
        other.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('other')"); });
    }
    Database db(path, schema(), {}, Reads::besideWrites);
    std::vector<std::string> changed;
    db.watchChanges([&](std::string_view table, std::int64_t) { changed.emplace_back(table); }, {});
    db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('own')"); });
    {
        // The reading connection is open on the file before the exchange.
        auto held = heldWrite(db);
        // Makes sure the reading connection is open before the exchange, so reopen must close it
        // too.
        ASSERT_TRUE(whileHeld(*held, [&] { return count(db, "parent"); }).has_value());
    }
    db.reopen([&] {
        // Closed: the log folded into the file and gone with the last connection.
        EXPECT_FALSE(std::filesystem::exists(folder / "db.sqlite-wal"));
        // The exchange runs while every connection is closed, so nothing holds the old file.
        std::filesystem::rename(folder / "other.sqlite", path);
    });
    const auto ids = [&] { return parents(db); };
    // Reads afterwards see only the exchanged file's row, not 'own'.
    EXPECT_EQ(ids(), std::vector<std::string>{"other"});
    {
        auto held = heldWrite(db);
        // The reading connection reads the new file too.
        auto beside = whileHeld(*held, ids);
        ASSERT_TRUE(beside.has_value());
        EXPECT_EQ(*beside, std::vector<std::string>{"other"});
    }
    // The watchers follow the new connection.
    changed.clear();
    db.write([](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('after')"); });
    // The watcher registered before reopen still reports this write.
    EXPECT_EQ(changed, std::vector<std::string>{"parent"});
}

TEST(Database, ReplacingTheFileMovesTheConnectionWithItsWatchersAndSetUp) {
    TemporaryFolder folder;
    const auto path = folder.path() / "db.sqlite";
    const auto replacement = folder.path() / "new.sqlite";
    Database db(path, schema());
    db.write([](Connection& c) { c.execute("INSERT INTO parent VALUES ('old')"); });
    writeParents(replacement, {"a", "b"});

    std::vector<std::string> changed;
    db.watchChanges([&](std::string_view table, std::int64_t) { changed.emplace_back(table); }, [] {});
    int reopened = 0;
    // Runs for each new connection; the temp table exists only on that connection, so writing to
    // it afterwards shows the set-up ran.
    db.onReopen([&](Connection& c) {
        ++reopened;
        c.execute("CREATE TEMP TABLE opened (id INTEGER)");  // each new connection's own
    });
    std::vector<std::string> seenBefore;
    // The second callback reads through the current connection before it closes, so it sees the
    // old file's row.
    db.reopen([&] { std::filesystem::rename(replacement, path); },
              [&](Connection& current) {
                  for (const auto& row : current.rows("SELECT id FROM parent")) seenBefore.push_back(row.text("id"));
              });

    EXPECT_EQ(seenBefore, std::vector<std::string>{"old"});
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(parents(db), (std::vector<std::string>{"a", "b"}));
    db.write([](Connection& c) {
        c.execute("INSERT INTO parent VALUES ('c')");
        c.execute("INSERT INTO temp.opened VALUES (1)");
    });
    // Both parent and the temp table are reported by the watcher on the new connection.
    EXPECT_EQ(changed, (std::vector<std::string>{"parent", "opened"}));
    // What the connection writes reaches the file now at the path.
    Database other(path, schema());
    // A separate Database on the path sees 'c', so the moved connection writes to the file now at
    // the path.
    EXPECT_EQ(parents(other), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Database, AFailedExchangeLeavesTheConnectionOnItsFile) {
    TemporaryFolder folder;
    const auto path = folder.path() / "db.sqlite";
    Database db(path, schema());
    db.write([](Connection& c) { c.execute("INSERT INTO parent VALUES ('old')"); });
    int reopened = 0;
    db.onReopen([&](Connection&) { ++reopened; });
    // Failing before closing: the connection stays as it was.
    EXPECT_THROW(db.reopen([] {}, [](Connection&) { throw std::runtime_error("no last read"); }), std::runtime_error);
    EXPECT_EQ(reopened, 0);
    // Failing while closed: the file it left, its own, is opened again (a new connection, set up anew).
    EXPECT_THROW(db.reopen([] { throw std::runtime_error("no exchange"); }), std::runtime_error);
    EXPECT_EQ(reopened, 1);
    db.write([](Connection& c) { c.execute("INSERT INTO parent VALUES ('new')"); });
    EXPECT_EQ(parents(db), (std::vector<std::string>{"new", "old"}));
    // A reopen inside a block, and a block inside reopen's last read, are both refused.
    EXPECT_THROW(db.read([&](Connection&) { db.reopen(); }), DatabaseError);
    EXPECT_THROW(db.reopen({}, [&](Connection&) { db.read([](Connection&) {}); }), DatabaseError);
}

TEST(Database, AReplacementThatCannotBeOpenedIsOpenedByTheNextBlock) {
    TemporaryFolder folder;
    const auto path = folder.path() / "db.sqlite";
    const auto replacement = folder.path() / "new.sqlite";
    Database db(path, schema());
    writeParents(replacement, {"a"});
    // The path holds nothing openable for a moment (a folder), then the new file.
    db.reopen([&] {
        std::filesystem::remove(path);
        // A folder at the path cannot be opened as a database.
        std::filesystem::create_directory(path);
    });
    // The reopen itself did not throw; the next block is what fails to open the path.
    EXPECT_THROW(db.read([](Connection&) {}), DatabaseError);
    std::filesystem::remove(path);
    std::filesystem::rename(replacement, path);
    // Once a file is in place, the next block opens it.
    EXPECT_EQ(parents(db), std::vector<std::string>{"a"});
}

TEST(Database, FailuresTheUserCanActOnAreSaidInWords) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> before;
        std::function<void(Connection&)> setUp;
        std::string expected;
        std::optional<platform::StorageFailure> failure;
    } const cases[] = {
        {"a full disk", {}, [](Connection& c) { c.execute("VACUUM; PRAGMA max_page_count = 1"); },
         "Couldn't save \"Library.sqlite\": the disk is full.", platform::StorageFailure::diskFull},
        {"a file that takes no changes", {}, [](Connection& c) { c.execute("PRAGMA query_only = 1"); },
         "Couldn't save \"Library.sqlite\": it or its folder is read-only.", platform::StorageFailure::readOnly},
        {"a damaged file",
         [](const std::filesystem::path& file) { std::ofstream(file) << std::string(8192, 'd'); },
         {}, "Couldn't read \"Library.sqlite\": the file is damaged.", platform::StorageFailure::damaged},
        // Anything else keeps SQLite's own words.
        {"a broken rule", {}, [](Connection& c) { c.execute("INSERT INTO parent (id) VALUES ('a')"); },
         "UNIQUE constraint failed: parent.id", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryFolder folder;
        const auto file = folder / "Library.sqlite";
        // The damaged case writes the file before the Database opens it, so the failure comes from
        // opening.
        if (test.before) test.before(file);
        try {
            Database db(file, schema());
            // The damaged case fails before reaching this line; the other cases change the
            // connection here, outside a transaction.
            db.outsideTransaction([&](Connection& c) { test.setUp(c); });
            db.write([](Connection& c) {
                c.execute("INSERT INTO parent (id) VALUES ('a')");
                // A 20000-byte payload needs new pages, which the full-disk case's page limit
                // refuses; the broken-rule case fails earlier on the duplicate 'a'.
                c.execute("INSERT INTO child (id, parentID, payload) VALUES ('b', 'a', ?)", args(Data(20000, 7)));
            });
            ADD_FAILURE() << "nothing failed";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.what(), test.expected);
            // storageFailure sorts the error into a kind the user can act on; the broken rule maps
            // to none.
            EXPECT_EQ(platform::storageFailure(error), test.failure);
        }
    }
}

// A database built in the temporary of an atomic write (a library being
// restored) is told as the file it becomes, the one the user knows.
TEST(Database, ADatabaseBuiltInATemporaryIsToldAsItsFile) {
    TemporaryFolder folder;
    // The name follows the atomic writer's temporary pattern for Library.sqlite: a dot, the file's
    // name, ".tmp-" and an identifier.
    Database db(folder / ".Library.sqlite.tmp-1B4E28BA-2FA1-4D4B-883F-0016D3CCA427", schema());
    db.outsideTransaction([](Connection& c) { c.execute("VACUUM; PRAGMA max_page_count = 1"); });
    try {
        db.write([](Connection& c) {
            c.execute("INSERT INTO parent (id) VALUES ('a')");
            c.execute("INSERT INTO child (id, parentID, payload) VALUES ('b', 'a', ?)", args(Data(20000, 7)));
        });
        ADD_FAILURE() << "nothing failed";
    } catch (const DatabaseError& error) {
        // The message names Library.sqlite, the file the temporary becomes, not the temporary
        // itself.
        EXPECT_STREQ(error.what(), "Couldn't save \"Library.sqlite\": the disk is full.");
    }
}
