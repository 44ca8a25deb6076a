#pragma once
// What the controller knows of damage in its library's file, and what it
// does next, in one place: the library opened with damaged records or none,
// a check of the file running after an operation met damage, the library
// closed as damaged (with the backup it offers), or waiting for the user
// because closing would drop a draft no place could keep. The controller
// asks this state what to do and does it; every change of state is one of
// the transitions below.
//
// Checks are bounded: damage met while a check runs asks for one more check
// once it ends (the store refuses writes until a check that began after the
// damage); a follow-up that finds what the check before it found asks for
// none more, nor does the third in a row, and a finding already acted on is not acted on again, so damage
// met again and again in the same place (a rebuild that fails, a save the
// damage stops) never becomes a loop of checks. When no more follow, the
// controller settles the store on the last finding, so no refusal outlives
// the checks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Store/LibraryIntegrity.hpp"

namespace yelk {

class MobileLibraryDamageState {
public:
    enum class Phase {
        /// The library is open: its file whole, or damaged in records only.
        open,
        /// A check of the open library's file runs (writes refused meanwhile).
        checking,
        /// Damage would close the library, but the open note's draft could
        /// not be kept outside it: the library waits, the draft on screen.
        waitingForDraft,
        /// No library is open because its file is damaged; a backup or
        /// Recover Notes can take its place.
        closed,
    };
    Phase phase() const { return phase_; }

    // --- Opening ------------------------------------------------------------------

    /// A store was opened (or put in place of another): what was known of
    /// an earlier one is forgotten; `damagedRecords` as opening found them.
    void opened(const std::set<std::string>& damagedRecords);
    /// Opening refused the library as damaged; `offered` is the backup
    /// offered in its place (the backups refused before stay refused).
    void refusedAtOpening(std::optional<AutomaticBackupService::Found> offered);

    // --- Damage met while open ---------------------------------------------------

    /// An operation met damage: whether a check starts now. While one runs,
    /// one more is asked for once it ends; while closed or waiting, nothing.
    bool met();
    /// What to do once a check ended.
    enum class Next {
        /// The finding is acted on: nothing more to check.
        settle,
        /// Damage met while the check ran may lie past what it read: check again.
        checkAgain,
        /// The notes (or the whole file) are damaged, or the check failed: close.
        close,
    };
    struct Outcome {
        Next next = Next::settle;
        /// The finding differs from the one acted on before: the lists are
        /// read afresh, and the draft's save is tried again (saveDraftAgain).
        bool fresh = false;
        /// Damaged records the notice names for the first time.
        std::set<std::string> newlyDamagedRecords;
        /// The disk's state stopped the check's repair, and the notice has
        /// not said so since the last check it did not stop.
        std::optional<platform::StorageFailure> tellStopped;
    };
    /// The check ended with `finding` (nothing: it failed).
    Outcome checked(const std::optional<LibraryIntegrity::Finding>& finding);

    /// Whether the draft, unsaved at its `edits`th edit when a check ended
    /// with `outcome`, is saved again now: after a fresh finding, and once
    /// for each edit after a finding acted on before (a save the same damage
    /// stops again does not start a check after a check).
    bool saveDraftAgain(const Outcome& outcome, std::uint64_t edits);
    /// Closing would drop a draft: the library waits for the user.
    void waitForDraft();
    /// The library was closed as damaged while open; `offered` as at opening.
    void closedWhileOpen(std::optional<AutomaticBackupService::Found> offered);

    // --- Closed: the way back ------------------------------------------------------

    /// A restore refused `package`: it is offered no more.
    void backupRefused(const std::filesystem::path& package);
    /// The backup offered in place of the damaged library is now `backup`.
    void offer(std::optional<AutomaticBackupService::Found> backup);
    /// The backups refused since the library was found damaged.
    const std::set<std::filesystem::path>& refusedBackups() const { return refusedBackups_; }
    /// The backup offered in place of the damaged library.
    const std::optional<AutomaticBackupService::Found>& offeredBackup() const { return offered_; }
    /// A library took the place of the damaged one.
    void replaced();

    // --- What is known --------------------------------------------------------------

    /// The library could not open, or was closed, because its file is damaged.
    bool libraryDamaged() const { return phase_ == Phase::closed; }
    /// The library was closed as damaged while it was open.
    bool foundWhileOpen() const { return phase_ == Phase::closed && foundWhileOpen_; }
    bool waitingForDraft() const { return phase_ == Phase::waitingForDraft; }
    bool checking() const { return phase_ == Phase::checking; }
    /// Part of the open library's records are damaged (or do not decode).
    bool recordsDamaged() const { return recordsDamaged_; }
    /// The damaged records a check or the opening named (empty: none named,
    /// undecodable records only).
    const std::set<std::string>& damagedRecords() const { return damagedRecords_; }
    /// Records that do not decode: whether any of `records` (table and id)
    /// was not told before; marks the records damaged.
    bool undecodable(const std::set<std::pair<std::string, std::string>>& records);
    /// Whether the notice that saves left versions out is yet to be said
    /// (true once per opened store).
    bool tellVersionsLeftOut();

private:
    /// What a finding names: its worst cost and its damaged objects.
    using Named = std::pair<LibraryIntegrity::Damage, std::map<std::string, LibraryIntegrity::Damage>>;

    Phase phase_ = Phase::open;
    /// Damage was met while the check ran.
    bool metWhileChecking_ = false;
    /// What the check before the one that runs found, when damage met while
    /// it ran asked for this one.
    std::optional<Named> beforeFollowUp_;
    /// Follow-ups in a row so far; never more than maximumFollowUps.
    int followUps_ = 0;
    static constexpr int maximumFollowUps = 3;
    /// What the last finding acted on named.
    std::optional<Named> actedOn_;
    bool foundWhileOpen_ = false;
    bool recordsDamaged_ = false;
    std::set<std::string> damagedRecords_;
    std::set<std::pair<std::string, std::string>> toldUndecodable_;
    bool versionsLeftOutTold_ = false;
    /// The notice said that the disk's state stopped a repair, and no check
    /// has finished one since.
    bool stoppedTold_ = false;
    /// The edit whose draft a check's end saved again last.
    std::optional<std::uint64_t> draftSavedAgain_;
    std::optional<AutomaticBackupService::Found> offered_;
    std::set<std::filesystem::path> refusedBackups_;
};

}  // namespace yelk
