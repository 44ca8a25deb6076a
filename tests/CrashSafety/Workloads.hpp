#pragma once
// The workloads the crash loops run, and the test helper that runs both loops.

#include <string>

#include "CrashHarness.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk::crash {

/// Points per workload and loop in an ordinary test run; YELK_KILL_POINTS
/// sets them all (the long run).
constexpr int defaultKillPoints = 40;
constexpr int defaultPowerLossPoints = 24;
constexpr int defaultPowerLossPointsWithoutExchange = 8;
constexpr int defaultRecoveryPoints = 8;
constexpr int defaultFailurePoints = 24;

/// Runs every loop over `workload` (kills, power cuts with and without the
/// one-step exchange, stops during the opening after a kill, and failures
/// unless `failures` is false), prints their summaries and fails the test on
/// any violation.
void expectCrashSafe(const Workload& workload, bool failures = true);
/// Prints the summary of one loop and fails the test on any violation.
void expectNoViolations(const Report& report);

/// Saves and updates a library of notes through the store: edits, new notes,
/// renames, trash, deletion, remote changes, pins, tag preferences, queue
/// acknowledgements, metadata, queuing the whole library and a large note.
Workload noteSaves();

/// Stages captures into the inbox: text alone, text with files, many files.
Workload captureStaging();

/// Inserts attachments (one sealed into a protected note), saves extracted
/// text, replaces a file and edits the notes that refer to them.
Workload attachments();

/// Saves a new protected note `n` holding `markdown` into the library under
/// `folder` and keeps its key beside it (keptNoteKey).
void prepareProtectedNote(const std::filesystem::path& folder, int n, const std::string& markdown);
/// An encryption service with an in-memory key store and the fewest rounds
/// an envelope may carry, so tests do not wait for the key derivation.
EncryptionService quickEncryption();

/// Writes the file `name` of `size` bytes `byte` among the picked files of
/// `folder` ("Picked", made when missing) and returns it.
std::filesystem::path writePickedFile(const std::filesystem::path& folder, const std::string& name, std::size_t size,
                                      std::uint8_t byte);

/// An attachment service that recognises no text, without loading an engine.
AttachmentService quietAttachments();

/// Renames and removes tags across notes (a protected one among them) and
/// their preferences, and binds a link.
Workload tagRenames();

/// Imports Markdown, text and TextBundle files and exports notes as
/// Markdown, HTML and TextBundle, replacing earlier exports.
Workload importExport();

/// Records versions by editing, pinning and attaching, and restores versions
/// (with kept attachment files, and of a protected note).
Workload history();

/// Protects a note with attachments and history, accepts a password change
/// made on another device, removes protection, and accepts a protection and
/// its removal made on another device.
Workload protectionChanges();

/// Writes "Workflow.json": saving, renaming and removing searches, and
/// reading activity written on flush.
Workload workflowDocument();

/// A prepared library of `count` notes with fixed ids 1..count, each with a
/// few paragraphs, tags and wiki links to its neighbours, saved and queued.
void prepareNotes(const std::filesystem::path& folder, int count);

/// Writes backup packages of a full library, new ones and over existing ones.
Workload backupPackages();

/// Restores an older package (making tombstones) and then its safety backup.
Workload restoreBackups();

/// Runs automatic backups that rotate, two being kept.
Workload automaticBackups();

/// Brings back the unsaved changes an ending kept in files of their own: a
/// plain note's draft with a file, a protected note's sealed draft with a
/// sealed file, and a draft whose note came back before its file was removed.
Workload unsavedChangesComingBack();

/// Restores a library whose database is damaged (a bad page of its notes
/// table, a write-ahead log beside it) from its newest automatic backup, setting
/// the damaged library aside; with `copies`, as on a disk that clones or
/// copies the damaged file where this one links it.
Workload damagedLibraryRestore(bool copies);

/// Brings back into a library restored from its backup the notes the damaged
/// library set aside still holds (a new note with a picture, a sealed note,
/// an edit of a note the backup holds), and reads it again.
Workload damagedLibraryNotes();

/// Syncs a library that fetches one page (new and edited notes, a file, a
/// note marked deleted, two notes deleted on the server, two conflict copies
/// and a note held back for a protection change) and sends its conflict
/// copies, while the cloud server stands apart.
Workload applyFetchedPage();

/// Syncs a library that sends a batch (edits, a new note with a file, a
/// deletion, a tag preference) and acknowledges it.
Workload acknowledgeSentBatch();

}  // namespace yelk::crash
