#pragma once
// A database file written afresh: its tables and indexes copied by SQLite
// into a new file, which then takes the old one's place. A vacuum in place
// writes over every page of the file, reading each one first; a page the
// disk will not read even once written anew (a sector it does not remap)
// fails every such vacuum, and the file's free list, which may name that
// page as its first trunk, is never built again. The copy reads only the
// pages its tables and indexes use and leaves the bad sector behind with
// the old file.

namespace yelk::db {

class Database;

/// Writes the file of `database` afresh (SQLite's VACUUM INTO a temporary
/// file beside it) and puts the new file in its place in one step while
/// the connections are closed (Database::reopen), alone on the file (no
/// other process has it open) and with its write-ahead log folded into it
/// and empty, so that no log meets the new file. Throws DatabaseError (a
/// page of a table the disk will not read, another process holding the
/// file, a log that could not be folded) or files::FileError; the file is
/// then left as it was.
void writeAfresh(Database& database);

}  // namespace yelk::db
