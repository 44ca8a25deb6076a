#pragma once
// A list of notes as a list model: each replacement of the list changes only
// the rows whose contents changed, matched by note id, so a view keeps its
// scroll position and selection across a refresh.

#include <QAbstractListModel>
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

    explicit MobileNoteListModel(QObject* parent = nullptr);

    /// The notes, in list order.
    const std::vector<Note>& notes() const { return notes_; }
    int count() const { return static_cast<int>(notes_.size()); }

    /// Makes `notes` the list: removes the rows whose ids are gone, moves the
    /// rows whose position changed, inserts the new ones and reports changed
    /// contents of the others; a list equal to the current one changes nothing.
    /// Ids must be unique within `notes`.
    void setNotes(std::vector<Note> notes);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<Note> notes_;
};

}  // namespace yelk
