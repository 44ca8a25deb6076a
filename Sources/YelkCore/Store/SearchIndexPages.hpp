#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Database.hpp"

namespace yelk {

/// The first `most` terms that begin on the leaf `block` of the search
/// index's data table, in order; nothing when they do not read.
std::optional<std::vector<Data>> searchLeafTerms(const Data& block, std::size_t most = SIZE_MAX);

/// Whether the full-text index's record of its segments names a merge under
/// way that cannot be one. FTS5 merges the oldest segments of a level into
/// the newest segment of the level above a few pages at a time, and between
/// two writes each of those segments holds only terms after the last term
/// written into that newest one. A changed bit that makes the record name
/// such a merge where there is none passes FTS5's own check, yet the next
/// write carries on with it, and the terms it appends out of order hide
/// notes from the search. Reads a few pages, and only while a merge is
/// recorded.
bool searchMergeImpossible(db::Connection& db);

}  // namespace yelk
