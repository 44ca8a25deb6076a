// The controller's lists: refreshing them, the delayed search, filters and the tag tree.

#include <QCoreApplication>
#include <set>
#include <string_view>
#include <unordered_set>

#include "MobileLibrary.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

void MobileLibrary::refresh() {
    if (!repository_) {
        return;
    }
    ++refreshTicket_;
    applyLists(readLists(*repository_, filter_, query_.toStdString()));
}

MobileLibrary::Lists MobileLibrary::readLists(const NoteRepository& repository, const LibraryFilter& filter,
                                              const std::string& query) {
    Lists lists;
    try {
        lists.all = repository.sharedAllNotes(false);
        lists.tags = tagTree(*lists.all);
        lists.list = repository.sharedNotes(filter, query);
    } catch (const std::exception& error) {
        lists.error = QString::fromUtf8(error.what());
    }
    return lists;
}

void MobileLibrary::applyLists(Lists lists) {
    // A failure reading every note keeps both lists; one reading the note
    // list keeps that list only.
    if (lists.all && allNotes_.setRows(std::move(*lists.all))) {
        emit allNotesChanged();
        if (lists.tags != tags_) {
            tags_ = std::move(lists.tags);
            emit tagsChanged();
        }
    }
    if (lists.error) {
        setErrorMessage(*lists.error);
        return;
    }
    if (notes_.setRows(std::move(*lists.list))) {
        emit notesChanged();
    }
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
    static const std::pair<const char*, LibraryFilter (*)()> plain[] = {
        {"all", &LibraryFilter::all},         {"untagged", &LibraryFilter::untagged}, {"tasks", &LibraryFilter::tasks},
        {"archive", &LibraryFilter::archive}, {"trash", &LibraryFilter::trash},
    };
    if (kind == QLatin1String("tag")) {
        setFilter(LibraryFilter::tag(tag.toStdString()));
        return {};
    }
    for (const auto& [name, make] : plain) {
        if (kind == QLatin1String(name)) {
            setFilter(make());
            return {};
        }
    }
    return QStringLiteral("There is no list named \u201C") + kind + QStringLiteral("\u201D.");
}

void MobileLibrary::setAllNotes(std::vector<Note> notes) {
    if (!allNotes_.setNotes(std::move(notes))) {
        return;
    }
    emit allNotesChanged();
    QStringList tags = tagTree(allNotes_.notes());
    if (tags != tags_) {
        tags_ = std::move(tags);
        emit tagsChanged();
    }
}

void MobileLibrary::setNotes(std::vector<Note> notes) {
    if (notes_.setNotes(std::move(notes))) {
        emit notesChanged();
    }
}

namespace {

/// The tag tree of the notes `each` visits.
template <class Visit>
QStringList tagTreeOf(Visit&& each) {
    // Many notes share few tags: each distinct tag text is split once. The
    // views point into the visited notes, which outlive this call.
    std::unordered_set<std::string_view> distinct;
    each([&](const Note& note) {
        if (note.isArchived || note.isTrashed || note.isDeleted) return;
        for (const std::string& tag : note.tags) distinct.insert(tag);
    });
    // UTF-8 byte order of composed forms is the order of their code points.
    std::set<std::string> paths;
    for (const std::string_view tag : distinct) {
        const std::string composed = text::nfc(tag);
        std::string path;
        std::size_t start = 0;
        while (start <= composed.size()) {
            const std::size_t slash = std::min(composed.find('/', start), composed.size());
            if (slash > start) {
                if (!path.empty()) path += '/';
                path.append(composed, start, slash - start);
                paths.insert(path);
            }
            start = slash + 1;
        }
    }
    QStringList tree;
    tree.reserve(static_cast<qsizetype>(paths.size()));
    for (const auto& path : paths) tree << QString::fromStdString(path);
    return tree;
}

}  // namespace

QStringList MobileLibrary::tagTree(const std::vector<Note>& notes) {
    return tagTreeOf([&](auto&& visit) {
        for (const Note& note : notes) visit(note);
    });
}

QStringList MobileLibrary::tagTree(const std::vector<MobileNoteListModel::SharedNote>& notes) {
    return tagTreeOf([&](auto&& visit) {
        for (const auto& note : notes) visit(*note);
    });
}

}  // namespace yelk
