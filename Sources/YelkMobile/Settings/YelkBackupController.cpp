/*
 * Keeps one automatic-backup controller per library folder for the whole process and runs the
 * backup service's calls on its worker. open finds or makes the controller for a store's folder
 * key and releases every other one, so only the open library's controller holds a service and
 * store. While a run is busy, a new store waits in waitingStore_ and a release is noted in
 * releaseAfterRun_; both are applied when the run ends. Every service call reloads the status
 * afterwards, and the periodic check loop carries a generation number so the callbacks of a
 * stopped or restarted loop do nothing.
 */
#include "Settings/YelkBackupController.hpp"

#include <QCoreApplication>
#include <map>
#include <string>

#include "Library/MobileLibrary.hpp"
#include "Library/MobileOperations.hpp"
#include "Platform/DateFormatting.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

namespace {

/// The engine's service over one store, which it keeps open.
class EngineBackupService final : public YelkBackupService {
public:
    // store_ is declared before service_, so the store is built before and destroyed after the
    // service that is built from it.
    explicit EngineBackupService(std::shared_ptr<NoteRepository> store)
        : store_(std::move(store)), service_(*store_) {}
    AutomaticBackupSettings configuration() override { return service_.configuration(); }
    AutomaticBackupStatus status() override { return service_.status(); }
    void updateSettings(const AutomaticBackupSettings& settings) override { service_.updateSettings(settings); }
    void runIfDue(Date now) override { service_.runIfDue(now); }
    void runNow(Date now) override { service_.runNow(now); }

private:
    std::shared_ptr<NoteRepository> store_;
    AutomaticBackupService service_;
};

/// Every controller made in this process, by the canonical path of its folder.
std::map<std::string, QPointer<YelkBackupController>>& controllers() {
    // Allocated on first use and never freed. Entries are QPointers, so a destroyed controller
    // leaves a null entry that open fills again.
    static auto* all = new std::map<std::string, QPointer<YelkBackupController>>();
    return *all;
}

}  // namespace

YelkBackupController* YelkBackupController::open(const std::shared_ptr<NoteRepository>& store,
                                                 const YelkBackupEnvironment& environment) {
    if (!store) return nullptr;
    // operator[] adds a null entry the first time a folder key is seen, which the else branch then
    // fills.
    auto& entry = controllers()[LibraryWorkflow::folderKey(store->root())];
    if (entry) {
        // The same folder can come back with another store object; the existing controller takes
        // it over.
        entry->adopt(store);
    } else {
        entry = new YelkBackupController(store, environment);
    }
    for (auto& [folder, other] : controllers()) {
        // Each other controller drops its service and store, or does so after its current run
        // ends.
        if (other && other != entry) other->release();
    }
    return entry;
}

YelkBackupController* YelkBackupController::open(MobileLibrary& library) {
    const auto& environment = library.environment();
    // makeService is left null so the constructor installs the engine factory.
    return open(library.store(), YelkBackupEnvironment{environment.scheduler, environment.clock,
                                                        environment.arguments.uiTesting, nullptr});
}

YelkBackupController::YelkBackupController(const std::shared_ptr<NoteRepository>& store,
                                           YelkBackupEnvironment environment)
    // Lives as long as the application, whichever library is open.
    : QObject(QCoreApplication::instance()), environment_(std::move(environment)), root_(store->root()) {
    // Without an injected factory, the service is the engine's service kept open over the store.
    if (!environment_.makeService) {
        environment_.makeService = [](const std::shared_ptr<NoteRepository>& repository) {
            return std::make_shared<EngineBackupService>(repository);
        };
    }
    makeService(store);
}

YelkBackupController::~YelkBackupController() {
    // A pending pause would otherwise call check on a destroyed controller.
    if (pause_) pause_->cancel();
}

void YelkBackupController::adopt(const std::shared_ptr<NoteRepository>& store) {
    // Reopening cancels a release that was waiting for a run to end.
    releaseAfterRun_ = false;
    if (store == store_) return;
    if (busy_) {
        // A run in progress keeps its service; run's completion swaps in this store.
        waitingStore_ = store;
    } else {
        makeService(store);
    }
}

void YelkBackupController::release() {
    if (busy_) {
        // The release wins over any store that was waiting for the run.
        waitingStore_.reset();
        releaseAfterRun_ = true;
    } else {
        dropService();
    }
}

void YelkBackupController::dropService() {
    waitingStore_.reset();
    releaseAfterRun_ = false;
    // A call under way keeps the service, and with it the store, until it ends.
    service_.reset();
    store_.reset();
}

void YelkBackupController::makeService(std::shared_ptr<NoteRepository> store) {
    // On a factory failure store_ is kept but service_ stays null, so every later call ends early
    // and the message is shown.
    dropService();
    store_ = store;
    try {
        service_ = environment_.makeService(store);
    } catch (const std::exception& error) {
        setErrorMessage(QString::fromUtf8(error.what()));
    }
}

// --- Service calls -------------------------------------------------------------------------

void YelkBackupController::reload(std::function<void()> done) {
    if (!service_) {
        // With no service, done still runs, so the periodic loop goes on pausing and checking.
        if (done) done();
        return;
    }
    worker_.run<AutomaticBackupStatus>(
        this, [service = service_] { return service->status(); },
        [this, done](AutomaticBackupStatus&& status) {
            setStatus(std::move(status));
            if (done) done();
        },
        // The service reads its status from memory; nothing to show when that fails.
        [done](std::exception_ptr) {
            if (done) done();
        });
}

void YelkBackupController::update(std::function<void(AutomaticBackupSettings&)> change, std::function<void()> done) {
    if (!service_) {
        if (done) done();
        return;
    }
    call(
        [change = std::move(change)](YelkBackupService& service) {
            // Read, change and write all happen on the worker, so the change applies to the
            // configuration current at that moment.
            AutomaticBackupSettings settings = service.configuration();
            change(settings);
            service.updateSettings(settings);
        },
        std::move(done));
}

void YelkBackupController::call(std::function<void(YelkBackupService&)> work, std::function<void()> then) {
    const auto after = [this, then = std::move(then)](std::exception_ptr error) {
        // A success clears the shown error; either way the status is reloaded before `then` runs.
        setErrorMessage(error ? std::optional<QString>(MobileOperations::messageOf(error)) : std::nullopt);
        reload(then);
    };
    worker_.run<bool>(
        this,
        [service = service_, work = std::move(work)] {
            work(*service);
            return true;
        },
        [after](bool&&) { after(nullptr); }, after);
}

void YelkBackupController::run(bool dueOnly, std::function<void()> done) {
    const auto end = [done] {
        if (done) done();
    };
    // A manual run passes true to flushDrafts_; a false return stops the run with the
    // unsaved-draft message.
    if (flushDrafts_ && !flushDrafts_(!dueOnly)) {
        setErrorMessage(QString::fromUtf8(unsavedDraftMessage));
        return end();
    }
    // A second run while one is busy, or a run without a service, only calls done.
    if (busy_ || !service_) return end();
    setBusy(true);
    // The latest saved searches, recent notes and reading positions go into the backup.
    LibraryWorkflow::open(root_)->flush();
    // Without an injected clock, the system clock gives the time.
    const Date now = environment_.clock ? environment_.clock->now() : Clock::system()->now();
    call(
        [dueOnly, now](YelkBackupService& service) {
            if (dueOnly) {
                service.runIfDue(now);
            } else {
                service.runNow(now);
            }
        },
        [this, end] {
            // busy_ is cleared before the deferred store or release is applied, so makeService and
            // dropService run directly.
            setBusy(false);
            // A store that arrived while the run was writing takes over now,
            // and a library closed meanwhile is let go.
            if (waitingStore_) {
                makeService(waitingStore_);
            } else if (releaseAfterRun_) {
                dropService();
            }
            end();
        });
}

// --- The periodic check --------------------------------------------------------------------

void YelkBackupController::startChecks() {
    // stopChecks increments the generation, so the value captured next belongs to this loop alone.
    stopChecks();
    checking_ = true;
    const quint64 generation = loopGeneration_;
    reload([this, generation] {
        // A test run of the interface shows the status and never checks.
        if (environment_.uiTesting) return;
        check(generation);
    });
}

void YelkBackupController::stopChecks() {
    checking_ = false;
    ++loopGeneration_;
    if (pause_) pause_->cancel();
    pause_.reset();
}

void YelkBackupController::check(quint64 generation) {
    // A callback from an earlier loop, or one arriving after stopChecks, ends here.
    if (!checking_ || generation != loopGeneration_) return;
    // Another library operation (a restore, an import) is left to finish first.
    if (otherWorkRunning_ && otherWorkRunning_()) return pauseThenCheck(generation);
    // The pause follows every outcome of run, including a skipped or failed one.
    run(true, [this, generation] { pauseThenCheck(generation); });
}

void YelkBackupController::pauseThenCheck(quint64 generation) {
    // Without a scheduler the loop ends after its first check.
    if (!checking_ || generation != loopGeneration_ || !environment_.scheduler) return;
    // pause_ is kept so stopChecks and the destructor can cancel the wait.
    pause_ = environment_.scheduler->schedule(checkInterval, [this, generation] {
        pause_.reset();
        check(generation);
    });
}

// --- State ---------------------------------------------------------------------------------

void YelkBackupController::setStatus(AutomaticBackupStatus status) {
    status_ = std::move(status);
    emit statusChanged();
}

void YelkBackupController::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

void YelkBackupController::setErrorMessage(std::optional<QString> message) {
    // An equal message, including nullopt to nullopt, emits nothing.
    if (errorMessage_ == message) return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

// --- What the section shows ----------------------------------------------------------------

bool YelkBackupController::isEnabled() const { return status_ && status_->settings.isEnabled; }

int YelkBackupController::frequency() const {
    // -1 both before the status loads and for a frequency missing from
    // allAutomaticBackupFrequencies.
    if (!status_) return -1;
    for (std::size_t index = 0; index < allAutomaticBackupFrequencies.size(); ++index) {
        if (allAutomaticBackupFrequencies[index] == status_->settings.frequency) return static_cast<int>(index);
    }
    return -1;
}

QStringList YelkBackupController::frequencies() {
    QStringList titles;
    for (const auto frequency : allAutomaticBackupFrequencies) titles << QString::fromStdString(title(frequency));
    return titles;
}

int YelkBackupController::retentionCount() const {
    // 0 until the status has loaded.
    return status_ ? static_cast<int>(status_->settings.retentionCount) : 0;
}

QString YelkBackupController::retentionLabel() const {
    return QStringLiteral("Keep %1 backups").arg(retentionCount());
}

QString YelkBackupController::noticeMessage() const {
    return status_ && status_->lastNotice ? QString::fromStdString(*status_->lastNotice) : QString();
}

QString YelkBackupController::lastBackupText() const {
    if (!status_ || !status_->lastBackupAt) {
        return QStringLiteral("Your first automatic backup is due when Yelk is active.");
    }
    // The abbreviated date and the short time, ordered as the user's locale writes them.
    return QStringLiteral("Last backup: ") + QString::fromStdString(platform::mediumDateShortTime(*status_->lastBackupAt));
}

QString YelkBackupController::destination() const {
    return status_ ? QString::fromStdString(status_->destination.string()) : QString();
}

bool YelkBackupController::folderChosen() const { return status_ && status_->settings.destination.has_value(); }

bool YelkBackupController::canStep(int count, int direction) {
    // Down is allowed while the count is above 1; up while it is below mostOffered.
    if (direction < 0) return count > 1;
    return count < mostOffered;
}

void YelkBackupController::setEnabled(bool enabled) {
    update([enabled](AutomaticBackupSettings& settings) { settings.isEnabled = enabled; });
}

void YelkBackupController::setFrequency(int index) {
    if (index < 0 || index >= static_cast<int>(allAutomaticBackupFrequencies.size())) return;
    const auto frequency = allAutomaticBackupFrequencies[static_cast<std::size_t>(index)];
    update([frequency](AutomaticBackupSettings& settings) { settings.frequency = frequency; });
}

void YelkBackupController::stepRetention(int direction) {
    const int count = retentionCount();
    // Nothing changes until loaded() and canStep both allow the step.
    if (!loaded() || !canStep(count, direction)) return;
    // A stored count above what the stepper offers steps down to it.
    const int next = direction < 0 ? std::min(count - 1, mostOffered) : count + 1;
    update([next](AutomaticBackupSettings& settings) { settings.retentionCount = next; });
}

void YelkBackupController::useFolder(const std::filesystem::path& folder, const Data& bookmark) {
    // The folder and its bookmark are always written together, and useDefaultFolder clears both
    // together.
    update([folder, bookmark](AutomaticBackupSettings& settings) {
        settings.destination = folder;
        settings.destinationBookmark = bookmark;
    });
}

void YelkBackupController::useDefaultFolder() {
    update([](AutomaticBackupSettings& settings) {
        settings.destination.reset();
        settings.destinationBookmark.reset();
    });
}

}  // namespace yelk
