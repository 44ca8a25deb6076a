// The editing draft: opening notes, the delayed save, conflict copies, new
// notes, flag changes and the history of the open note.

#include <QPointer>

#include "Library/MobileLibrary.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkCore/Sync/ConflictResolver.hpp"

namespace yelk {

// --- Stored fields of the draft --------------------------------------------------------

void MobileLibrary::setSelectedID(std::optional<Uuid> id) {
    if (selectedID_ != id) {
        selectedID_ = std::move(id);
        emit selectedIDChanged();
    }
    updateLocked();
}

void MobileLibrary::setDraft(const QString& draft) {
    if (draft_ != draft) {
        draft_ = draft;
        emit draftChanged();
    }
}

void MobileLibrary::setPendingRedirect(std::optional<NoteRedirect> redirect) {
    if (pendingRedirect_ != redirect) {
        pendingRedirect_ = std::move(redirect);
        emit pendingRedirectChanged();
    }
}

void MobileLibrary::clearPendingRedirect() { setPendingRedirect(std::nullopt); }

QVariantMap MobileLibrary::pendingRedirectValue() const {
    if (!pendingRedirect_) return {};
    return {{QStringLiteral("oldID"), QString::fromStdString(pendingRedirect_->oldID.string())},
            {QStringLiteral("newID"), QString::fromStdString(pendingRedirect_->newID.string())}};
}

void MobileLibrary::advanceGeneration() {
    ++generation_;
    emit generationChanged();
}

// --- Saving ------------------------------------------------------------------------------

bool MobileLibrary::flush() { return saveDraft(SaveTelling::alert); }

bool MobileLibrary::autosave() { return saveDraft(SaveTelling::alertOnce); }

std::exception_ptr MobileLibrary::draftSaveFailure() {
    if (saveDraft(SaveTelling::byCaller)) return nullptr;
    // Without a library or an open note nothing was tried: the caller's own checks say so.
    return saveRetry_.failure();
}

std::exception_ptr MobileLibrary::saveForCompletion(const char* notDone) {
    const std::exception_ptr failed = draftSaveFailure();
    if (!failed) return nullptr;
    try {
        std::rethrow_exception(failed);
    } catch (const std::exception& error) {
        const auto failure = platform::storageFailure(error);
        // Damage is the store's to tell, and the app's own refusals say it themselves.
        if (!failure || *failure == platform::StorageFailure::damaged) return failed;
        return std::make_exception_ptr(
            YelkError::unavailable(waitsMessage(QString::fromUtf8(notDone), error).toStdString()));
    } catch (...) {
    }
    return failed;
}

Note MobileLibrary::noteWithDraft() const {
    Note next = *selectedNote_;
    if (sealedDraft_ && sealedDraft_->id == next.id) {
        // Sealed by a lock whose save failed: taken as it is, no key needed.
        return *sealedDraft_;
    }
    if (next.isProtected()) {
        const auto key = sessionKey(next.id);
        if (!key) throw YelkError::lockedNote();
        return encryption_.updating(next, draft_.toStdString(), *key);
    }
    next.markdown = draft_.toStdString();
    return next;
}

bool MobileLibrary::saveDraft(SaveTelling telling) {
    // A retry still writing ends first, so that the two never write the note at once.
    saveRetry_.settle();
    // Cancelled on every call, so a command's save and the autosave never both
    // save one edit; after the retry, which may have asked for one.
    if (saveTask_) {
        saveTask_->cancel();
    }
    if (!dirty_) {
        return true;
    }
    if (!repository_ || !selectedNote_) {
        return false;
    }
    try {
        const Note next = noteWithDraft();
        if (auto saved = writeDraft(*repository_, next)) {
            setSelectedNote(std::move(saved));
        } else {
            openConflictCopy(next);
        }
    } catch (const std::exception&) {
        saveRetry_.failed(std::current_exception(), telling);
        // A command would save the text the damaged library waits on: asked again.
        if (damage_.waitingForDraft() && telling == SaveTelling::alert) askAboutUnkeptDraft();
        return false;
    }
    draftSaved();
    return true;
}

std::optional<Note> MobileLibrary::writeDraft(NoteRepository& store, const Note& next) {
    const auto stored = store.note(next.id);
    if (stored && stored->revision != next.revision) {
        // The stored note moved on underneath the draft: never write over it.
        return std::nullopt;
    }
    return store.save(next, true);
}

void MobileLibrary::draftSaved() {
    sealedDraft_.reset();
    setDirty(false);
    refresh();
}

void MobileLibrary::openConflictCopy(const Note& note) {
    const Uuid oldID = note.id;
    Note copy = ConflictResolver().preserve(note, *repository_);
    // A protected copy is sealed under the same key, so it opens unlocked too.
    if (const auto key = sessionKey(oldID)) {
        setSession(copy.id, *key);
    }
    const QString text = QString::fromStdString(source(copy));
    setSelectedID(copy.id);
    setSelectedNote(copy);
    setDraft(text);
    setPendingRedirect(NoteRedirect{oldID, copy.id});
}

void MobileLibrary::edit(const QString& text) {
    if (isLocked() || !selectedNote_) {
        return;
    }
    setDraft(text);
    setDirty(true);
    ++edits_;
    activity();
    scheduleAutosave();
}

void MobileLibrary::scheduleAutosave() {
    if (saveTask_) {
        saveTask_->cancel();
    }
    // The task holds the controller weakly: a controller that is gone is not saved.
    saveTask_ = environment_.scheduler->schedule(autosaveDelay, [library = QPointer<MobileLibrary>(this)] {
        if (library) library->saveOrRetry();
    });
}

void MobileLibrary::saveOrRetry() {
    if (saveRetry_.failure()) {
        // The last save failed: this one is a retry, off the GUI thread too.
        saveRetry_.tryNow();
    } else {
        autosave();
    }
}

// --- Opening -------------------------------------------------------------------------------

bool MobileLibrary::select(const Uuid& id) {
    if (selectedID_ == id && selectedNote_ && selectedNote_->id == id) {
        return true;
    }
    if (!flush() || !repository_) {
        return false;
    }
    std::optional<Note> note;
    QString text;
    try {
        note = repository_->note(id);
        if (!note || note->isDeleted) {
            return false;
        }
        text = QString::fromStdString(source(*note));
    } catch (const std::exception& error) {
        report(error);
        return false;
    }
    setSelectedID(id);
    setSelectedNote(std::move(note));
    setDraft(text);
    setDirty(false);
    setSourceMode(false);
    activity();
    return true;
}

bool MobileLibrary::selectNote(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    return parsed && select(*parsed);
}

std::string MobileLibrary::source(const Note& note) const {
    if (!note.isProtected()) {
        return note.resolvedAssetReferences(note.markdown);
    }
    const auto key = sessionKey(note.id);
    if (!key) {
        return {};
    }
    return note.resolvedAssetReferences(encryption_.markdown(*note.encryption, *key));
}

// --- New notes and flags -----------------------------------------------------------------

std::optional<Uuid> MobileLibrary::create() {
    std::string text = "# Untitled\n\n";
    if (filter_.kind() == LibraryFilter::Kind::tag) {
        // A tag with spaces needs its closing mark to stay one tag.
        const std::string& name = filter_.tagPath();
        text += "#" + name + (name.find(' ') != std::string::npos ? "#\n" : "\n");
    }
    return createWithText(text);
}

std::optional<Uuid> MobileLibrary::create(const NoteTemplate& noteTemplate) {
    return createWithText(noteTemplate.markdown(environment_.clock->now()));
}

QString MobileLibrary::createNote() {
    const auto id = create();
    return id ? QString::fromStdString(id->string()) : QString();
}

std::optional<Uuid> MobileLibrary::createWithText(const std::string& markdown) {
    if (!flush() || !repository_) {
        return std::nullopt;
    }
    Note saved;
    try {
        saved = repository_->save(Note(Uuid::random(), markdown, environment_.clock->now()), true);
    } catch (const std::exception& error) {
        report(error);
        return std::nullopt;
    }
    if (!(filter_ == LibraryFilter::all())) {
        filter_ = LibraryFilter::all();
        emit filterChanged();
    }
    setQuery(QString());
    refresh();
    newNote_ = saved.id;
    select(saved.id);
    return saved.id;
}

bool MobileLibrary::takeNewNote(const Uuid& id) {
    if (newNote_ != id) return false;
    newNote_.reset();
    return true;
}

std::optional<Note> MobileLibrary::update(const Note& note, const std::function<void(Note&)>& change) {
    if (!flush() || !repository_) {
        return std::nullopt;
    }
    Note saved;
    try {
        auto stored = repository_->note(note.id);
        if (!stored) {
            return std::nullopt;
        }
        change(*stored);
        saved = repository_->save(*stored, true);
        if (selectedID_ == saved.id) {
            setSelectedNote(saved);
        }
    } catch (const std::exception& error) {
        report(error);
        return std::nullopt;
    }
    refresh();
    return saved;
}

// --- History ---------------------------------------------------------------------------------

void MobileLibrary::requireUnlockedOpenNote(const char* notDone) {
    if (const auto failed = saveForCompletion(notDone)) std::rethrow_exception(failed);
    if (!repository_ || !selectedNote_ || isLocked()) {
        throw YelkError::lockedNote();
    }
}

NoteVersionComparison MobileLibrary::compareHistory(const Uuid& versionID) {
    requireUnlockedOpenNote("The version wasn\u2019t shown");
    return repository_->compareVersion(versionID, sessionKey(selectedID_));
}

void MobileLibrary::restoreHistory(const Uuid& versionID) {
    requireUnlockedOpenNote("The version wasn\u2019t restored");
    Note restored;
    try {
        restored = repository_->restoreVersion(versionID, sessionKey(selectedID_));
    } catch (...) {
        std::rethrow_exception(tellingDamage(std::current_exception(), StoppedByDamage::restoringVersion));
    }
    setSelectedID(restored.id);
    setSelectedNote(restored);
    const QString text = QString::fromStdString(source(restored));
    setDraft(text);
    setDirty(false);
    refresh();
}

}  // namespace yelk
