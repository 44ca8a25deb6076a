#pragma once
// The root view's library-level keyboard actions and the intake of the URLs
// the app was asked to open. The actions are published on the keyboard
// router whenever anything they depend on changes; after each publication,
// and whenever a URL arrives, the waiting URLs are handled one at a time,
// oldest first, while nothing else claims the user's attention (a library
// operation running included: the next URL waits until it ends). Note files
// that wait one behind the other are imported together, as one operation.
// While the library is damaged, a backup package is asked about all the same
// (restoring it is the way back); other URLs wait for a library.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqml.h>

#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Shell/YelkIncomingURLs.hpp"
#include "Shell/MobileRootNavigation.hpp"

namespace yelk {

class MobileRootActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileRootNavigation* navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
    Q_PROPERTY(yelk::MobileKeyboardRouter* keyboard READ keyboard WRITE setKeyboard NOTIFY keyboardChanged)
    Q_PROPERTY(yelk::YelkIncomingURLs* incoming READ incoming WRITE setIncoming NOTIFY incomingChanged)
    // The sheets' flags live in the navigation; these read and write them there.
    Q_PROPERTY(bool showImport READ showImport WRITE setShowImport NOTIFY presentationChanged)
    Q_PROPERTY(bool showTemplates READ showTemplates WRITE setShowTemplates NOTIFY presentationChanged)
    Q_PROPERTY(bool showCapture READ showCapture WRITE setShowCapture NOTIFY presentationChanged)
    Q_PROPERTY(bool editingSearch READ editingSearch NOTIFY presentationChanged)
    Q_PROPERTY(bool messageInBanner READ messageInBanner WRITE setMessageInBanner NOTIFY presentationChanged)
    Q_PROPERTY(QString incomingBackup READ incomingBackup NOTIFY incomingBackupChanged)
    Q_PROPERTY(QString context READ context NOTIFY contextChanged)
public:
    explicit MobileRootActions(QObject* parent = nullptr);

    bool showImport() const { return navigation_ && navigation_->showImport(); }
    void setShowImport(bool on) { if (navigation_) navigation_->setShowImport(on); }
    bool showTemplates() const { return navigation_ && navigation_->showTemplates(); }
    void setShowTemplates(bool on) { if (navigation_) navigation_->setShowTemplates(on); }
    bool showCapture() const { return navigation_ && navigation_->showCapture(); }
    void setShowCapture(bool on) { if (navigation_) navigation_->setShowCapture(on); }
    /// The controller's message shows in the banner, which takes no key:
    /// the commands stay available, and one refused says why there.
    bool messageInBanner() const { return messageInBanner_; }
    void setMessageInBanner(bool on);
    /// The saved-search form is presented.
    bool editingSearch() const { return navigation_ && !navigation_->searchToEdit().isNull(); }

    MobileRootNavigation* navigation() const { return navigation_; }
    /// Follows the navigation, its controller and its scene phase from now on.
    void setNavigation(MobileRootNavigation* navigation);
    MobileKeyboardRouter* keyboard() const { return keyboard_; }
    /// Publishes the actions on `keyboard` at once and on every change of `context`.
    void setKeyboard(MobileKeyboardRouter* keyboard);
    YelkIncomingURLs* incoming() const { return incoming_; }
    /// Drains `incoming` now and whenever a URL arrives.
    void setIncoming(YelkIncomingURLs* incoming);
    /// The backup package waiting for the restore confirmation; empty when none.
    const QString& incomingBackup() const { return incomingBackup_; }
    /// The change key: it differs whenever an input of the actions' availability,
    /// of `canGoBack`, the note screen's modal flag, the navigation or the
    /// size class differs.
    const QString& context() const { return context_; }

    /// A fresh bundle from the current state; its actions act on the live state.
    MobileLibraryActions keyboardActions();
    /// The library commands may run now: active, a library open and no
    /// library operation running, no cover, sheet, confirmation or message up.
    bool isAvailable() const;
    /// A note is on the Notes stack or selected.
    bool canGoBack() const;

    /// Handles waiting URLs, one at a time (a run of note files as one),
    /// while the actions are available, the note screen shows nothing modal
    /// and the draft saves.
    Q_INVOKABLE void drainIncomingURLs();
    /// "Restore backup": starts restoring the waiting package, a failure
    /// going to the controller's message; the confirmation closes at once.
    Q_INVOKABLE void restoreBackup();
    /// "Cancel" or a dismissal of the restore confirmation.
    Q_INVOKABLE void dismissBackup();
    /// Asks to restore the backup package at `url` (a file URL), as one
    /// handed over is asked about: the one the damaged library's notice
    /// offers, or one the user picked. Ignored while nothing may be asked.
    Q_INVOKABLE void offerBackup(const QString& url);
    /// The library is damaged and a backup may be offered in its place now:
    /// active, no library operation running, no confirmation or message up.
    bool mayOfferRestore() const;

signals:
    void navigationChanged();
    void keyboardChanged();
    void incomingChanged();
    void presentationChanged();
    void incomingBackupChanged();
    void contextChanged();

private:
    /// Recomputes the change key; when it differs, republishes and drains.
    void update();
    void publish();
    void setIncomingBackup(const QString& url);
    /// What a URL the app was asked to open is.
    enum class Kind { appScheme, backup, noteFile };
    static Kind kindOf(const QString& url);
    /// Starts the shared-item import for the app's scheme, or asks to restore a backup.
    void handle(const QString& url);
    /// Imports the note files `urls` in one operation, then opens the note the controller selected last.
    void importNotes(const QStringList& urls);
    MobileLibrary* library() const { return navigation_ ? navigation_->library() : nullptr; }
    void newNote();
    void search();
    void notes();
    void browse();

    QPointer<MobileRootNavigation> navigation_;
    QPointer<MobileKeyboardRouter> keyboard_;
    QPointer<YelkIncomingURLs> incoming_;
    std::vector<QMetaObject::Connection> connections_;
    QString incomingBackup_;
    QString context_;
    bool draining_ = false;
    bool messageInBanner_ = false;
};

}  // namespace yelk
