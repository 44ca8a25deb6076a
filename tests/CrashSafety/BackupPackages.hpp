#pragma once
// What the backup workloads share: a library holding everything a backup
// package carries, and observing the packages in a folder.

#include <filesystem>
#include <string>
#include <vector>

#include "CrashHarness.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::crash {

/// Prepares under `folder` the history workload's library (plain notes, a
/// photo, a protected note with a sealed file, versions keeping both files,
/// the picked files in "Picked") with "Workflow.json" holding a saved search.
void prepareFullLibrary(const std::filesystem::path& folder);

/// Adds a line to the plain note `n` and saves it.
void appendLine(NoteRepository& store, int n, const std::string& line);

/// A whole package found in a folder.
struct ObservedPackage {
    std::string name;
    NoteRepository::Snapshot snapshot;
    /// The package by content: every file and folder with its name (fresh
    /// ids masked) and digest, each line starting with the package's name.
    std::vector<std::string> lines;
};

/// Tests every item of `folder` as a backup package. A ".yelk-backup-"
/// staging folder is a tolerated leftover outside the library (nothing removes
/// one after a crash; inside it, opening the library does), and so is an old
/// package a replacement moved aside (isMovedAside); any other item that does
/// not pass the package test is a violation.
std::vector<ObservedPackage> observePackages(const std::filesystem::path& folder, Observation& observation);

}  // namespace yelk::crash
