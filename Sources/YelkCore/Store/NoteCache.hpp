#pragma once
// Decoded notes kept by the row they were read from, so that listing a large
// library decodes only the notes that changed since the last listing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

    /// Begins a use by a read that sees the database at `dataVersion` (the
    /// reading connection's "PRAGMA data_version"): when it differs from the
    /// version of the previous use, another connection wrote since, and every
    /// entry is forgotten.
    void synchronize(std::int64_t dataVersion);
    /// Makes `notes[i]` the note decoded from row `rowids[i]`; null when
    /// there is none (never decoded, or forgotten since).
    void findAll(const std::vector<std::int64_t>& rowids, std::vector<SharedNote>& notes) const;
    /// Keeps `note`, decoded from row `rowid`.
    void keep(std::int64_t rowid, SharedNote note);
    /// Forgets the note of row `rowid`, which is being written.
    void forget(std::int64_t rowid);
    /// Forgets every note.
    void clear();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::int64_t, SharedNote> entries_;
    std::optional<std::int64_t> dataVersion_;
};

}  // namespace yelk
