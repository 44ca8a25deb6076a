#include "YelkCore/Store/NoteCache.hpp"

namespace yelk {

void NoteCache::synchronize(std::int64_t dataVersion) {
    std::lock_guard guard(lock_);
    if (dataVersion_ != dataVersion) {
        entries_.clear();
        dataVersion_ = dataVersion;
    }
}

void NoteCache::findAll(const std::vector<std::int64_t>& rowids, std::vector<SharedNote>& notes) const {
    notes.assign(rowids.size(), nullptr);
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        const auto found = entries_.find(rowids[i]);
        if (found != entries_.end()) notes[i] = found->second;
    }
}

void NoteCache::keep(std::int64_t rowid, SharedNote note) {
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(rowid, std::move(note));
}

void NoteCache::forget(std::int64_t rowid) {
    std::lock_guard guard(lock_);
    entries_.erase(rowid);
}

void NoteCache::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

}  // namespace yelk
