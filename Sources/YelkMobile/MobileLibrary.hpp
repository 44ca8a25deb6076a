#pragma once
// The one controller between the screens and the library engine: it opens the
// library of the current account scope, keeps the lists every screen shows
// and runs the user's operations. Each observed field is a property whose
// change signal fires only when the value changes. Operations that screens
// call report failures through `errorMessage`; no exception leaves them.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MobileNoteListModel.hpp"
#include "MobileScheduler.hpp"
#include "Platform/Clock.hpp"
#include "Platform/InfoProperties.hpp"
#include "YelkColors.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"
#include "YelkLaunchArguments.hpp"
#include "YelkPreferences.hpp"
#include "YelkTheme.hpp"

namespace yelk {

struct MobileLibraryProbe;

/// What the controller takes from the process it runs in; tests build their own.
struct MobileLibraryEnvironment {
    /// The preference store of the run.
    YelkPreferences preferences;
    /// The launch flags of the run.
    YelkLaunchArguments arguments;
    /// The user's Application Support folder; nothing when the platform names none.
    std::optional<std::filesystem::path> applicationSupport;
    /// The information-property values ("YelkCloudContainer", "YelkAppGroup").
    platform::InfoProperties info;
    /// Where delayed work runs.
    std::shared_ptr<MobileScheduler> scheduler;
    /// The time of new notes.
    std::shared_ptr<Clock> clock;
    /// The container folder of an App Group, made when missing; nothing when there is none.
    std::function<std::optional<std::filesystem::path>(const std::string& group)> appGroupContainer;

    /// The environment of this process.
    static MobileLibraryEnvironment current();
};

class MobileLibrary final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasLibrary READ hasLibrary NOTIFY repositoryChanged)
    Q_PROPERTY(yelk::MobileNoteListModel* notes READ notesModel CONSTANT)
    Q_PROPERTY(yelk::MobileNoteListModel* allNotes READ allNotesModel CONSTANT)
    Q_PROPERTY(qint64 generation READ generation NOTIFY generationChanged)
    Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectedIDChanged)
    Q_PROPERTY(QVariantMap filter READ filterValue NOTIFY filterChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(yelk::YelkTheme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(yelk::YelkColors colors READ colors NOTIFY themeChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool sourceMode READ sourceMode WRITE setSourceMode NOTIFY sourceModeChanged)
    Q_PROPERTY(bool cloudEnabled READ cloudEnabled NOTIFY cloudEnabledChanged)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY saveLabelChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY selectedNoteChanged)
    Q_PROPERTY(QStringList tags READ tags NOTIFY tagsChanged)
    Q_PROPERTY(QString cloudContainer READ cloudContainer CONSTANT)
    Q_PROPERTY(bool shareCaptureAvailable READ shareCaptureAvailable CONSTANT)
    Q_PROPERTY(qint64 waitingSharedItems READ waitingSharedItems NOTIFY waitingSharedItemsChanged)
    Q_PROPERTY(QString shareImportMessage READ shareImportMessage NOTIFY shareImportMessageChanged)
    Q_PROPERTY(qint64 failedSharedItems READ failedSharedItems NOTIFY failedSharedItemsChanged)
    Q_PROPERTY(bool consumingCaptures READ consumingCaptures NOTIFY consumingCapturesChanged)
public:
    /// The message that opens every failure to open the library.
    static constexpr const char* openFailurePrefix = "Yelk couldn\u2019t open your library. ";
    /// Seconds between the last change of the search text and the refresh it causes.
    static constexpr double searchDelay = 0.14;

    /// Opens a library (see the class comment): in `root` when given, which
    /// makes the run a test run, else in the folder the launch flags or the
    /// stored scope name; seeds a new library with the sample notes when
    /// `seed`. Never throws: a failure ends in `errorMessage`.
    explicit MobileLibrary(MobileLibraryEnvironment environment, std::optional<std::filesystem::path> root = {},
                           bool seed = true, QObject* parent = nullptr);
    ~MobileLibrary() override;

    // --- Observed state ----------------------------------------------------------

    /// The store of the open library; null when the library failed to open.
    NoteRepository* repository() const { return repository_.get(); }
    bool hasLibrary() const { return repository_ != nullptr; }
    /// The note list: the notes that match `filter` and `query`, in list order.
    const std::vector<Note>& notes() const { return notes_.notes(); }
    /// Every note not marked deleted, in the store's order.
    const std::vector<Note>& allNotes() const { return allNotes_.notes(); }
    MobileNoteListModel* notesModel() { return &notes_; }
    MobileNoteListModel* allNotesModel() { return &allNotes_; }
    qint64 generation() const { return generation_; }
    const std::optional<Note>& selectedNote() const { return selectedNote_; }
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    QString selectedIDText() const;
    const LibraryFilter& filter() const { return filter_; }
    /// The filter as {"kind", "tag", "title"} for screens.
    QVariantMap filterValue() const;
    const QString& query() const { return query_; }
    /// Stores the search text; the note list calls `searchChanged` after it.
    void setQuery(const QString& query);
    const QString& draft() const { return draft_; }
    bool dirty() const { return dirty_; }
    /// The message of the app's alert; empty when there is none.
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    /// Sets the message; the empty text clears it.
    void setErrorMessage(const QString& message);
    YelkTheme theme() const { return theme_; }
    /// Stores the theme and writes "theme" every time; notifies only on change.
    void setTheme(YelkTheme theme);
    YelkColors colors() const { return YelkColors(theme_); }
    double fontSize() const { return fontSize_; }
    /// Stores the size unchanged and writes "mobileFontSize" every time; notifies only on change.
    void setFontSize(double size);
    bool sourceMode() const { return sourceMode_; }
    void setSourceMode(bool on);
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& baseRoot() const { return baseRoot_; }
    bool testing() const { return testing_; }
    bool cloudEnabled() const { return cloudEnabled_; }
    const SyncCoordinator::Status& syncStatus() const { return syncStatus_; }
    qint64 waitingSharedItems() const { return waitingSharedItems_; }
    QString shareImportMessage() const { return shareImportMessage_.value_or(QString()); }
    qint64 failedSharedItems() const { return failedSharedItems_; }
    /// True while an import of shared items runs.
    bool consumingCaptures() const { return consumingCaptures_; }

    // --- Computed properties ---------------------------------------------------------

    /// True when an open note is protected and no unlock session holds its key.
    bool isLocked() const;
    /// "Saving…" while the draft is dirty, else the sync status's label.
    QString saveLabel() const;
    /// The tag tree: every tag of the notes in view and every path above it, sorted, once each.
    QStringList tags() const { return tags_; }
    /// "YelkCloudContainer" when it is text, else empty.
    QString cloudContainer() const;
    /// "YelkAppGroup" when it is text, else empty.
    QString shareGroup() const;
    /// `shareGroup` is set and holds no unexpanded build variable.
    bool shareGroupConfigured() const;
    /// `shareGroupConfigured` and the App Group has a container folder.
    bool shareCaptureAvailable() const;

    // --- Operations ------------------------------------------------------------------------

    /// Stores the description of `error` in `errorMessage`.
    void report(const std::exception& error);
    /// Rebuilds the note list and the list of all notes from the store and
    /// raises `generation`; a failure goes to `errorMessage`, lists kept.
    Q_INVOKABLE void refresh();
    /// Refreshes once the search text has stood still for `searchDelay` seconds.
    Q_INVOKABLE void searchChanged();
    /// Saves the draft, then shows `filter` with an empty search text; after a
    /// failed save nothing changes.
    void setFilter(const LibraryFilter& filter);
    /// `setFilter` for screens: `kind` is "all", "untagged", "tasks", "archive",
    /// "trash" or "tag" (with `tag`); returns an error text for an unknown kind, else empty.
    Q_INVOKABLE QString chooseFilter(const QString& kind, const QString& tag = QString());
    /// Saves a dirty draft of the open note; false when it could not be saved
    /// (the reason, if any, is in `errorMessage`).
    Q_INVOKABLE bool flush();

    /// The tag tree of `notes`: the tags of those neither archived, trashed nor
    /// deleted, with every "/"-separated path above them, empty parts
    /// dropped, canonically composed, sorted by code point, once each.
    static QStringList tagTree(const std::vector<Note>& notes);

    // --- Tags and links (MobileLibraryTags.cpp) -----------------------------------------

    /// Saves the draft, then renames the tag `oldName` (and the tags below it)
    /// to `newName` trimmed in every note, protected ones with their unlock
    /// sessions' keys, and reloads the open note. Returns quietly when the draft
    /// cannot be saved or no library is open; throws "Give this tag a name." for
    /// a blank name and the store's refusal, which changes nothing.
    void renameTag(const std::string& oldName, const std::string& newName);
    /// Pins the tag when it is not pinned and unpins it otherwise, making its
    /// preference (icon "number") when it has none; throws the store's errors.
    void toggleTagPin(const std::string& name);
    /// Every tag preference in the store's order; empty without a library or
    /// when it cannot be read.
    std::vector<TagPreference> preferredTags() const;
    /// The live notes a wiki link to `target` ("Title#Heading") opens: the
    /// note it was bound to from the open note when that is live, else every
    /// live note of `allNotes` titled exactly so, in list order. Empty when the
    /// draft cannot be saved or no library is open; throws read errors.
    std::vector<Note> linkTargets(const std::string& target);
    /// Binds the open note's links labelled with `target`'s title to `target`.
    /// Returns quietly when the draft cannot be saved or nothing is open.
    void bindLink(const Note& target);

    // --- Attachments (MobileLibraryAttachments.cpp) -----------------------------------

    /// Copies the file at `url` into the library as an attachment of the open
    /// note (sealed with its session key when protected) and returns it; its
    /// searchable text follows from a worker. Throws lockedNote when the draft
    /// cannot be saved, nothing is open or the open note is locked, and the
    /// service's error when the file cannot be stored.
    Attachment insertAttachment(const std::filesystem::path& url);
    /// Whether `attachmentData` can open the attachment: it is not sealed or
    /// its note has an unlock session. Reads nothing.
    bool canRead(const Attachment& attachment) const;
    /// The attachment's plain bytes, opened with its note's session key when
    /// sealed. Throws invalidAttachment without a library, lockedNote for a
    /// sealed attachment without a session, and file errors.
    Data attachmentData(const Attachment& attachment) const;

    // --- Import, export and backups (MobileLibraryTransfer.cpp) -------------------------

    /// Saves the draft, then imports each file in order, selecting each new
    /// note; a failure puts its message into `errorMessage` and the next file
    /// is still imported. Returns quietly when the draft cannot be saved or no
    /// library is open.
    void importNotes(const std::vector<std::filesystem::path>& urls);
    /// Writes the open note as `format` into a fresh folder of the app's
    /// private export folder and returns the file (a folder for a TextBundle).
    /// Throws lockedNote when the draft cannot be saved, nothing is open or
    /// the open note is locked; file and service errors pass on.
    std::filesystem::path exportNote(ImportExportService::Format format);
    /// `exportNote` for screens: `format` is a raw format value; returns the
    /// written path, or empty with the reason in `errorMessage`.
    Q_INVOKABLE QString exportOpenNote(const QString& format);
    /// Writes a backup package of the open library (after its workflow
    /// document) into a fresh export folder and returns the package. Throws
    /// unavailable("Open the library before creating a backup.") when the
    /// draft cannot be saved or no library is open.
    std::filesystem::path backup();
    /// Replaces the library with the backup package at `package` (a safety
    /// backup written first), then reloads the workflow document, ends every
    /// unlock session, clears the selection and draft and refreshes. Throws
    /// unavailable("Open the library before restoring.") when the draft
    /// cannot be saved or no library is open, and the restore's error, which
    /// leaves selection and sessions as they were.
    void restore(const std::filesystem::path& package);
    /// The folder every export and manual backup is written under: the app's
    /// private temporary folder (made when missing) + "YelkExports".
    static std::filesystem::path exportsFolder();
    /// Deletes `exportsFolder` with everything in it: at start and whenever a
    /// written file was handed over; a failure is ignored.
    Q_INVOKABLE static void clearExports();

    // --- Shared items (MobileLibraryShareImport.cpp) ----------------------------------

    /// Imports, on a worker, the captures of the share inbox addressed to the
    /// open library as "#inbox" notes with their files attached, removing each
    /// from the inbox only once it is complete. Does nothing in a test run,
    /// without capture support, without a library or while an import runs;
    /// `consumingCaptures` turns false when it is over, and the outcome is in
    /// `failedSharedItems`, `waitingSharedItems`, `shareImportMessage` and
    /// `errorMessage`.
    Q_INVOKABLE void captureSharedItems();

signals:
    void repositoryChanged();
    void notesChanged();
    void allNotesChanged();
    void generationChanged();
    void selectedNoteChanged();
    void selectedIDChanged();
    void filterChanged();
    void queryChanged();
    void draftChanged();
    void dirtyChanged();
    void errorMessageChanged();
    void themeChanged();
    void fontSizeChanged();
    void sourceModeChanged();
    void cloudEnabledChanged();
    void syncStatusChanged();
    void saveLabelChanged();
    void tagsChanged();
    void waitingSharedItemsChanged();
    void shareImportMessageChanged();
    void failedSharedItemsChanged();
    void consumingCapturesChanged();

private:
    friend struct MobileLibraryProbe;

    void open(const std::optional<std::filesystem::path>& passedRoot, bool seed);
    /// Saves the sample notes into an empty library not yet marked seeded, and marks it.
    void seedIfNeeded();
    /// Tells the share program which library new shared items are for.
    void publishCaptureDestination();
    void setAllNotes(std::vector<Note> notes);
    void setNotes(std::vector<Note> notes);
    void setDirty(bool dirty);
    void setSelectedNote(std::optional<Note> note);
    void setSelectedID(std::optional<Uuid> id);
    void setDraft(const QString& draft);

    /// Opens the note `id` with its readable text as the clean draft; false
    /// (with the reason in `errorMessage`) when the draft cannot be saved or
    /// the note cannot be read, is missing or is marked deleted.
    bool select(const Uuid& id);
    /// The readable text of `note`: its Markdown, a protected note's opened
    /// with its session key (empty without one), asset aliases resolved.
    std::string source(const Note& note) const;
    /// Ends every unlock session, so every protected note is locked.
    void endAllSessions();
    /// The key of the unlock session of `id`, if any.
    std::optional<SymmetricKey> sessionKey(const std::optional<Uuid>& id) const;
    /// The app's private export folder for one export: a new folder in
    /// `exportsFolder` named by a fresh upper-case UUID.
    static std::filesystem::path exportDirectory();
    /// Works out the searchable text of `attachments` on a worker and stores
    /// it into `store`; refreshes and reports errors only while `store` is
    /// still the open library.
    void extractText(const std::shared_ptr<NoteRepository>& store, const std::vector<Attachment>& attachments);
    void setShareImportMessage(std::optional<QString> message);
    void setFailedSharedItems(qint64 count);
    void setWaitingSharedItems(qint64 count);
    void setConsumingCaptures(bool running);

    MobileLibraryEnvironment environment_;
    // Shared so that work on a worker keeps the store it was started for.
    std::shared_ptr<NoteRepository> repository_;
    MobileNoteListModel notes_;
    MobileNoteListModel allNotes_;
    QStringList tags_;
    qint64 generation_ = 0;
    std::optional<Note> selectedNote_;
    std::optional<Uuid> selectedID_;
    LibraryFilter filter_ = LibraryFilter::all();
    QString query_;
    QString draft_;
    bool dirty_ = false;
    std::optional<QString> errorMessage_;
    YelkTheme theme_;
    double fontSize_ = 18;
    bool sourceMode_ = false;
    std::shared_ptr<MobileTask> saveTask_;
    std::shared_ptr<MobileTask> searchTask_;
    std::map<Uuid, SymmetricKey> sessions_;
    std::filesystem::path root_;
    std::filesystem::path baseRoot_;
    bool testing_ = false;
    bool cloudEnabled_ = false;
    SyncCoordinator::Status syncStatus_ = SyncCoordinator::Status::disabled();
    std::unique_ptr<SyncCoordinator> sync_;
    qint64 waitingSharedItems_ = 0;
    std::optional<QString> shareImportMessage_;
    qint64 failedSharedItems_ = 0;
    bool consumingCaptures_ = false;
};

}  // namespace yelk
