/*
 * Ties the root navigation, the keyboard router and the queue of incoming URLs together. Each
 * relevant signal leads to update(), which builds a string key from every input. Only when that
 * key changes does it emit contextChanged, publish a fresh action bundle on the router and drain
 * the queue. Draining takes URLs from the front while the commands are available, or while a
 * restore may be offered when the next URL is a backup. It passes the app scheme to the library's
 * shared-item capture, a backup to the restore confirmation, and a run of note files to one
 * import. Each action in a bundle holds a QPointer to this object and does nothing once it is
 * gone.
 */
#include "Shell/MobileRootActions.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QWindow>
#include <QTimer>
#include <QUrl>

#include "Shell/YelkScenePhase.hpp"

namespace yelk {

namespace {

/// The local path a URL names: its file path, or the text itself without a scheme.
std::filesystem::path localPath(const QUrl& url) {
    // A file URL gives its local file path; any other text gives QUrl's path, so a schemeless
    // "/a/b.md" stays "/a/b.md".
    return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString())
                             : std::filesystem::path(url.path().toStdString());
}

/// Ends whatever editing holds the keyboard, as a tap outside every field does.
void resignFirstResponder() {
    if (auto* window = QGuiApplication::focusWindow()) {
        // Only a focused QQuickItem loses focus; any other kind of focus object is left as it is.
        if (auto* item = qobject_cast<QQuickItem*>(window->focusObject())) item->setFocus(false);
    }
}

}  // namespace

MobileRootActions::MobileRootActions(QObject* parent) : QObject(parent) {
    // Sheet flags, the banner flag and the waiting backup are all inputs of the key and of
    // isAvailable, so their changes go through update.
    connect(this, &MobileRootActions::presentationChanged, this, &MobileRootActions::update);
    connect(this, &MobileRootActions::incomingBackupChanged, this, &MobileRootActions::update);
}

void MobileRootActions::setNavigation(MobileRootNavigation* navigation) {
    if (navigation_ == navigation) return;
    // connections_ holds every connection made to the navigation, its library and its scene phase,
    // so switching navigation drops them together.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    navigation_ = navigation;
    if (navigation_) {
        // These signals change inputs of the key directly.
        for (auto signal : {&MobileRootNavigation::showSettingsChanged, &MobileRootNavigation::pathChanged,
                            &MobileRootNavigation::selectionChanged, &MobileRootNavigation::tabChanged,
                            &MobileRootNavigation::regularChanged}) {
            connections_.push_back(connect(navigation_, signal, this, &MobileRootActions::update));
        }
        // These flags are exposed here under presentationChanged, so they are re-emitted;
        // presentationChanged then reaches update through the constructor's connection.
        for (auto signal : {&MobileRootNavigation::showImportChanged, &MobileRootNavigation::showTemplatesChanged,
                            &MobileRootNavigation::showCaptureChanged, &MobileRootNavigation::searchToEditChanged}) {
            connections_.push_back(connect(navigation_, signal, this, &MobileRootActions::presentationChanged));
        }
        // Connects to whatever library and scene phase the navigation holds right now. It runs
        // once here and again each time either of them is replaced.
        const auto follow = [this] {
            if (auto* library = this->library()) {
                connections_.push_back(
                    connect(library, &MobileLibrary::errorMessageChanged, this, &MobileRootActions::update));
                connections_.push_back(
                    connect(library, &MobileLibrary::repositoryChanged, this, &MobileRootActions::update));
                connections_.push_back(connect(library, &MobileLibrary::busyChanged, this, &MobileRootActions::update));
                connections_.push_back(
                    connect(library, &MobileLibrary::damagedChanged, this, &MobileRootActions::update));
            }
            if (auto* phase = navigation_->scenePhase()) {
                connections_.push_back(
                    connect(phase, &YelkScenePhase::phaseChanged, this, &MobileRootActions::update));
            }
        };
        follow();
        for (auto signal : {&MobileRootNavigation::libraryChanged, &MobileRootNavigation::scenePhaseChanged}) {
            connections_.push_back(connect(navigation_, signal, this, [this, follow] {
                follow();
                update();
            }));
        }
    }
    // The first update always publishes, because context_ starts empty and the joined key never
    // is.
    emit navigationChanged();
    update();
}

void MobileRootActions::setKeyboard(MobileKeyboardRouter* keyboard) {
    if (keyboard_ == keyboard) return;
    if (keyboard_) disconnect(keyboard_, nullptr, this, nullptr);
    keyboard_ = keyboard;
    if (keyboard_) connect(keyboard_, &MobileKeyboardRouter::noteChanged, this, &MobileRootActions::update);
    emit keyboardChanged();
    // Publishes directly rather than through update, so that a new router gets a bundle even when
    // the key has not changed.
    publish();
}

void MobileRootActions::setIncoming(YelkIncomingURLs* incoming) {
    if (incoming_ == incoming) return;
    if (incoming_) disconnect(incoming_, nullptr, this, nullptr);
    incoming_ = incoming;
    if (incoming_) {
        connect(incoming_, &YelkIncomingURLs::urlsChanged, this, &MobileRootActions::drainIncomingURLs);
    }
    emit incomingChanged();
    // URLs that were queued before the queue was attached are handled at once.
    drainIncomingURLs();
}

bool MobileRootActions::isAvailable() const {
    const auto* library = this->library();
    const auto* phase = navigation_ ? navigation_->scenePhase() : nullptr;
    // An error message blocks the commands only while it is shown as something other than the
    // banner.
    return phase && phase->isActive() && library && library->hasLibrary() && !library->busy() &&
           !navigation_->showSettings() && !showImport() && incomingBackup_.isEmpty() && !showTemplates() &&
           !editingSearch() && !showCapture() && (library->errorMessage().isEmpty() || messageInBanner_);
}

void MobileRootActions::setMessageInBanner(bool on) {
    if (messageInBanner_ == on) return;
    messageInBanner_ = on;
    // presentationChanged reaches update, so the key and the published bundle follow the banner
    // flag.
    emit presentationChanged();
}

bool MobileRootActions::mayOfferRestore() const {
    const auto* library = this->library();
    const auto* phase = navigation_ ? navigation_->scenePhase() : nullptr;
    // Unlike isAvailable, this needs a damaged library and ignores sheets and settings. Any error
    // message blocks it, even one shown in the banner.
    return phase && phase->isActive() && library && library->damaged() && !library->busy() &&
           incomingBackup_.isEmpty() && library->errorMessage().isEmpty();
}

bool MobileRootActions::canGoBack() const {
    return navigation_ && (!navigation_->path().isEmpty() || !navigation_->selection().isEmpty());
}

void MobileRootActions::update() {
    const auto* library = this->library();
    const auto* phase = navigation_ ? navigation_->scenePhase() : nullptr;
    const bool noteModal = keyboard_ && keyboard_->note() && keyboard_->note()->hasModal;
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Seventeen fields joined by '-'. The path's ids are joined by ',' inside their field, so the
    // stack [a,b] contributes "a,b".
    const QStringList parts = {
        flag(navigation_ && navigation_->showSettings()),
        flag(showImport()),
        flag(!incomingBackup_.isEmpty()),
        flag(showTemplates()),
        flag(editingSearch()),
        flag(showCapture()),
        flag(library && !library->errorMessage().isEmpty()),
        flag(messageInBanner_),
        flag(noteModal),
        navigation_ ? navigation_->path().join(QLatin1Char(',')) : QString(),
        navigation_ ? navigation_->selection() : QString(),
        QString::number(navigation_ ? navigation_->tab() : 0),
        flag(navigation_ && navigation_->regular()),
        flag(phase && phase->isActive()),
        flag(library && library->hasLibrary()),
        flag(library && library->busy()),
        flag(library && library->damaged()),
    };
    const QString context = parts.join(QLatin1Char('-'));
    // An unchanged key stops repeated signals from republishing or draining again.
    if (context == context_) return;
    context_ = context;
    emit contextChanged();
    publish();
    // Drains after publishing. The draining_ guard makes this a no-op when drainIncomingURLs
    // itself caused the change.
    drainIncomingURLs();
}

void MobileRootActions::publish() {
    if (keyboard_) keyboard_->setLibrary(keyboardActions());
}

MobileLibraryActions MobileRootActions::keyboardActions() {
    // The actions may outlive this object, so each one checks this pointer before acting.
    const QPointer<MobileRootActions> self(this);
    const auto run = [self](void (MobileRootActions::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    // Each wrapped step first leaves search and clears keyboard focus. It does nothing when the
    // object or its navigation is gone.
    const auto leaveThen = [self](std::function<void(MobileRootActions&)> step) {
        return [self, step] {
            if (!self || !self->navigation_) return;
            self->navigation_->leaveSearch();
            resignFirstResponder();
            step(*self);
        };
    };
    // isAvailable and canGoBack are copied at build time, which is why a changed key republishes
    // the bundle.
    return MobileLibraryActions{
        .isAvailable = isAvailable(),
        .newNote = run(&MobileRootActions::newNote),
        .capture = leaveThen([](MobileRootActions& actions) {
            actions.setShowCapture(true);
        }),
        .templates = leaveThen([](MobileRootActions& actions) {
            actions.setShowTemplates(true);
        }),
        .search = run(&MobileRootActions::search),
        .notes = run(&MobileRootActions::notes),
        .browse = run(&MobileRootActions::browse),
        // Unlike the Settings button, the key command leaves the Notes stack as it is.
        .settings = leaveThen([](MobileRootActions& actions) {
            MobileRootNavigation& navigation = *actions.navigation_;
            // In the regular size settings opens as a sheet; in the compact size only the tab
            // changes and the path is kept.
            if (navigation.regular()) {
                navigation.setShowSettings(true);
            } else {
                navigation.setTab(MobileRootNavigation::settingsTab);
            }
        }),
        .back = run(&MobileRootActions::notes),
        .canGoBack = canGoBack(),
        .importNotes = leaveThen([](MobileRootActions& actions) { actions.setShowImport(true); }),
        .saveDraft =
            [self] {
                // With no library there is no draft to lose, so saving counts as a success.
                MobileLibrary* library = self ? self->library() : nullptr;
                return !library || library->flush();
            },
    };
}

void MobileRootActions::newNote() {
    // Refused for the draft: said while the keyboard is still where the user writes.
    if (!navigation_ || !library() || !library()->flush()) return;
    navigation_->leaveSearch();
    resignFirstResponder();
    // create yields no id on failure, and then nothing opens.
    if (const auto id = library()->create()) navigation_->openNote(QString::fromStdString(id->string()));
}

void MobileRootActions::search() {
    // Unlike notes(), this keeps search active and turns the search field on after showing the
    // list.
    if (!navigation_ || !library() || !library()->flush()) return;
    navigation_->showNotesList();
    navigation_->setShowSearch(true);
}

void MobileRootActions::notes() {
    if (!navigation_ || !library() || !library()->flush()) return;
    navigation_->leaveSearch();
    resignFirstResponder();
    navigation_->showNotesList();
}

void MobileRootActions::browse() {
    // Browsing does not flush the draft, so it works even when saving fails.
    if (!navigation_) return;
    navigation_->leaveSearch();
    resignFirstResponder();
    navigation_->showNotesList(MobileRootNavigation::browseTab);
}

void MobileRootActions::drainIncomingURLs() {
    // Steps in the loop emit signals that come back here, through urlsChanged and update. The
    // guard makes those calls return, so only the outer loop drains.
    if (draining_) return;
    draining_ = true;
    while (incoming_ && !incoming_->urls().isEmpty()) {
        // A damaged library takes a backup in its place; everything else
        // waits until a library is open.
        if (!isAvailable() && !(mayOfferRestore() && kindOf(incoming_->urls().first()) == Kind::backup)) break;
        if (keyboard_ && keyboard_->note() && keyboard_->note()->hasModal) break;
        // When the draft does not save, the URL stays queued for a later attempt.
        if (!library()->flush()) break;
        QStringList rest = incoming_->urls();
        const QString url = rest.takeFirst();
        // Note files waiting right behind a note file go with it: one import
        // of them all, after which the last imported note opens.
        QStringList notes;
        if (kindOf(url) == Kind::noteFile) {
            notes << url;
            while (!rest.isEmpty() && kindOf(rest.first()) == Kind::noteFile) notes << rest.takeFirst();
        }
        // The queue is shortened before the URL is handled. For [a.md, b.md, x.yelkbackup, c.md],
        // a.md and b.md are imported together and [x.yelkbackup, c.md] remain. The backup then
        // fills incomingBackup_, which stops the loop, so c.md waits until the confirmation
        // closes.
        incoming_->setUrls(rest);
        navigation_->leaveSearch();
        resignFirstResponder();
        if (notes.isEmpty()) {
            handle(url);
        } else {
            importNotes(notes);
        }
    }
    draining_ = false;
}

MobileRootActions::Kind MobileRootActions::kindOf(const QString& text) {
    const QUrl url(text);
    if (url.scheme().compare(QLatin1String("yelk"), Qt::CaseInsensitive) == 0) return Kind::appScheme;
    if (QFileInfo(url.path()).suffix().compare(QLatin1String("yelkbackup"), Qt::CaseInsensitive) == 0) {
        return Kind::backup;
    }
    return Kind::noteFile;
}

void MobileRootActions::handle(const QString& text) {
    if (kindOf(text) == Kind::appScheme) {
        const QPointer<MobileLibrary> library(this->library());
        // Deferred to the next event-loop pass with the library as context. A library destroyed in
        // the meantime runs nothing.
        QTimer::singleShot(0, library, [library] {
            if (library) library->captureSharedItems();
        });
        return;
    }
    // Note files never get here, since the loop sends them to importNotes, so anything else is a
    // backup waiting for confirmation.
    setIncomingBackup(text);
}

void MobileRootActions::importNotes(const QStringList& urls) {
    std::vector<std::filesystem::path> files;
    for (const QString& url : urls) files.push_back(localPath(QUrl(url)));
    // navigation_ is copied as a QPointer, so the callback checks that the navigation still exists
    // before opening the note the import selected.
    library()->importNotes(files, [navigation = navigation_] {
        if (navigation && navigation->library() && !navigation->library()->selectedIDText().isEmpty()) {
            navigation->openNote(navigation->library()->selectedIDText());
        }
    });
}

void MobileRootActions::setIncomingBackup(const QString& url) {
    if (incomingBackup_ == url) return;
    incomingBackup_ = url;
    emit incomingBackupChanged();
}

void MobileRootActions::restoreBackup() {
    if (!incomingBackup_.isEmpty() && library()) {
        // The window shows the restore's progress until it ends.
        library()->restore(localPath(QUrl(incomingBackup_)), [library = QPointer<MobileLibrary>(library())](
                                                                   std::exception_ptr error) {
            // A failed restore puts its message on the library; a successful one needs nothing
            // here.
            if (library && error) library->setErrorMessage(MobileOperations::messageOf(error));
        });
    }
    // The confirmation closes whether or not a restore started.
    setIncomingBackup(QString());
}

void MobileRootActions::dismissBackup() { setIncomingBackup(QString()); }

void MobileRootActions::offerBackup(const QString& url) {
    // Offered either in place of a damaged library or while the commands are available; otherwise
    // the URL is dropped.
    if (mayOfferRestore() || isAvailable()) setIncomingBackup(url);
}

}  // namespace yelk
