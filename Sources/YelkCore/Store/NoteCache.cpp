/*
 * Keeps decoded notes by rowid, plus remembered list results, all under one lock. It also records
 * which rowids were written after each list was kept, so a caller can patch a taken list instead
 * of reading it anew. synchronize clears everything when the data version changes. forget drops
 * one note and records its rowid while any list is kept. takeList returns a list with the sorted,
 * unique rowids written since it was kept.
 */
#include "YelkCore/Store/NoteCache.hpp"

#include <algorithm>

namespace yelk {

namespace {

/// More writes than this since the lists were read make reading them anew
/// cheaper than patching them; the record of writes stops there.
constexpr std::size_t maximumRecordedWrites = 20'000;
/// How many list statements are kept at most.
constexpr std::size_t maximumLists = 8;

}  // namespace

void NoteCache::synchronize(std::int64_t dataVersion) {
    std::lock_guard guard(lock_);
    // A different version means kept entries may be stale, so everything is cleared before the new
    // version is stored.
    if (dataVersion_ != dataVersion) {
        entries_.clear();
        dropLists();
        dataVersion_ = dataVersion;
    }
}

void NoteCache::findAll(const std::vector<std::int64_t>& rowids, std::vector<SharedNote>& notes) const {
    // One slot per rowid, in the same order; a slot stays null for a rowid not kept.
    notes.assign(rowids.size(), nullptr);
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        const auto found = entries_.find(rowids[i]);
        if (found != entries_.end()) notes[i] = found->second;
    }
}

void NoteCache::keepAll(std::vector<std::pair<std::int64_t, SharedNote>> notes) {
    std::lock_guard guard(lock_);
    entries_.reserve(entries_.size() + notes.size());
    for (auto& [rowid, note] : notes) entries_.insert_or_assign(rowid, std::move(note));
}

bool NoteCache::empty() const {
    std::lock_guard guard(lock_);
    return entries_.empty();
}

void NoteCache::forget(std::int64_t rowid) {
    std::lock_guard guard(lock_);
    entries_.erase(rowid);
    if (lists_.empty()) return;
    // Once the cap is reached all lists go, and with them the write record.
    if (writes_.size() >= maximumRecordedWrites) {
        dropLists();
        return;
    }
    writes_.push_back(rowid);
}

void NoteCache::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
    dropLists();
}

void NoteCache::dropLists() {
    lists_.clear();
    writes_.clear();
}

std::optional<NoteCache::KeptList> NoteCache::takeList(const std::string& key) {
    std::lock_guard guard(lock_);
    const auto found = lists_.find(key);
    if (found == lists_.end()) return std::nullopt;
    // seen was the write count when the list was kept; e.g. seen 3 with 5 writes gives the last 2.
    KeptList kept{std::move(found->second.rows),
                  std::vector<std::int64_t>(writes_.begin() + static_cast<std::ptrdiff_t>(found->second.seen),
                                            writes_.end())};
    lists_.erase(found);
    std::sort(kept.written.begin(), kept.written.end());
    kept.written.erase(std::unique(kept.written.begin(), kept.written.end()), kept.written.end());
    return kept;
}

void NoteCache::keepList(const std::string& key, std::vector<ListRow> rows) {
    std::lock_guard guard(lock_);
    // A new key beyond the limit drops every list, not just one.
    if (!lists_.contains(key) && lists_.size() >= maximumLists) dropLists();
    // Writes recorded before the oldest kept list can no longer be asked for.
    if (lists_.empty()) writes_.clear();
    lists_.insert_or_assign(key, Remembered{std::move(rows), writes_.size()});
}

}  // namespace yelk
