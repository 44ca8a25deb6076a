/*
 * Keeps a flat list of shared, unchangeable notes as a Qt list model and updates it in place with
 * only as many row signals as the differences need. setNotes wraps plain notes and passes them to
 * setRows. setRows pairs the rows at both ends by id, refreshes them through replaceRow, and hands
 * the middle to arrange. arrange first tries moveOne's single-row rotation, and otherwise removes,
 * inserts and moves rows one run at a time. While setRows runs, turnover_ points at the caller's
 * Turnover so that every step can record the shared notes it dropped or took; notes() rebuilds its
 * plain copies lazily after a change.
 */
#include "Shell/MobileNoteListModel.hpp"

#include <algorithm>
#include <unordered_set>

namespace yelk {

namespace {

/// Whether two rows hold the same note, in the same or another version. A
/// row that keeps its shared note is not read, so unchanged rows of a long
/// list cost no visit to their notes.
bool sameNote(const MobileNoteListModel::SharedNote& a, const MobileNoteListModel::SharedNote& b) {
    return a == b || a->id == b->id;
}

}  // namespace

MobileNoteListModel::MobileNoteListModel(QObject* parent) : QAbstractListModel(parent) {}

// The returned reference stays valid until a later call rebuilds copies_ after a change; copies_
// is mutable so that this const getter can refill it.
const std::vector<Note>& MobileNoteListModel::notes() const {
    if (!copiesCurrent_) {
        copies_.clear();
        copies_.reserve(rows_.size());
        for (const auto& row : rows_) copies_.push_back(*row);
        copiesCurrent_ = true;
    }
    return copies_;
}

bool MobileNoteListModel::setNotes(std::vector<Note> notes) {
    std::vector<SharedNote> rows;
    rows.reserve(notes.size());
    // Each note gets a new shared pointer, so no row keeps its held pointer and replaceRow
    // compares the fields of every row.
    for (auto& note : notes) rows.push_back(std::make_shared<const Note>(std::move(note)));
    return setRows(std::move(rows));
}

bool MobileNoteListModel::setRows(std::vector<SharedNote> next, Turnover* turnover) {
    // Set only for this call so that replaceRow and arrange can append to it, and reset to null
    // before returning.
    turnover_ = turnover;
    const int before = count();
    // The rows at both ends that keep their note in place (as after an edit
    // that moves one note to the top) need no matching by id.
    std::size_t head = 0;
    while (head < rows_.size() && head < next.size() && sameNote(rows_[head], next[head])) ++head;
    std::size_t tail = 0;
    // Bounding tail by the sizes minus head keeps the two end runs from overlapping, so a list
    // whose rows all match is counted once, in head.
    while (tail < rows_.size() - head && tail < next.size() - head &&
           sameNote(rows_[rows_.size() - 1 - tail], next[next.size() - 1 - tail])) {
        ++tail;
    }
    bool changed = false;
    for (std::size_t i = 0; i < head; ++i) changed = replaceRow(i, next[i]) || changed;
    // The tail rows are refreshed before arrange changes the row count, while rows_.size() - i
    // still names them.
    for (std::size_t i = 1; i <= tail; ++i) changed = replaceRow(rows_.size() - i, next[next.size() - i]) || changed;
    std::vector<SharedNote> middle(std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(head)),
                                   std::make_move_iterator(next.end() - static_cast<std::ptrdiff_t>(tail)));
    // Example: rows A B C D and next D' A B C (D edited and moved to the top) give head 0 and tail
    // 0, so all four rows go to arrange, where moveOne rotates D up.
    changed = arrange(head, rows_.size() - tail, std::move(middle)) || changed;
    turnover_ = nullptr;
    // copies_ is rebuilt on the next notes() call only when a row changed; a pointer swap with
    // equal contents leaves the copies valid.
    if (changed) copiesCurrent_ = false;
    // countChanged fires once, after all row signals, and only when the number of rows differs;
    // moves and content changes leave it silent.
    if (count() != before) emit countChanged();
    return changed;
}

bool MobileNoteListModel::replaceRow(std::size_t row, const SharedNote& note) {
    SharedNote& held = rows_[row];
    // The same shared pointer is left alone: nothing is recorded and no fields are compared.
    if (held == note) return false;
    // A new pointer is recorded as turnover even when its fields equal the old ones.
    if (turnover_) {
        turnover_->departed.push_back(held);
        turnover_->arrived.push_back(note);
    }
    const bool differs = !(*held == *note);
    held = note;
    // No role list is passed, so views refresh every role of this one row.
    if (differs) emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
    return differs;
}

bool MobileNoteListModel::moveOne(std::size_t begin, std::size_t end, const std::vector<SharedNote>& next) {
    const std::size_t size = next.size();
    // Applies only when the range keeps its length and holds at least two rows; any other case
    // falls to arrange's general walk.
    if (end - begin != size || size < 2) return false;
    const auto same = [&](std::size_t row, std::size_t i) { return sameNote(rows_[row], next[i]); };
    // Up: the last row became the first. Down: the first row became the last.
    bool up = same(end - 1, 0);
    // Up holds when next[0] is the range's last row and each following next[i] is the row just
    // before it. For rows A B C and next C A B, the checks are same(2,0), same(0,1) and same(1,2).
    for (std::size_t i = 1; up && i < size; ++i) up = same(begin + i - 1, i);
    // Checked only when up fails, since a two-row swap already counts as up.
    bool down = !up && same(begin, size - 1);
    for (std::size_t i = 0; down && i + 1 < size; ++i) down = same(begin + i + 1, i);
    if (!up && !down) return false;
    const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = rows_.begin() + static_cast<std::ptrdiff_t>(end);
    if (up) {
        beginMoveRows(QModelIndex(), static_cast<int>(end) - 1, static_cast<int>(end) - 1, QModelIndex(),
                      static_cast<int>(begin));
        std::rotate(first, last - 1, last);
    } else {
        // Qt's destination is the index before which the row lands, so moving the first row to the
        // end passes end, not end - 1.
        beginMoveRows(QModelIndex(), static_cast<int>(begin), static_cast<int>(begin), QModelIndex(),
                      static_cast<int>(end));
        std::rotate(first, first + 1, last);
    }
    endMoveRows();
    // After the rotation each row holds the id of next[i], so replaceRow only swaps in the new
    // pointers and reports changed contents. Its result is not needed, because the move already
    // counts as a change.
    for (std::size_t i = 0; i < size; ++i) replaceRow(begin + i, next[i]);
    return true;
}

bool MobileNoteListModel::arrange(std::size_t begin, std::size_t end, std::vector<SharedNote> next) {
    // An empty range with no incoming notes leaves nothing to do.
    if (begin == end && next.empty()) return false;
    // One note moved to the other end of the range, as an edit moves it to the top.
    if (moveOne(begin, end, next)) return true;
    bool changed = false;
    std::unordered_set<Uuid> nextIDs;
    nextIDs.reserve(next.size());
    for (const auto& note : next) nextIDs.insert(note->id);

    // Rows whose note left the list go first, a run of neighbours at a time.
    for (std::size_t stop = end; stop > begin;) {
        if (nextIDs.contains(rows_[stop - 1]->id)) {
            --stop;
            continue;
        }
        // Row stop - 1 holds a departed note. first walks back to the start of its run so the
        // whole run is removed with one pair of remove signals. Scanning from the back keeps the
        // indices of the rows still to be checked valid.
        std::size_t first = stop - 1;
        while (first > begin && !nextIDs.contains(rows_[first - 1]->id)) --first;
        beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(stop) - 1);
        if (turnover_) {
            turnover_->departed.insert(turnover_->departed.end(), rows_.begin() + static_cast<std::ptrdiff_t>(first),
                                       rows_.begin() + static_cast<std::ptrdiff_t>(stop));
        }
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first), rows_.begin() + static_cast<std::ptrdiff_t>(stop));
        endRemoveRows();
        // The range shrinks by the size of the run, and stop moves to the run's start so the scan
        // resumes just before it.
        end -= stop - first;
        stop = first;
        changed = true;
    }

    // Every remaining row of the range is in `next`; walk it, putting each note in place.
    std::unordered_set<Uuid> present;
    present.reserve(end - begin);
    // present is taken after the removals, so it holds the ids kept from the old rows; any id of
    // next outside it is new.
    for (std::size_t row = begin; row < end; ++row) present.insert(rows_[row]->id);
    // Example: rows A B C and next C X A. B is removed first, leaving A C. At i=0, C is present
    // and moves from row 1 to row 0, giving C A. At i=1, X is new and is inserted at row 1, giving
    // C X A. At i=2, A is already in place.
    for (std::size_t i = 0; i < next.size(); ++i) {
        const std::size_t at = begin + i;
        const int row = static_cast<int>(at);
        // Row at already holds this id, so at most its contents are refreshed.
        if (at < end && rows_[at]->id == next[i]->id) {
            changed = replaceRow(at, next[i]) || changed;
            continue;
        }
        // A note absent from the old rows starts a run that ends at the next note already present.
        // The whole run is inserted at at with one pair of insert signals, and i jumps to the
        // run's last note.
        if (!present.contains(next[i]->id)) {
            // A run of new notes goes in at once.
            std::size_t stop = i + 1;
            while (stop < next.size() && !present.contains(next[stop]->id)) ++stop;
            beginInsertRows(QModelIndex(), row, row + static_cast<int>(stop - i) - 1);
            if (turnover_) {
                turnover_->arrived.insert(turnover_->arrived.end(), next.begin() + static_cast<std::ptrdiff_t>(i),
                                          next.begin() + static_cast<std::ptrdiff_t>(stop));
            }
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), next.begin() + static_cast<std::ptrdiff_t>(i),
                         next.begin() + static_cast<std::ptrdiff_t>(stop));
            endInsertRows();
            end += stop - i;
            i = stop - 1;
            changed = true;
            continue;
        }
        // The note is present but not at at. The rows before at are already placed, so with unique
        // ids it lies further down and the search starts at at + 1.
        std::size_t from = at + 1;
        while (rows_[from]->id != next[i]->id) ++from;
        // from is greater than row, so the row moves up and Qt's destination is row itself.
        beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(), row);
        SharedNote moved = std::move(rows_[from]);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
        endMoveRows();
        changed = true;
        // After the move this row holds the id, so replaceRow only swaps the pointer and reports
        // content changes; changed is already true.
        replaceRow(at, next[i]);
    }
    return changed;
}

// A flat list: rows exist only under the invalid root index.
int MobileNoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MobileNoteListModel::data(const QModelIndex& index, int role) const {
    // Indexes outside the rows give an empty QVariant, and so do unknown roles below.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const Note& note = *rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case IdRole: return QString::fromStdString(note.id.string());
        // The display role and the title role give the same text.
        case Qt::DisplayRole:
        case TitleRole: return QString::fromStdString(note.title);
        case ExcerptRole: return QString::fromStdString(note.excerpt());
        case TagsRole: {
            QStringList tags;
            for (const auto& tag : note.tags) tags << QString::fromStdString(tag);
            return tags;
        }
        // Seconds since 1970, the form MobileNoteText::rowDateText takes back.
        case ModifiedAtRole: return note.modifiedAt.unixSeconds();
        case PinnedRole: return note.isPinned;
        case ArchivedRole: return note.isArchived;
        case TrashedRole: return note.isTrashed;
        case ProtectedRole: return note.isProtected();
        default: return {};
    }
}

QHash<int, QByteArray> MobileNoteListModel::roleNames() const {
    // The names QML delegates use to read each role.
    return {{IdRole, "noteID"},          {TitleRole, "title"},     {ExcerptRole, "excerpt"},
            {TagsRole, "tags"},          {ModifiedAtRole, "modifiedAt"}, {PinnedRole, "isPinned"},
            {ArchivedRole, "isArchived"}, {TrashedRole, "isTrashed"}, {ProtectedRole, "isProtected"}};
}

}  // namespace yelk
