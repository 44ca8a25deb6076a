/*
 * Builds the browse sidebar's flat row list from the library controller, the navigation object and
 * the open library's workflow document. `rebuild` gathers every section in order into a fresh
 * vector; the tag outline is cached in two layers (the tree and its rows) so that only a changed
 * tag list, count revision, filter or expansion redoes it. `update` then compares the fresh rows
 * with `rows_` and emits the smallest set of insert, remove and change signals. Workflow-document
 * changes may arrive on another thread; `observe` turns each burst of them into one queued
 * `workflowChanged` on the GUI thread. Taps, renames, pins and deletions go through the library or
 * navigation, and most of them rebuild afterwards.
 */
#include "Shell/MobileBrowseModel.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

namespace {

QString qtext(const std::string& value) { return QString::fromStdString(value); }

// Kept in the order of the `Role` enum: `roleNames()` gives entry i the role `KindRole + i`, so
// inserting a name here without a matching enumerator shifts every role after it.
const char* const roleNames[] = {"kind",     "title",       "symbol",   "key",           "count",          "depth",
                                 "hasChildren", "expanded", "selected", "accessibleName", "accessibleValue"};

}  // namespace

namespace {

/// The paths of `tags` grouped under their parents, each group in list order:
/// a path's parent is its text up to its last "/" (one piece fewer), or the
/// top level when it holds no "/".
struct TagChildren {
    // Indices into `tags` of paths without any "/", in list order.
    std::vector<std::size_t> top;
    // The keys are views into the strings of the `tags` vector that was passed in, so this index
    // must not outlive that vector; `tree` uses it only as a temporary.
    std::unordered_map<std::string_view, std::vector<std::size_t>> below;

    explicit TagChildren(const std::vector<std::string>& tags) {
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::string_view tag = tags[i];
            // For "a/b/c" the last slash is at 3, so the path is filed under "a/b"; a path with no
            // slash goes to the top level, and one whose only slash comes first, like "/x", is
            // filed nowhere and never shows.
            const auto slash = tag.rfind('/');
            if (slash == std::string_view::npos) {
                top.push_back(i);
            } else if (slash > 0) {
                // "/x" lies below no path.
                below[tag.substr(0, slash)].push_back(i);
            }
        }
    }

    // The empty parent means the top level; a parent with nothing filed under it gives null, which
    // `nodes` turns into an empty result.
    const std::vector<std::size_t>* of(std::string_view parent) const {
        if (parent.empty()) return &top;
        const auto found = below.find(parent);
        return found == below.end() ? nullptr : &found->second;
    }

    // Depth-first: for {"a", "a/b", "a/b/c", "x"} it gives a → a/b → a/b/c, and x without
    // children. A path whose parent is not itself listed (e.g. "p/q" without "p") is filed under
    // "p" but is never reached from the top.
    std::vector<MobileTagNode> nodes(const std::vector<std::string>& tags, std::string_view parent) const {
        std::vector<MobileTagNode> out;
        const auto* children = of(parent);
        if (!children) return out;
        out.reserve(children->size());
        for (const std::size_t i : *children) {
            MobileTagNode node{tags[i], std::nullopt};
            // The empty path would lie below itself.
            if (!tags[i].empty()) {
                auto grandchildren = nodes(tags, tags[i]);
                if (!grandchildren.empty()) node.children = std::move(grandchildren);
            }
            out.push_back(std::move(node));
        }
        return out;
    }
};

}  // namespace

// Indexes the whole list once, then walks down from `parent`.
std::vector<MobileTagNode> MobileTagNode::tree(const std::vector<std::string>& tags, const std::string& parent) {
    return TagChildren(tags).nodes(tags, parent);
}

// The order here must match `kinds` in `rebuild`, which pairs filter i with key i.
const std::vector<LibraryFilter>& MobileBrowseModel::notebookFilters() {
    static const std::vector<LibraryFilter> filters = {LibraryFilter::all(), LibraryFilter::untagged(),
                                                       LibraryFilter::tasks(), LibraryFilter::archive(),
                                                       LibraryFilter::trash()};
    return filters;
}

// Building at once gives the view the fixed rows (notebook filters, Inbox, Tags header, hint and
// status) before any library is set.
MobileBrowseModel::MobileBrowseModel(QObject* parent) : QAbstractListModel(parent) { rebuild(); }

// Ends the observation first: a call under way on another thread is waited
// for, and none comes afterwards.
MobileBrowseModel::~MobileBrowseModel() { observation_.reset(); }

// The old library's connections and both outline caches are dropped first, so no signal or cached
// row from the previous library survives the switch.
void MobileBrowseModel::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    library_ = library;
    outline_.reset();
    outlineRows_.reset();
    if (library_) {
        for (auto signal : {&MobileLibrary::allNotesChanged, &MobileLibrary::tagsChanged,
                            &MobileLibrary::filterChanged, &MobileLibrary::repositoryChanged,
                            &MobileLibrary::generationChanged}) {
            connections_.push_back(connect(library_, signal, this, &MobileBrowseModel::rebuild));
        }
    }
    rebuild();
    emit libraryChanged();
}

void MobileBrowseModel::setNavigation(MobileRootNavigation* navigation) {
    if (navigation_ == navigation) return;
    // Drops every connection from the old navigation to this model, not only the two made below.
    if (navigation_) disconnect(navigation_, nullptr, this, nullptr);
    navigation_ = navigation;
    // Opening a note moves it to the front of the recent notes.
    if (navigation_) {
        connect(navigation_, &MobileRootNavigation::selectionChanged, this, &MobileBrowseModel::rebuild);
        connect(navigation_, &MobileRootNavigation::pathChanged, this, &MobileBrowseModel::rebuild);
    }
    rebuild();
    emit navigationChanged();
}

// Opened for the repository's root on each call; null without a library or an open repository,
// which `rebuild` treats as having no searches or recents.
std::shared_ptr<LibraryWorkflow> MobileBrowseModel::workflow() const {
    if (!library_ || !library_->repository()) return nullptr;
    return LibraryWorkflow::open(library_->repository()->root());
}

void MobileBrowseModel::observe(const std::shared_ptr<LibraryWorkflow>& document) {
    // Returns early on the same document, so the `observe` in each rebuild does not resubscribe.
    if (document == observed_) return;
    // The old observation ends before `observed_` changes, so its callback cannot run for a
    // document that is no longer followed.
    observation_.reset();
    observed_ = document;
    if (!observed_) return;
    // Changes come on the thread that made them (a scheduled write runs on
    // one of its own); one call at a time is passed on to the GUI thread.
    observation_ = observed_->observe([this] {
        // `exchange` returns the previous flag: while a call is already queued, further changes
        // are dropped, so a burst of writes leads to one rebuild.
        if (changePending_.exchange(true)) return;
        QMetaObject::invokeMethod(this, &MobileBrowseModel::workflowChanged, Qt::QueuedConnection);
    });
}

void MobileBrowseModel::workflowChanged() {
    // Cleared first, so a change arriving while this runs queues another call instead of being
    // lost.
    changePending_ = false;
    const auto document = workflow();
    // The library may have switched since the change was queued; a change of a document no longer
    // observed is ignored.
    if (!document || document != observed_) return;
    // Changes to other parts of the document leave these two lists equal to the cached ones and
    // cause no rebuild.
    if (document->searches() == searches_ && document->recent() == recent_) return;
    rebuild();
}

// Each note goes through the tally once; the per-path totals come from it.
std::map<std::string, int> MobileBrowseModel::tagCounts(const std::vector<Note>& notes) {
    MobileTagTally tally;
    for (const Note& note : notes) tally.add(note);
    return tally.paths();
}

// Outline rows use the short name and pinned rows the full path: "work/projects" shows "projects"
// in the outline and "work/projects" when pinned.
MobileBrowseModel::Row MobileBrowseModel::tagRow(const std::string& path, bool shortName,
                                                 const std::map<std::string, int>& counts) const {
    Row row;
    row.kind = shortName ? QStringLiteral("tag") : QStringLiteral("pinnedTag");
    row.key = qtext(path);
    const auto slash = path.rfind('/');
    row.title = qtext(shortName && slash != std::string::npos ? path.substr(slash + 1) : path);
    row.symbol = QStringLiteral("number");
    // The counts hold every path some note carries or lies below, so a
    // pinned name they lack has no notes.
    if (const auto found = counts.find(path); found != counts.end()) row.count = found->second;
    row.selected = library_ && library_->filter() == LibraryFilter::tag(path);
    // "work/projects" becomes "Tag work, projects"; the value reads e.g. "1 note" or "3 notes,
    // Selected".
    row.accessibleName = QStringLiteral("Tag ") + row.key.split(QLatin1Char('/')).join(QStringLiteral(", "));
    row.accessibleValue = QString::number(row.count) +
                          (row.count == 1 ? QStringLiteral(" note") : QStringLiteral(" notes")) +
                          (row.selected ? QStringLiteral(", Selected") : QString());
    return row;
}

// Depth-first, descending only into expanded nodes, so a collapsed subtree contributes no rows.
// `expanded_` is keyed by path and outlives rebuilds; a node that lost its children keeps its
// entry but shows as not expanded.
void MobileBrowseModel::appendOutline(const std::vector<MobileTagNode>& nodes, int depth,
                                      const std::map<std::string, int>& counts, std::vector<Row>& rows) const {
    for (const MobileTagNode& node : nodes) {
        Row row = tagRow(node.path, true, counts);
        row.depth = depth;
        row.hasChildren = node.children.has_value();
        row.expanded = row.hasChildren && expanded_.contains(row.key);
        rows.push_back(row);
        if (row.expanded) appendOutline(*node.children, depth + 1, counts, rows);
    }
}

const std::vector<MobileBrowseModel::Row>& MobileBrowseModel::outlineRows(const std::map<std::string, int>& counts) {
    // The outline is built again only when the tag tree changed, and its rows
    // only when that, the counts, the filter or the open nodes did.
    const QStringList tags = library_ ? library_->tags() : QStringList();
    // A changed tag list rebuilds the tree and invalidates the rows made from the old one.
    if (!outline_ || tags != outline_->tags) {
        std::vector<std::string> paths;
        paths.reserve(std::size_t(tags.size()));
        for (const QString& tag : tags) paths.push_back(tag.toStdString());
        outline_ = Outline{tags, MobileTagNode::tree(paths, "")};
        outlineRows_.reset();
    }
    // The filter is an input because it decides `selected` on each tag row; expansion is not, so
    // `toggleExpanded` drops the rows itself.
    const OutlineRows::Inputs inputs{library_ ? library_->tagTally().pathsRevision() : 0,
                                     library_ ? std::optional(library_->filter()) : std::nullopt};
    if (!outlineRows_ || !(outlineRows_->inputs == inputs)) {
        outlineRows_ = OutlineRows{inputs, {}};
        appendOutline(outline_->nodes, 0, counts, outlineRows_->rows);
    }
    return outlineRows_->rows;
}

void MobileBrowseModel::rebuild() {
    std::vector<Row> rows;
    const auto header = [&rows](const char* title) {
        rows.push_back(Row{.kind = QStringLiteral("header"), .title = QString::fromUtf8(title)});
    };
    const auto filterRow = [this](const LibraryFilter& filter, const QString& title, const QString& symbol,
                                  const QString& key) {
        Row row{.kind = QStringLiteral("filter"), .title = title, .symbol = symbol, .key = key};
        row.selected = library_ && library_->filter() == filter;
        row.accessibleName = title;
        row.accessibleValue = row.selected ? QStringLiteral("Selected") : QString();
        return row;
    };
    // Parallel to `notebookFilters()`: the key of filter i is kinds[i], which `activate` hands
    // back to `chooseFilter`.
    static const char* const kinds[] = {"all", "untagged", "tasks", "archive", "trash"};

    header("Your notebook");
    for (std::size_t i = 0; i < notebookFilters().size(); ++i) {
        const LibraryFilter& filter = notebookFilters()[i];
        rows.push_back(filterRow(filter, qtext(filter.title()), qtext(filter.symbol()), QString::fromLatin1(kinds[i])));
    }
    // Built as a filter row for the "inbox" tag so that `selected` compares against that filter,
    // then given its own kind so that `activate` routes it to the tag filter.
    Row inbox = filterRow(LibraryFilter::tag("inbox"), QStringLiteral("Inbox"), QStringLiteral("tray.and.arrow.down"),
                          QStringLiteral("inbox"));
    inbox.kind = QStringLiteral("inbox");
    rows.push_back(inbox);

    // Cleared before reading, so without a document the lists stay empty, as they do when the
    // document cannot be read at all.
    searches_.clear();
    recent_.clear();
    const auto document = workflow();
    observe(document);
    if (document) {
        try {
            searches_ = document->searches();
            recent_ = document->recent();
        } catch (const std::exception&) {
            // A document that cannot be read shows no searches or recents; the
            // root view reports it when it appears.
        }
    }
    if (!searches_.empty()) {
        header("Saved searches");
        for (const SavedSearch& search : searches_) {
            rows.push_back(Row{.kind = QStringLiteral("search"), .title = qtext(search.name),
                               .symbol = QStringLiteral("magnifyingglass"), .key = qtext(search.id.string()),
                               .accessibleName = qtext(search.name)});
        }
    }

    // The limit counts shown rows: entries whose note is unlisted, trashed or deleted are skipped
    // without using up a place, so ten entries with two trashed still show eight.
    std::vector<Row> recents;
    if (library_) {
        for (const RecentNote& entry : recent_) {
            if (recents.size() == recentLimit) break;
            const auto note = library_->listedNote(entry.id);
            if (!note || note->isTrashed || note->isDeleted) continue;
            recents.push_back(Row{.kind = QStringLiteral("recent"), .title = qtext(note->title),
                                  .symbol = QStringLiteral("clock"), .key = qtext(note->id.string()),
                                  .accessibleName = qtext(note->title)});
        }
    }
    if (!recents.empty()) {
        header("Recent notes");
        rows.insert(rows.end(), recents.begin(), recents.end());
    }

    // Static so that the reference taken below stays valid without a library.
    static const std::map<std::string, int> noCounts;
    const auto& counts = library_ ? library_->tagPaths() : noCounts;
    std::vector<std::string> pinned;
    if (library_) {
        for (const TagPreference& preference : library_->preferredTags()) {
            if (preference.isPinned) pinned.push_back(preference.name);
        }
    }
    if (!pinned.empty()) {
        header("Pinned tags");
        for (const std::string& name : pinned) rows.push_back(tagRow(name, false, counts));
    }

    header("Tags");
    // The hint replaces an empty tag section; the outline is still appended and is then empty.
    if (!library_ || library_->tags().isEmpty()) {
        rows.push_back(Row{.kind = QStringLiteral("hint"),
                           .title = QStringLiteral("Write #a-tag in a note to give a thought a home."),
                           .accessibleName = QStringLiteral("Write #a-tag in a note to give a thought a home.")});
    }
    const auto& outline = outlineRows(counts);
    rows.insert(rows.end(), outline.begin(), outline.end());

    rows.push_back(Row{.kind = QStringLiteral("status"), .title = QStringLiteral("Ready without a connection"),
                       .symbol = QStringLiteral("checkmark.icloud"),
                       .key = QStringLiteral("mobile.sidebar.offline-status"),
                       .accessibleName = QStringLiteral("Ready without a connection")});

    update(std::move(rows));
}

// Example: an added tag between old rows 12 and 13 leaves head = 13 and the rest matching as tail,
// so one row is inserted and nothing else is removed.
void MobileBrowseModel::update(std::vector<Row> rows) {
    // Most changes leave the sidebar's rows where they were, changing a count
    // or the recent notes at most; a view then keeps its delegates. Only the
    // rows between the unchanged ones at either end are replaced.
    const auto samePlace = [](const Row& a, const Row& b) {
        return a.kind == b.kind && a.key == b.key && a.depth == b.depth;
    };
    const std::size_t common = std::min(rows.size(), rows_.size());
    std::size_t head = 0;
    while (head < common && samePlace(rows[head], rows_[head])) ++head;
    std::size_t tail = 0;
    while (tail < common - head && samePlace(rows[rows.size() - 1 - tail], rows_[rows_.size() - 1 - tail])) ++tail;
    // A recent note's row holds nothing of its own: another note takes its place.
    std::size_t reused = head;
    // Recent rows at the same positions are carried past the head, so a different note in the same
    // slot becomes a data change instead of a remove and an insert.
    while (reused < rows.size() - tail && reused < rows_.size() - tail && rows[reused].kind == rows_[reused].kind &&
           rows[reused].kind == QLatin1String("recent") && rows[reused].depth == rows_[reused].depth) {
        ++reused;
    }
    const auto changeInPlace = [&](std::size_t row, Row& fresh) {
        // Whole rows are compared, so only a changed title, count, selection or the like emits
        // `dataChanged`.
        if (fresh == rows_[row]) return;
        rows_[row] = std::move(fresh);
        emit dataChanged(index(int(row)), index(int(row)));
    };
    for (std::size_t i = 0; i < reused; ++i) changeInPlace(i, rows[i]);
    // Removes the old middle rows first; after the insert below, `rows_` is as long as `rows`, so
    // the tail indices counted from the end line up.
    if (rows_.size() - tail > reused) {
        beginRemoveRows({}, int(reused), int(rows_.size() - tail - 1));
        rows_.erase(rows_.begin() + std::ptrdiff_t(reused), rows_.end() - std::ptrdiff_t(tail));
        endRemoveRows();
    }
    if (rows.size() - tail > reused) {
        beginInsertRows({}, int(reused), int(rows.size() - tail - 1));
        rows_.insert(rows_.begin() + std::ptrdiff_t(reused), std::make_move_iterator(rows.begin() + std::ptrdiff_t(reused)),
                     std::make_move_iterator(rows.end() - std::ptrdiff_t(tail)));
        endInsertRows();
    }
    for (std::size_t i = 0; i < tail; ++i) changeInPlace(rows_.size() - 1 - i, rows[rows.size() - 1 - i]);
}

// A flat list: no row has children in the model's terms.
int MobileBrowseModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MobileBrowseModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows give an empty value instead of reading past `rows_`.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case KindRole: return row.kind;
    case TitleRole: return row.title;
    case SymbolRole: return row.symbol;
    case KeyRole: return row.key;
    case CountRole: return row.count;
    case DepthRole: return row.depth;
    case HasChildrenRole: return row.hasChildren;
    case ExpandedRole: return row.expanded;
    case SelectedRole: return row.selected;
    case AccessibleNameRole: return row.accessibleName;
    case AccessibleValueRole: return row.accessibleValue;
    default: return {};
    }
}

QHash<int, QByteArray> MobileBrowseModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < int(std::size(yelk::roleNames)); ++i) names.insert(KindRole + i, yelk::roleNames[i]);
    return names;
}

QVariant MobileBrowseModel::at(int row, const QString& role) const {
    // Unknown role names give an empty value; an out-of-range row gives an invalid index, which
    // `data` also answers with an empty value.
    const int key = roleNames().key(role.toUtf8(), -1);
    return key < 0 ? QVariant() : data(index(row), key);
}

// Linear search; the first match wins when kind and key repeat, as for a tag that is both pinned
// and... no, pinned rows have their own kind, so repeats come only from duplicate keys.
int MobileBrowseModel::find(const QString& kind, const QString& key) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].kind == kind && rows_[i].key == key) return int(i);
    }
    return -1;
}

// Only `std::exception` is caught; without a library the error is swallowed.
void MobileBrowseModel::reporting(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        if (library_) library_->report(error);
    }
}

bool MobileBrowseModel::activate(int row) {
    if (!library_ || row < 0 || row >= int(rows_.size())) return false;
    // A copy: choosing a filter can rebuild the rows through `filterChanged` and replace the row
    // this would refer to.
    const Row target = rows_[std::size_t(row)];
    if (target.kind == QLatin1String("filter")) {
        library_->chooseFilter(target.key);
    } else if (target.kind == QLatin1String("inbox")) {
        library_->chooseFilter(QStringLiteral("tag"), QStringLiteral("inbox"));
    } else if (target.kind == QLatin1String("tag") || target.kind == QLatin1String("pinnedTag")) {
        library_->chooseFilter(QStringLiteral("tag"), target.key);
    } else if (target.kind == QLatin1String("search")) {
        // Applying rebuilds the rows and the list of searches; keep a copy.
        const auto chosen = savedSearch(target.key);
        if (!chosen || !navigation_) return false;
        navigation_->applySavedSearch(*chosen);
        return true;
    } else if (target.kind == QLatin1String("recent")) {
        // Searches and recent notes return before `filterChosen`, which only filter, Inbox and tag
        // rows emit.
        return navigation_ && navigation_->openNote(target.key);
    } else {
        return false;
    }
    emit filterChosen();
    return true;
}

void MobileBrowseModel::toggleExpanded(const QString& path) {
    // `remove` reports whether the path was there; only when it was not is it inserted, which
    // toggles it.
    if (!expanded_.remove(path)) expanded_.insert(path);
    // Expansion is not among the cached inputs, so the rows are dropped here to be remade.
    outlineRows_.reset();
    rebuild();
}

void MobileBrowseModel::beginRename(const QString& path) {
    renaming_ = path;
    emit renamingChanged();
}

void MobileBrowseModel::renameTag(const QString& path, const QString& newName) {
    // An empty path renames nothing, but the alert still closes.
    if (!path.isEmpty() && library_) {
        reporting([&] { library_->renameTag(path.toStdString(), newName.toStdString()); });
    }
    cancelRename();
}

void MobileBrowseModel::cancelRename() {
    // Emits only when an alert was actually open.
    if (renaming_.isEmpty()) return;
    renaming_.clear();
    emit renamingChanged();
}

void MobileBrowseModel::togglePin(const QString& path) {
    if (!library_) return;
    reporting([&] { library_->toggleTagPin(path.toStdString()); });
    // Rebuilds even after a failure, so the rows match whatever state the library is left in.
    rebuild();
}

std::optional<SavedSearch> MobileBrowseModel::savedSearch(const QString& id) const {
    // Looks in the cached `searches_` of the last rebuild, compared by id text, and returns a copy
    // that stays valid across later rebuilds.
    const auto search = std::ranges::find_if(
        searches_, [&](const SavedSearch& candidate) { return qtext(candidate.id.string()) == id; });
    if (search == searches_.end()) return std::nullopt;
    return *search;
}

void MobileBrowseModel::editSearch(const QString& id) {
    const auto search = savedSearch(id);
    if (search && navigation_) navigation_->editSearch(*search);
}

void MobileBrowseModel::deleteSearch(const QString& id) {
    const auto uuid = Uuid::parse(id.toStdString());
    const auto document = workflow();
    // Text that is not a UUID, or no open document, deletes nothing and skips the rebuild.
    if (!uuid || !document) return;
    reporting([&] { document->removeSearch(*uuid); });
    rebuild();
}

}  // namespace yelk
