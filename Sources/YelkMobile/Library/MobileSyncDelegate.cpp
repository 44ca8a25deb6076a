/*
 * Turns remote notifications into syncs of the controller and reports how registering for push
 * went. Each notification's completion is wrapped in a shared OneAnswer that passes from a queued
 * call on the GUI thread into the sync's callback. Whichever holder finishes or drops it last, the
 * completion is answered once. registerForRemoteNotifications replaces any earlier registration,
 * and its callbacks hold only a QPointer to the delegate, so they do nothing once it is gone.
 */
#include "Library/MobileSyncDelegate.hpp"

namespace yelk {

namespace {

// Hands a completion its one answer; one never given becomes "no data" when
// the last holder lets go (the sync it waited for was dropped with its
// controller or coordinator).
class OneAnswer {
public:
    explicit OneAnswer(MobileSyncDelegate::FetchCompletion completion) : completion_(std::move(completion)) {}
    // Answering noData here is harmless after a real answer, because answer has already emptied
    // the completion.
    ~OneAnswer() { answer(MobileSyncDelegate::FetchResult::noData); }
    OneAnswer(const OneAnswer&) = delete;
    OneAnswer& operator=(const OneAnswer&) = delete;

    void answer(MobileSyncDelegate::FetchResult result) {
        // std::exchange empties completion_ before the call, so a second answer, including the
        // destructor's, finds nothing to call.
        if (auto completion = std::exchange(completion_, nullptr)) completion(result);
    }

private:
    MobileSyncDelegate::FetchCompletion completion_;
};

}  // namespace

MobileSyncDelegate::MobileSyncDelegate(MobileLibrary& library, QObject* parent) : QObject(parent), library_(&library) {
    connect(&library, &MobileLibrary::remoteNotificationsRequested, this,
            &MobileSyncDelegate::registerForRemoteNotifications);
}

void MobileSyncDelegate::didReceiveRemoteNotification(FetchCompletion completion) {
    auto answer = std::make_shared<OneAnswer>(std::move(completion));
    QPointer<MobileSyncDelegate> self(this);
    // The work is queued onto the event loop rather than run inside the caller; if the delegate is
    // destroyed meanwhile, self is null and the answer is noData.
    QMetaObject::invokeMethod(
        this,
        [self, answer] {
            QPointer<MobileLibrary> library = self ? self->library_ : nullptr;
            if (!library || !library->cloudEnabled()) {
                return answer->answer(FetchResult::noData);
            }
            // The generation is read before the sync: 7 before and 8 after gives newData, while 7
            // and 7 gives noData.
            const qint64 before = library->generation();
            library->syncNow([library, answer, before] {
                if (!library) return answer->answer(FetchResult::noData);
                if (library->syncStatus().kind() == SyncCoordinator::Status::Kind::failed) {
                    return answer->answer(FetchResult::failed);
                }
                answer->answer(library->generation() != before ? FetchResult::newData : FetchResult::noData);
            });
        },
        Qt::QueuedConnection);
}

void MobileSyncDelegate::didFailToRegisterForRemoteNotifications(const std::exception& error) {
    (void)error;
    if (library_) library_->pushRegistrationFailed();
}

void MobileSyncDelegate::didRegisterForRemoteNotifications() {
    if (library_) library_->pushRegistered();
}

void MobileSyncDelegate::registerForRemoteNotifications() {
    registration_.cancel();
    if (!library_) return;
    QPointer<MobileSyncDelegate> self(this);
    cloud::Container container(library_->cloudContainer().toStdString(), library_->cloudEnvironment());
    registration_ = container.registerForRemoteNotifications(
        [self] {
            // Pushes from this registration get a completion that ignores its result.
            if (self) self->didReceiveRemoteNotification([](FetchResult) {});
        },
        [self](const cloud::CloudError& error) {
            if (self) self->didFailToRegisterForRemoteNotifications(error);
        },
        [self] {
            if (self) self->didRegisterForRemoteNotifications();
        });
}

}  // namespace yelk
