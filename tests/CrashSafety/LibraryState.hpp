#pragma once
// Reopening a library after a child stopped, checking its integrity and
// describing its content by what it holds.

#include <filesystem>
#include <set>
#include <string>

#include "CrashHarness.hpp"

namespace yelk::crash {

/// Reopens the store of `library` as the app would, checks the database
/// (integrity, foreign keys, full-text index, records that decode, files that
/// records name) and adds the library's content to `observation`: every table
/// row and every item of the folder except those in `ownItems`, which the
/// workload describes itself.
void observeLibrary(const std::filesystem::path& library, const std::set<std::string>& ownItems,
                    Observation& observation);

}  // namespace yelk::crash
