#include "Library/MobileLibraryDamageState.hpp"

namespace yelk {

using Damage = LibraryIntegrity::Damage;

void MobileLibraryDamageState::opened(const std::set<std::string>& damagedRecords) {
    *this = MobileLibraryDamageState();
    recordsDamaged_ = !damagedRecords.empty();
    damagedRecords_ = damagedRecords;
    if (recordsDamaged_) {
        // Opening acted on these already (its notice): a check that finds
        // them again has nothing new to say.
        Named named{Damage::records, {}};
        for (const auto& table : damagedRecords) named.second.emplace(table, Damage::records);
        actedOn_ = std::move(named);
    }
}

void MobileLibraryDamageState::refusedAtOpening(std::optional<AutomaticBackupService::Found> offered) {
    auto refused = std::move(refusedBackups_);
    *this = MobileLibraryDamageState();
    refusedBackups_ = std::move(refused);
    phase_ = Phase::closed;
    offered_ = std::move(offered);
}

bool MobileLibraryDamageState::met() {
    switch (phase_) {
        case Phase::open:
            phase_ = Phase::checking;
            metWhileChecking_ = false;
            beforeFollowUp_.reset();
            followUps_ = 0;
            return true;
        case Phase::checking:
            // The check that runs may have read past it: one more once it ends.
            metWhileChecking_ = true;
            return false;
        case Phase::waitingForDraft:
        case Phase::closed:
            return false;
    }
    return false;
}

MobileLibraryDamageState::Outcome MobileLibraryDamageState::checked(
    const std::optional<LibraryIntegrity::Finding>& finding) {
    Outcome outcome;
    // Closed or waiting meanwhile: what it found changes nothing.
    if (phase_ != Phase::checking) return outcome;
    const bool metMeanwhile = std::exchange(metWhileChecking_, false);
    if (!finding || finding->damage == Damage::essential) {
        outcome.next = Next::close;
        return outcome;
    }
    const Named named{finding->damage, finding->objects};
    // Damage met meanwhile is checked again, unless this check was itself
    // the one more and found what the one before it did: the same damage
    // met again, which another check would only find once more.
    if (metMeanwhile && beforeFollowUp_ != named && followUps_ < maximumFollowUps) {
        beforeFollowUp_ = named;
        ++followUps_;
        outcome.next = Next::checkAgain;
        return outcome;
    }
    beforeFollowUp_.reset();
    // What is derived and stays damaged after the rebuild leaves no library,
    // unless the disk's state (no room, say) stopped the rebuild: the next
    // damage met tries again.
    if (finding->damage == Damage::derived && !finding->stopped) {
        outcome.next = Next::close;
        return outcome;
    }
    phase_ = Phase::open;
    if (!finding->stopped || finding->damage == Damage::records) {
        stoppedTold_ = false;
    } else if (!std::exchange(stoppedTold_, true)) {
        outcome.tellStopped = finding->stopped;
    }
    outcome.fresh = actedOn_ != named;
    actedOn_ = named;
    if (finding->damage == Damage::records) {
        for (const auto& table : finding->named(Damage::records)) {
            if (damagedRecords_.insert(table).second) outcome.newlyDamagedRecords.insert(table);
        }
        recordsDamaged_ = true;
    }
    return outcome;
}

bool MobileLibraryDamageState::saveDraftAgain(const Outcome& outcome, std::uint64_t edits) {
    if (outcome.next != Next::settle || phase_ != Phase::open) return false;
    if (!outcome.fresh && draftSavedAgain_ == edits) return false;
    draftSavedAgain_ = edits;
    return true;
}

void MobileLibraryDamageState::waitForDraft() {
    phase_ = Phase::waitingForDraft;
    metWhileChecking_ = false;
}

void MobileLibraryDamageState::closedWhileOpen(std::optional<AutomaticBackupService::Found> offered) {
    refusedAtOpening(std::move(offered));
    foundWhileOpen_ = true;
}

void MobileLibraryDamageState::backupRefused(const std::filesystem::path& package) { refusedBackups_.insert(package); }

void MobileLibraryDamageState::offer(std::optional<AutomaticBackupService::Found> backup) { offered_ = std::move(backup); }

void MobileLibraryDamageState::replaced() { *this = MobileLibraryDamageState(); }

bool MobileLibraryDamageState::undecodable(const std::set<std::pair<std::string, std::string>>& records) {
    bool fresh = false;
    for (const auto& record : records) fresh = toldUndecodable_.insert(record).second || fresh;
    if (fresh) recordsDamaged_ = true;
    return fresh;
}

bool MobileLibraryDamageState::tellVersionsLeftOut() { return !std::exchange(versionsLeftOutTold_, true); }

}  // namespace yelk
