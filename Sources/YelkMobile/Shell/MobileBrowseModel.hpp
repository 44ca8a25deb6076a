#pragma once
// The browse sidebar as one flat list of rows: section headers, the notebook
// filters and the Inbox, saved searches, recently opened notes, pinned tags,
// the tag outline with its note counts, the empty-library hint and the
// offline status row. Rebuilt when the controller's lists, filter or store
// change, and when the saved searches or recent notes of the open library's
// workflow document change, whoever changed them; never on a redraw. The QML
// view only draws the rows.

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQml/qqml.h>
#include <atomic>
#include <map>
#include <vector>

#include "Library/MobileLibrary.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

/// One node of the tag outline.
struct MobileTagNode {
    std::string path;
    /// Absent for a node without children, so it shows no disclosure control.
    std::optional<std::vector<MobileTagNode>> children;

    /// The nodes directly below `parent` ("" for the top level), each with its
    /// subtree, in the order of `tags`. "Below" is textual and case-sensitive:
    /// one "/"-separated piece more, starting with `parent` and "/".
    static std::vector<MobileTagNode> tree(const std::vector<std::string>& tags, const std::string& parent);
};

class MobileBrowseModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::MobileRootNavigation* navigation READ navigation WRITE setNavigation NOTIFY navigationChanged)
    Q_PROPERTY(QString renaming READ renaming NOTIFY renamingChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        SymbolRole,
        KeyRole,
        CountRole,
        DepthRole,
        HasChildrenRole,
        ExpandedRole,
        SelectedRole,
        AccessibleNameRole,
        AccessibleValueRole,
    };
    Q_ENUM(Role)

    /// The notebook filters of the first section, in order.
    static const std::vector<LibraryFilter>& notebookFilters();
    /// How many recently opened notes the sidebar shows at most.
    static constexpr std::size_t recentLimit = 8;

    explicit MobileBrowseModel(QObject* parent = nullptr);
    ~MobileBrowseModel() override;

    MobileLibrary* library() const { return library_; }
    /// Follows `library`'s lists, filter and store from now on.
    void setLibrary(MobileLibrary* library);
    MobileRootNavigation* navigation() const { return navigation_; }
    /// Opens notes and applies saved searches through `navigation`.
    void setNavigation(MobileRootNavigation* navigation);
    /// The tag path of the open rename alert; empty while none is open.
    const QString& renaming() const { return renaming_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// The value of `role` ("kind", "title", ...) in row `row`; empty out of range.
    Q_INVOKABLE QVariant at(int row, const QString& role) const;
    /// The first row of `kind` whose key is `key`; -1 when there is none.
    Q_INVOKABLE int find(const QString& kind, const QString& key) const;

    /// Reads everything again from the controller and the workflow document.
    Q_INVOKABLE void rebuild();
    /// The notes a tag row counts: not archived, not trashed, carrying `path`
    /// or a tag below it, each note once.
    static std::map<std::string, int> tagCounts(const std::vector<Note>& notes);

    /// The row was tapped: a filter, the Inbox or a tag shows its notes, a
    /// saved search is applied and a recent note opens. True when it acted.
    Q_INVOKABLE bool activate(int row);
    /// Opens or closes the outline node `path`.
    Q_INVOKABLE void toggleExpanded(const QString& path);
    /// "Rename tag": opens the rename alert for `path`, its field holding it.
    Q_INVOKABLE void beginRename(const QString& path);
    /// "Rename" in the alert: renames the tag `path` to `newName`, a failure
    /// going to the controller's message; the alert closes either way.
    Q_INVOKABLE void renameTag(const QString& path, const QString& newName);
    /// "Cancel" or a dismissal of the rename alert.
    Q_INVOKABLE void cancelRename();
    /// "Toggle pinned tag": a failure goes to the controller's message.
    Q_INVOKABLE void togglePin(const QString& path);
    /// "Edit saved search" for the search `id`: the saved-search form opens for it.
    Q_INVOKABLE void editSearch(const QString& id);
    /// "Delete saved search" for the search `id`; asks nothing, a failure goes
    /// to the controller's message.
    Q_INVOKABLE void deleteSearch(const QString& id);

signals:
    void libraryChanged();
    void navigationChanged();
    void renamingChanged();
    /// A filter, the Inbox or a tag row was chosen (after the filter was set).
    void filterChosen();

private:
    struct Row {
        QString kind{}, title{}, symbol{}, key{};
        int count = 0, depth = 0;
        bool hasChildren = false, expanded = false, selected = false;
        QString accessibleName{}, accessibleValue{};
        bool operator==(const Row&) const = default;
    };
    void appendOutline(const std::vector<MobileTagNode>& nodes, int depth, const std::map<std::string, int>& counts,
                       std::vector<Row>& rows) const;
    /// The listed saved search with the id `id` (UUID text), if any.
    std::optional<SavedSearch> savedSearch(const QString& id) const;
    /// The rows of the tag outline with the note counts `counts`.
    const std::vector<Row>& outlineRows(const std::map<std::string, int>& counts);
    Row tagRow(const std::string& path, bool shortName, const std::map<std::string, int>& counts) const;
    /// Makes `rows` the model's rows, replacing only the rows that changed places.
    void update(std::vector<Row> rows);
    std::shared_ptr<LibraryWorkflow> workflow() const;
    /// Follows the changes of `document` (none: of no document) from now on.
    void observe(const std::shared_ptr<LibraryWorkflow>& document);
    /// On the GUI thread after the observed document changed: rebuilds when
    /// its saved searches or recent notes differ from the rows'.
    void workflowChanged();
    /// Runs `call`, handing what it throws to the controller's message.
    void reporting(const std::function<void()>& call);

    QPointer<MobileLibrary> library_;
    QPointer<MobileRootNavigation> navigation_;
    std::vector<QMetaObject::Connection> connections_;
    std::vector<Row> rows_;
    std::vector<SavedSearch> searches_;
    std::vector<RecentNote> recent_;
    QSet<QString> expanded_;
    /// The tag outline as last built, with the tag tree it was built from.
    struct Outline {
        QStringList tags;
        std::vector<MobileTagNode> nodes;
    };
    std::optional<Outline> outline_;
    /// The outline's rows as last made, with what else they were made from.
    struct OutlineRows {
        struct Inputs {
            std::uint64_t countsRevision = 0;
            std::optional<LibraryFilter> filter;
            bool operator==(const Inputs&) const = default;
        };
        Inputs inputs;
        std::vector<Row> rows;
    };
    std::optional<OutlineRows> outlineRows_;
    QString renaming_;
    std::shared_ptr<LibraryWorkflow> observed_;
    std::unique_ptr<LibraryWorkflow::Observation> observation_;
    /// A workflowChanged() is on its way to the GUI thread.
    std::atomic<bool> changePending_{false};
};

}  // namespace yelk
