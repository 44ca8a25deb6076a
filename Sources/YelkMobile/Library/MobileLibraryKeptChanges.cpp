// The texts an earlier end kept in files of their own (MobileLibraryEnding.cpp)
// on their way back: at the start, into the library that opened when they were
// kept from it, and what the notice says about them.

#include "Library/MobileLibrary.hpp"
#include "Library/MobileUnsavedChanges.hpp"

namespace yelk {

namespace {

/// What became of one kept text at the start.
struct KeptChangesOutcome {
    std::filesystem::path file;
    std::optional<UnsavedChanges::BroughtBack> back;
    QString failure;
};

}  // namespace

UnsavedChanges::LibraryPlaces MobileLibrary::keptPlaces() const {
    // Texts kept before each library had a folder of its own were the
    // default library's: a run that names its library never takes them.
    return {environment_.unsavedChangesPlaces, root_, !testing_};
}

void MobileLibrary::bringBackUnsavedChanges() {
    const std::vector<std::filesystem::path> kept = UnsavedChanges::found(keptPlaces());
    // An open library takes them back: they wait no longer.
    if (repository_) setKeptChangesWaiting(QString());
    if (kept.empty()) return;
    if (!repository_ || !operations_.begin({QString::fromUtf8(bringingBackLabel), std::nullopt})) {
        return announceUnsavedChanges(kept);
    }
    const StoreMark store = storeMark();
    operations_.step<std::vector<KeptChangesOutcome>>(
        [kept, repository = repository_, clock = environment_.clock](MobileProgress& progress) {
            progress.measureUnits(kept.size());
            std::vector<KeptChangesOutcome> outcomes;
            for (const auto& file : kept) {
                KeptChangesOutcome outcome{file, std::nullopt, {}};
                try {
                    outcome.back = MobileUnsavedChanges::bringBack(file, *repository, clock->now(), true);
                } catch (const std::exception& error) {
                    outcome.failure = QString::fromUtf8(error.what());
                }
                outcomes.push_back(std::move(outcome));
                progress.advance();
            }
            return outcomes;
        },
        [this, store](std::vector<KeptChangesOutcome>&& outcomes) {
            if (stillOpen(store)) {
                const std::vector<std::filesystem::path> untold =
                    MobileUnsavedChanges::untold(keptPlaces(), environment_.preferences);
                QStringList titles;
                QStringList captures;
                std::vector<MobileUnsavedChanges::Stayed> stayed;
                for (const auto& outcome : outcomes) {
                    if (outcome.back) {
                        broughtBack_.insert_or_assign(outcome.file.lexically_normal(), outcome.back->note.id);
                        // One an earlier start brought back was told of then.
                        if (!outcome.back->earlier) {
                            const auto kept = UnsavedChanges::keptName(outcome.file.filename().string());
                            (kept && kept->capture ? captures : titles)
                                << QString::fromStdString(outcome.back->note.title);
                        }
                    } else if (std::find(untold.begin(), untold.end(), outcome.file) != untold.end()) {
                        // Said until the user saw it; tried again at every start all the same.
                        stayed.push_back({outcome.file, outcome.failure});
                        untoldKept_.push_back(outcome.file);
                    }
                }
                addNotice(MobileUnsavedChanges::broughtBackNotice(titles));
                addNotice(MobileUnsavedChanges::capturesBackNotice(captures));
                addNotice(MobileUnsavedChanges::stayedNotice(stayed));
                if (!titles.isEmpty() || !captures.isEmpty()) refreshInBackground();
            }
            operations_.finish([](std::exception_ptr) {});
        },
        [](std::exception_ptr) {});
}

void MobileLibrary::announceUnsavedChanges(const std::vector<std::filesystem::path>& kept) {
    // Without a library the window says they wait for it, beside why it is
    // closed: told there while they wait, not as news to dismiss.
    if (!repository_) return setKeptChangesWaiting(MobileUnsavedChanges::waitingNotice(kept));
    const std::vector<std::filesystem::path> untold =
        MobileUnsavedChanges::untold(keptPlaces(), environment_.preferences);
    for (const auto& file : kept) {
        if (std::find(untold.begin(), untold.end(), file) != untold.end()) untoldKept_.push_back(file);
    }
    // Said with what opening had to say, if anything, until dismissed.
    addNotice(MobileUnsavedChanges::notice(untoldKept_));
}

void MobileLibrary::setKeptChangesWaiting(const QString& waiting) {
    if (keptChangesWaiting_ == waiting) return;
    keptChangesWaiting_ = waiting;
    emit keptChangesWaitingChanged();
}

void MobileLibrary::unsavedChangesTold() {
    if (untoldKept_.empty()) return;
    // Seen: the next start does not say it again.
    MobileUnsavedChanges::markTold(environment_.preferences, untoldKept_);
    untoldKept_.clear();
}

}  // namespace yelk
