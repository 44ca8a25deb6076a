// The controller's lists: refreshing them, the delayed search, filters and the tag tree.

#include <QCoreApplication>

#include "Library/MobileLibrary.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/NoteCopy.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

void MobileLibrary::refresh() {
    if (!repository_) {
        return;
    }
    ++refreshTicket_;
    applyLists(readLists(*repository_, filter_, query_.toStdString()));
}

MobileLibrary::Lists MobileLibrary::readLists(NoteRepository& repository, const LibraryFilter& filter,
                                              const std::string& query) {
    Lists lists;
    try {
        lists.all = repository.sharedAllNotes(false);
        lists.list = repository.sharedNotes(filter, query);
        lists.undecodable = repository.undecodableRecords();
        if (!lists.undecodable.empty()) {
            std::size_t saved = 0;
            try {
                auto recovered = NoteCopy::recoverUndecodable(repository, lists.undecodable);
                lists.undecodable = std::move(recovered.records);
                saved = recovered.saved;
            } catch (const std::exception&) {
                // Not now (the file refuses writes, say): the notes stay named as unreadable.
            }
            if (saved > 0) {
                lists.all = repository.sharedAllNotes(false);
                lists.list = repository.sharedNotes(filter, query);
            }
        }
    } catch (const std::exception& error) {
        lists.error = QString::fromUtf8(error.what());
        lists.damaged = platform::storageFailure(error) == platform::StorageFailure::damaged;
    }
    return lists;
}

void MobileLibrary::applyLists(Lists lists) {
    // A failure reading every note keeps both lists; one reading the note
    // list keeps that list only.
    if (lists.all) {
        MobileNoteListModel::Turnover turnover;
        const bool changed = allNotes_.setRows(std::move(*lists.all), &turnover);
        // Only the notes that came or went change the tags and the index.
        for (const auto& note : turnover.departed) {
            tagTally_.remove(*note);
            listedByID_.erase(note->id);
        }
        for (const auto& note : turnover.arrived) {
            tagTally_.add(*note);
            listedByID_.insert_or_assign(note->id, note);
        }
        if (changed) {
            emit allNotesChanged();
            if (tagTally_.tree() != tags_) {
                tags_ = tagTally_.tree();
                emit tagsChanged();
            }
        }
    }
    if (lists.error) {
        // Damage is told by the store and handled as a whole (watchDamage).
        if (!lists.damaged) setErrorMessage(*lists.error);
        return;
    }
    if (notes_.setRows(std::move(*lists.list))) {
        emit notesChanged();
    }
    if (!lists.undecodable.empty()) recordsUndecodable(lists.undecodable);
    ++generation_;
    emit generationChanged();
    if (sync_) {
        sync_->localChangesAvailable();
    }
}

void MobileLibrary::refreshInBackground() {
    if (!repository_) {
        return;
    }
    if (!environment_.runInBackground || !QCoreApplication::instance()) {
        refresh();
        return;
    }
    const auto ticket = ++refreshTicket_;
    environment_.runInBackground([repository = repository_, filter = filter_, query = query_.toStdString(), ticket,
                                  library = QPointer<MobileLibrary>(this)] {
        auto lists = std::make_shared<Lists>(readLists(*repository, filter, query));
        // Back on the GUI thread the result counts only while it is the
        // newest refresh of the same store of a controller that still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [repository, ticket, library, lists] {
                if (library && library->refreshTicket_ == ticket && library->repository_ == repository) {
                    library->applyLists(std::move(*lists));
                }
            },
            Qt::AutoConnection);
    });
}

void MobileLibrary::showFirstScreen() {
    if (!repository_) {
        return;
    }
    try {
        if (notes_.setRows(repository_->sharedNotes(filter_, query_.toStdString(), firstScreenNotes))) {
            emit notesChanged();
        }
    } catch (const std::exception&) {
        // The full read that follows reports it.
    }
}

void MobileLibrary::searchChanged() {
    if (searchTask_) {
        searchTask_->cancel();
    }
    // The task holds the controller weakly: a delay that outlives it does nothing.
    searchTask_ = environment_.scheduler->schedule(searchDelay, [library = QPointer<MobileLibrary>(this)] {
        if (library) {
            library->refreshInBackground();
        }
    });
}

void MobileLibrary::setFilter(const LibraryFilter& filter) {
    if (!flush()) {
        return;
    }
    if (!(filter_ == filter)) {
        filter_ = filter;
        emit filterChanged();
    }
    setQuery(QString());
    refresh();
}

QString MobileLibrary::chooseFilter(const QString& kind, const QString& tag) {
    const auto filter = filterNamed(kind, tag);
    if (!filter) return QStringLiteral("There is no list named \u201C") + kind + QStringLiteral("\u201D.");
    setFilter(*filter);
    return {};
}

MobileNoteListModel::SharedNote MobileLibrary::listedNote(const Uuid& id) const {
    const auto found = listedByID_.find(id);
    return found == listedByID_.end() ? nullptr : found->second;
}

QStringList MobileLibrary::tagTree(const std::vector<Note>& notes) {
    MobileTagTally tally;
    for (const Note& note : notes) tally.add(note);
    return tally.tree();
}

}  // namespace yelk
