/*
 * Keeps one store's undecodable records in a map keyed by table name and rowid, with every method
 * holding the mutex for its whole body. keep replaces any entry for the same row and forget drops
 * one. all and rowids copy entries out in key order, so the rowids of one table come out
 * ascending.
 */
#include "YelkCore/Store/UndecodableRecords.hpp"

namespace yelk {

void UndecodableRecords::keep(std::int64_t rowid, UndecodableRecord record) {
    std::lock_guard guard(lock_);
    // The table in the key comes from the record itself, so forget must be given that same table
    // name to find the entry.
    auto key = std::pair(record.table, rowid);
    records_.insert_or_assign(std::move(key), std::move(record));
}

void UndecodableRecords::forget(std::string_view table, std::int64_t rowid) {
    std::lock_guard guard(lock_);
    if (records_.empty()) return;
    records_.erase(std::pair(std::string(table), rowid));
}

void UndecodableRecords::clear() {
    std::lock_guard guard(lock_);
    records_.clear();
}

std::vector<UndecodableRecord> UndecodableRecords::all() const {
    std::lock_guard guard(lock_);
    std::vector<UndecodableRecord> out;
    out.reserve(records_.size());
    for (const auto& [key, record] : records_) out.push_back(record);
    return out;
}

std::vector<std::int64_t> UndecodableRecords::rowids(std::string_view table) const {
    std::lock_guard guard(lock_);
    std::vector<std::int64_t> out;
    for (const auto& [key, record] : records_) {
        if (key.first == table) out.push_back(key.second);
    }
    return out;
}

}  // namespace yelk
