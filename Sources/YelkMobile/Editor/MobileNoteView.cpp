/*
 * Presents one note: it checks whether the library's selected note is its own id, selects and
 * loads that note once the screen has appeared, and places the caret either at the remembered
 * reading position or on the title of a fresh note, one event-loop turn later so the editor has
 * the text by then. Library signals are wired per library in connectLibrary; lock, unlock, putting
 * back from the Trash and a repository switch close sheets, keep positions or retake the keyboard.
 * Every presentation change goes through contextMayHaveChanged, which republishes keyboard actions
 * only when a string key differs. Reading positions go to a LibraryWorkflow opened for the
 * repository root, flushed when the screen disappears or the scene leaves the active phase.
 */
#include "Editor/MobileNoteView.hpp"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "Editor/MobileCaretPlacement.hpp"
#include "Editor/MobileTextView.hpp"
#include "Library/MobileOperations.hpp"
#include "Workflow/MobileFiles.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

// The blank note's text, a heading and an empty line; both isNewNoteText and load's check for an
// untouched note start from it.
const QString newNoteText = QStringLiteral("# Untitled\n\n");

/// Whether `draft` is a new note's text: the blank note's, or that followed
/// by the line of the tag shown when the note was made ("#work", "#two words#").
bool isNewNoteText(const QString& draft) {
    if (!draft.startsWith(newNoteText)) return false;
    const QStringView tagLine = QStringView(draft).mid(newNoteText.size());
    // "# Untitled\n\n#work\n" leaves "#work\n": 6 characters, starts with '#' but not "# ", ends
    // in its only newline, so true. "# Untitled\n\n# Heading\n" and "# Untitled\n\n#\n" (2
    // characters) are false, as is "# Untitled\n\n#work" with no final newline.
    return tagLine.isEmpty() || (tagLine.size() > 2 && tagLine.startsWith(u'#') && !tagLine.startsWith(u"# ") &&
                                 tagLine.endsWith(u'\n') && tagLine.count(u'\n') == 1);
}

/// The title in the first line of `text`, a heading as every new note starts
/// with; an empty range at the start when it has none.
TextRange titleRange(const QString& text) {
    // "# Trip\nbody" has its newline at 6, giving {2, 4} over "Trip"; "# Trip" alone uses the
    // size, also {2, 4}; "#Trip" gives {0, 0}.
    if (!text.startsWith(QStringLiteral("# "))) return {0, 0};
    const qsizetype end = text.indexOf(u'\n');
    return {2, (end < 0 ? text.size() : end) - 2};
}

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// Empty without a library or repository; compared with lastRoot_ to notice a switch to another
// repository.
QString rootOf(const MobileLibrary* library) {
    return library && library->repository() ? QString::fromStdString(library->repository()->root().string())
                                            : QString();
}

}  // namespace

// The editor, table editor and links are children of this screen. Table and link changes count as
// presentation changes because hasModal reads their drafts and sheets.
MobileNoteView::MobileNoteView(QObject* parent)
    : MobileEditorText(parent),
      editor_(new MobileEditorController(this)),
      table_(new MobileTableEditor(editor_, this)),
      links_(new MobileNoteLinks(*this)) {
    connect(links_, &MobileNoteLinks::presentationsChanged, this, [this] {
        emit presentationsChanged();
        contextMayHaveChanged();
    });
    // Positions the editor reports pass through rememberOffset, which drops them for a locked
    // selected note.
    connect(editor_, &MobileEditorController::positionToRemember, this, &MobileNoteView::rememberOffset);
    connect(table_, &MobileTableEditor::draftChanged, this, [this] {
        emit presentationsChanged();
        contextMayHaveChanged();
    });
    for (const auto signal : {&MobileEditorController::isEditingChanged, &MobileEditorController::hasSelectionChanged})
        connect(editor_, signal, this, &MobileNoteView::formattingChanged);
    // Recounts on every text change, including the library's draftChanged forwarded in
    // connectLibrary; countWords emits only when the label differs.
    connect(this, &MobileEditorText::textChanged, this, &MobileNoteView::countWords);
}

MobileNoteView::~MobileNoteView() = default;

void MobileNoteView::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    // Rewires first, so lastLocked_ and lastRoot_ hold the new library's values before anything
    // else reads them; every derived property depends on library_, hence the run of signals.
    connectLibrary();
    links_->setLibrary(library);
    updatePreviewRevision();
    emit libraryChanged();
    emit stateChanged();
    emit busyChanged();
    emit textChanged();
    contextMayHaveChanged();
}

void MobileNoteView::setKeyboard(MobileKeyboardRouter* keyboard) {
    if (keyboard_ == keyboard) return;
    keyboard_ = keyboard;
    emit keyboardChanged();
}

void MobileNoteView::setNoteID(const QString& id) {
    if (noteID_ == id) return;
    noteID_ = id;
    updatePreviewRevision();
    emit noteIDChanged();
    emit stateChanged();
    emit busyChanged();
    emit textChanged();
    // Before the screen appears only the id is stored, and appeared() loads it; afterwards the old
    // note's history, table and link sheets close and the new note loads.
    if (appeared_) {
        setShowHistory(false);
        table_->cancel();
        links_->closeAll();
        load();
    }
    contextMayHaveChanged();
}

// Takes one of the show flags by reference; setting the value it already has emits nothing.
void MobileNoteView::setFlag(bool& flag, bool shown) {
    if (flag == shown) return;
    flag = shown;
    emit presentationsChanged();
    contextMayHaveChanged();
}

void MobileNoteView::setShowInfo(bool shown) { setFlag(showInfo_, shown); }

void MobileNoteView::setShowHistory(bool shown) { setFlag(showHistory_, shown); }

void MobileNoteView::setShowFiles(bool shown) { setFlag(showFiles_, shown); }

QUrl MobileNoteView::filesFolder() { return MobileFiles::importFolder(); }

void MobileNoteView::setShowPhotos(bool shown) { setFlag(showPhotos_, shown); }

QUrl MobileNoteView::photosFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Falls back to the files folder when the platform has no writable pictures location or it
    // does not exist.
    return !pictures.isEmpty() && QDir(pictures).exists() ? QUrl::fromLocalFile(pictures) : filesFolder();
}

QStringList MobileNoteView::photoSuffixes() {
    return {QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
            QStringLiteral("heic"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("tif"),
            QStringLiteral("tiff")};
}

void MobileNoteView::requestAttach(const QString& source) {
    if (source == QLatin1String("files")) setShowFiles(true);
    if (source == QLatin1String("photos")) setShowPhotos(true);
}

bool MobileNoteView::busy() const {
    const auto id = ownID();
    // The library's busy note id is compared with this id case-insensitively; an id that does not
    // parse makes this false.
    return library_ && id && library_->busy() && library_->busyNoteID().compare(noteID_, Qt::CaseInsensitive) == 0;
}

void MobileNoteView::setPasswordAction(const QString& action) {
    // Any other text, "remove" for instance, is stored as empty, which closes the password sheet.
    const QString value = action == QLatin1String("protect") || action == QLatin1String("unlock") ? action : QString();
    if (passwordAction_ == value) return;
    passwordAction_ = value;
    emit presentationsChanged();
    contextMayHaveChanged();
}

void MobileNoteView::setAsset(std::optional<Attachment> asset) {
    // Returns early only when both are none; replacing one attachment with another always emits.
    if (!asset_ && !asset) return;
    asset_ = std::move(asset);
    emit presentationsChanged();
    contextMayHaveChanged();
}

QVariant MobileNoteView::assetValue() const { return asset_ ? QVariant::fromValue(*asset_) : QVariant(); }

void MobileNoteView::setShare(std::optional<MobileShareItem> share) {
    if (!share_ && !share) return;
    share_ = std::move(share);
    emit presentationsChanged();
    contextMayHaveChanged();
}

QVariantMap MobileNoteView::shareValue() const { return share_ ? share_->value() : QVariantMap(); }

QVariantList MobileNoteView::exportFormats() { return MobileFiles::exportFormats(); }

// None for an empty or malformed id; hasCurrent, busy and load then treat the screen as showing no
// note.
std::optional<Uuid> MobileNoteView::ownID() const { return Uuid::parse(noteID_.toStdString()); }

bool MobileNoteView::hasCurrent() const {
    const auto id = ownID();
    // Needs both the selected id to be this one and a selected note to exist.
    return library_ && id && library_->selectedID() == id && library_->selectedNote();
}

bool MobileNoteView::isLocked() const { return library_ && library_->isLocked(); }

bool MobileNoteView::isProtected() const { return hasCurrent() && library_->selectedNote()->isProtected(); }

QString MobileNoteView::title() const {
    return hasCurrent() ? QString::fromStdString(library_->selectedNote()->title) : QStringLiteral("Note");
}

// Empty while another note is selected, so the editor never shows a draft that is not this note's.
QString MobileNoteView::text() const { return hasCurrent() ? library_->draft() : QString(); }

bool MobileNoteView::hasModal() const {
    return showInfo_ || showHistory_ || showFiles_ || showPhotos_ || !passwordAction_.isEmpty() || asset_ ||
           share_ || table_->hasDraft() || links_->hasModal();
}

MobileNoteMenuState MobileNoteView::menuState() const {
    if (!hasCurrent()) return {};
    const Note& note = *library_->selectedNote();
    return {true, isLocked(), note.isProtected(), note.isPinned, note.isArchived, note.isTrashed,
            library_->sourceMode()};
}

bool MobileNoteView::fullFormatting() const {
    return editor_->isEditing() || editor_->hasSelection() || showFormatting_;
}

void MobileNoteView::countWords() {
    QString label = mobileWordCountLabel(text());
    if (label == wordCount_) return;
    wordCount_ = std::move(label);
    emit wordCountChanged();
}

QString MobileNoteView::keyboardContext() const {
    const QString selected = library_ ? library_->selectedIDText().toUpper() : QString();
    // With a sheet shown, unlocked and not in source mode this reads
    // "true-false-false-<SELECTED>-<OWN>"; both ids are upper-cased so their case does not change
    // the key.
    return QStringList{flag(hasModal()), flag(isLocked()), flag(library_ && library_->sourceMode()), selected,
                       noteID_.toUpper()}
        .join(QLatin1Char('-'));
}

void MobileNoteView::connectLibrary() {
    // Drops the previous library's connections so its signals no longer reach this screen.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    lastLocked_ = isLocked();
    lastRoot_ = rootOf(library_);
    if (!library_) return;
    const auto changed = [this] {
        emit stateChanged();
        contextMayHaveChanged();
    };
    const auto selectionChanged = [this, changed] {
        changed();
        updatePreviewRevision();
        emit textChanged();
    };
    connections_ << connect(library_, &MobileLibrary::generationChanged, this, &MobileNoteView::updatePreviewRevision);
    // Both selection signals re-read state, preview revision and text.
    for (const auto signal : {&MobileLibrary::selectedIDChanged, &MobileLibrary::selectedNoteChanged})
        connections_ << connect(library_, signal, this, selectionChanged);
    connections_ << connect(library_, &MobileLibrary::sourceModeChanged, this, changed);
    // The open note put back from the Trash (by its menu, or its row beside
    // it) stays open as a note that opens: the keyboard where the user goes on.
    lastTrashed_ = hasCurrent() && library_->selectedNote()->isTrashed;
    // Connected after selectionChanged on the same signal, so it runs second; only a change from
    // trashed to not trashed while still current counts, and lastTrashed_ is updated each time.
    connections_ << connect(library_, &MobileLibrary::selectedNoteChanged, this, [this] {
        const bool trashed = hasCurrent() && library_->selectedNote()->isTrashed;
        const bool restored = lastTrashed_ && hasCurrent() && !trashed;
        lastTrashed_ = trashed;
        // Skipped while locked: the unlock handler below takes the keyboard then.
        if (restored && appeared_ && !library_->isLocked()) {
            rememberPosition();
            takeKeyboardWhereTheReaderGoesOn();
        }
    });
    // Only the editor reads the draft, in C++: typing redraws nothing else.
    connections_ << connect(library_, &MobileLibrary::draftChanged, this, &MobileNoteView::textChanged);
    connections_ << connect(library_, &MobileLibrary::busyChanged, this, &MobileNoteView::busyChanged);
    connections_ << connect(library_, &MobileLibrary::isLockedChanged, this, [this, changed] {
        const bool locked = isLocked();
        // Worked out before lastLocked_ is updated, so it sees the change from locked to unlocked.
        const bool unlocked = !locked && lastLocked_ && hasCurrent();
        if (locked && !lastLocked_) {
            // However it locks (after five idle minutes, the window leaving the
            // foreground, "Lock note"), the editor still shows the text: its
            // caret is where the unlock puts it back.
            keepPosition(QUuid::fromString(noteID_), editor_->sourcePosition());
            closeLockedSheets();
        }
        lastLocked_ = locked;
        updatePreviewRevision();
        changed();
        // Unlocked, the note opens where the reader left it.
        if (unlocked && appeared_) takeKeyboardWhereTheReaderGoesOn();
    });
    connections_ << connect(library_, &MobileLibrary::repositoryChanged, this, [this, changed] {
        const QString root = rootOf(library_);
        // Positions belong to the old repository, so its workflow is dropped; nothing is recorded
        // until load opens one for the new root.
        if (root != lastRoot_) {
            closeLockedSheets();
            workflow_.reset();
        }
        lastRoot_ = root;
        updatePreviewRevision();
        changed();
    });
}

// Closes only the history, table and link sheets; info, pickers, password, viewer and share stay
// as they are.
void MobileNoteView::closeLockedSheets() {
    setShowHistory(false);
    table_->cancel();
    links_->closeAll();
}

void MobileNoteView::contextMayHaveChanged() {
    const QString context = keyboardContext();
    if (context == lastContext_) return;
    lastContext_ = context;
    emit keyboardContextChanged();
    // Before the screen appears only the key is kept; appeared() publishes then.
    if (appeared_) publishKeyboardActions();
}

void MobileNoteView::load() {
    const auto id = ownID();
    // An unusable id, no library or a failed selection asks the container to close the screen.
    if (!library_ || !id || !library_->select(*id)) {
        emit dismissRequested();
        return;
    }
    if (const auto* repository = library_->repository()) {
        // A workflow is opened afresh on each load for the current root, and the opening is
        // recorded at the library clock's time.
        workflow_ = LibraryWorkflow::open(repository->root());
        lastRoot_ = rootOf(library_);
        workflow_->opened(*id, library_->clock()->now());
    }
    const bool madeNow = library_->takeNewNote(*id);
    lastTrashed_ = hasCurrent() && library_->selectedNote()->isTrashed;
    if (!hasCurrent() || library_->isLocked()) {
        // Locked, it opens on its lock screen: the unlock places the caret.
    } else if (!madeNow && !(isNewNoteText(library_->draft()) && library_->selectedNote()->title == "Untitled")) {
        takeKeyboardWhereTheReaderGoesOn();
    } else {
        // A new note, blank or from a template, has its title selected and
        // its text holds the keyboard, so that what is typed first names it,
        // whichever list or sheet it was made from. Yields once so that the
        // editor installs the note's text first.
        caretPending_ = true;
        // The title range is taken from the draft now; the QPointer skips the callback if the
        // screen is gone, and editor_ as context drops it with the editor.
        QTimer::singleShot(0, editor_, [self = QPointer<MobileNoteView>(this), title = titleRange(library_->draft())] {
            if (!self) return;
            self->caretPending_ = false;
            if (MobileTextView* view = self->editor_->textView()) view->setSelectedRange(title);
        });
        emit keyboardWanted();
    }
    emit stateChanged();
    contextMayHaveChanged();
}

void MobileNoteView::takeKeyboardWhereTheReaderGoesOn() {
    restoreReadingPosition();
    emit keyboardWanted();
}

void MobileNoteView::restoreReadingPosition() {
    const auto id = ownID();
    if (!id || !library_ || library_->isLocked()) return;
    // None when there is no workflow or it has no position for this note;
    // MobileCaretPlacement::opening then decides from the draft length alone.
    std::optional<std::int64_t> remembered;
    if (workflow_) {
        if (const auto position = workflow_->position(*id)) remembered = position->offset;
    }
    // After a turn, when the editor shows this note's text: in the same
    // place, it still shows the note being left; a note being unlocked
    // has its text by then.
    caretPending_ = true;
    QTimer::singleShot(0, editor_, [self = QPointer<MobileNoteView>(this), remembered] {
        if (!self) return;
        self->caretPending_ = false;
        if (self->library_) {
            self->editor_->restorePosition(MobileCaretPlacement::opening(remembered, self->library_->draft().size()));
        }
    });
}

bool MobileNoteView::editorSettled() const {
    const MobileTextView* view = editor_->textView();
    // Compares normalised texts, so a view still showing another note's text is not settled.
    return hasCurrent() && view != nullptr && !editor_->positionPending() && !caretPending_ &&
           MobileTextView::normalised(view->text()) == MobileTextView::normalised(text());
}

void MobileNoteView::publishKeyboardActions() {
    if (!keyboard_) return;
    const QPointer<MobileNoteView> self(this);
    // Modal shown, editable (current and unlocked) and source mode; each callback holds a
    // QPointer, so the router calling after this screen is destroyed does nothing.
    MobileNoteActions actions{
        hasModal(),
        hasCurrent() && !isLocked(),
        library_ && library_->sourceMode(),
        [self] {
            if (self) self->editor_->focus();
        },
        [self] {
            if (self) self->setShowInfo(true);
        },
        [self] {
            if (self) self->toggleSource();
        },
        [self] {
            if (self) self->openHistory();
        },
    };
    keyboard_->setNote(std::move(actions), QUuid::fromString(noteID_));
}

void MobileNoteView::appeared() {
    appeared_ = true;
    // A container that sets the id after creating the screen loads it then.
    if (noteID_.isEmpty()) return;
    load();
    lastContext_ = keyboardContext();
    // Published even if the key is unchanged, since contextMayHaveChanged skips publishing when it
    // matches.
    publishKeyboardActions();
}

void MobileNoteView::disappeared() {
    appeared_ = false;
    // Gives up the router's bundle for this note's id only.
    if (keyboard_) keyboard_->clearNote(QUuid::fromString(noteID_));
    // The position is stored before the workflow flush so the flush writes it.
    rememberPosition();
    // Leaving the note goes ahead whether or not the draft saves, so its save
    // tells a cause once, as the app's own saves do.
    if (library_) library_->autosave();
    if (workflow_) workflow_->flush();
    editor_->dismissKeyboard();
}

void MobileNoteView::openHistory() {
    // The history says itself why it cannot compare while the draft is unsaved.
    if (library_) library_->autosave();
    editor_->dismissKeyboard();
    setShowHistory(true);
}

std::optional<Uuid> MobileNoteView::assetID(const QString& link) {
    static const QString prefix = QStringLiteral("yelk-asset://");
    if (!link.startsWith(prefix)) return std::nullopt;
    return Uuid::parse(link.mid(prefix.size()).toStdString());
}

void MobileNoteView::openAsset(const QString& link) {
    const auto id = assetID(link);
    if (!id) return;
    // Without a repository any open viewer closes.
    if (!library_ || !library_->repository()) {
        setAsset(std::nullopt);
        return;
    }
    std::optional<Attachment> attachment;
    try {
        attachment = library_->repository()->attachment(*id);
    } catch (const std::exception& error) {
        // A lookup that throws is reported and leaves the viewer as it was.
        return library_->report(error);
    }
    // A record the library lost (its records damaged) opens nothing and says so.
    if (!attachment) return library_->report(YelkError::invalidAttachment());
    setAsset(std::move(attachment));
}

void MobileNoteView::openTable() {
    // Nothing opens when the editor offers no table draft.
    if (auto draft = editor_->tableDraft()) table_->setDraft(std::move(draft));
}

void MobileNoteView::keepAsset(const QVariant& attachment) {
    // A QVariant that holds no Attachment is ignored and any kept one stays.
    if (attachment.canConvert<Attachment>()) pendingAsset_ = attachment.value<Attachment>();
}

void MobileNoteView::infoClosed() {
    setShowInfo(false);
    // Cleared as it is taken, so closing the inspector again opens nothing.
    auto pending = std::exchange(pendingAsset_, std::nullopt);
    if (pending) setAsset(std::move(pending));
}

void MobileNoteView::exportNote(const QString& format) {
    const auto known = ImportExportService::format(format.toStdString());
    // An unknown format string does nothing.
    if (!library_ || !known) return;
    // The written copy is offered only while this screen still shows the note
    // it was made from.
    library_->exportNote(*known, [self = QPointer<MobileNoteView>(this), noteID = noteID_](
                                     std::exception_ptr error, std::optional<std::filesystem::path> file) {
        if (!self || !self->library_) return;
        if (error) return self->library_->setErrorMessage(MobileOperations::messageOf(error));
        // The id is captured at request time; a screen that moved to another note opens no share
        // sheet.
        if (file && self->noteID_ == noteID) {
            self->setShare(MobileShareItem(QUrl::fromLocalFile(QString::fromStdString(file->string()))));
        }
    });
}

void MobileNoteView::toggleFlag(const QString& flag) {
    if (!hasCurrent()) return;
    const bool closes = flag == QLatin1String("archived") || flag == QLatin1String("trashed");
    if (!closes && flag != QLatin1String("pinned")) return;
    // Read before the toggle, which changes the note's flags.
    const bool restoring = flag == QLatin1String("trashed") && library_->selectedNote()->isTrashed;
    library_->toggleNoteFlag(noteID_, flag);
    // Put back from the Trash, the note stays open and has taken the
    // keyboard where the user goes on (see `connectLibrary`).
    const bool restored = restoring && hasCurrent() && !library_->selectedNote()->isTrashed;
    // A trashed note toggled with "trashed" has restoring true and, no longer trashed afterwards,
    // stays open; "pinned" never closes.
    if (closes && !restored) emit dismissRequested();
}

void MobileNoteView::toggleSource() {
    if (library_) library_->setSourceMode(!library_->sourceMode());
}

void MobileNoteView::lockNote() {
    editor_->dismissKeyboard();
    if (library_) library_->lockAll();
}

void MobileNoteView::protectNote() {
    // Saves the draft before the password sheet appears.
    if (library_) library_->flush();
    setPasswordAction(QStringLiteral("protect"));
}

void MobileNoteView::format() {
    // Once set, showFormatting_ is never cleared here, so the full set stays.
    if (!showFormatting_) {
        showFormatting_ = true;
        emit formattingChanged();
    }
    editor_->focus();
}

void MobileNoteView::done() {
    editor_->dismissKeyboard();
    if (library_) library_->flush();
}

// Closes the history and table sheets; link sheets stay open.
void MobileNoteView::sceneLeftActive() {
    rememberPosition();
    if (workflow_) workflow_->flush();
    setShowHistory(false);
    table_->cancel();
}

void MobileNoteView::edit(const QString& text) {
    if (hasCurrent()) library_->edit(text);
}

void MobileNoteView::rememberOffset(const QUuid& noteID, qint64 offset) {
    // QUuid text without braces, parsed as a Uuid to compare with the selected id.
    const auto id = Uuid::parse(noteID.toString(QUuid::WithoutBraces).toStdString());
    // A locked note shows no text: its position is the one kept as it locked.
    if (id && library_ && library_->isLocked() && library_->selectedID() == id) return;
    keepPosition(noteID, offset);
}

void MobileNoteView::keepPosition(const QUuid& noteID, qint64 offset) {
    const auto id = Uuid::parse(noteID.toString(QUuid::WithoutBraces).toStdString());
    // A negative offset is stored as 0; without a workflow or a parsable id nothing is stored.
    if (workflow_ && id) workflow_->rememberPosition(NoteReadingPosition(std::max<qint64>(0, offset), 0), *id);
}

void MobileNoteView::rememberPosition() { rememberOffset(QUuid::fromString(noteID_), editor_->sourcePosition()); }

}  // namespace yelk
