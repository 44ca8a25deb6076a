// Observing a library after a child stopped: reopening it, checking its
// integrity and describing its content so that two libraries holding the same
// things compare equal, whatever ids the engine made afresh.

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "CrashHarness.hpp"
#include "LibraryState.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk::crash {

namespace {

constexpr const char* fixedIdPrefix = "00000000-0000-4000-8000-";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// Whether `text` holds a UUID's text form at `at`.
bool uuidAt(const std::string& text, std::size_t at) {
    if (at + 36 > text.size()) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        char c = text[at + i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !isHex(c)) return false;
    }
    return true;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return hex(digest, size);
}

/// A raw connection for reading what the store left, through the same VFS.
class RawDatabase {
public:
    explicit RawDatabase(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::string message = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
            sqlite3_close(handle_);
            throw std::runtime_error("couldn't open the database: " + message);
        }
    }
    ~RawDatabase() { sqlite3_close(handle_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    /// Every row of `sql`, each column as its bytes (reals with all their digits).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(handle_));
        }
        std::vector<std::vector<std::string>> out;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_FLOAT) {
                    char number[40];
                    std::snprintf(number, sizeof number, "%.17g", sqlite3_column_double(statement, i));
                    row.emplace_back(number);
                    continue;
                }
                auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                row.emplace_back(bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))
                                       : std::string());
            }
            out.push_back(std::move(row));
        }
        std::string message = sqlite3_errmsg(handle_);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + message);
        return out;
    }

    /// Runs one statement; its error message, or nothing.
    std::optional<std::string> execute(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return std::nullopt;
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        return message;
    }

private:
    sqlite3* handle_ = nullptr;
};

/// Marks around a fresh id that has no label, numbered once every line is
/// known (numberFreshIds).
constexpr char freshStart = '\x02';
constexpr char freshEnd = '\x03';

/// Labels for the ids the engine made afresh, drawn from what they name.
class Labels {
public:
    /// Fresh ids without a label come out marked for numberFreshIds, not as "~".
    explicit Labels(bool numbered = false) : numbered_(numbered) {}

    void add(const std::string& id, std::string label) { labels_[upper(id)] = std::move(label); }
    /// Replaces `text` (a content id, say) wherever it stands.
    void addText(std::string text, std::string label) { texts_.emplace_back(std::move(text), std::move(label)); }

    /// `text` with each fresh id replaced by its label, or "~" when it has none.
    std::string apply(const std::string& text) const {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            if (uuidAt(text, i)) {
                std::string id = upper(text.substr(i, 36));
                if (id.rfind(fixedIdPrefix, 0) == 0) {
                    out += id;
                } else {
                    auto it = labels_.find(id);
                    if (it != labels_.end()) out += it->second;
                    else if (numbered_) out += freshStart + id + freshEnd;
                    else out += "~";
                }
                i += 36;
            } else {
                out += text[i++];
            }
        }
        for (const auto& [from, to] : texts_) {
            for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
                out.replace(at, from.size(), to);
            }
        }
        return out;
    }

    /// A JSON payload re-encoded (sorted keys) with ids replaced; text that is
    /// not JSON stays as it is.
    std::string json(const std::string& payload) const {
        try {
            return apply(json::dump(json::parse(std::string_view(payload))));
        } catch (const std::exception&) {
            return apply(payload);
        }
    }

private:
    bool numbered_;
    std::map<std::string, std::string> labels_;
    std::vector<std::pair<std::string, std::string>> texts_;
};

/// Replaces the marked fresh ids of `lines` by "~1", "~2"... in the order
/// they first appear once the lines are sorted as if every one were "~":
/// lines that differ only in which fresh ids they name compare equal, but a
/// line that names the same thing as another still says so.
void numberFreshIds(std::vector<std::string>& lines) {
    auto masked = [](const std::string& line) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != freshStart) {
                out += line[i];
                continue;
            }
            out += "~";
            i = line.find(freshEnd, i);
        }
        return out;
    };
    std::vector<std::pair<std::string, std::size_t>> order;
    for (std::size_t i = 0; i < lines.size(); ++i) order.emplace_back(masked(lines[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, std::string> numbers;
    for (const auto& [_, index] : order) {
        std::string& line = lines[index];
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != freshStart) {
                out += line[i];
                continue;
            }
            auto end = line.find(freshEnd, i);
            auto id = line.substr(i + 1, end - i - 1);
            auto [it, added] = numbers.emplace(id, "~" + std::to_string(numbers.size() + 1));
            out += it->second;
            i = end;
        }
        line = std::move(out);
    }
}

std::string quotedText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string quotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

/// Every table the database has (virtual ones too; not their shadow tables
/// nor SQLite's own), by name, with its columns, read from the schema itself.
std::map<std::string, std::vector<std::string>> schemaTables(RawDatabase& db) {
    std::map<std::string, std::vector<std::string>> tables;
    for (const auto& row : db.rows("SELECT name, type FROM pragma_table_list WHERE schema = 'main'")) {
        if (row[0].rfind("sqlite_", 0) == 0 || (row[1] != "table" && row[1] != "virtual")) continue;
        auto& columns = tables[row[0]];
        for (const auto& column : db.rows("SELECT name FROM pragma_table_info(" + quotedText(row[0]) + ")")) {
            columns.push_back(column[0]);
        }
    }
    return tables;
}

template <class Record>
bool decodes(const std::string& payload, std::string& error) {
    try {
        decodedRecord<Record>(Data(payload.begin(), payload.end()));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

/// The attachment file names the records of `db` use, and those listed for
/// the retired-file cleaning.
std::set<std::string> namedAttachmentFiles(RawDatabase& db) {
    std::set<std::string> names;
    for (const auto& row : db.rows("SELECT payload FROM attachments")) {
        try {
            names.insert(decodedRecord<Attachment>(Data(row[0].begin(), row[0].end())).relativePath);
        } catch (const std::exception&) {
            // Reported where the attachments are read.
        }
    }
    for (const auto& row : db.rows("SELECT path FROM retiredAssets")) names.insert(row[0]);
    return names;
}

/// The folder a surviving record of a restore in progress names, if any.
std::string recordedPreviousAssets(RawDatabase& db) {
    for (const auto& row : db.rows("SELECT value FROM metadata WHERE key = 'restore.inProgress'")) {
        try {
            return json::parse(std::string_view(row[0])).value("previousAssets", "");
        } catch (const std::exception&) {
        }
    }
    return "";
}

/// What interrupted operations of the library left and opening it removes,
/// one line per item: temporaries of atomic writes, attachment files that no
/// record names with the markers their writers made, restore folders and
/// backup staging folders in the library.
std::vector<std::string> strayItems(const fs::path& library) {
    std::vector<std::string> out;
    std::set<std::string> named;
    std::string previous;
    if (files::itemExists(library / "Library.sqlite")) {
        RawDatabase db(library / "Library.sqlite");
        named = namedAttachmentFiles(db);
        previous = recordedPreviousAssets(db);
    }
    auto assets = library / "Attachments";
    if (files::isFolder(assets)) {
        const std::string marker = NoteRepository::newFileMarkerSuffix;
        for (const auto& name : files::contents(assets)) {
            if (named.count(name)) continue;
            if (files::isWriteTemporary(name)) {
                out.push_back("temporary file in Attachments");
            } else if (name.size() > marker.size() && name.ends_with(marker)) {
                out.push_back("marker of a new attachment file");
            } else {
                out.push_back("attachment file no record names");
            }
        }
    }
    for (const auto& name : files::contents(library)) {
        if (files::isWriteTemporary(name)) out.push_back("temporary file in the library folder");
        if (!files::isFolder(library / name) || name == previous) continue;
        for (const char* prefix : {"Restore-", "PreviousAssets-"}) {
            if (files::isFreshName(name, prefix)) out.push_back(std::string("restore folder ") + prefix + "*");
        }
    }
    for (const char* folder : {"SafetyBackups", "AutomaticBackups"}) {
        if (!files::isFolder(library / folder)) continue;
        for (const auto& name : files::contents(library / folder)) {
            if (files::isFreshName(name, ".yelk-backup-")) out.push_back(std::string("backup staging folder in ") + folder);
        }
    }
    return out;
}

/// The note keys the workload kept beside the library, by note id text.
std::map<std::string, SymmetricKey> noteKeys(const fs::path& library) {
    std::map<std::string, SymmetricKey> keys;
    auto folder = library.parent_path() / "NoteKeys";
    if (!files::isFolder(folder)) return keys;
    for (const auto& name : files::contents(folder)) keys.emplace(name, *keptNoteKey(library.parent_path(), *Uuid::parse(name)));
    return keys;
}

/// What sealed bytes hold, as a digest of the opened bytes; sealing draws a
/// fresh nonce every time, so the sealed bytes themselves differ run by run.
std::string openedDigest(const Data& sealed, const SymmetricKey& key) {
    try {
        auto opened = crypto::open(sealed, key);
        return "opened:" + sha256(std::string(opened.begin(), opened.end())).substr(0, 16);
    } catch (const std::exception&) {
        return "does not open";
    }
}

/// The note key a workload password unwraps from `wrapped`, if any.
/// Remembered, since every observation of a library sees the same envelopes
/// again.
std::optional<SymmetricKey> unwrappedKey(const Data& salt, std::int64_t rounds, const Data& wrapped) {
    static std::map<std::string, std::optional<SymmetricKey>> known;
    std::string id = std::string(salt.begin(), salt.end()) + "|" + std::to_string(rounds) + "|" +
                     std::string(wrapped.begin(), wrapped.end());
    if (auto it = known.find(id); it != known.end()) return it->second;
    std::optional<SymmetricKey> key;
    for (const char* password : {workloadPassword, otherWorkloadPassword}) {
        try {
            auto wrapping = crypto::pbkdf2HmacSha256(password, salt, static_cast<std::uint32_t>(rounds), 32);
            key = crypto::openKey(wrapped, wrapping);
            break;
        } catch (const std::exception&) {
        }
    }
    known.emplace(id, key);
    return key;
}

/// Whether a workload password opens `wrapped` to `key`.
bool wrappedKeyOpens(const Data& salt, std::int64_t rounds, const Data& wrapped, const SymmetricKey& key) {
    auto unwrapped = unwrappedKey(salt, rounds, wrapped);
    return unwrapped && *unwrapped == key;
}

/// Adds the key of the protected note `noteID` stored as `payload` when no
/// kept key opens it: a note protected during the run has a key drawn then,
/// which the workload password unwraps from its envelope.
void addUnwrappedKey(const std::string& noteID, const std::string& payload, std::map<std::string, SymmetricKey>& keys) {
    try {
        auto note = decodedRecord<Note>(Data(payload.begin(), payload.end()));
        if (!note.encryption) return;
        const auto& envelope = *note.encryption;
        if (auto kept = keys.find(noteID); kept != keys.end() && openedDigest(envelope.body, kept->second) != "does not open") {
            return;
        }
        if (auto key = unwrappedKey(envelope.salt, envelope.rounds, envelope.wrappedKey)) keys.insert_or_assign(noteID, *key);
    } catch (const std::exception&) {
        // A record that does not decode is reported where the notes are read.
    }
}

/// Replaces the sealed body of a note record's envelope by what it opens
/// to; returns false when it does not open.
bool openEnvelope(json::Json& note, const SymmetricKey& key) {
    if (!note.is_object() || !note.contains("encryption")) return true;
    auto& envelope = note["encryption"];
    auto body = json::base64Decode(envelope["body"].get<std::string>());
    envelope["body"] = body ? openedDigest(*body, key) : "not Base64";
    if (envelope["body"] == "does not open") return false;
    // The salt and the wrapped key are drawn afresh when a note is protected;
    // what matters is that the password opens the wrapped key to the note key.
    auto salt = json::base64Decode(envelope["salt"].get<std::string>());
    auto wrapped = json::base64Decode(envelope["wrappedKey"].get<std::string>());
    if (!salt || !wrapped) return false;
    bool opens = wrappedKeyOpens(*salt, envelope["rounds"].get<std::int64_t>(), *wrapped, key);
    envelope["salt"] = "~";
    envelope["wrappedKey"] = opens ? "opens to the note key" : "does not open to the note key";
    return opens;
}

/// Stretches of the text of every protected note (past its first line, which
/// gives the title the note list shows, and but those a plain note holds too),
/// keyed by the note id: finding one in a file means the note's text lies
/// there in plain form.
std::map<std::string, std::vector<std::string>> plainTextProbes(RawDatabase& db,
                                                                const std::map<std::string, SymmetricKey>& keys) {
    constexpr std::size_t probeSize = 20;
    // Stretches that a plain note holds too say nothing.
    std::string plain;
    for (const auto& row : db.rows("SELECT payload FROM notes WHERE NOT protected")) {
        try {
            plain += decodedRecord<Note>(Data(row[0].begin(), row[0].end())).markdown + "\n";
        } catch (const std::exception&) {
        }
    }
    // Nor do the ids of attachment files, which the library keeps in the
    // clear and a sealed text refers to its files by.
    for (const auto& row : db.rows("SELECT id FROM attachments")) plain += row[0] + "\n";
    std::map<std::string, std::vector<std::string>> probes;
    for (const auto& row : db.rows("SELECT id, payload FROM notes WHERE protected")) {
        auto key = keys.find(row[0]);
        if (key == keys.end()) continue;
        try {
            auto note = decodedRecord<Note>(Data(row[1].begin(), row[1].end()));
            if (!note.encryption) continue;
            auto opened = crypto::open(note.encryption->body, key->second);
            std::string text(opened.begin(), opened.end());
            auto body = text.substr(std::min(text.size(), text.find('\n') + 1));
            for (std::size_t at = 0; at + probeSize <= body.size(); at += probeSize) {
                auto probe = body.substr(at, probeSize);
                if (plain.find(probe) == std::string::npos) probes[row[0]].push_back(std::move(probe));
            }
        } catch (const std::exception&) {
            // A note that does not decode or open is reported where the notes are read.
        }
    }
    return probes;
}

/// Reports every file of the library folder (its database included) that
/// holds the plain text of a note protected now: what a crash left and the
/// opening did not remove.
void expectNoPlainText(const fs::path& library, RawDatabase& db, const std::map<std::string, SymmetricKey>& keys,
                       Observation& observation) {
    findProbes(library, plainTextProbes(db, keys), [&](const std::string& noteID, const fs::path& path) {
        observation.violations.push_back("the text of protected note " + maskFreshIds(noteID) + " lies in \"" +
                                         maskFreshIds(fs::relative(path, library).string()) + "\" in plain form");
    });
}

}  // namespace

void keepNoteKey(const fs::path& folder, const Uuid& noteID, const SymmetricKey& key) {
    // Written past the file seam: it is the harness's own bookkeeping, not a
    // write of the engine to count or fail.
    fs::create_directories(folder / "NoteKeys");
    std::ofstream out(folder / "NoteKeys" / noteID.string(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
    if (!out) throw std::runtime_error("couldn't keep the note key");
}

std::optional<SymmetricKey> keptNoteKey(const fs::path& folder, const Uuid& noteID) {
    auto path = folder / "NoteKeys" / noteID.string();
    if (!files::itemExists(path)) return std::nullopt;
    auto bytes = files::readFile(path);
    return SymmetricKey(bytes.data(), bytes.size());
}

std::string fileDigest(const fs::path& path) {
    try {
        auto bytes = files::readChecked(path, UINT64_MAX);
        return sha256(std::string(bytes.begin(), bytes.end()));
    } catch (const std::exception&) {
        return "missing";
    }
}

std::string maskFreshIds(const std::string& text) { return Labels().apply(text); }

void findProbes(const fs::path& folder, const std::map<std::string, std::vector<std::string>>& probes,
                const std::function<void(const std::string& key, const fs::path& file)>& found) {
    if (probes.empty()) return;
    for (const auto& name : files::contents(folder)) {
        auto path = folder / name;
        auto kind = files::existingProperties(path).kind;
        if (kind == files::Kind::folder) findProbes(path, probes, found);
        if (kind != files::Kind::regular) continue;
        auto bytes = files::readFile(path);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (const auto& [key, stretches] : probes) {
            if (std::any_of(stretches.begin(), stretches.end(),
                            [&](const std::string& probe) { return text.find(probe) != std::string_view::npos; })) {
                found(key, path);
            }
        }
    }
}

bool isMovedAside(const std::string& name) {
    if (name.empty() || name.front() != '.') return false;
    auto at = name.rfind(".old-");
    if (at == std::string::npos || at < 2) return false;
    auto tail = name.substr(at);
    return tail == ".old-~" || files::isFreshName(tail, ".old-");
}

std::vector<std::string> listTree(const fs::path& folder) {
    std::vector<std::string> out;
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& at, const std::string& prefix) {
        for (const auto& name : files::contents(at)) {
            auto path = at / name;
            auto relative = prefix + maskFreshIds(name);
            if (files::isFolder(path)) {
                out.push_back(relative + "/");
                walk(path, relative + "/");
            } else {
                out.push_back(relative + "|" + fileDigest(path));
            }
        }
    };
    if (files::isFolder(folder)) walk(folder, "");
    return out;
}

void observeLibrary(const fs::path& library, const std::set<std::string>& ownItems, Observation& observation) {
    auto violation = [&](const std::string& text) { observation.violations.push_back(text); };
    // A failed operation must clean up after itself; reopening would hide
    // what it left.
    if (observation.afterFailure) {
        try {
            for (auto& item : strayItems(library)) observation.leftovers.push_back(std::move(item));
        } catch (const std::exception& error) {
            violation(std::string("reading the library as the failure left it failed: ") + error.what());
        }
    }
    try {
        NoteRepository reopened(library, std::make_shared<ManualClock>(Date{0}));
    } catch (const std::exception& error) {
        violation(std::string("the library does not open again: ") + error.what());
        observation.readable = false;
        return;
    }

    std::vector<std::string> lines;
    try {
        RawDatabase db(library / "Library.sqlite");
        auto integrity = db.rows("PRAGMA integrity_check");
        if (integrity.size() != 1 || integrity[0][0] != "ok") {
            std::string text;
            for (const auto& row : integrity) text += row[0] + "; ";
            violation("integrity_check: " + text);
        }
        if (!db.rows("PRAGMA foreign_key_check").empty()) violation("foreign_key_check finds broken references");
        if (auto error = db.execute("INSERT INTO search(search) VALUES('integrity-check')")) {
            violation("the full-text index fails its integrity-check: " + *error);
        }

        auto keys = noteKeys(library);
        for (const auto& row : db.rows("SELECT id, payload FROM notes WHERE protected")) addUnwrappedKey(row[0], row[1], keys);
        auto keyOf = [&](const std::string& noteID) -> const SymmetricKey* {
            auto it = keys.find(noteID);
            return it == keys.end() ? nullptr : &it->second;
        };

        expectNoPlainText(library, db, keys, observation);

        // Fresh ids named by what they stand for.
        Labels labels(true);
        std::set<std::string> referencedFiles;
        for (const auto& row : db.rows("SELECT id, noteID, payload FROM attachments")) {
            std::string error;
            if (!decodes<Attachment>(row[2], error)) {
                violation("attachment " + row[0] + " does not decode: " + error);
                continue;
            }
            auto attachment = decodedRecord<Attachment>(Data(row[2].begin(), row[2].end()));
            auto file = library / "Attachments" / attachment.relativePath;
            auto digest = files::isSingleFileName(attachment.relativePath) ? fileDigest(file) : "missing";
            if (digest == "missing") violation("attachment " + attachment.name + " names a missing file");
            const auto* key = keyOf(row[1]);
            if (digest != "missing" && attachment.isEncrypted && key) {
                digest = openedDigest(files::readFile(file), *key);
                if (digest == "does not open") violation("sealed attachment " + attachment.name + " does not open");
            }
            referencedFiles.insert(attachment.relativePath);
            labels.add(row[0], "attachment(" + maskFreshIds(row[1]) + ":" + attachment.name + ")");
            if (uuidAt(attachment.relativePath, 0)) {
                labels.add(attachment.relativePath.substr(0, 36), "file(" + digest.substr(0, 16) + ")");
            }
        }
        for (const auto& row : db.rows("SELECT id, sourceID, targetID, payload FROM links")) {
            labels.add(row[0], "link(" + maskFreshIds(row[1]) + ">" + maskFreshIds(row[2]) + ")");
        }
        for (const auto& row : db.rows("SELECT id, noteID, recorded FROM noteHistory")) {
            labels.add(row[0], "version(" + maskFreshIds(row[1]) + "@" + row[2] + ")");
        }
        // Kept files of protected notes are sealed, so their content ids (the
        // digests of the sealed bytes) differ run by run: named by what they open to.
        for (const auto& row : db.rows("SELECT id, payload FROM historyAssets")) {
            for (const auto& [noteID, key] : keys) {
                auto opened = openedDigest(Data(row[1].begin(), row[1].end()), key);
                if (opened != "does not open") {
                    labels.addText(row[0], "sealed-" + opened);
                    break;
                }
            }
        }

        // Every table and column the schema has, each row as one line. A
        // column whose bytes differ run by run for the same content (sealed
        // with a fresh nonce, or named by such bytes) is described by what
        // it holds; ids the engine made afresh by what they name.
        using Row = std::map<std::string, std::string>;
        using Describe = std::function<std::string(const Row&, const std::string&)>;
        auto record = [&](const char* what, auto decode) -> Describe {
            return [&, what, decode](const Row& row, const std::string& value) {
                std::string error;
                if (!decode(value, error)) {
                    violation(std::string(what) + " " + row.begin()->second + " does not decode: " + error);
                }
                return labels.json(value);
            };
        };
        const std::map<std::pair<std::string, std::string>, Describe> described{
            {{"notes", "payload"},
             [&](const Row& row, const std::string& value) {
                 std::string error;
                 if (!decodes<Note>(value, error)) {
                     violation("note " + row.at("id") + " does not decode: " + error);
                     return labels.apply(value);
                 }
                 auto payload = json::parse(std::string_view(value));
                 const auto* key = keyOf(row.at("id"));
                 if (key && !openEnvelope(payload, *key)) violation("protected note " + row.at("id") + " does not open");
                 return labels.apply(json::dump(payload));
             }},
            {{"attachments", "payload"}, record("attachment", decodes<Attachment>)},
            {{"links", "payload"}, record("link", decodes<NoteLink>)},
            {{"tagPreferences", "payload"}, record("tag preference", decodes<TagPreference>)},
            {{"noteHistory", "payload"},
             [&](const Row& row, const std::string& value) {
                 auto payload = json::parse(std::string_view(value));
                 if (const auto* key = keyOf(row.at("noteID"))) {
                     if (!openEnvelope(payload["note"], *key)) violation("a version of note " + row.at("noteID") + " does not open");
                     if (payload.contains("encryptedLinks")) {
                         auto links = json::base64Decode(payload["encryptedLinks"].get<std::string>());
                         payload["encryptedLinks"] = links ? openedDigest(*links, *key) : "not Base64";
                     }
                 }
                 return labels.apply(json::dump(payload));
             }},
            {{"metadata", "value"},
             [&](const Row& row, const std::string& value) {
                 // The automatic backups' memory of their last package names
                 // files by device and inode, which differ run by run; it is
                 // checked before it is trusted, so only its presence counts.
                 if (row.at("key") == AutomaticBackupService::memoryKey) return std::string("the files of the last package");
                 // The damaged files kept beside the library are named by the
                 // time they were kept: listed by their kind alone.
                 if (row.at("key") == NoteRepository::damagedLibrariesReadBackKey) {
                     std::set<std::string> kept;
                     for (const auto& name : json::parse(std::string_view(value))) {
                         const auto text = name.get<std::string>();
                         const auto open = text.find(" (damaged ");
                         kept.insert(open == std::string::npos ? text : text.substr(0, open) + " (damaged)" +
                                                                            text.substr(text.rfind(')') + 1));
                     }
                     std::string listed;
                     for (const auto& name : kept) listed += (listed.empty() ? "" : ", ") + name;
                     return listed;
                 }
                 return labels.apply(value);
             }},
            {{"historyAssets", "payload"},
             [&](const Row& row, const std::string& value) {
                 // Named by its digest, which its label stands for.
                 auto digest = sha256(value);
                 if (digest != row.at("id")) violation("history asset " + row.at("id") + " holds other bytes (" + digest + ")");
                 return std::string("(the bytes its id names)");
             }},
        };
        for (const auto& [table, columns] : schemaTables(db)) {
            std::string select;
            for (const auto& column : columns) select += (select.empty() ? "" : ", ") + quotedName(column);
            for (const auto& values : db.rows("SELECT " + select + " FROM " + quotedName(table))) {
                Row row;
                for (std::size_t i = 0; i < columns.size(); ++i) row.emplace(columns[i], values[i]);
                // The mark of pages a rebuild left unused holds nothing of the
                // library: a stop before the vacuum that drops it loses nothing.
                if (table == "metadata" && row["key"] == NoteRepository::unusedPagesLeftKey) continue;
                std::string line = table;
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    auto it = described.find({table, columns[i]});
                    line += "|" + columns[i] + "=" + (it != described.end() ? it->second(row, values[i]) : labels.apply(values[i]));
                }
                lines.push_back(std::move(line));
            }
        }
        std::set<std::string> retired;
        for (const auto& row : db.rows("SELECT path FROM retiredAssets")) retired.insert(row[0]);

        // Attachment files: those named by records are described above, the
        // retired ones here; opening the library removed the rest.
        auto assets = library / "Attachments";
        if (files::isFolder(assets)) {
            for (const auto& name : files::contents(assets)) {
                if (!referencedFiles.count(name) && retired.count(name)) {
                    lines.push_back(labels.apply("retiredFile|" + name + "|" + fileDigest(assets / name)));
                }
            }
        } else {
            violation("the folder \"Attachments\" is missing");
        }
        for (const auto& item : strayItems(library)) violation(item + " survived reopening");
        // Opening keeps an attachment file no record names unless the
        // operation that wrote it marked it: every file an interrupted
        // operation of the engine leaves must be known as its own.
        if (files::itemExists(library / NoteRepository::recoveredAttachmentsFolder)) {
            violation("opening kept a file an interrupted operation wrote as one of unknown origin");
        }
        numberFreshIds(lines);
    } catch (const std::exception& error) {
        violation(std::string("reading the library failed: ") + error.what());
        observation.readable = false;
    }

    // Everything else in the library folder, by content.
    std::set<std::string> keptDamaged;
    for (const auto& name : files::contents(library)) {
        if (name == "Library.sqlite" || name == "Attachments" || ownItems.count(name)) continue;
        // The database's write-ahead log and its index, read through the
        // database above; the last connection's closing removes them.
        if (name == "Library.sqlite-wal" || name == "Library.sqlite-shm") continue;
        auto path = library / name;
        if (name == "Library.sqlite-journal") {
            // SQLite ignores a journal whose first byte is zero (one cut off
            // before its header was written); a hot one must be gone once
            // the library was opened again.
            auto bytes = files::readFile(path);
            if (!bytes.empty() && bytes[0] != 0) {
                violation("a hot journal survived reopening");
            } else {
                observation.leftovers.push_back("journal cut off before its header, which SQLite ignores");
            }
            continue;
        }
        // Left by an interrupted operation: reported above when opening the
        // library did not remove them.
        if (files::isWriteTemporary(name)) continue;
        // The mark that a set-aside damaged database was read back: written
        // once its notes are in, and again at the next look when that failed
        // (the library's own list counts meanwhile); the workloads that read
        // one back check it never comes before the notes.
        if (name.starts_with("Library (damaged ") && name.ends_with(".read-back")) continue;
        if (files::isFolder(path) && (files::isFreshName(name, "Restore-") || files::isFreshName(name, "PreviousAssets-"))) {
            continue;
        }
        // A damaged file kept beside the library before its records were
        // mended, named by the time it was kept: by its contents alone, once
        // however many times an opening stopped before the mend kept it.
        if (name.starts_with("Library (damaged ") && (name.ends_with(").sqlite") || name.ends_with(").sqlite-wal"))) {
            keptDamaged.insert("item|Library (damaged)" + name.substr(name.rfind(").sqlite") + 1) + "|" +
                               fileDigest(path));
            continue;
        }
        if (files::isFolder(path)) {
            lines.push_back("item|" + maskFreshIds(name) + "/");
            for (const auto& line : listTree(path)) lines.push_back("item|" + maskFreshIds(name) + "/" + line);
        } else {
            lines.push_back("item|" + maskFreshIds(name) + "|" + fileDigest(path));
        }
    }

    lines.insert(lines.end(), keptDamaged.begin(), keptDamaged.end());
    for (auto& line : lines) observation.add(std::move(line));
}

}  // namespace yelk::crash
