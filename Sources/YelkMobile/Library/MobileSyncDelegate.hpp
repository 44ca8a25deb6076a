#pragma once
// The application delegate's sync side: it registers for the cloud layer's
// push each time the controller makes a sync coordinator, turns each remote
// notification into a sync of the controller and answers it with a
// background-fetch result, and tells the controller whether registering worked.

#include <QObject>
#include <QPointer>
#include <functional>

#include "Library/MobileLibrary.hpp"
#include "Platform/Cloud/Container.hpp"

namespace yelk {

class MobileSyncDelegate final : public QObject {
    Q_OBJECT
public:
    /// The platform's background-fetch results.
    enum class FetchResult { newData, noData, failed };
    /// Takes the result of one remote notification; called exactly once.
    using FetchCompletion = std::function<void(FetchResult)>;

    /// A delegate of `library`, which it never keeps alive; it registers
    /// whenever `library` asks for remote notifications.
    explicit MobileSyncDelegate(MobileLibrary& library, QObject* parent = nullptr);

    /// Syncs the controller for a remote notification when it exists with
    /// sync on, then answers: failed for a failed status, new data when
    /// `generation` moved, no data otherwise (also at once without sync).
    void didReceiveRemoteNotification(FetchCompletion completion);
    /// Shows the push-unavailable status while the controller has sync on,
    /// until a later registration succeeds.
    void didFailToRegisterForRemoteNotifications(const std::exception& error);
    /// Tells the controller that push works again after a failed registration.
    void didRegisterForRemoteNotifications();
    /// Registers with the controller's container; a registration made before ends.
    void registerForRemoteNotifications();

private:
    QPointer<MobileLibrary> library_;
    cloud::PushRegistration registration_;
};

}  // namespace yelk
