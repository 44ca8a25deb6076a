/*
 * Exposes a vector of notes as a flat Qt list model with named roles for screens. setNotes turns
 * the current rows into a new list through removals, insertions, moves and single-row updates
 * instead of a model reset. It first drops rows whose ids are gone, then walks the new list,
 * putting each note at its position. countChanged fires once at the end, only when the row count
 * differs.
 */
#include "MobileNoteListModel.hpp"

#include <unordered_set>

namespace yelk {

MobileNoteListModel::MobileNoteListModel(QObject* parent) : QAbstractListModel(parent) {}

void MobileNoteListModel::setNotes(std::vector<Note> next) {
    // An equal list sends no signals at all.
    if (next == notes_) {
        return;
    }
    const int before = count();
    std::unordered_set<Uuid> nextIDs;
    nextIDs.reserve(next.size());
    for (const Note& note : next) nextIDs.insert(note.id);

    // Rows whose note left the list go first, a run of neighbours at a time.
    for (int last = count() - 1; last >= 0;) {
        if (nextIDs.contains(notes_[last].id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !nextIDs.contains(notes_[first - 1].id)) --first;
        beginRemoveRows(QModelIndex(), first, last);
        notes_.erase(notes_.begin() + first, notes_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Every remaining row is in `next`; walk it, putting each note in place.
    std::unordered_set<Uuid> present;
    // After the removals every row's id is in next, so each step of the walk either matches,
    // inserts a run of unseen ids, or moves a later row up.
    present.reserve(notes_.size());
    for (const Note& note : notes_) present.insert(note.id);
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int row = static_cast<int>(i);
        // The same note already sits here; only its contents may need an update.
        if (i < notes_.size() && notes_[i].id == next[i].id) {
            if (!(notes_[i] == next[i])) {
                notes_[i] = next[i];
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        // An id not among the old rows starts an insertion run: old A D with next A B C D inserts
        // B and C at row 1 together.
        if (!present.contains(next[i].id)) {
            // A run of new notes goes in at once.
            std::size_t end = i + 1;
            while (end < next.size() && !present.contains(next[end].id)) ++end;
            beginInsertRows(QModelIndex(), row, static_cast<int>(end) - 1);
            notes_.insert(notes_.begin() + static_cast<std::ptrdiff_t>(i), next.begin() + static_cast<std::ptrdiff_t>(i),
                          next.begin() + static_cast<std::ptrdiff_t>(end));
            endInsertRows();
            // Skips past the inserted run; the loop's ++i lands on the first note after it.
            i = end - 1;
            continue;
        }
        // The note is an old row not yet placed, so it can only sit after row i, since the rows
        // before i already hold next's first i notes.
        std::size_t from = i + 1;
        while (notes_[from].id != next[i].id) ++from;
        // Since from lies past i, the destination is outside the moved row and the row right after
        // it, as beginMoveRows requires.
        beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(), row);
        Note moved = std::move(notes_[from]);
        notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(from));
        notes_.insert(notes_.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
        endMoveRows();
        // The moved row may also carry changed contents, reported as a separate update.
        if (!(notes_[i] == next[i])) {
            notes_[i] = next[i];
            emit dataChanged(index(row), index(row));
        }
    }
    // Only the totals are compared: as many insertions as removals send no countChanged.
    if (count() != before) {
        emit countChanged();
    }
}

// A flat list: any valid parent index has no child rows.
int MobileNoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MobileNoteListModel::data(const QModelIndex& index, int role) const {
    // An invalid or out-of-range index gives an empty value instead of reading past the vector.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const Note& note = notes_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case IdRole: return QString::fromStdString(note.id.string());
        case Qt::DisplayRole:
        // DisplayRole shares the title with TitleRole.
        case TitleRole: return QString::fromStdString(note.title);
        case ExcerptRole: return QString::fromStdString(note.excerpt());
        case TagsRole: {
            QStringList tags;
            for (const auto& tag : note.tags) tags << QString::fromStdString(tag);
            return tags;
        }
        // Seconds since the Unix epoch.
        case ModifiedAtRole: return note.modifiedAt.unixSeconds();
        case PinnedRole: return note.isPinned;
        case ArchivedRole: return note.isArchived;
        case TrashedRole: return note.isTrashed;
        case ProtectedRole: return note.isProtected();
        default: return {};
    }
}

QHash<int, QByteArray> MobileNoteListModel::roleNames() const {
    return {{IdRole, "noteID"},          {TitleRole, "title"},     {ExcerptRole, "excerpt"},
            {TagsRole, "tags"},          {ModifiedAtRole, "modifiedAt"}, {PinnedRole, "isPinned"},
            {ArchivedRole, "isArchived"}, {TrashedRole, "isTrashed"}, {ProtectedRole, "isProtected"}};
}

}  // namespace yelk
