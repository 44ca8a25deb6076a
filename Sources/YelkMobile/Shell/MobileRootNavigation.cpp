/*
 * Holds the root view's navigation state: the compact Notes stack (path_), the regular-width
 * selection, the tab, the sheet and search flags, and the regular layout's column widths. It
 * follows one library and one scene phase. When the library clears its selection, the stack and
 * selection empty. A new library folder resets per-folder state, and an id redirect renames the
 * shown note. Leaving the active phase flushes the workflow. setWindowWidth hands the open note
 * between stack and selection when the size class regular() reports changes, and column widths and
 * compact rows are read from preferences at construction and written back when set.
 */
#include "Shell/MobileRootNavigation.hpp"

#include <algorithm>
#include <cmath>

#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Services/NoteTemplate.hpp"
#include "Appearance/YelkTheme.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

namespace {

constexpr const char* sidebarKey = "iPadSidebarWidth";
constexpr const char* listKey = "iPadListWidth";
constexpr const char* compactRowsKey = "compactNoteRows";

// Returns the fallback when the stored value does not convert to a double, as when the key was
// never written.
double storedWidth(const YelkPreferences& preferences, const char* key, double fallback) {
    bool ok = false;
    const double value = preferences.value(QLatin1String(key)).toDouble(&ok);
    return ok ? value : fallback;
}

}  // namespace

// Every plain setter goes through here, so each signal fires only on a real change.
template <class T>
void MobileRootNavigation::assign(T& field, T value, void (MobileRootNavigation::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*changed)();
}

MobileRootNavigation::MobileRootNavigation(QObject* parent) : MobileRootNavigation(YelkTheme::preferences(), parent) {}

MobileRootNavigation::MobileRootNavigation(YelkPreferences preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
    sidebarWidth_ = storedWidth(preferences_, sidebarKey, sidebarIdeal);
    listWidth_ = storedWidth(preferences_, listKey, listIdeal);
    compactRows_ = preferences_.flag(QLatin1String(compactRowsKey));
}

MobileRootNavigation::~MobileRootNavigation() = default;

void MobileRootNavigation::setCompactRows(bool compact) {
    if (compactRows_ == compact) return;
    compactRows_ = compact;
    // Written to preferences at once, so the next construction reads it back.
    preferences_.setValue(QLatin1String(compactRowsKey), compact);
    emit compactRowsChanged();
}

void MobileRootNavigation::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    for (const auto& connection : libraryConnections_) disconnect(connection);
    libraryConnections_.clear();
    library_ = library;
    // folder_ records the current root so that onLibraryFolderChanged resets state only when the
    // folder really differs.
    folder_.reset();
    if (library_) {
        if (library_->repository()) folder_ = library_->repository()->root();
        libraryConnections_.push_back(
            connect(library_, &MobileLibrary::selectedIDChanged, this, &MobileRootNavigation::onSelectedIDChanged));
        libraryConnections_.push_back(
            connect(library_, &MobileLibrary::repositoryChanged, this, &MobileRootNavigation::onLibraryFolderChanged));
        libraryConnections_.push_back(connect(library_, &MobileLibrary::pendingRedirectChanged, this,
                                              &MobileRootNavigation::onPendingRedirectChanged));
    }
    emit libraryChanged();
}

void MobileRootNavigation::setScenePhase(YelkScenePhase* scenePhase) {
    if (scenePhase_ == scenePhase) return;
    disconnect(phaseConnection_);
    scenePhase_ = scenePhase;
    if (scenePhase_) {
        phaseConnection_ =
            connect(scenePhase_, &YelkScenePhase::phaseChanged, this, &MobileRootNavigation::onPhaseChanged);
    }
    emit scenePhaseChanged();
}

void MobileRootNavigation::setWindowWidth(double width) {
    if (windowWidth_ == width) return;
    // The size class is compared before and after, so the note hand-over and regularChanged happen
    // only when the boundary is crossed. columnsChanged fires on every width change.
    const bool wasRegular = regular();
    windowWidth_ = width;
    // Before the layout changes, so that the new one is built with the note.
    if (wasRegular != regular()) handOverOpenNote();
    emit windowWidthChanged();
    emit columnsChanged();
    if (wasRegular != regular()) emit regularChanged();
}

// Entering the regular size, the top of the stack becomes the selection, or none when the stack is
// empty. Entering the compact size, the selection becomes the stack. With path [a,b] and selection
// b the stack stays [a,b]; with selection c it becomes [c].
void MobileRootNavigation::handOverOpenNote() {
    if (regular()) {
        setSelection(path_.isEmpty() ? QString() : path_.last());
        return;
    }
    if (selection_.isEmpty()) {
        setPath({});
        return;
    }
    // The notes below it on the stack stay when it is the stack's top already.
    if (path_.isEmpty() || path_.last() != selection_) setPath({selection_});
    setTab(notesTab);
}

void MobileRootNavigation::setTab(int tab) { assign(tab_, tab, &MobileRootNavigation::tabChanged); }

void MobileRootNavigation::setShowSettings(bool show) {
    assign(showSettings_, show, &MobileRootNavigation::showSettingsChanged);
}

void MobileRootNavigation::setShowSearch(bool show) {
    assign(showSearch_, show, &MobileRootNavigation::showSearchChanged);
}

void MobileRootNavigation::setSearchFocused(bool focused) {
    assign(searchFocused_, focused, &MobileRootNavigation::searchFocusedChanged);
}

void MobileRootNavigation::setShowCapture(bool show) {
    assign(showCapture_, show, &MobileRootNavigation::showCaptureChanged);
}

void MobileRootNavigation::setShowTemplates(bool show) {
    assign(showTemplates_, show, &MobileRootNavigation::showTemplatesChanged);
}

void MobileRootNavigation::setShowImport(bool show) {
    assign(showImport_, show, &MobileRootNavigation::showImportChanged);
}

void MobileRootNavigation::setSearchToEdit(const QVariant& search) {
    assign(searchToEdit_, search, &MobileRootNavigation::searchToEditChanged);
}

void MobileRootNavigation::editSearch(const SavedSearch& search) { setSearchToEdit(searchValue(search)); }

std::optional<SavedSearch> MobileRootNavigation::editedSearch() const { return searchFrom(searchToEdit_); }

// The map's keys must match the ones searchFrom reads back.
QVariantMap MobileRootNavigation::searchValue(const SavedSearch& search) {
    return {{QStringLiteral("id"), QString::fromStdString(search.id.string())},
            {QStringLiteral("name"), QString::fromStdString(search.name)},
            {QStringLiteral("query"), QString::fromStdString(search.query)},
            {QStringLiteral("filter"), MobileLibrary::filterValue(search.filter)}};
}

// Yields nothing when the id does not parse or the filter's kind and tag name no known filter. A
// missing name or query becomes an empty string.
std::optional<SavedSearch> MobileRootNavigation::searchFrom(const QVariant& value) {
    const QVariantMap map = value.toMap();
    const auto id = Uuid::parse(map.value(QStringLiteral("id")).toString().toStdString());
    const QVariantMap filterMap = map.value(QStringLiteral("filter")).toMap();
    const auto filter = MobileLibrary::filterNamed(filterMap.value(QStringLiteral("kind")).toString(),
                                                   filterMap.value(QStringLiteral("tag")).toString());
    if (!id || !filter) return std::nullopt;
    return SavedSearch{*id, map.value(QStringLiteral("name")).toString().toStdString(),
                       map.value(QStringLiteral("query")).toString().toStdString(), *filter};
}

void MobileRootNavigation::setPath(QStringList path) {
    assign(path_, std::move(path), &MobileRootNavigation::pathChanged);
}

void MobileRootNavigation::setSelection(const QString& selection) {
    assign(selection_, selection, &MobileRootNavigation::selectionChanged);
}

// Opens a workflow for the library root on each call. It yields null when there is no library or
// repository.
std::shared_ptr<LibraryWorkflow> MobileRootNavigation::workflow() const {
    if (!library_ || !library_->repository()) return nullptr;
    return LibraryWorkflow::open(library_->repository()->root());
}

void MobileRootNavigation::showNotesList(int tab) {
    setPath({});
    setTab(tab);
}

bool MobileRootNavigation::openNote(const QString& id) { return show(id, path_); }

bool MobileRootNavigation::openNoteAlone(const QString& id) { return show(id, {}); }

// Fails when there is no library, the id is not a UUID or the library cannot select it. In the
// compact size the id goes on top of `below`, so openNote(b) with path [a] gives [a,b], while
// openNoteAlone gives [b].
bool MobileRootNavigation::show(const QString& id, const QStringList& below) {
    const auto uuid = Uuid::parse(id.toStdString());
    if (!library_ || !uuid || !selectInLibrary(*uuid)) return false;
    if (const auto document = workflow()) document->opened(*uuid, library_->clock()->now());
    if (regular()) {
        setSelection(id);
    } else {
        setTab(notesTab);
        setPath(below + QStringList{id});
    }
    return true;
}

QStringList MobileRootNavigation::importSuffixes() { return MobileFiles::importSuffixes(); }

QStringList MobileRootNavigation::importPackageSuffixes() { return MobileFiles::importPackageSuffixes(); }

QUrl MobileRootNavigation::importFolder() { return MobileFiles::importFolder(); }

void MobileRootNavigation::importFiles(const QList<QUrl>& urls) {
    if (!library_) return;
    // The navigation may be destroyed before the import ends, hence the QPointer check before
    // opening the selected note.
    library_->importNotes(MobileFiles::importPaths(urls), [self = QPointer<MobileRootNavigation>(this)] {
        if (self && self->library_ && !self->library_->selectedIDText().isEmpty()) {
            self->openNote(self->library_->selectedIDText());
        }
    });
}

bool MobileRootNavigation::createFromTemplate(const QString& templateID) {
    if (!library_) return false;
    const auto& all = NoteTemplate::all();
    // An id that names no template returns false without creating anything.
    const auto chosen = std::ranges::find(all, templateID.toStdString(), &NoteTemplate::id);
    if (chosen == all.end()) return false;
    const auto id = library_->create(*chosen);
    return id && openNote(QString::fromStdString(id->string()));
}

void MobileRootNavigation::applySavedSearch(const SavedSearch& search) {
    // When the draft does not save, the filter and query stay as they were.
    if (!library_ || !library_->flush()) return;
    library_->setFilter(search.filter);
    library_->setQuery(QString::fromStdString(search.query));
    library_->refresh();
    setPath({});
    setTab(notesTab);
}

void MobileRootNavigation::closeNote() {
    if (path_.isEmpty()) return;
    QStringList shorter = path_;
    shorter.removeLast();
    setPath(std::move(shorter));
}

void MobileRootNavigation::dismissNote(const QString& id) {
    // `shown` is taken before anything is cleared. When the dismissed note was visible and nothing
    // remains shown in the current size class, search opens: dismissing a from path [a] leaves []
    // and shows search, while dismissing b from [a,b] leaves a showing.
    const bool shown = selection_ == id || (!path_.isEmpty() && path_.last() == id);
    if (selection_ == id) setSelection(QString());
    if (!path_.isEmpty() && path_.last() == id) closeNote();
    if (shown && (regular() ? selection_.isEmpty() : path_.isEmpty())) setShowSearch(true);
}

void MobileRootNavigation::leaveSearch() {
    setSearchFocused(false);
    setShowSearch(false);
}

// Unlike the settings key command, the compact path empties the stack.
void MobileRootNavigation::openSettings() {
    leaveSearch();
    if (regular()) {
        setShowSettings(true);
    } else {
        setPath({});
        setTab(settingsTab);
    }
}

void MobileRootNavigation::store(double width, double minimum, double maximum, double& field, const char* key,
                                 void (MobileRootNavigation::*notify)()) {
    // Ignored in the compact size and outside [minimum, maximum], a NaN included, since both
    // comparisons fail. The preference is written even when the field already held the width.
    if (!regular() || !(width >= minimum && width <= maximum)) return;
    if (field != width) {
        field = width;
        emit(this->*notify)();
        emit columnsChanged();
    }
    preferences_.setValue(QLatin1String(key), width);
}

// Both ideals are clamped first. The sidebar and list get the window minus two dividers and
// noteMinimum, but never less than their two minimums. Any excess is taken from them in proportion
// to their slack above the minimums. For instance, minimums 200 and 250, widths 300 and 350 and
// room 500 give an excess of 150, split 75 each: sidebar 225 and list 275. The note column takes
// the rest, which can fall below noteMinimum in a narrow window.
MobileRootNavigation::Columns MobileRootNavigation::fitColumns(double window, double sidebarIdeal,
                                                               double listIdeal) {
    double sidebar = std::clamp(sidebarIdeal, sidebarMinimum, sidebarMaximum);
    double list = std::clamp(listIdeal, listMinimum, listMaximum);
    const double inner = window - 2 * divider;
    const double room = std::max(inner - noteMinimum, sidebarMinimum + listMinimum);
    const double over = sidebar + list - room;
    // Because room is at least the sum of the minimums, a positive excess means the total slack is
    // positive, so the division never sees zero.
    if (over > 0) {
        const double sidebarSlack = sidebar - sidebarMinimum, listSlack = list - listMinimum;
        const double sidebarShare = std::ceil(over * sidebarSlack / (sidebarSlack + listSlack));
        sidebar = std::max(sidebarMinimum, std::floor(sidebar - sidebarShare));
        list = std::max(listMinimum, std::floor(std::min(list, room - sidebar)));
    }
    return {sidebar, list, inner - sidebar - list};
}

double MobileRootNavigation::sidebarMaximumWidth() const {
    // The widest sidebar that still leaves noteMinimum beside the current list column, kept within
    // the sidebar's own bounds.
    const double room = windowWidth_ - 2 * divider - noteMinimum - listColumnWidth();
    return std::clamp(room, sidebarMinimum, sidebarMaximum);
}

double MobileRootNavigation::listMaximumWidth() const {
    const double room = windowWidth_ - 2 * divider - noteMinimum - sidebarColumnWidth();
    return std::clamp(room, listMinimum, listMaximum);
}

void MobileRootNavigation::reportSidebarWidth(double width) {
    // A column narrowed because the window is narrow is not the user's choice:
    // the remembered width stays for a wider window.
    if (width == sidebarColumnWidth() && width < sidebarWidth_) return;
    store(width, sidebarMinimum, sidebarMaximum, sidebarWidth_, sidebarKey, &MobileRootNavigation::sidebarWidthChanged);
}

void MobileRootNavigation::reportListWidth(double width) {
    // The same rule as for the sidebar: a list squeezed by the window keeps its remembered width.
    if (width == listColumnWidth() && width < listWidth_) return;
    store(width, listMinimum, listMaximum, listWidth_, listKey, &MobileRootNavigation::listWidthChanged);
}

void MobileRootNavigation::appeared() {
    const auto document = workflow();
    if (!document) return;
    // A message the workflow holds is passed to the library, which shows it.
    if (const auto message = document->errorMessage()) library_->setErrorMessage(QString::fromStdString(*message));
}

void MobileRootNavigation::onSelectedIDChanged() {
    // Only a cleared selection resets the view; selecting another note leaves stack and selection
    // to the caller.
    if (library_->selectedID()) return;
    setSelection({});
    setPath({});
}

void MobileRootNavigation::onLibraryFolderChanged() {
    std::optional<std::filesystem::path> now;
    if (library_->repository()) now = library_->repository()->root();
    // A repository change for the same folder keeps the open note and sheets.
    if (now == folder_) return;
    folder_ = std::move(now);
    setSearchToEdit({});
    setShowTemplates(false);
    setSelection({});
    setPath({});
}

void MobileRootNavigation::onPendingRedirectChanged() {
    const auto& redirect = library_->pendingRedirect();
    if (!redirect) return;
    const QString oldID = QString::fromStdString(redirect->oldID.string());
    const QString newID = QString::fromStdString(redirect->newID.string());
    if (selection_ == oldID) setSelection(newID);
    // Only the selection and the top of the stack are renamed; entries deeper in the stack keep
    // the old id.
    if (!path_.isEmpty() && path_.last() == oldID) {
        QStringList moved = path_;
        moved.last() = newID;
        setPath(std::move(moved));
    }
    // Cleared after handling, so each redirect is applied once.
    library_->clearPendingRedirect();
}

void MobileRootNavigation::onPhaseChanged() {
    // Every phase other than active flushes the workflow, so pending changes are written when the
    // app leaves the foreground.
    if (scenePhase_->phase() == YelkScenePhase::active) return;
    if (const auto document = workflow()) document->flush();
}

}  // namespace yelk
