#include "Shell/YelkMobileApp.hpp"

#include <QTimer>

#include "Shell/YelkInstanceChannel.hpp"

namespace yelk {

YelkMobileApp::YelkMobileApp(const YelkPreferences& store, YelkAppearance& appearance,
                             YelkSystemColorScheme& system, YelkScenePhase& scenePhase, QString buildLabel,
                             QObject* parent)
    : QObject(parent),
      appearance_(appearance),
      system_(system),
      scenePhase_(scenePhase),
      buildLabel_(std::move(buildLabel)),
      theme_(YelkTheme::saved(store)) {
    followSystem();
    connect(&system_, &YelkSystemColorScheme::schemeChanged, this, &YelkMobileApp::followSystem);
    connect(&appearance_, &YelkAppearance::followsSystemChanged, this, &YelkMobileApp::followSystem);
    connect(&appearance_, &YelkAppearance::lightThemeChanged, this, &YelkMobileApp::followSystem);
    connect(&appearance_, &YelkAppearance::darkThemeChanged, this, &YelkMobileApp::followSystem);
}

void YelkMobileApp::followSystem() {
    if (!appearance_.followsSystem()) {
        return;
    }
    const YelkTheme now = appearance_.themeFor(system_.scheme());
    if (library_) {
        library_->setTheme(now);  // notifies through the controller
        return;
    }
    if (!(std::exchange(theme_, now) == now)) {
        emit themeChanged();
    }
}

void YelkMobileApp::attach(MobileLibrary& library, LibraryServices services) {
    library_ = &library;
    services_ = std::move(services);
    quickCapture_.setLibrary(&library);
    quitGuard_.attach(library, quickCapture_);
    connect(&library, &MobileLibrary::themeChanged, this, [this] {
        theme_ = library_->theme();
        emit themeChanged();
    });
    const YelkTheme before = theme_;
    theme_ = library.theme();
    followSystem();
    if (!(before == theme_)) emit themeChanged();
    connect(&scenePhase_, &YelkScenePhase::phaseChanged, this, &YelkMobileApp::onPhaseChanged);
    sharedItems_ = std::make_unique<YelkSharedItemsWatch>(library, scenePhase_);
    // The start task.
    queueResume();
}

void YelkMobileApp::handOver(const QStringList& urls, QWindow& window) {
    incoming_.receiveAll(urls);
    // A plain start is how a desktop user comes back to the app after sharing.
    if (sharedItems_) sharedItems_->takeIn();
    bringToFront(window);
}

void YelkMobileApp::watchSessionLock(YelkSessionLock& lock) {
    connect(&lock, &YelkSessionLock::willBecomeUnavailable, this, &YelkMobileApp::lockAll);
}

void YelkMobileApp::onPhaseChanged() {
    if (scenePhase_.phase() == YelkScenePhase::active) {
        queueResume();
    } else {
        // Every change away from active locks, so coming back from the
        // background locks once more before the services resume.
        lockAll();
    }
}

void YelkMobileApp::lockAll() {
    if (services_.lockAll) services_.lockAll();
}

void YelkMobileApp::queueResume() {
    QTimer::singleShot(0, this, [this] {
        if (services_.resumeServices) services_.resumeServices();
    });
}

YelkMobileApp::LibraryServices YelkMobileApp::servicesOf(MobileLibrary& library) {
    QPointer<MobileLibrary> weak(&library);
    return LibraryServices{
        [weak] {
            // Saves the draft and locks every unlocked note, wiping its key.
            if (weak) weak->lockAll();
        },
        [weak] {
            if (!weak) return;
            // An automatic-lock deadline that passed while away locks first.
            weak->appBecameActive();
            // Saves the draft, restarts sync when it is on but not running,
            // then imports waiting shared items.
            weak->resumeServices();
        }};
}

}  // namespace yelk
