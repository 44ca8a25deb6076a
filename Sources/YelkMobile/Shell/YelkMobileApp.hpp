#pragma once
// The state the app's window is drawn from: the theme in force and its
// colours, the build label, the appearance settings and the scene phase; and
// the scene's life cycle: protected notes are locked the moment the app stops
// being active or the desktop session locks, and the library's services resume
// at launch and whenever the app becomes active again.

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQmlIntegration>
#include <functional>
#include <memory>

#include "Appearance/YelkAppearance.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Shell/YelkIncomingURLs.hpp"
#include "Shell/YelkQuitGuard.hpp"
#include "Library/MobileLibrary.hpp"
#include "Appearance/YelkColors.hpp"
#include "Shell/YelkScenePhase.hpp"
#include "Shell/YelkSessionLock.hpp"
#include "Shell/YelkSharedItemsWatch.hpp"
#include "Appearance/YelkSystemColorScheme.hpp"

namespace yelk {

class YelkMobileApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app state is made by the program entry")
    Q_PROPERTY(yelk::YelkTheme theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(yelk::YelkColors colors READ colors NOTIFY themeChanged)
    Q_PROPERTY(QString buildLabel READ buildLabel CONSTANT)
    Q_PROPERTY(yelk::YelkAppearance* appearance READ appearance CONSTANT)
    Q_PROPERTY(yelk::YelkScenePhase* scenePhase READ scenePhase CONSTANT)
    Q_PROPERTY(yelk::MobileKeyboardRouter* keyboard READ keyboard CONSTANT)
    Q_PROPERTY(yelk::MobileLibrary* library READ library CONSTANT)
    Q_PROPERTY(yelk::YelkIncomingURLs* incoming READ incoming CONSTANT)
    Q_PROPERTY(yelk::YelkQuitGuard* quitGuard READ quitGuard CONSTANT)
    Q_PROPERTY(yelk::MobileQuickCapture* quickCapture READ quickCapture CONSTANT)
public:
    /// What the scene's life cycle asks of the library controller.
    struct LibraryServices {
        /// Locks every protected note; runs before the phase change is handled further.
        std::function<void()> lockAll;
        /// Resumes the library's services; runs on the main thread after the change.
        std::function<void()> resumeServices;
    };

    /// Starts in the theme saved in `store`, or, while `appearance` follows the
    /// system, in its theme for `system`'s scheme, which it then keeps following.
    YelkMobileApp(const YelkPreferences& store, YelkAppearance& appearance, YelkSystemColorScheme& system,
                  YelkScenePhase& scenePhase, QString buildLabel, QObject* parent = nullptr);

    YelkTheme theme() const { return theme_; }
    YelkColors colors() const { return YelkColors(theme_); }
    const QString& buildLabel() const { return buildLabel_; }
    YelkAppearance* appearance() const { return &appearance_; }
    YelkScenePhase* scenePhase() const { return &scenePhase_; }
    /// The app's one keyboard router, kept for its lifetime.
    MobileKeyboardRouter* keyboard() const { return &keyboard_; }
    /// The URLs the app was asked to open, kept for its lifetime.
    YelkIncomingURLs* incoming() const { return &incoming_; }
    /// What closing the window asks when the draft cannot be saved or Quick
    /// Capture holds words; it guards the attached library's draft and
    /// `quickCapture`.
    YelkQuitGuard* quitGuard() const { return &quitGuard_; }
    /// The words of the Quick Capture sheet, kept for the app's lifetime.
    MobileQuickCapture* quickCapture() const { return &quickCapture_; }
    /// The app's one library controller; null until `attach`.
    MobileLibrary* library() const { return library_; }

    /// Takes the window's controller: from now on the theme is the
    /// controller's, Quick Capture writes into it, the quit guard guards its
    /// draft and Quick Capture's words, its shared items are taken in while
    /// the app is shown (YelkSharedItemsWatch), leaving the active
    /// phase calls `services.lockAll` at once, becoming active queues
    /// `services.resumeServices`, and the start task queues
    /// `services.resumeServices` once. The initial phase calls nothing.
    void attach(MobileLibrary& library, LibraryServices services);
    /// A later start handed `urls` over (none when it only asked for the
    /// window): they join the incoming URLs, the shared items are taken in,
    /// and `window` comes to the front.
    void handOver(const QStringList& urls, QWindow& window);
    /// Locks protected notes whenever `lock` says the session is about to lock.
    void watchSessionLock(YelkSessionLock& lock);
    /// The services of `library`, as the program entry attaches them: locking
    /// is the controller's `lockAll`; resuming locks when the automatic-lock
    /// deadline passed meanwhile, saves the draft, resumes sync and imports
    /// waiting shared items.
    static LibraryServices servicesOf(MobileLibrary& library);

signals:
    void themeChanged();

private:
    void followSystem();
    void onPhaseChanged();
    void lockAll();
    void queueResume();

    YelkAppearance& appearance_;
    YelkSystemColorScheme& system_;
    YelkScenePhase& scenePhase_;
    QString buildLabel_;
    YelkTheme theme_;
    mutable MobileKeyboardRouter keyboard_;
    mutable YelkIncomingURLs incoming_;
    mutable MobileQuickCapture quickCapture_;
    mutable YelkQuitGuard quitGuard_;
    QPointer<MobileLibrary> library_;
    LibraryServices services_;
    std::unique_ptr<YelkSharedItemsWatch> sharedItems_;
};

}  // namespace yelk
