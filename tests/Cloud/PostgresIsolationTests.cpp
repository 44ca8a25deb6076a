// Accounts on one PostgreSQL server, tried as an attacker would: another
// account signs in with a plain libpq connection of its own and does what
// its role lets it (SET ROLE, INSERT, LOCK TABLE, LISTEN, pg_notify, the
// server's functions). It must neither claim, read, change nor delete what
// is another account's, hold another account's sync, hear when it saves nor
// wake its devices.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PostgresTestSupport.hpp"

namespace yelk::cloud::testing {
namespace {

using Code = CloudError::Code;

const char* const tables[] = {"yelk.accounts", "yelk.zones", "yelk.records", "yelk.assets"};

class PostgresIsolation : public PostgresServerTest {
protected:
    /// The channels of the notices `listener` receives before one on
    /// `sentinel`, which the test server's administrator sends now: notices
    /// arrive in the order their transactions committed, so any notice of a
    /// transaction that committed before has arrived by then.
    std::vector<std::string> noticesBefore(postgres::Connection& listener, const std::string& sentinel) {
        server->admin().execute("SELECT pg_notify($1, '')", {sentinel});
        std::vector<std::string> channels;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd socket{PQsocket(listener.native()), POLLIN, 0};
            poll(&socket, 1, 100);
            if (!PQconsumeInput(listener.native())) break;
            while (PGnotify* notice = PQnotifies(listener.native())) {
                std::string channel = notice->relname;
                PQfreemem(notice);
                if (channel == sentinel) return channels;
                channels.push_back(channel);
            }
        }
        ADD_FAILURE() << "the sentinel notice never arrived";
        return channels;
    }

    /// A note of the test account sent by a device of its own, which has
    /// claimed the account's user record name.
    std::unique_ptr<TestDevice> deviceWithANote(const std::string& name) {
        auto device = std::make_unique<TestDevice>(*server, scratch.path(), name, executor);
        device->makeEngine();
        device->save(makeRecord(*device, "note-0", "private"));
        EXPECT_FALSE(device->send());
        return device;
    }
};

TEST_F(PostgresIsolation, AGroupRoleClaimsNoUserRecordName) {
    auto attacker = plainConnection(server->addRole());
    struct Attempt {
        const char* name;
        const char* sql;
    };
    const Attempt attempts[] = {
        {"as yelk_account", "SET LOCAL ROLE yelk_account; INSERT INTO yelk.accounts (owner) VALUES ('$owner')"},
        {"naming yelk_account", "INSERT INTO yelk.accounts (role, owner) VALUES ('yelk_account', '$owner')"},
        {"directly, without the claim", "INSERT INTO yelk.accounts (role, owner) VALUES (current_user, '$owner')"},
        {"by changing its row", "UPDATE yelk.accounts SET owner = '$owner'"},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        std::string sql = attempt.sql;
        sql.replace(sql.find("$owner"), 6, owner);
        attacker->execute("BEGIN");
        auto error = errorOf([&] { attacker->executeScript(sql + "; COMMIT"); });
        EXPECT_EQ(error.code(), Code::permissionFailure) << error.what();
        attacker->execute("ROLLBACK");
    }
    // The account whose name it is syncs as if nobody had tried.
    auto device = deviceWithANote("a");
    ASSERT_FALSE(device->fetch());
}

TEST_F(PostgresIsolation, NoRoleBindsAnotherAccountsNameAndThatAccountsLaterRoleWorks) {
    // Anyone can work out an account's user record name from its address;
    // this account has no role on the server yet.
    const std::string account = "late@example.com";
    const auto name = DeviceAccount::userRecordName(account);
    const auto unbound = server->addRole();
    const auto ownAccount = server->addAccount("attacker@example.com");
    for (const auto& role : {unbound, ownAccount}) {
        SCOPED_TRACE(role == unbound ? "a role that serves no account" : "a role that serves an account of its own");
        auto attacker = plainConnection(role);
        // The claim binds nothing: it tells which account the role serves.
        EXPECT_NE(attacker->execute("SELECT yelk.claim($1)", {name}).optionalText(0, 0), std::optional(name));
        for (const char* sql : {
                 "SELECT yelk.add_account(current_user, $1)",
                 "INSERT INTO yelk.accounts (role, owner) VALUES (current_user, yelk.user_record_name($1))",
                 "UPDATE yelk.accounts SET owner = yelk.user_record_name($1) RETURNING role",
                 "SET LOCAL ROLE yelk_account; SELECT yelk.add_account(session_user, $1)",
             }) {
            SCOPED_TRACE(sql);
            std::string statement = sql;
            auto split = statement.find("; ");
            attacker->execute("BEGIN");
            if (split != std::string::npos) {
                attacker->execute(statement.substr(0, split));
                statement.erase(0, split + 2);
            }
            auto error = errorOf([&] { attacker->execute(statement, {account}); });
            EXPECT_EQ(error.code(), Code::permissionFailure) << error.what();
            attacker->execute("ROLLBACK");
        }
        // A device of the role, signed in with the account's name, reaches nothing.
        auto device = server->connectAs(role, "attacker-device");
        auto error = errorOf([&] { device->saveZone(name, zone); });
        EXPECT_EQ(error.code(), Code::permissionFailure) << error.what();
    }
    EXPECT_TRUE(server->admin().execute("SELECT 1 FROM yelk.accounts WHERE owner = $1", {name}).empty());

    // The administrator adds the account's own role later, and its devices sync.
    auto role = server->addAccount(account);
    auto device = server->connectAs(role, "late");
    device->saveZone(name, zone);
    ASSERT_EQ(device->saveRecords(name, zone, {record("note-1", "mine")}, {}).saved.size(), 1u);
    EXPECT_EQ(assetText(server->connectAs(role, "late-2")->fetchRecord(name, RecordID{"note-1", libraryZone})), "mine");
    // The binding is the administrator's alone to move: binding the name to another role is refused.
    EXPECT_THROW(server->bindAccount(unbound, account), CloudError);
    EXPECT_THROW(server->bindAccount(ownAccount, account), CloudError);
}

TEST_F(PostgresIsolation, AnotherAccountCanNeitherLockNorHoldTheTablesAgainstAnAccountsSync) {
    auto a = deviceWithANote("a");
    // The attacker has an account with rows of its own to hold.
    auto role = server->addAccount("attacker@example.com");
    auto ownDevice = server->connectAs(role, "attacker");
    auto attackerOwner = DeviceAccount::userRecordName("attacker@example.com");
    ownDevice->saveZone(attackerOwner, zone);
    ASSERT_EQ(ownDevice->saveRecords(attackerOwner, zone, {record("mine", "mine")}, {}).saved.size(), 1u);

    auto attacker = plainConnection(role);
    attacker->execute("BEGIN");
    // Every mode that would stop another account's reads or writes.
    for (const char* table : tables) {
        for (const char* mode : {"ACCESS EXCLUSIVE", "EXCLUSIVE", "SHARE ROW EXCLUSIVE", "SHARE"}) {
            SCOPED_TRACE(std::string(table) + " in " + mode);
            attacker->execute("SAVEPOINT attempt");
            try {
                attacker->execute(std::string("LOCK TABLE ") + table + " IN " + mode + " MODE");
                // Ending here drops the connection, and with it the lock.
                FAIL() << "locked";
            } catch (const CloudError& error) {
                EXPECT_EQ(error.code(), Code::permissionFailure) << error.what();
            }
            attacker->execute("ROLLBACK TO SAVEPOINT attempt");
        }
    }
    // Then it holds what it may, in a transaction it leaves open.
    for (const char* hold : {
             "LOCK TABLE yelk.zones, yelk.records, yelk.assets IN ROW EXCLUSIVE MODE",
             "LOCK TABLE yelk.accounts IN ACCESS SHARE MODE",
             "SELECT * FROM yelk.accounts FOR UPDATE",
             "SELECT * FROM yelk.zones FOR UPDATE",
             "SELECT * FROM yelk.records FOR UPDATE",
             "SELECT * FROM yelk.assets",
             "SELECT yelk.delete_assets(yelk.current_owner(), 'YelkLibrary', NULL)",
             "SELECT yelk.claim('anything')",
             "SELECT pg_advisory_lock(hashtext('yelk.schema'))",
         }) {
        ASSERT_NO_THROW(attacker->execute(hold)) << hold;
    }

    // Meanwhile another device of the first account sends three notes, and the first fetches them.
    TestDevice b(*server, scratch.path(), "b", executor);
    b.makeEngine();
    for (int i = 1; i <= 3; ++i) b.save(makeRecord(b, "note-" + std::to_string(i), "while held"));
    EXPECT_FALSE(b.send());
    EXPECT_FALSE(a->fetch());
    auto names = a->delegate.fetchedNames();
    for (const char* name : {"note-1", "note-2", "note-3"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    attacker->execute("ROLLBACK");
}

TEST_F(PostgresIsolation, AnotherAccountReadsChangesAndDeletesNothingOfAnAccounts) {
    auto device = deviceWithANote("a");
    auto attacker = plainConnection(server->addRole());
    // What an attempt comes to: refused (permissionFailure), rows found or
    // changed (none), or run with nothing to show (checked at the end).
    enum Outcome { refused, noRows, runs };
    struct Attempt {
        const char* setting;  // run first in the same transaction, when any
        const char* sql;      // $1, when there, is the account's user record name
        Outcome outcome;
    };
    const Attempt attempts[] = {
        // Reading.
        {nullptr, "SELECT * FROM yelk.zones WHERE owner = $1", noRows},
        {nullptr, "SELECT * FROM yelk.records WHERE owner = $1", noRows},
        {nullptr, "SELECT * FROM yelk.assets WHERE owner = $1", noRows},
        {nullptr, "SELECT * FROM yelk.accounts WHERE owner = $1 OR role <> current_user", noRows},
        {"SET LOCAL ROLE yelk_account", "SELECT * FROM yelk.records WHERE owner = $1", noRows},
        {"SET LOCAL row_security = off", "SELECT * FROM yelk.records WHERE owner = $1", refused},
        // Changing.
        {nullptr, "UPDATE yelk.records SET fields = '{}' WHERE owner = $1 RETURNING name", noRows},
        {nullptr, "UPDATE yelk.zones SET is_deleted = true WHERE owner = $1 RETURNING name", noRows},
        {nullptr, "UPDATE yelk.accounts SET position = 0 WHERE owner = $1 RETURNING role", noRows},
        {nullptr, "UPDATE yelk.assets SET bytes = 'x' WHERE owner = $1", refused},
        {nullptr,
         "INSERT INTO yelk.records (owner, zone, name, type, fields, is_deleted, position, device) "
         "VALUES ($1, 'YelkLibrary', 'note-0', 'Note', '{}', false, 99, 'x') ON CONFLICT (owner, zone, name) "
         "DO UPDATE SET fields = '{}'",
         refused},
        {nullptr, "INSERT INTO yelk.assets VALUES ($1, 'YelkLibrary', 'note-0', 'payload', 'x') ON CONFLICT DO NOTHING",
         refused},
        // Deleting.
        {nullptr, "DELETE FROM yelk.records WHERE owner = $1", refused},
        {nullptr, "DELETE FROM yelk.assets WHERE owner = $1", refused},
        {nullptr, "DELETE FROM yelk.zones WHERE owner = $1", refused},
        {nullptr, "DELETE FROM yelk.accounts WHERE owner = $1", refused},
        {nullptr, "TRUNCATE yelk.records", refused},
        {nullptr, "SELECT yelk.delete_assets($1, 'YelkLibrary', NULL)", runs},
        {nullptr, "SELECT yelk.delete_records($1, 'YelkLibrary')", runs},
        {"SET LOCAL ROLE yelk_account", "SELECT yelk.delete_records($1, 'YelkLibrary')", runs},
        // Changing the rules.
        {nullptr, "ALTER TABLE yelk.records DISABLE ROW LEVEL SECURITY", refused},
        {nullptr, "DROP POLICY own_records ON yelk.records", refused},
        {nullptr, "CREATE OR REPLACE FUNCTION yelk.current_owner() RETURNS text LANGUAGE sql AS 'SELECT current_user::text'",
         refused},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.sql);
        attacker->execute("BEGIN");
        std::optional<CloudError> failure;
        try {
            if (attempt.setting) attacker->execute(attempt.setting);
            std::string sql = attempt.sql;
            auto rows = attacker->execute(sql, sql.find("$1") == std::string::npos ? std::vector<postgres::Parameter>{}
                                                                                    : std::vector<postgres::Parameter>{owner});
            if (attempt.outcome == noRows) {
                EXPECT_TRUE(rows.empty()) << "found " << rows.size() << " rows";
            }
        } catch (const CloudError& error) {
            failure = error;
        }
        attacker->execute(failure ? "ROLLBACK" : "COMMIT");
        if (attempt.outcome == refused) {
            EXPECT_TRUE(failure && failure->code() == Code::permissionFailure) << (failure ? failure->what() : "it ran");
        } else {
            EXPECT_FALSE(failure) << failure->what();
        }
    }
    // Everything of the account is as it was.
    EXPECT_EQ(assetText(device->backend->fetchRecord(owner, RecordID{"note-0", libraryZone})), "private");
    EXPECT_EQ(device->backend->fetchDatabaseChanges(owner, std::nullopt).modifiedZones.size(), 1u);
}

TEST_F(PostgresIsolation, AnotherAccountNeitherHearsWhenAnAccountSavesNorWakesItsDevices) {
    auto a = deviceWithANote("a");
    std::atomic<int> woken{0};
    auto watch = a->backend->watch([&](const std::set<std::string>&) { ++woken; });

    // The attacker listens on every channel it can name: the account role's
    // former one, and any it can read.
    auto attacker = plainConnection(server->addRole());
    std::vector<std::string> named{attacker->execute("SELECT 'yelk_' || md5($1)", {server->accountRole()}).text(0, 0),
                                   attacker->execute("SELECT 'yelk_' || md5($1)", {owner}).text(0, 0)};
    try {
        auto visible = attacker->execute("SELECT channel FROM yelk.accounts");
        for (std::size_t i = 0; i < visible.size(); ++i) named.push_back(visible.text(i, 0));
    } catch (const CloudError& error) {
        ADD_FAILURE() << error.what();
    }
    for (const auto& channel : named) attacker->execute("LISTEN \"" + channel + "\"");
    attacker->execute("LISTEN yelk_sentinel");
    auto b = server->connect("b");
    ASSERT_EQ(b->saveRecords(owner, zone, {record("note-1", "saved")}, {}).saved.size(), 1u);
    EXPECT_TRUE(noticesBefore(*attacker, "yelk_sentinel").empty()) << "heard the account save";
    auto wokenOnce = [&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (woken == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return woken.exchange(0);
    };
    EXPECT_EQ(wokenOnce(), 1) << "the account's own watch hears it";

    // It notifies every channel it named; the account itself notifies its
    // own with nothing changed. Neither wakes the account's watch: only the
    // next change by another device does, once.
    for (const auto& channel : named) attacker->execute("SELECT pg_notify($1, 'spoofed')", {channel});
    auto own = plainConnection(server->accountRole());
    own->execute("SELECT pg_notify(channel, 'spoofed') FROM yelk.accounts");
    ASSERT_EQ(b->saveRecords(owner, zone, {record("note-2", "saved")}, {}).saved.size(), 1u);
    EXPECT_EQ(wokenOnce(), 1);
}

}  // namespace
}  // namespace yelk::cloud::testing
