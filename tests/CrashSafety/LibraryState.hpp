#pragma once
// Reopening a library after a child stopped, checking its integrity and
// describing its content by what it holds.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CrashHarness.hpp"
#include "Platform/Crypto.hpp"

namespace yelk::crash {

/// Reopens the store of `library` as the app would, checks the database
/// (integrity, foreign keys, full-text index, records that decode, files that
/// records name) and adds the library's content to `observation`: every table
/// row and every item of the folder except those in `ownItems`, which the
/// workload describes itself.
void observeLibrary(const std::filesystem::path& library, const std::set<std::string>& ownItems,
                    Observation& observation);

/// Calls `found` with the key and the file for every regular file below
/// `folder` (links not followed) that holds one of the stretches `probes`
/// gives for that key.
void findProbes(const std::filesystem::path& folder, const std::map<std::string, std::vector<std::string>>& probes,
                const std::function<void(const std::string& key, const std::filesystem::path& file)>& found);

/// The passwords of the protected notes the workloads make: every note is
/// protected under the first, a change made on another device may use the
/// second. Observations open notes protected during a run with them.
constexpr const char* workloadPassword = "correct horse";
constexpr const char* otherWorkloadPassword = "battery staple";

/// Keeps a protected note's key beside the library (in `folder`/"NoteKeys"),
/// so workloads can use it and observations can open what it sealed: sealing
/// draws a fresh nonce every time, so sealed bytes are compared by what they
/// open to.
void keepNoteKey(const std::filesystem::path& folder, const Uuid& noteID, const SymmetricKey& key);
/// The key kept for `noteID`, if any.
std::optional<SymmetricKey> keptNoteKey(const std::filesystem::path& folder, const Uuid& noteID);

}  // namespace yelk::crash
