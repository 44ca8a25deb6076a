/*
 * Implements the note-history sheet: a flat list of a note's stored versions read from the
 * repository, plus at most one comparison of a chosen version with the current note. `configure`
 * stores the inputs and resets. `setLibrary` and `setNoteIDText` rebuild those inputs through
 * `configureFromLibrary`, whose compare and restore closures hold a guarded library pointer.
 * `appeared` runs reset and then `load`, and `load` chooses the first row unless locked.
 * `comparison_` is only ever replaced inside `setComparison`, which wipes both decrypted texts
 * first, and failures from listing, comparing or restoring become `errorMessage_` rather than
 * escaping to QML.
 */
#include "Workflow/YelkHistoryView.hpp"

#include "Appearance/YelkFonts.hpp"
#include "Library/MobileLibrary.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/DateFormatting.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

// Overwrites a decrypted text before it is let go.
void wipe(std::string& text) {
    // The bytes are overwritten while the string still has its full length; clearing afterwards
    // only empties it.
    crypto::wipe(text.data(), text.size());
    text.clear();
}

QString integer(std::int64_t value) { return QString::number(value); }

/// "1 attachment", "0 attachments", "2 attachments": the count with its word, one for 1 only.
QString counted(std::int64_t value, const QString& one, const QString& several) {
    return integer(value) + QLatin1Char(' ') + (value == 1 ? one : several);
}

QString attachmentsCounted(std::int64_t value) {
    return counted(value, QStringLiteral("attachment"), QStringLiteral("attachments"));
}

}  // namespace

YelkHistoryView::YelkHistoryView(QObject* parent) : QAbstractListModel(parent) {}

// Destruction also wipes any decrypted texts still held by the comparison.
YelkHistoryView::~YelkHistoryView() { setComparison(std::nullopt); }

void YelkHistoryView::configure(NoteRepository* repository, std::optional<Uuid> noteID, bool locked,
                                Compare compare, Restore restore) {
    repository_ = repository;
    noteID_ = noteID;
    compare_ = std::move(compare);
    restore_ = std::move(restore);
    // `lockedChanged` is emitted only on a real change, but the reset below always runs, so
    // reconfiguring drops the list, the comparison, the highlight and the error.
    if (locked_ != locked) {
        locked_ = locked;
        emit lockedChanged();
    }
    // After a reset the list stays empty until `load` reads it again.
    reset();
}

void YelkHistoryView::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    configureFromLibrary();
    emit inputsChanged();
}

QString YelkHistoryView::noteIDText() const { return noteID_ ? QString::fromStdString(noteID_->string()) : QString(); }

void YelkHistoryView::setNoteIDText(const QString& id) {
    if (id == noteIDText()) return;
    noteID_ = Uuid::parse(id.toStdString());
    configureFromLibrary();
    emit inputsChanged();
}

void YelkHistoryView::configureFromLibrary() {
    MobileLibrary* library = library_;
    if (!library) {
        // Without a library the compare and restore operations are empty, so `choose` and
        // `restore` return at once.
        configure(nullptr, noteID_, locked_, {}, {});
        return;
    }
    // If the library is destroyed after this point, either closure throws the locked-note error,
    // which `choose` and `restore` catch and show as a message.
    const QPointer<MobileLibrary> guarded(library);
    configure(
        library->repository(), noteID_, locked_,
        [guarded](const Uuid& id) {
            if (!guarded) throw YelkError::lockedNote();
            return guarded->compareHistory(id);
        },
        [guarded](const Uuid& id) {
            if (!guarded) throw YelkError::lockedNote();
            guarded->restoreHistory(id);
        });
}

void YelkHistoryView::setLocked(bool locked) {
    if (locked_ == locked) return;
    locked_ = locked;
    // Locking wipes the comparison and drops the highlight before asking to close; unlocking only
    // announces the change and chooses nothing.
    if (locked) {
        setComparison(std::nullopt);
        setSelected(std::nullopt);
        emit dismissRequested();
    }
    emit lockedChanged();
    emit stateChanged();
}

void YelkHistoryView::reset() {
    // The clearing happens between begin/end reset, so attached views drop every row together.
    beginResetModel();
    versions_.clear();
    unreadable_ = 0;
    unlisted_ = false;
    setComparison(std::nullopt);
    selected_.reset();
    errorMessage_.reset();
    showCurrent_ = false;
    endResetModel();
    emit stateChanged();
}

void YelkHistoryView::setComparison(std::optional<NoteVersionComparison> comparison) {
    if (comparison_) {
        wipe(comparison_->historicalMarkdown);
        wipe(comparison_->currentMarkdown);
    }
    comparison_ = std::move(comparison);
}

void YelkHistoryView::setSelected(std::optional<Uuid> selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    // Neither the old nor the new selected row is tracked, so every row refreshes, but only in the
    // two roles that depend on the selection.
    if (!versions_.empty()) emit dataChanged(index(0), index(count() - 1), {SelectedRole, AccessibleValueRole});
}

QString YelkHistoryView::summary() const {
    if (!comparison_) return {};
    // With 3 added and 1 removed lines this gives "+3 / −1 lines".
    return QStringLiteral("+%1 / \u2212%2 lines").arg(integer(comparison_->addedLines), integer(comparison_->removedLines));
}

QString YelkHistoryView::spokenSummary() const {
    if (!comparison_) return {};
    // With 1 added and 2 removed lines this gives "1 added line, 2 removed lines".
    return counted(comparison_->addedLines, QStringLiteral("added line"), QStringLiteral("added lines")) +
           QStringLiteral(", ") +
           counted(comparison_->removedLines, QStringLiteral("removed line"), QStringLiteral("removed lines"));
}

void YelkHistoryView::setShowCurrent(bool current) {
    if (showCurrent_ == current) return;
    showCurrent_ = current;
    emit stateChanged();
}

QString YelkHistoryView::source() const {
    if (!comparison_) return {};
    return QString::fromStdString(showCurrent_ ? comparison_->currentMarkdown : comparison_->historicalMarkdown);
}

QString YelkHistoryView::unreadableNotice() const {
    // A count of 0 or less gives no notice, 1 gives the singular sentence, and 3 gives "3 earlier
    // versions of this note could not be read."
    if (unreadable_ <= 0) return {};
    if (unreadable_ == 1) return QStringLiteral("One earlier version of this note could not be read.");
    return QStringLiteral("%1 earlier versions of this note could not be read.").arg(integer(unreadable_));
}

QString YelkHistoryView::sourceLabel() const {
    return showCurrent_ ? QStringLiteral("Current note source") : QStringLiteral("Earlier version source");
}

QFont YelkHistoryView::sourceFont() {
    QFont font = YelkFonts::code();
    font.setPixelSize(15);
    return font;
}

void YelkHistoryView::load() {
    // Without a store or a note, nothing is read and the state is left as it was.
    if (!repository_ || !noteID_) return;
    try {
        // The listing is read before the model reset begins, so a throw leaves the previous rows
        // untouched and only marks the list unreadable.
        NoteHistoryListing listing = repository_->historyListing(*noteID_);
        beginResetModel();
        versions_ = std::move(listing.versions);
        unreadable_ = listing.unreadable;
        unlisted_ = false;
        endResetModel();
    } catch (const std::exception& error) {
        unlisted_ = true;
        errorMessage_ = QString::fromUtf8(error.what());
        emit stateChanged();
        return;
    }
    emit stateChanged();
    // The front row is compared right away; while locked, the list shows with nothing chosen.
    if (!versions_.empty() && !locked_) choose(versions_.front());
}

void YelkHistoryView::choose(int row) {
    // Rows outside 0..count-1 are ignored.
    if (row >= 0 && row < count()) choose(versions_[static_cast<std::size_t>(row)]);
}

void YelkHistoryView::choose(const NoteVersionSummary& version) {
    if (locked_ || !compare_) return;
    const Uuid id = version.id;  // `version` may be a row the steps below replace
    try {
        // On failure `selected_` is not touched, so the highlight stays on the previously compared
        // row.
        NoteVersionComparison comparison = compare_(id);
        setComparison(std::move(comparison));
        setSelected(id);
        errorMessage_.reset();
    } catch (const std::exception& error) {
        setComparison(std::nullopt);
        errorMessage_ = QString::fromUtf8(error.what());
    }
    emit stateChanged();
}

void YelkHistoryView::restore() {
    if (!comparison_ || !restore_) return;
    try {
        // The id comes from the comparison, not from `selected_`; on failure the comparison is
        // kept so the user can try again.
        restore_(comparison_->version.id);
    } catch (const std::exception& error) {
        errorMessage_ = QString::fromUtf8(error.what());
        emit stateChanged();
        return;
    }
    setComparison(std::nullopt);
    emit stateChanged();
    emit dismissRequested();
}

void YelkHistoryView::done() {
    setComparison(std::nullopt);
    emit stateChanged();
    emit dismissRequested();
}

void YelkHistoryView::disappeared() {
    // The list and the highlight survive; only the decrypted texts are wiped.
    setComparison(std::nullopt);
    emit stateChanged();
}

void YelkHistoryView::appeared() {
    // Reconfiguring picks up the library's current repository before the list is read again.
    if (library_) configureFromLibrary();
    reset();
    load();
}

int YelkHistoryView::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant YelkHistoryView::data(const QModelIndex& index, int role) const {
    // Rows at or past `count` yield an empty value.
    if (!index.isValid() || index.row() >= count()) return {};
    const NoteVersionSummary& version = versions_[static_cast<std::size_t>(index.row())];
    const bool isSelected = selected_ == version.id;
    switch (role) {
    case IdentifierRole:
        return QStringLiteral("history-version-") + QString::fromStdString(version.id.string()).toUpper();
    case Qt::DisplayRole:
    case DateRole:
        return dateText(version);
    case ReasonRole:
        return QString::fromStdString(title(version.reason));
    case AttachmentsRole:
        // A count of 0 gives an empty text here, while `accessibleValue` still reads "0
        // attachments".
        return version.attachmentCount >= 1 ? attachmentsCounted(version.attachmentCount) : QString();
    case SelectedRole:
        return isSelected;
    case AccessibleNameRole:
        return accessibleName(version);
    case AccessibleValueRole:
        return accessibleValue(version, isSelected);
    default:
        return {};
    }
}

QHash<int, QByteArray> YelkHistoryView::roleNames() const {
    return {{IdentifierRole, "identifier"},        {DateRole, "date"},
            {ReasonRole, "reason"},                {AttachmentsRole, "attachments"},
            {SelectedRole, "selected"},            {AccessibleNameRole, "accessibleName"},
            {AccessibleValueRole, "accessibleValue"}};
}

QString YelkHistoryView::dateText(const NoteVersionSummary& version) {
    return QString::fromStdString(platform::mediumDateShortTime(version.recordedAt));
}

QString YelkHistoryView::accessibleName(const NoteVersionSummary& version) {
    return QString::fromStdString(platform::dateTimeWithSeconds(version.recordedAt) + ", " + title(version.reason));
}

QString YelkHistoryView::accessibleValue(const NoteVersionSummary& version, bool selected) {
    return (selected ? QStringLiteral("Selected. ") : QString()) + attachmentsCounted(version.attachmentCount);
}

}  // namespace yelk
