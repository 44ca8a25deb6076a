// The controller's lists: refreshing them, the delayed search, filters and the tag tree.

#include <set>

#include "MobileLibrary.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

void MobileLibrary::refresh() {
    if (!repository_) {
        return;
    }
    try {
        setAllNotes(repository_->allNotes(false));
        setNotes(repository_->notes(filter_, query_.toStdString()));
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    ++generation_;
    emit generationChanged();
    if (sync_) {
        sync_->localChangesAvailable();
    }
}

void MobileLibrary::searchChanged() {
    if (searchTask_) {
        searchTask_->cancel();
    }
    // The task holds the controller weakly: a delay that outlives it does nothing.
    searchTask_ = environment_.scheduler->schedule(searchDelay, [library = QPointer<MobileLibrary>(this)] {
        if (library) {
            library->refresh();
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
    if (notes == allNotes_.notes()) {
        return;
    }
    allNotes_.setNotes(std::move(notes));
    emit allNotesChanged();
    QStringList tags = tagTree(allNotes_.notes());
    if (tags != tags_) {
        tags_ = std::move(tags);
        emit tagsChanged();
    }
}

void MobileLibrary::setNotes(std::vector<Note> notes) {
    if (notes == notes_.notes()) {
        return;
    }
    notes_.setNotes(std::move(notes));
    emit notesChanged();
}

QStringList MobileLibrary::tagTree(const std::vector<Note>& notes) {
    // UTF-8 byte order of composed forms is the order of their code points.
    std::set<std::string> paths;
    for (const Note& note : notes) {
        if (note.isArchived || note.isTrashed || note.isDeleted) continue;
        for (const std::string& tag : note.tags) {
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
    }
    QStringList tree;
    tree.reserve(static_cast<qsizetype>(paths.size()));
    for (const auto& path : paths) tree << QString::fromStdString(path);
    return tree;
}

}  // namespace yelk
