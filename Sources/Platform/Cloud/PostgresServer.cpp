/*
 * Keeps accounts' zones, records and file assets in a PostgreSQL server through one
 * postgres::Connection owned by the PostgresServer. The constructor connects and, when the
 * server's schema is older than currentSchemaVersion, runs the version scripts in order under an
 * advisory lock. The reading and zone calls below first check through claim that the session's
 * login role serves the given owner, then do their work inside one transaction. Writes lock the
 * account's row to take the next change position, make their changes, and end with finishWrite,
 * which stamps the zone and the account with that position and notifies the account's channel. The
 * pgstore helpers decode record rows and attach asset sources that either copy small bytes from a
 * result or stream large ones in chunks.
 */
#include "Platform/Cloud/PostgresServer.hpp"

#include <algorithm>
#include <iterator>
#include <map>

#include "Platform/Cloud/PostgresServerStore.hpp"
#include "Platform/Files.hpp"

namespace yelk::cloud {

using postgres::Connection;
using postgres::Rows;
using server::StoredRecord;
using Code = CloudError::Code;

namespace {

/// The schema as the first version made it; row-level security is forced,
/// so the tables' owner sees no account's rows either.
const char* const firstVersion = R"sql(
CREATE SCHEMA yelk;
CREATE TABLE yelk.accounts (
    role name PRIMARY KEY DEFAULT current_user,
    owner text NOT NULL UNIQUE,
    position bigint NOT NULL DEFAULT 0);
CREATE TABLE yelk.zones (
    owner text NOT NULL,
    name text NOT NULL,
    is_deleted boolean NOT NULL,
    position bigint NOT NULL,
    deleted_at bigint,
    device text NOT NULL,
    PRIMARY KEY (owner, name));
CREATE TABLE yelk.records (
    owner text NOT NULL,
    zone text NOT NULL,
    name text NOT NULL,
    type text NOT NULL,
    fields jsonb NOT NULL,
    change_tag text,
    created double precision,
    modified double precision,
    is_deleted boolean NOT NULL,
    position bigint NOT NULL,
    device text NOT NULL,
    PRIMARY KEY (owner, zone, name));
CREATE INDEX records_changes ON yelk.records (owner, zone, position);
CREATE TABLE yelk.assets (
    owner text NOT NULL,
    zone text NOT NULL,
    record text NOT NULL,
    field text NOT NULL,
    bytes bytea NOT NULL,
    PRIMARY KEY (owner, zone, record, field));
CREATE FUNCTION yelk.current_owner() RETURNS text LANGUAGE sql STABLE
    AS $$ SELECT owner FROM yelk.accounts WHERE role = current_user $$;
ALTER TABLE yelk.accounts ENABLE ROW LEVEL SECURITY;
ALTER TABLE yelk.accounts FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.zones ENABLE ROW LEVEL SECURITY;
ALTER TABLE yelk.zones FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.records ENABLE ROW LEVEL SECURITY;
ALTER TABLE yelk.records FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.assets ENABLE ROW LEVEL SECURITY;
ALTER TABLE yelk.assets FORCE ROW LEVEL SECURITY;
CREATE POLICY own_account ON yelk.accounts USING (role = current_user) WITH CHECK (role = current_user);
CREATE POLICY own_zones ON yelk.zones
    USING (owner = (SELECT yelk.current_owner())) WITH CHECK (owner = (SELECT yelk.current_owner()));
CREATE POLICY own_records ON yelk.records
    USING (owner = (SELECT yelk.current_owner())) WITH CHECK (owner = (SELECT yelk.current_owner()));
CREATE POLICY own_assets ON yelk.assets
    USING (owner = (SELECT yelk.current_owner())) WITH CHECK (owner = (SELECT yelk.current_owner()));
DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'yelk_account') THEN
        CREATE ROLE yelk_account NOLOGIN;
    END IF;
EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
END $$;
REVOKE ALL ON FUNCTION yelk.current_owner() FROM PUBLIC;
GRANT USAGE ON SCHEMA yelk TO yelk_account;
GRANT EXECUTE ON FUNCTION yelk.current_owner() TO yelk_account;
GRANT SELECT, INSERT ON yelk.accounts TO yelk_account;
GRANT UPDATE (position) ON yelk.accounts TO yelk_account;
GRANT SELECT, INSERT, UPDATE, DELETE ON yelk.zones, yelk.records, yelk.assets TO yelk_account;
)sql";

/// The second version keeps accounts from one another's way:
/// - an account is the login role of the session (session_user), whatever
///   role it set, so a group role such as yelk_account claims nothing, and
///   only the functions below, running as the owner, make an account's row;
/// - accounts hold no privilege that lets them lock a whole table in a mode
///   that stops another account's reads or writes (LOCK TABLE asks for
///   UPDATE, DELETE or TRUNCATE on the table itself, which column privileges
///   do not give): rows are deleted through functions;
/// - each account's push channel is a random name kept in its own row.
/// A user record name that a role which cannot sign in claimed was
/// squatted: it is released, and what was written under it goes, since its
/// account never could have written it.
const char* const secondVersion = R"sql(
ALTER TABLE yelk.accounts NO FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.zones NO FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.records NO FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.assets NO FORCE ROW LEVEL SECURITY;
WITH squatted AS (
        DELETE FROM yelk.accounts AS a USING pg_catalog.pg_roles AS r
        WHERE r.rolname = a.role AND NOT r.rolcanlogin RETURNING a.owner),
    assets AS (DELETE FROM yelk.assets WHERE owner IN (SELECT owner FROM squatted)),
    records AS (DELETE FROM yelk.records WHERE owner IN (SELECT owner FROM squatted))
DELETE FROM yelk.zones WHERE owner IN (SELECT owner FROM squatted);
ALTER TABLE yelk.accounts
    ALTER COLUMN role DROP DEFAULT,
    ALTER COLUMN owner DROP NOT NULL,
    ADD COLUMN channel text NOT NULL UNIQUE DEFAULT ('yelk_' || replace(gen_random_uuid()::text, '-', ''));
CREATE OR REPLACE FUNCTION yelk.current_owner() RETURNS text LANGUAGE sql STABLE
    AS $$ SELECT owner FROM yelk.accounts WHERE role = session_user $$;
DROP POLICY own_account ON yelk.accounts;
CREATE POLICY own_account ON yelk.accounts USING (role = session_user) WITH CHECK (role = session_user);

CREATE FUNCTION yelk.channel() RETURNS text LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF NOT pg_has_role(session_user, 'yelk_account', 'MEMBER') THEN
        RAISE EXCEPTION 'The role % is no member of yelk_account.', session_user USING ERRCODE = 'insufficient_privilege';
    END IF;
    INSERT INTO yelk.accounts (role) VALUES (session_user) ON CONFLICT (role) DO NOTHING;
    RETURN (SELECT a.channel FROM yelk.accounts AS a WHERE a.role = session_user);
END $$;
CREATE FUNCTION yelk.claim(wanted text) RETURNS text LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM yelk.channel();
    BEGIN
        UPDATE yelk.accounts SET owner = wanted WHERE role = session_user AND owner IS NULL;
    EXCEPTION WHEN unique_violation THEN
        NULL;  -- another role holds the name
    END;
    RETURN (SELECT a.owner FROM yelk.accounts AS a WHERE a.role = session_user);
END $$;
CREATE FUNCTION yelk.delete_assets(wanted text, in_zone text, of_record text) RETURNS void LANGUAGE sql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    DELETE FROM yelk.assets WHERE owner = wanted AND owner = yelk.current_owner() AND zone = in_zone
        AND (of_record IS NULL OR record = of_record) $$;
CREATE FUNCTION yelk.delete_records(wanted text, in_zone text) RETURNS void LANGUAGE sql
    SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    DELETE FROM yelk.records WHERE owner = wanted AND owner = yelk.current_owner() AND zone = in_zone $$;
CREATE FUNCTION yelk.schema_version() RETURNS integer LANGUAGE sql IMMUTABLE AS $$ SELECT 2 $$;

REVOKE ALL ON yelk.accounts, yelk.zones, yelk.records, yelk.assets FROM yelk_account;
GRANT SELECT ON yelk.accounts TO yelk_account;
GRANT UPDATE (position) ON yelk.accounts TO yelk_account;
GRANT SELECT, INSERT ON yelk.zones, yelk.records, yelk.assets TO yelk_account;
GRANT UPDATE (is_deleted, position, deleted_at, device) ON yelk.zones TO yelk_account;
GRANT UPDATE (type, fields, change_tag, created, modified, is_deleted, position, device) ON yelk.records TO yelk_account;
REVOKE ALL ON FUNCTION yelk.channel(), yelk.claim(text), yelk.delete_assets(text, text, text),
    yelk.delete_records(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION yelk.channel(), yelk.claim(text), yelk.delete_assets(text, text, text),
    yelk.delete_records(text, text) TO yelk_account;

ALTER TABLE yelk.accounts FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.zones FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.records FORCE ROW LEVEL SECURITY;
ALTER TABLE yelk.assets FORCE ROW LEVEL SECURITY;
)sql";

/// The third version takes the binding of a role to its account out of the
/// roles' hands: only the owner binds one (yelk.add_account, as the
/// administrator adds an account's role), so no role can take a user record
/// name first and hold it against the account whose name it is. A role asks
/// which account it serves (yelk.claim, which binds nothing any more) and
/// is refused when it serves none. Bindings made before are kept: each was
/// made by a role that could sign in, for the account its devices use. The
/// owner manages the accounts table directly (row-level security no longer
/// applies to the owner there); the accounts' own view of it is unchanged.
const char* const thirdVersion = R"sql(
ALTER TABLE yelk.accounts NO FORCE ROW LEVEL SECURITY;
CREATE OR REPLACE FUNCTION yelk.channel() RETURNS text LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    found text;
BEGIN
    SELECT a.channel INTO found FROM yelk.accounts AS a WHERE a.role = session_user AND a.owner IS NOT NULL;
    IF found IS NULL THEN
        RAISE EXCEPTION 'The role % serves no Yelk account.', session_user USING ERRCODE = 'insufficient_privilege';
    END IF;
    RETURN found;
END $$;
CREATE OR REPLACE FUNCTION yelk.claim(wanted text) RETURNS text LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
    SELECT a.owner FROM yelk.accounts AS a WHERE a.role = session_user $$;
CREATE FUNCTION yelk.user_record_name(account text) RETURNS text LANGUAGE sql IMMUTABLE STRICT
    SET search_path = pg_catalog, pg_temp AS $$
    SELECT '_' || left(encode(sha256(convert_to(account, 'UTF8')), 'hex'), 32) $$;
CREATE FUNCTION yelk.add_account(member name, account text) RETURNS text LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    wanted text := yelk.user_record_name(account);
    holder name;
    served text;
BEGIN
    IF account IS NULL OR account = '' THEN
        RAISE EXCEPTION 'Name the account that the role % serves.', member USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles AS r WHERE r.rolname = member AND r.rolcanlogin)
        OR NOT pg_has_role(member, 'yelk_account', 'MEMBER') THEN
        RAISE EXCEPTION 'The role % cannot sign in or is no member of yelk_account.', member
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    SELECT a.role INTO holder FROM yelk.accounts AS a WHERE a.owner = wanted;
    IF holder IS NOT NULL AND holder <> member THEN
        RAISE EXCEPTION 'The account % is served by the role % already.', account, holder
            USING ERRCODE = 'unique_violation',
                  HINT = format('Remove that binding first: DELETE FROM yelk.accounts WHERE role = %L;', holder);
    END IF;
    SELECT a.owner INTO served FROM yelk.accounts AS a WHERE a.role = member;
    IF served IS NOT NULL AND served <> wanted THEN
        RAISE EXCEPTION 'The role % serves another account already.', member USING ERRCODE = 'unique_violation';
    END IF;
    INSERT INTO yelk.accounts (role, owner) VALUES (member, wanted)
        ON CONFLICT (role) DO UPDATE SET owner = excluded.owner;
    RETURN wanted;
END $$;
CREATE OR REPLACE FUNCTION yelk.schema_version() RETURNS integer LANGUAGE sql IMMUTABLE AS $$ SELECT 3 $$;
REVOKE ALL ON FUNCTION yelk.add_account(name, text) FROM PUBLIC;
)sql";

/// The scripts that bring the schema from one version to the next, the
/// first making it.
const char* const versionSteps[] = {firstVersion, secondVersion, thirdVersion};
// Script i brings the schema from version i to i + 1, so a new version needs both a new script
// here and a higher currentSchemaVersion; this assertion keeps the two counts equal.
static_assert(std::size(versionSteps) == PostgresServer::currentSchemaVersion);

}  // namespace

// --- Shared statements ------------------------------------------------------------

namespace pgstore {

// Expects columns 0 to 7 to be zone, name, type, fields, change tag, created, modified and the
// deleted flag, in that order; any extra columns after them are ignored here.
StoredRecord storedRecord(const Rows& rows, std::size_t row) {
    StoredRecord stored;
    stored.recordID = RecordID{rows.text(row, 1), RecordZoneID{rows.text(row, 0)}};
    stored.type = rows.text(row, 2);
    // A fields value that is not valid JSON becomes an internalError carrying the parser's
    // message, not the parser's own exception.
    try {
        stored.fields = json::parse(rows.text(row, 3));
    } catch (const std::exception& error) {
        throw CloudError(Code::internalError, std::string("A stored record could not be decoded: ") + error.what());
    }
    stored.changeTag = rows.optionalText(row, 4);
    // A null created or modified time leaves that date unset on the record.
    if (!rows.isNull(row, 5)) stored.created = Date{rows.real(row, 5)};
    if (!rows.isNull(row, 6)) stored.modified = Date{rows.real(row, 6)};
    stored.isDeleted = rows.boolean(row, 7);
    return stored;
}

// Attaches an asset source to each record in `records`, keyed by record name; a record with no
// stored asset gets none, and an empty map makes no query.
void readAssets(Connection& c, const std::string& owner, const std::string& zone,
                const std::map<std::string, StoredRecord*>& records) {
    // Skipping the query here also keeps an empty JSON array from being sent.
    if (records.empty()) return;
    std::vector<std::string> names;
    for (const auto& entry : records) names.push_back(entry.first);
    // Binary rows: a bytea comes as its bytes. A small one comes with this
    // query and is written from the rows in place; a large one is left out
    // and streamed when it is written.
    auto assets = c.executeBinary(
        "SELECT record, field, CASE WHEN length(bytes) <= $4 THEN bytes END, length(bytes)::text FROM yelk.assets "
        "WHERE owner = $1 AND zone = $2 AND record = ANY (ARRAY(SELECT jsonb_array_elements_text($3::jsonb))) "
        "ORDER BY field",
        {owner, zone, json::dump(json::Json(names)), static_cast<std::int64_t>(streamedAssetBytes)});
    // Columns come back as record, field, the bytes (null when longer than streamedAssetBytes) and
    // the length as text; the length is cast to text because, in binary rows, only text and bytea
    // read the same as in text rows.
    for (std::size_t i = 0; i < assets.size(); ++i) {
        auto found = records.find(assets.text(i, 0));
        // A row whose record is not in the map is skipped.
        if (found == records.end()) continue;
        auto field = assets.text(i, 1);
        server::AssetSource source;
        // A non-null column 2 means the CASE kept the bytes, so the asset is small enough to be
        // served from this result.
        if (!assets.isNull(i, 2)) {
            // The lambda holds its own copy of the Rows, which shares the result through a
            // shared_ptr, so the view it takes stays valid for as long as the source exists.
            source = [assets, i](const files::ChunkWriter& write) {
                auto bytes = assets.view(i, 2);
                write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            };
        } else {
            // A large asset is read again later, chunk by chunk, through the same connection,
            // using the length from column 3 to know when to stop.
            source = streamedAsset(c, owner, zone, found->first, field, std::stoll(assets.text(i, 3)));
        }
        // Because the query sorts by field, each record's assets are appended in field order.
        found->second->assets.emplace_back(std::move(field), std::move(source));
    }
}

// Returns a source that reads one asset in chunks of streamedAssetBytes when it runs; it holds the
// Connection by reference, so it must run while that connection is alive, and each chunk is a
// separate query on it.
server::AssetSource streamedAsset(Connection& c, const std::string& owner, const std::string& zone,
                                  const std::string& record, const std::string& field, std::int64_t size) {
    return [&c, owner, zone, record, field, size](const files::ChunkWriter& write) {
        constexpr std::int64_t chunk = streamedAssetBytes;
        // Example: with a chunk of 4 and a size of 10, the offsets are 0, 4 and 8, the substrings
        // start at 1, 5 and 9 (SQL counts from 1), and the expected lengths are 4, 4 and 2.
        for (std::int64_t offset = 0; offset < size; offset += chunk) {
            auto rows = c.executeBinary("SELECT substring(bytes FROM $5 FOR $6) FROM yelk.assets "
                                        "WHERE owner = $1 AND zone = $2 AND record = $3 AND field = $4",
                                        {owner, zone, record, field, offset + 1, chunk});
            // A missing row, meaning the asset was deleted, reads as zero bytes and so fails the
            // length check below.
            auto bytes = rows.empty() ? std::string_view() : rows.view(0, 0);
            // A chunk longer or shorter than the remaining size expects means the stored bytes no
            // longer match the length read earlier.
            if (static_cast<std::int64_t>(bytes.size()) != std::min(chunk, size - offset)) {
                throw CloudError(Code::internalError, "A stored file changed while it was read.");
            }
            write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
    };
}

// Returns the record's row even when it is a tombstone; callers check isDeleted themselves. With
// `lock` set, FOR UPDATE holds the row until the transaction ends.
std::optional<StoredRecord> findRecord(Connection& c, const std::string& owner, const RecordID& id, bool lock) {
    auto rows = c.execute(std::string("SELECT ") + recordColumns +
                              " FROM yelk.records WHERE owner = $1 AND zone = $2 AND name = $3" + (lock ? " FOR UPDATE" : ""),
                          {owner, id.zoneID.zoneName, id.recordName});
    // No row means no record under that name in that zone for this owner.
    if (rows.empty()) return std::nullopt;
    return storedRecord(rows, 0);
}

// Locks the named records with FOR UPDATE and returns them keyed by record name; names with no row
// are simply absent from the map.
std::map<std::string, StoredRecord> lockRecords(Connection& c, const std::string& owner, const std::string& zone,
                                                const std::vector<std::string>& names) {
    std::map<std::string, StoredRecord> found;
    // An empty list makes no query and locks nothing.
    if (names.empty()) return found;
    auto rows = c.execute(std::string("SELECT ") + recordColumns +
                              " FROM yelk.records WHERE owner = $1 AND zone = $2 "
                              "AND name = ANY (ARRAY(SELECT jsonb_array_elements_text($3::jsonb))) FOR UPDATE",
                          {owner, zone, json::dump(json::Json(names))});
    // The names travel as one JSON array parameter, expanded on the server, so any number of them
    // fits in $3.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto stored = storedRecord(rows, i);
        auto name = stored.recordID.recordName;
        found.emplace(std::move(name), std::move(stored));
    }
    return found;
}

// Throws zoneNotFound when the zone has no row or only a deleted one.
void requireZone(Connection& c, const std::string& owner, const std::string& zone) {
    auto rows = c.execute("SELECT 1 FROM yelk.zones WHERE owner = $1 AND name = $2 AND NOT is_deleted", {owner, zone});
    if (rows.empty()) throw CloudError(Code::zoneNotFound, "Zone \"" + zone + "\".");
}

}  // namespace pgstore

using namespace pgstore;

// --- Connecting ---------------------------------------------------------------------

PostgresServer::PostgresServer(Options options)
    : options_(std::move(options)),
      settings_(postgres::connectionSettings(options_.uri, options_.overrides)),
      device_(Uuid::random().string()),
      otherDevice_(Uuid::random().string()) {
    // The downloads folder is created, private to the user, before anything connects; a file
    // failure becomes an internalError.
    try {
        files::createFolders(options_.downloads, 0700);
    } catch (const files::FileError& error) {
        throw CloudError(Code::internalError, error.what());
    }
    // Added after the URI's settings and the overrides; later settings win, so this application
    // name replaces any the URI gave.
    settings_.emplace_back("application_name", "yelk");
    // Every statement of this server goes through this one connection.
    connection_ = std::make_unique<Connection>(settings_);
    // A schema newer than this code knows is left untouched; only an older or missing one gets
    // installed.
    if (schemaVersion(*connection_) < currentSchemaVersion) installSchema(*connection_);
}

PostgresServer::~PostgresServer() = default;

// Returns 0 when there are no tables, 1 when there are tables but no yelk.schema_version() (the
// first script makes none), and otherwise whatever that function returns.
int PostgresServer::schemaVersion(Connection& connection) {
    if (connection.execute("SELECT to_regclass('yelk.accounts') IS NULL").boolean(0, 0)) return 0;
    if (connection.execute("SELECT to_regprocedure('yelk.schema_version()') IS NULL").boolean(0, 0)) return 1;
    return static_cast<int>(connection.execute("SELECT yelk.schema_version()").integer(0, 0));
}

// Brings the schema up to `version`, never past currentSchemaVersion, in one transaction, so a
// failing script leaves the schema as it was.
void PostgresServer::installSchema(Connection& connection, int version) {
    try {
        connection.transaction("BEGIN", [&] {
            // One installer at a time; a second finds the tables made.
            connection.execute("SELECT pg_advisory_xact_lock(hashtext('yelk.schema'))");
            // Example: with version 3 on a server at version 1, steps 1 and 2 run, which are the
            // second and third scripts.
            const int last = std::min(version, PostgresServer::currentSchemaVersion);
            // The version is read again after taking the lock, so an installer that waited behind
            // another starts from what that one made, possibly running no step at all.
            for (int step = schemaVersion(connection); step < last; ++step) {
                connection.executeScript(versionSteps[step]);
            }
        });
    } catch (const CloudError& error) {
        // Only a permission failure gets the longer explanation; any other error passes through
        // unchanged.
        if (error.code() != Code::permissionFailure) throw;
        throw CloudError(Code::permissionFailure,
                         "The server's Yelk tables are missing or older than this version, and this role may not "
                         "make or update them; connect once as the database owner. " + std::string(error.what()));
    }
}

// Makes sure the session's login role serves `owner`. The first success is kept in claimed_, and
// later calls return without querying.
void PostgresServer::claim(const std::string& owner) {
    // From the third script on, yelk.claim ignores its argument and returns the owner bound to
    // session_user, or null when there is none.
    if (claimed_) return;
    // The account the session's login role serves, as the owner bound it; the role binds nothing itself.
    auto rows = connection_->execute("SELECT yelk.claim($1), session_user", {owner});
    auto served = rows.optionalText(0, 0);
    auto role = rows.text(0, 1);
    // No binding: the first message is for logs and the second for the user, and both point to
    // yelk.add_account.
    if (!served) {
        throw CloudError(Code::permissionFailure,
                         "The server role \"" + role + "\" serves no Yelk account; its administrator adds the account "
                         "with yelk.add_account.",
                         "The sync server has no account for the role \"" + role +
                             "\" yet. Ask its administrator to add this account.");
    }
    // An account added with yelk.add_account holds the name yelk.user_record_name made from it, so
    // `owner` must be in that form to match.
    if (*served != owner) {
        throw CloudError(Code::permissionFailure,
                         "The server role \"" + role + "\" serves another account than the one signed in.",
                         "The sync server's role \"" + role +
                             "\" belongs to another account. Sign in as the account it serves.");
    }
    claimed_ = *served;
}

// Builds the Record and its files under the downloads folder; a file failure becomes an
// internalError.
Record PostgresServer::materialize(StoredRecord stored) {
    try {
        return server::materialize(std::move(stored), options_.downloads);
    } catch (const files::FileError& error) {
        throw CloudError(Code::internalError, error.what());
    }
}

// --- Reading --------------------------------------------------------------------------

DatabaseChanges PostgresServer::fetchDatabaseChanges(const std::string& owner, std::optional<ChangeToken> since) {
    claim(owner);
    // With no token, every position is greater than 0, so a first fetch sees all zones.
    std::int64_t after = since ? since->position : 0;
    // readOnly is used as the BEGIN statement, so the zone query and the position query read
    // inside one transaction.
    return connection_->transaction(readOnly, [&] {
        DatabaseChanges changes;
        auto rows = connection_->execute(
            "SELECT name, is_deleted, position, deleted_at FROM yelk.zones "
            "WHERE owner = $1 AND (position > $2 OR deleted_at > $2) ORDER BY position",
            {owner, after});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            RecordZoneID zone{rows.text(i, 0)};
            // A first fetch learns the zones as they are; their past is not news.
            if (since && rows.optionalInteger(i, 3).value_or(0) > after) changes.deletedZones.push_back(zone);
            // A deleted zone is never listed as modified, even when its position is newer.
            if (!rows.boolean(i, 1) && rows.integer(i, 2) > after) changes.modifiedZones.push_back(zone);
        }
        // Row-level security limits this to the session's own account row; when no row is seen,
        // the token stays where it was.
        auto last = connection_->execute("SELECT position FROM yelk.accounts WHERE owner = $1", {owner});
        // Taking the larger value means the token never moves back behind `since`.
        changes.token = ChangeToken{last.empty() ? after : std::max(after, last.integer(0, 0))};
        return changes;
    });
}

// Returns records whose position is past the token, in position order, at most `limit` of them,
// and stops early once more than pageBytes of assets have been taken.
ZoneChangesPage PostgresServer::fetchZoneChanges(const std::string& owner, const std::string& zone,
                                                 std::optional<ChangeToken> since, std::size_t limit) {
    claim(owner);
    std::int64_t after = since ? since->position : 0;
    // The page's records are made inside the transaction, which their assets stream from.
    return connection_->transaction(readOnly, [&] {
        ZoneChangesPage page;
        std::vector<StoredRecord> stored;
        requireZone(*connection_, owner, zone);
        // A first fetch has no use for tombstones.
        auto rows = connection_->execute(
            std::string("SELECT ") + recordColumns +
                ", (SELECT coalesce(sum(length(a.bytes)), 0) FROM yelk.assets AS a WHERE a.owner = r.owner "
                "AND a.zone = r.zone AND a.record = r.name) FROM yelk.records AS r "
                "WHERE owner = $1 AND zone = $2 AND position > $3" +
                (since ? "" : " AND NOT is_deleted") + " ORDER BY position LIMIT $4",
            {owner, zone, after, static_cast<std::int64_t>(limit) + 1});
        // Counts the asset bytes of the records taken so far, from the summed length in column 9.
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // One row beyond `limit` is fetched, so reaching limit with rows left proves there is
            // more. The byte check runs only once a record is taken, so a page always holds at
            // least one record, however large. Example: with limit 2 and three rows, two are taken
            // and the third sets moreComing.
            if (stored.size() == limit || (bytes > options_.pageBytes && !stored.empty())) {
                page.moreComing = true;
                break;
            }
            stored.push_back(storedRecord(rows, i));
            // Column 9 is the summed asset length appended after the record columns.
            bytes += static_cast<std::uint64_t>(rows.integer(i, 9));
            // Column 8 is read as the record's position, so a partial page's token points at its
            // last record and the next page starts just after it.
            page.token = ChangeToken{rows.integer(i, 8)};
        }
        // The page's assets in one query.
        std::map<std::string, StoredRecord*> byName;
        // Pointers into `stored`, which does not grow after this point, so they stay valid while
        // readAssets fills them in.
        for (auto& record : stored) byName[record.recordID.recordName] = &record;
        readAssets(*connection_, owner, zone, byName);
        // A complete page takes the zone's position instead, which also covers changes that left
        // no row here, such as tombstones a first fetch skips; requireZone has already shown the
        // zone row exists.
        if (!page.moreComing) {
            auto last = connection_->execute("SELECT position FROM yelk.zones WHERE owner = $1 AND name = $2", {owner, zone});
            page.token = ChangeToken{std::max(after, last.integer(0, 0))};
        }
        // Records are materialized inside the transaction, because their streamed assets read
        // through this connection when they are written.
        server::fillPage(page, std::move(stored), [this](StoredRecord record) { return materialize(std::move(record)); });
        return page;
    });
}

// Throws zoneNotFound for a missing or deleted zone, and unknownItem for a missing record or a
// tombstone.
Record PostgresServer::fetchRecord(const std::string& owner, const RecordID& recordID) {
    claim(owner);
    return connection_->transaction(readOnly, [&] {
        requireZone(*connection_, owner, recordID.zoneID.zoneName);
        auto found = findRecord(*connection_, owner, recordID, false);
        if (!found || found->isDeleted) {
            throw CloudError(Code::unknownItem, "Record \"" + recordID.recordName + "\".");
        }
        // A one-entry map, so the record's assets come from the same query path a page uses.
        readAssets(*connection_, owner, recordID.zoneID.zoneName, {{recordID.recordName, &*found}});
        return materialize(std::move(*found));
    });
}

// --- Zones ------------------------------------------------------------------------------

std::int64_t PostgresServer::lockChangeLog() {
    // Locking the account's row makes this account's writers wait for one another, so each gets
    // the next position in turn.
    auto rows = connection_->execute("SELECT position FROM yelk.accounts WHERE role = session_user FOR UPDATE");
    // Row-level security shows only the session's own account row; no row means the role has no
    // account.
    if (rows.empty()) throw CloudError(Code::permissionFailure, "This server role has no account.");
    return rows.integer(0, 0);
}

void PostgresServer::finishWrite(std::vector<postgres::Statement>& writes, const std::string& owner,
                                 const std::string& zone, std::int64_t position) {
    // Stamps the zone and the account with the position taken from lockChangeLog, so both readers'
    // tokens move forward.
    writes.push_back({"UPDATE yelk.zones SET position = $3 WHERE owner = $1 AND name = $2", {owner, zone, position}});
    // This statement and the notify are keyed on session_user, so they reach only the row that
    // claim and lockChangeLog worked with.
    writes.push_back({"UPDATE yelk.accounts SET position = $1 WHERE role = session_user", {position}});
    // The notice says nothing but that something changed; the watch reads the change log.
    writes.push_back({"SELECT pg_notify(channel, '') FROM yelk.accounts WHERE role = session_user", {}});
}

// Creates the zone, or brings back a deleted one, at a new position; saving a zone that is already
// live changes nothing.
void PostgresServer::saveZone(const std::string& owner, const std::string& zone) {
    claim(owner);
    connection_->transaction("BEGIN", [&] {
        // Taken before the zone row is locked, so every writer locks the account row first and the
        // zone row second.
        auto position = lockChangeLog() + 1;
        auto row = connection_->execute("SELECT is_deleted FROM yelk.zones WHERE owner = $1 AND name = $2 FOR UPDATE",
                                        {owner, zone});
        // A live zone returns here; the transaction then commits having only held locks.
        if (!row.empty() && !row.boolean(0, 0)) return;
        connection_->execute(
            "INSERT INTO yelk.zones (owner, name, is_deleted, position, deleted_at, device) "
            "VALUES ($1, $2, false, $3, NULL, $4) ON CONFLICT (owner, name) DO UPDATE SET is_deleted = false, "
            "position = excluded.position, device = excluded.device",
            {owner, zone, position, device_});
        std::vector<postgres::Statement> writes;
        finishWrite(writes, owner, zone, position);
        // The three finishing statements go to the server in one round trip.
        connection_->executeAll(writes);
    });
}

// Marks the zone deleted and removes its records and assets; a zone that is missing or already
// deleted is left alone.
void PostgresServer::deleteZone(const std::string& owner, const std::string& zone) {
    claim(owner);
    connection_->transaction("BEGIN", [&] {
        auto position = lockChangeLog() + 1;
        auto row = connection_->execute("SELECT is_deleted FROM yelk.zones WHERE owner = $1 AND name = $2 FOR UPDATE",
                                        {owner, zone});
        // Returning here also skips finishWrite, so nothing is stamped and nothing is notified.
        if (row.empty() || row.boolean(0, 0)) return;
        // Rows are removed through the owner's functions because accounts hold no DELETE privilege
        // on these tables. Assets go before records, and the zone row stays as a tombstone whose
        // deleted_at is this position.
        std::vector<postgres::Statement> writes{
            {"SELECT yelk.delete_assets($1, $2, NULL)", {owner, zone}},
            {"SELECT yelk.delete_records($1, $2)", {owner, zone}},
            {"UPDATE yelk.zones SET is_deleted = true, deleted_at = $3, device = $4 WHERE owner = $1 AND name = $2",
             {owner, zone, position, device_}}};
        finishWrite(writes, owner, zone, position);
        connection_->executeAll(writes);
    });
}

}  // namespace yelk::cloud
