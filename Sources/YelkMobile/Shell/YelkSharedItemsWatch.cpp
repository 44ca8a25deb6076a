#include "Shell/YelkSharedItemsWatch.hpp"

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>

#include "Platform/Files.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

namespace yelk {

YelkSharedItemsWatch::YelkSharedItemsWatch(MobileLibrary& library, YelkScenePhase& phase, QObject* parent)
    : QObject(parent), library_(&library), phase_(phase) {
    if (const auto container = library.shareContainer()) {
        outbox_ = *container / CaptureInbox::outboxFolderName;
        // The container shows the outbox coming into being; the outbox, the captures moved into it.
        watcher_.addPath(QString::fromStdString(container->string()));
        seen_ = outboxNames();
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &YelkSharedItemsWatch::inboxChanged);
    }
    connect(&library, &MobileLibrary::consumingCapturesChanged, this, &YelkSharedItemsWatch::takeInArrivals);
    connect(&library, &MobileLibrary::repositoryChanged, this, &YelkSharedItemsWatch::takeInArrivals);
    connect(&phase, &YelkScenePhase::phaseChanged, this, &YelkSharedItemsWatch::takeInArrivals);
    // The app's window came to the front, over the program the item was shared from.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused) takeIn();
    });
}

void YelkSharedItemsWatch::takeIn() {
    if (!library_ || !phase_.isActive() || !library_->hasLibrary()) return;
    library_->captureSharedItems();
}

void YelkSharedItemsWatch::inboxChanged() {
    if (settling_) settling_->cancel();
    if (!library_) return;
    QPointer<YelkSharedItemsWatch> self(this);
    settling_ = library_->scheduler()->schedule(settlingSeconds, [self] {
        if (self) self->lookAtArrivals();
    });
}

void YelkSharedItemsWatch::lookAtArrivals() {
    std::set<std::string> names = outboxNames();
    // Folders the import removed are no reason to look again.
    if (std::ranges::any_of(names, [&](const std::string& name) { return !seen_.contains(name); })) arrived_ = true;
    seen_ = std::move(names);
    takeInArrivals();
}

std::set<std::string> YelkSharedItemsWatch::outboxNames() {
    std::set<std::string> names;
    if (!outbox_) return names;
    try {
        if (!files::itemExists(*outbox_)) return names;
        const QString watched = QString::fromStdString(outbox_->string());
        if (!watcher_.directories().contains(watched)) watcher_.addPath(watched);
        for (std::string& name : files::contents(*outbox_)) names.insert(std::move(name));
    } catch (const std::exception&) {
        // Unreadable now: the next change, or the next import, looks again.
    }
    return names;
}

void YelkSharedItemsWatch::takeInArrivals() {
    if (!arrived_ || !library_ || !phase_.isActive() || !library_->hasLibrary() || library_->consumingCaptures()) {
        return;
    }
    arrived_ = false;
    library_->captureSharedItems();
}

}  // namespace yelk
