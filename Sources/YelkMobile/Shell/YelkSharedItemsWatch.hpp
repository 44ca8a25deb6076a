#pragma once
// Shared items taken in while the app is shown. The share program may save a
// capture while the window is open, and the app stays active for as long as
// its window is shown, so waiting for it to become active again would leave
// the item out. The capture inbox is watched: a capture arriving in it (never
// the import's own removals) starts an import once the arrivals have settled
// for a moment; the window coming to the front and a later start asking for
// the window start one too. An import runs only while a library is open and
// the app is active, never beside another (MobileLibrary::captureSharedItems):
// an arrival meanwhile is taken in as soon as that holds again.

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Library/MobileLibrary.hpp"
#include "Shell/YelkScenePhase.hpp"

namespace yelk {

class YelkSharedItemsWatch : public QObject {
    Q_OBJECT
public:
    /// How long the inbox stays still before its arrivals are taken in.
    static constexpr double settlingSeconds = 0.3;

    /// Watches the capture inbox of `library`'s App Group, when it has one,
    /// from now on; imports follow `phase`.
    YelkSharedItemsWatch(MobileLibrary& library, YelkScenePhase& phase, QObject* parent = nullptr);

    /// Takes the shared items in now, when the app is active, a library is
    /// open and no import runs; otherwise the next import takes them in.
    void takeIn();

private:
    /// Something changed in the inbox's container or outbox: the arrivals
    /// are looked at once it settled.
    void inboxChanged();
    /// Takes the inbox in when a capture arrived since it was last looked at.
    void lookAtArrivals();
    /// The names in the outbox, watching it once it exists.
    std::set<std::string> outboxNames();
    /// Runs the import an arrival asked for, once nothing stands in its way.
    void takeInArrivals();

    QPointer<MobileLibrary> library_;
    YelkScenePhase& phase_;
    QFileSystemWatcher watcher_;
    std::optional<std::filesystem::path> outbox_;
    std::shared_ptr<MobileTask> settling_;
    /// The outbox's entries when it was last looked at.
    std::set<std::string> seen_;
    /// A capture arrived that no import has taken in yet.
    bool arrived_ = false;
};

}  // namespace yelk
