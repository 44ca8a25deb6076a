#pragma once
// Decoded notes kept by the row they were read from, so that listing a large
// library decodes only the notes that changed since the last listing; and the
// last rows of each list statement, so that listing again reads only the
// rows written since.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

/// Decoded notes by the rowid of their row in the notes table. An entry stays
/// valid while its row is unchanged: the store forgets a row as its
/// connection writes it, everything after a rollback or a rewrite of the
/// file that may number rows anew, and everything once another connection
/// wrote. Safe to use from several threads.
class NoteCache {
public:
    using SharedNote = std::shared_ptr<const Note>;

    /// One row of a list statement: its rowid, the columns that order a note
    /// list, and the note decoded from it (null until filled in).
    struct ListRow {
        std::int64_t rowid = 0;
        std::int64_t pinned = 0;
        double modified = 0;
        std::string id;
        SharedNote note;
    };
    /// The rows a list statement gave when last read, and the rows of the
    /// notes table written since (sorted, each once).
    struct KeptList {
        std::vector<ListRow> rows;
        std::vector<std::int64_t> written;
    };

    /// Begins a use by a read that sees the database at `dataVersion` (the
    /// reading connection's "PRAGMA data_version"): when it differs from the
    /// version of the previous use, another connection wrote since, and every
    /// entry is forgotten.
    void synchronize(std::int64_t dataVersion);
    /// Makes `notes[i]` the note decoded from row `rowids[i]`; null when
    /// there is none (never decoded, or forgotten since).
    void findAll(const std::vector<std::int64_t>& rowids, std::vector<SharedNote>& notes) const;
    /// Keeps each note, decoded from the row beside it.
    void keepAll(std::vector<std::pair<std::int64_t, SharedNote>> notes);
    /// Whether no decoded note is kept.
    bool empty() const;
    /// Forgets the note of row `rowid`, which is being written.
    void forget(std::int64_t rowid);
    /// Forgets every note and every kept list.
    void clear();

    /// Hands over the rows kept for the list statement `key` with the rows
    /// written since, and keeps them no longer; nothing when none are kept or
    /// the writes since are not all known (the cache was emptied since).
    std::optional<KeptList> takeList(const std::string& key);
    /// Keeps `rows` as what the list statement `key` gives now, the database
    /// being as the current read sees it.
    void keepList(const std::string& key, std::vector<ListRow> rows);

private:
    /// Forgets every kept list and the record of writes.
    void dropLists();

    struct Remembered {
        std::vector<ListRow> rows;
        /// `writes_.size()` when they were read.
        std::size_t seen = 0;
    };

    mutable std::mutex lock_;
    std::unordered_map<std::int64_t, SharedNote> entries_;
    std::optional<std::int64_t> dataVersion_;
    std::unordered_map<std::string, Remembered> lists_;
    /// The rows written since the lists were last dropped, in order.
    std::vector<std::int64_t> writes_;
};

}  // namespace yelk
