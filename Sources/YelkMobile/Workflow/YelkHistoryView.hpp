#pragma once
// The "Note history" sheet's state and rules: the stored versions of one note
// (one row each, newest first), the chosen version compared with the note's
// present text, and putting a version back. It reads the version list from
// the store and never compares or restores by itself: both go through the
// operations it is given (the controller's, which save the draft first and
// hold the key of a protected note).

#include <QAbstractListModel>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>
#include <functional>
#include <optional>
#include <vector>

#include "YelkCore/Store/NoteHistory.hpp"

namespace yelk {

class MobileLibrary;
class NoteRepository;

class YelkHistoryView : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY inputsChanged)
    Q_PROPERTY(QString noteID READ noteIDText WRITE setNoteIDText NOTIFY inputsChanged)
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY lockedChanged)
    Q_PROPERTY(int count READ count NOTIFY stateChanged)
    Q_PROPERTY(bool hasComparison READ hasComparison NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)
    Q_PROPERTY(QString spokenSummary READ spokenSummary NOTIFY stateChanged)
    Q_PROPERTY(bool showCurrent READ showCurrent WRITE setShowCurrent NOTIFY stateChanged)
    Q_PROPERTY(QString source READ source NOTIFY stateChanged)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(QString unreadableNotice READ unreadableNotice NOTIFY stateChanged)
    Q_PROPERTY(bool historyUnreadable READ historyUnreadable NOTIFY stateChanged)
    Q_PROPERTY(QFont sourceFont READ sourceFont CONSTANT)
public:
    using Compare = std::function<NoteVersionComparison(const Uuid& versionID)>;
    using Restore = std::function<void(const Uuid& versionID)>;

    enum Role {
        IdentifierRole = Qt::UserRole + 1,  // "history-version-" + the upper-case id
        DateRole,                           // recorded, in the medium date and short time
        ReasonRole,                         // the reason's title
        AttachmentsRole,                    // "1 attachment" or "%lld attachments", empty for none
        SelectedRole,
        AccessibleNameRole,                 // recorded with seconds, ", ", the reason
        AccessibleValueRole,                // "Selected. " while selected, then the attachments counted
    };

    explicit YelkHistoryView(QObject* parent = nullptr);
    ~YelkHistoryView() override;

    /// Takes the inputs the sheet is made with and starts from the initial
    /// state: the store the version list is read from, the note, whether it
    /// is locked now, and the compare and restore operations.
    void configure(NoteRepository* repository, std::optional<Uuid> noteID, bool locked, Compare compare,
                   Restore restore);

    /// The controller whose store, compare and restore the sheet uses (for
    /// screens; `configure` for everything else).
    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    QString noteIDText() const;
    void setNoteIDText(const QString& id);

    bool locked() const { return locked_; }
    /// A change to true forgets the comparison and the highlight and asks to
    /// be dismissed; a change to false only shows the list, nothing chosen.
    void setLocked(bool locked);

    const std::vector<NoteVersionSummary>& versions() const { return versions_; }
    int count() const { return static_cast<int>(versions_.size()); }
    const std::optional<NoteVersionComparison>& comparison() const { return comparison_; }
    bool hasComparison() const { return comparison_.has_value(); }
    const std::optional<Uuid>& selected() const { return selected_; }
    /// "+%lld / −%lld lines" of the comparison (U+2212); empty without one.
    QString summary() const;
    /// "%lld added lines, %lld removed lines" (the word singular for 1);
    /// empty without a comparison.
    QString spokenSummary() const;
    bool showCurrent() const { return showCurrent_; }
    void setShowCurrent(bool current);
    /// The text the source pane shows: the earlier version's, or the current
    /// note's with `showCurrent`.
    QString source() const;
    /// "Earlier version source" or "Current note source".
    QString sourceLabel() const;
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    /// How many stored versions of the note could not be read (damaged where
    /// they are stored), which the list leaves out: "One earlier version of
    /// this note could not be read." or "%lld earlier versions …"; empty when none.
    QString unreadableNotice() const;
    /// Whether some of the note's history could not be read: the list itself
    /// (its error says why) or versions it leaves out. With none listed, the
    /// sheet then says so in place of the fresh page.
    bool historyUnreadable() const { return unlisted_ || unreadable_ > 0; }
    /// The source pane's font: the code font at body size.
    static QFont sourceFont();

    /// Reads the version list and compares the newest version unless locked.
    Q_INVOKABLE void load();
    /// Compares the version at `row` of the list (nothing while locked).
    Q_INVOKABLE void choose(int row);
    /// Compares `version` with the current note: on success shows the
    /// comparison, highlights the version and clears the error; on failure
    /// drops the comparison, keeps the highlight and shows the error.
    void choose(const NoteVersionSummary& version);
    /// Puts the compared version back; on success drops the comparison and
    /// asks to be dismissed, on failure shows the error and keeps the rest.
    Q_INVOKABLE void restore();
    /// "Done" (and Escape): drops the comparison and asks to be dismissed.
    Q_INVOKABLE void done();
    /// The sheet went away, whichever way: drops the comparison.
    Q_INVOKABLE void disappeared();
    /// The sheet came up: every presentation starts from the initial state.
    Q_INVOKABLE void appeared();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The spoken and shown texts of one version, for the list's rows.
    static QString dateText(const NoteVersionSummary& version);
    static QString accessibleName(const NoteVersionSummary& version);
    static QString accessibleValue(const NoteVersionSummary& version, bool selected);

signals:
    void inputsChanged();
    void lockedChanged();
    void stateChanged();
    /// The sheet should close.
    void dismissRequested();

private:
    void reset();
    void setComparison(std::optional<NoteVersionComparison> comparison);
    void setSelected(std::optional<Uuid> selected);
    void configureFromLibrary();

    QPointer<MobileLibrary> library_;
    NoteRepository* repository_ = nullptr;
    std::optional<Uuid> noteID_;
    bool locked_ = false;
    Compare compare_;
    Restore restore_;
    std::vector<NoteVersionSummary> versions_;
    std::int64_t unreadable_ = 0;
    /// The version list could not be read.
    bool unlisted_ = false;
    std::optional<NoteVersionComparison> comparison_;
    std::optional<Uuid> selected_;
    std::optional<QString> errorMessage_;
    bool showCurrent_ = false;
};

}  // namespace yelk
