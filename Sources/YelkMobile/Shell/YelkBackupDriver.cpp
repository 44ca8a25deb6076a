#include "Shell/YelkBackupDriver.hpp"

namespace yelk {

YelkBackupDriver::~YelkBackupDriver() {
    if (running_) running_->stopChecks();
}

void YelkBackupDriver::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    disconnect(libraryConnection_);
    library_ = library;
    if (library_) {
        libraryConnection_ = connect(library_, &MobileLibrary::repositoryChanged, this, &YelkBackupDriver::follow);
    }
    emit libraryChanged();
    follow();
}

void YelkBackupDriver::setScenePhase(YelkScenePhase* scenePhase) {
    if (scenePhase_ == scenePhase) return;
    disconnect(phaseConnection_);
    scenePhase_ = scenePhase;
    if (scenePhase_) {
        phaseConnection_ = connect(scenePhase_, &YelkScenePhase::phaseChanged, this, &YelkBackupDriver::follow);
    }
    emit scenePhaseChanged();
    follow();
}

void YelkBackupDriver::follow() {
    const NoteRepository* openStore = library_ ? library_->repository() : nullptr;
    const bool active = scenePhase_ && scenePhase_->isActive() && openStore;
    const NoteRepository* store = active ? openStore : nullptr;
    if (running_ && runningStore_ == store) return;
    if (running_) {
        running_->stopChecks();
        // The library closed or another opened: its store is no longer needed.
        if (runningStore_ != openStore) running_->release();
    }
    running_ = nullptr;
    runningStore_ = store;
    if (!active) return;
    running_ = YelkBackupController::open(*library_);
    QPointer<MobileLibrary> library = library_;
    // A library controller that is gone has nothing left to save. Back Up
    // Now is the user's command; a check saves as the app does by itself.
    running_->setFlushDrafts([library](bool asked) {
        return !library || (asked ? library->flush() : library->autosave());
    });
    running_->setOtherWorkRunning([library] { return library && library->busy(); });
    running_->startChecks();
}

}  // namespace yelk
