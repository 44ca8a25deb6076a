#pragma once
// A list of notes as a list model: each replacement of the list changes only
// the rows whose contents changed, matched by note id, so a view keeps its
// scroll position and selection across a refresh.

#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

class MobileNoteListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        ExcerptRole,
        TagsRole,
        ModifiedAtRole,
        PinnedRole,
        ArchivedRole,
        TrashedRole,
        ProtectedRole,
    };

    /// A note shared with the store's cache; never changed once made.
    using SharedNote = std::shared_ptr<const Note>;

    explicit MobileNoteListModel(QObject* parent = nullptr);

    /// The notes, in list order (copied out of the rows on the first call after a change).
    const std::vector<Note>& notes() const;
    /// The notes as shared rows, in list order.
    const std::vector<SharedNote>& rows() const { return rows_; }
    int count() const { return static_cast<int>(rows_.size()); }

    /// Makes `notes` the list: removes the rows whose ids are gone, moves the
    /// rows whose position changed, inserts the new ones and reports changed
    /// contents of the others; a list equal to the current one changes
    /// nothing. Ids must be unique within `notes`. True when anything changed.
    bool setNotes(std::vector<Note> notes);
    /// The shared notes one replacement of the list let go and took in: a
    /// row that keeps its shared note is in neither.
    struct Turnover {
        std::vector<SharedNote> departed;
        std::vector<SharedNote> arrived;
    };
    /// `setNotes` for shared notes: a row that keeps the same shared note is
    /// taken as unchanged without comparing its fields. With `turnover`, adds
    /// to it the notes let go and taken in.
    bool setRows(std::vector<SharedNote> rows, Turnover* turnover = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    /// Puts `note` in row `row`, which holds a note with the same id; true
    /// (and a changed row) when its contents differ.
    bool replaceRow(std::size_t row, const SharedNote& note);
    /// When the notes of `next` are those of the rows from `begin` to `end`
    /// (excluded) with one of the end rows moved to the other end, moves
    /// that row and puts the notes in place; false (and nothing done) otherwise.
    bool moveOne(std::size_t begin, std::size_t end, const std::vector<SharedNote>& next);
    /// Makes the rows from `begin` to `end` (excluded) the notes of `next`,
    /// row by row, removing, moving and inserting as needed.
    bool arrange(std::size_t begin, std::size_t end, std::vector<SharedNote> next);

    std::vector<SharedNote> rows_;
    /// Where the running `setRows` reports its turnover, if anywhere.
    Turnover* turnover_ = nullptr;
    mutable std::vector<Note> copies_;
    mutable bool copiesCurrent_ = true;
};

}  // namespace yelk
