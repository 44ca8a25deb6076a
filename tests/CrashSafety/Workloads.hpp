#pragma once
// The workloads the crash loops run, and the test helper that runs both loops.

#include <string>

#include "CrashHarness.hpp"

namespace yelk::crash {

/// Kill and failure points per workload in an ordinary test run;
/// YELK_KILL_POINTS raises them.
constexpr int defaultKillPoints = 40;
constexpr int defaultFailurePoints = 24;

/// Runs the kill loop and the failure loop over `workload`, prints their
/// summaries and fails the test on any violation.
void expectCrashSafe(const Workload& workload);

/// Saves and updates a library of notes through the store: edits, new notes,
/// renames, trash, deletion, remote changes, pins, tag preferences, queue
/// acknowledgements, metadata, queuing the whole library and a large note.
Workload noteSaves();

/// Stages captures into the inbox: text alone, text with files, many files.
Workload captureStaging();

/// Inserts attachments (one sealed into a protected note), saves extracted
/// text, replaces a file and edits the notes that refer to them.
Workload attachments();

/// A prepared library of `count` notes with fixed ids 1..count, each with a
/// few paragraphs, tags and wiki links to its neighbours, saved and queued.
void prepareNotes(const std::filesystem::path& folder, int count);

}  // namespace yelk::crash
