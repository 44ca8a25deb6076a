#include "Editor/MobileNoteView.hpp"

#include <QTimer>
#include <algorithm>

#include "Editor/MobileTextView.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

namespace {

const QString newNoteText = QStringLiteral("# Untitled\n\n");
constexpr TextRange newNoteTitle{2, 8};

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString rootOf(const MobileLibrary* library) {
    return library && library->repository() ? QString::fromStdString(library->repository()->root().string())
                                            : QString();
}

}  // namespace

MobileNoteView::MobileNoteView(QObject* parent) : MobileEditorText(parent), editor_(new MobileEditorController(this)) {
    connect(editor_, &MobileEditorController::positionToRemember, this, &MobileNoteView::rememberOffset);
}

MobileNoteView::~MobileNoteView() = default;

void MobileNoteView::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    connectLibrary();
    emit libraryChanged();
    emit stateChanged();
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
    emit noteIDChanged();
    emit stateChanged();
    emit textChanged();
    if (appeared_) {
        setShowHistory(false);
        load();
    }
    contextMayHaveChanged();
}

void MobileNoteView::setShowInfo(bool shown) {
    if (showInfo_ == shown) return;
    showInfo_ = shown;
    emit presentationsChanged();
    contextMayHaveChanged();
}

void MobileNoteView::setShowHistory(bool shown) {
    if (showHistory_ == shown) return;
    showHistory_ = shown;
    emit presentationsChanged();
    contextMayHaveChanged();
}

void MobileNoteView::setPasswordAction(const QString& action) {
    const QString value = action == QLatin1String("protect") || action == QLatin1String("unlock") ? action : QString();
    if (passwordAction_ == value) return;
    passwordAction_ = value;
    emit presentationsChanged();
    contextMayHaveChanged();
}

std::optional<Uuid> MobileNoteView::ownID() const { return Uuid::parse(noteID_.toStdString()); }

bool MobileNoteView::hasCurrent() const {
    const auto id = ownID();
    return library_ && id && library_->selectedID() == id && library_->selectedNote();
}

bool MobileNoteView::isLocked() const { return library_ && library_->isLocked(); }

bool MobileNoteView::isProtected() const { return hasCurrent() && library_->selectedNote()->isProtected(); }

QString MobileNoteView::title() const {
    return hasCurrent() ? QString::fromStdString(library_->selectedNote()->title) : QStringLiteral("Note");
}

QString MobileNoteView::text() const { return hasCurrent() ? library_->draft() : QString(); }

bool MobileNoteView::hasModal() const { return showInfo_ || showHistory_ || !passwordAction_.isEmpty(); }

QString MobileNoteView::keyboardContext() const {
    const QString selected = library_ ? library_->selectedIDText().toUpper() : QString();
    return QStringList{flag(hasModal()), flag(isLocked()), flag(library_ && library_->sourceMode()), selected,
                       noteID_.toUpper()}
        .join(QLatin1Char('-'));
}

void MobileNoteView::connectLibrary() {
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
        emit textChanged();
    };
    for (const auto signal : {&MobileLibrary::selectedIDChanged, &MobileLibrary::selectedNoteChanged})
        connections_ << connect(library_, signal, this, selectionChanged);
    connections_ << connect(library_, &MobileLibrary::sourceModeChanged, this, changed);
    // Only the editor reads the draft, in C++: typing redraws nothing else.
    connections_ << connect(library_, &MobileLibrary::draftChanged, this, &MobileNoteView::textChanged);
    connections_ << connect(library_, &MobileLibrary::isLockedChanged, this, [this, changed] {
        const bool locked = isLocked();
        if (locked && !lastLocked_) closeLockedSheets();
        lastLocked_ = locked;
        changed();
    });
    connections_ << connect(library_, &MobileLibrary::repositoryChanged, this, [this, changed] {
        const QString root = rootOf(library_);
        if (root != lastRoot_) {
            closeLockedSheets();
            workflow_.reset();
        }
        lastRoot_ = root;
        changed();
    });
}

void MobileNoteView::closeLockedSheets() { setShowHistory(false); }

void MobileNoteView::contextMayHaveChanged() {
    const QString context = keyboardContext();
    if (context == lastContext_) return;
    lastContext_ = context;
    emit keyboardContextChanged();
    if (appeared_) publishKeyboardActions();
}

void MobileNoteView::load() {
    const auto id = ownID();
    if (!library_ || !id || !library_->select(*id)) {
        emit dismissRequested();
        return;
    }
    if (const auto* repository = library_->repository()) {
        workflow_ = LibraryWorkflow::open(repository->root());
        lastRoot_ = rootOf(library_);
        workflow_->opened(*id, library_->clock()->now());
        if (!library_->isLocked()) {
            if (const auto position = workflow_->position(*id)) {
                // After a turn, when the editor shows this note's text: in
                // the same place, it still shows the note being left.
                QTimer::singleShot(0, editor_, [editor = editor_, offset = std::min<qint64>(
                                                                    position->offset, library_->draft().size())] {
                    editor->restorePosition(offset);
                });
            }
        }
    }
    if (library_->draft() == newNoteText && hasCurrent() && library_->selectedNote()->title == "Untitled") {
        // Yields once so that the editor installs the note's text first.
        QTimer::singleShot(0, editor_, [editor = QPointer<MobileEditorController>(editor_)] {
            if (!editor || !editor->textView()) return;
            editor->textView()->setSelectedRange(newNoteTitle);
            editor->focus();
        });
    }
    emit stateChanged();
    contextMayHaveChanged();
}

void MobileNoteView::publishKeyboardActions() {
    if (!keyboard_) return;
    const QPointer<MobileNoteView> self(this);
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
            if (self && self->library_) self->library_->setSourceMode(!self->library_->sourceMode());
        },
        [self] {
            if (!self) return;
            if (self->library_) self->library_->flush();
            self->editor_->dismissKeyboard();
            self->setShowHistory(true);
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
    publishKeyboardActions();
}

void MobileNoteView::disappeared() {
    appeared_ = false;
    if (keyboard_) keyboard_->clearNote(QUuid::fromString(noteID_));
    rememberPosition();
    if (library_) library_->flush();
    if (workflow_) workflow_->flush();
    editor_->dismissKeyboard();
}

void MobileNoteView::done() {
    editor_->dismissKeyboard();
    if (library_) library_->flush();
}

void MobileNoteView::sceneLeftActive() {
    rememberPosition();
    if (workflow_) workflow_->flush();
    setShowHistory(false);
}

void MobileNoteView::edit(const QString& text) {
    if (hasCurrent()) library_->edit(text);
}

void MobileNoteView::rememberOffset(const QUuid& noteID, qint64 offset) {
    const auto id = Uuid::parse(noteID.toString(QUuid::WithoutBraces).toStdString());
    if (workflow_ && id) workflow_->rememberPosition(NoteReadingPosition(std::max<qint64>(0, offset), 0), *id);
}

void MobileNoteView::rememberPosition() { rememberOffset(QUuid::fromString(noteID_), editor_->sourcePosition()); }

}  // namespace yelk
