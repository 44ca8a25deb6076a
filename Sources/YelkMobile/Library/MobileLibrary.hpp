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
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Library/MobileLibraryDamageState.hpp"
#include "Library/MobileOperations.hpp"
#include "Library/MobileSaveRetry.hpp"
#include "Library/MobileWorker.hpp"
#include "Shell/MobileNoteListModel.hpp"
#include "Library/MobileScheduler.hpp"
#include "Library/MobileTagTally.hpp"
#include "Platform/Clock.hpp"
#include "Platform/InfoProperties.hpp"
#include "Platform/KeyStore.hpp"
#include "Appearance/YelkColors.hpp"
#include "YelkCore/Services/NoteTemplate.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/NoteHistory.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"
#include "Shell/YelkLaunchArguments.hpp"
#include "Appearance/YelkPreferences.hpp"
#include "Appearance/YelkTheme.hpp"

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
    /// Where remembered note keys live; the desktop's Secret Service when none is given.
    std::shared_ptr<KeyStore> keyStore = nullptr;
    /// Runs work off the GUI thread (list reads of the search and of
    /// opening); when empty, that work runs at once on the GUI thread.
    std::function<void(std::function<void()> work)> runInBackground;
    /// What sync's cloud layer runs on and talks to; the app's standard
    /// environment on the main thread when none is given.
    std::function<cloud::CloudEnvironment()> cloud = nullptr;
    /// Where the unsaved text of an ending that cannot ask is kept, in the
    /// order tried, and where the next start looks for it to bring it back
    /// (MobileUnsavedChanges::places for the app); with none, nothing is
    /// kept or brought back.
    std::vector<std::filesystem::path> unsavedChangesPlaces = {};

    /// The environment of this process.
    static MobileLibraryEnvironment current();
};

class MobileLibrary final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasLibrary READ hasLibrary NOTIFY repositoryChanged)
    Q_PROPERTY(QString openFailure READ openFailure NOTIFY damagedChanged)
    Q_PROPERTY(QString openFailureReason READ openFailureReason NOTIFY damagedChanged)
    Q_PROPERTY(bool damaged READ damaged NOTIFY damagedChanged)
    Q_PROPERTY(QString newestBackup READ newestBackup NOTIFY damagedChanged)
    Q_PROPERTY(QString newestBackupDate READ newestBackupDate NOTIFY damagedChanged)
    Q_PROPERTY(bool backupRefused READ backupRefused NOTIFY damagedChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY repositoryChanged)
    Q_PROPERTY(bool damageFoundWhileOpen READ damageFoundWhileOpen NOTIFY damagedChanged)
    Q_PROPERTY(bool recordsDamaged READ recordsDamaged NOTIFY damagedChanged)
    Q_PROPERTY(QString unkeptDraftQuestion READ unkeptDraftQuestion NOTIFY unkeptDraftQuestionChanged)
    Q_PROPERTY(yelk::MobileNoteListModel* notes READ notesModel CONSTANT)
    Q_PROPERTY(yelk::MobileNoteListModel* allNotes READ allNotesModel CONSTANT)
    Q_PROPERTY(qint64 generation READ generation NOTIFY generationChanged)
    Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectedIDChanged)
    Q_PROPERTY(QVariantMap filter READ filterValue NOTIFY filterChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString keptChangesWaiting READ keptChangesWaiting NOTIFY keptChangesWaitingChanged)
    Q_PROPERTY(yelk::YelkTheme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(yelk::YelkColors colors READ colors NOTIFY themeChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool sourceMode READ sourceMode WRITE setSourceMode NOTIFY sourceModeChanged)
    Q_PROPERTY(bool cloudEnabled READ cloudEnabled NOTIFY cloudEnabledChanged)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY saveLabelChanged)
    Q_PROPERTY(QString syncLabel READ syncLabel NOTIFY syncLabelChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    Q_PROPERTY(QVariantMap pendingRedirect READ pendingRedirectValue NOTIFY pendingRedirectChanged)
    Q_PROPERTY(bool protectionBusy READ protectionBusy NOTIFY protectionBusyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString busyLabel READ busyLabel NOTIFY busyChanged)
    Q_PROPERTY(QString busyNoteID READ busyNoteID NOTIFY busyChanged)
    Q_PROPERTY(bool busyBlocksWindow READ busyBlocksWindow NOTIFY busyChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QStringList tags READ tags NOTIFY tagsChanged)
    Q_PROPERTY(QString cloudContainer READ cloudContainer CONSTANT)
    Q_PROPERTY(bool shareCaptureAvailable READ shareCaptureAvailable CONSTANT)
    Q_PROPERTY(qint64 waitingSharedItems READ waitingSharedItems NOTIFY waitingSharedItemsChanged)
    Q_PROPERTY(QString shareImportMessage READ shareImportMessage NOTIFY shareImportMessageChanged)
    Q_PROPERTY(qint64 failedSharedItems READ failedSharedItems NOTIFY failedSharedItemsChanged)
    Q_PROPERTY(bool consumingCaptures READ consumingCaptures NOTIFY consumingCapturesChanged)
public:
    /// The library folder that "--library-path" `path` names: an absolute
    /// path as it is, any other inside the app's data folder `base`.
    static std::filesystem::path namedFolder(const std::filesystem::path& base, const QString& path);
    /// The message that opens every failure to open the library.
    static constexpr const char* openFailurePrefix = "Yelk couldn\u2019t open your library. ";
    /// What the window says when opening failed with `error`: the prefix,
    /// then the failure's own words as a sentence of their own, their
    /// apostrophes typeset as the prefix's are.
    static QString openFailureMessage(const std::exception& error);
    /// Said when the library's database was missing or empty while its folder
    /// held attachment files or backups.
    static constexpr const char* missingDatabaseNotice =
        "Your notes couldn\u2019t be found: \u201CLibrary.sqlite\u201D was missing or empty, but this library "
        "folder holds attachment files or backups. Yelk started an empty library and added no sample notes; "
        "restore a backup to bring your notes back.";
    /// Said at opening after a restore that did not finish was undone.
    static constexpr const char* undoneRestoreNotice =
        "A restore was stopped before it finished, so it was undone: your notes are as they were before it. "
        "Restore the backup again to replace them.";
    /// What opening the library kept or found missing, as the notice says
    /// it; empty when there is nothing to say.
    static QString openingNotice(const NoteRepository::OpeningReport& report);
    /// The library metadata key that keeps the notice until the user dismisses it.
    static constexpr const char* noticeKey = "mobile-notice";
    /// The library metadata key that names the undecodable records the
    /// notice told of (a JSON array of [table, id] pairs): each is told once,
    /// not at every start.
    static constexpr const char* toldUndecodableKey = "mobile-told-undecodable";
    /// Seconds between the last change of the search text and the refresh it causes.
    static constexpr double searchDelay = 0.14;
    /// Seconds between the last edit and the save it causes.
    static constexpr double autosaveDelay = 0.3;
    /// Seconds between a failed save of the draft and the next try, which
    /// runs off the GUI thread, as long as the draft stays unsaved.
    static constexpr double saveRetryDelay = 4;
    /// Seconds without activity after which every unlocked note is locked.
    static constexpr double automaticLockDelay = 300;

    /// The navigation move a conflict copy asks for: from the note that was
    /// open to the copy that now holds the draft.
    struct NoteRedirect {
        Uuid oldID;
        Uuid newID;
        friend bool operator==(const NoteRedirect&, const NoteRedirect&) = default;
    };
    /// Which store object a piece of background work started on; a store
    /// opened later at the same address does not match.
    struct StoreMark {
        const NoteRepository* store = nullptr;
        quint64 epoch = 0;
        friend bool operator==(const StoreMark&, const StoreMark&) = default;
    };
    /// How an operation ended: null, or what it threw.
    using Completion = MobileOperations::Completion;
    /// How an operation with a result ended: what it threw, or its result.
    template <typename T>
    using Returning = std::function<void(std::exception_ptr, std::optional<T>)>;
    /// What a password operation ends with when it took effect but the key
    /// store did not keep the note key; `what()` is the key store's message.
    class KeyNotRemembered : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    /// How many notes of the list opening shows before the whole lists are read.
    static constexpr std::size_t firstScreenNotes = 100;
    /// How many files an import takes in one step; the lists follow after each.
    static constexpr std::size_t importBatchSize = 250;

    // What the busy state reads while each library operation runs.
    /// What a command refused while the open note's draft cannot be saved
    /// did not do, before why (waitsMessage).
    static constexpr const char* commandWaitsWords = "Yelk didn\u2019t do that yet";
    static constexpr const char* restoringLabel = "Restoring backup\u2026";
    static constexpr const char* backingUpLabel = "Creating backup\u2026";
    static constexpr const char* importingLabel = "Importing notes\u2026";
    static constexpr const char* exportingLabel = "Exporting note\u2026";
    static constexpr const char* attachingLabel = "Adding attachment\u2026";
    static constexpr const char* protectingLabel = "Protecting note\u2026";
    static constexpr const char* unprotectingLabel = "Removing protection\u2026";
    static constexpr const char* resolvingLabel = "Resolving protection change\u2026";
    static constexpr const char* bringingBackLabel = "Bringing back unsaved changes\u2026";
    static constexpr const char* bringingBackDamagedLabel = "Bringing back notes of the damaged library\u2026";
    static constexpr const char* recoveringLabel = "Recovering notes\u2026";
    /// A restore or a recovery of a damaged library waits for the work
    /// still reading the closed library to let go of its file.
    static constexpr const char* waitingForLibraryLabel = "Waiting for work on the damaged library to end\u2026";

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
    /// The same store, for work that must keep it open while it runs.
    const std::shared_ptr<NoteRepository>& store() const { return repository_; }
    /// What the controller took from the process it runs in.
    const MobileLibraryEnvironment& environment() const { return environment_; }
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
    QVariantMap filterValue() const { return filterValue(filter_); }
    /// `filter` as {"kind", "tag", "title"}: `kind` is "all", "untagged",
    /// "tasks", "archive", "trash" or "tag", `tag` the tag's full path.
    static QVariantMap filterValue(const LibraryFilter& filter);
    /// The filter of `kind` (with `tag` for "tag"); nothing for an unknown kind.
    static std::optional<LibraryFilter> filterNamed(const QString& kind, const QString& tag);
    const QString& query() const { return query_; }
    /// Stores the search text; the note list calls `searchChanged` after it.
    void setQuery(const QString& query);
    const QString& draft() const { return draft_; }
    bool dirty() const { return dirty_; }
    /// Why the library could not open, as `errorMessage` said it at opening,
    /// kept after the alert is dismissed; empty once a library is open.
    const QString& openFailure() const { return openFailure_; }
    /// `openFailure` without the prefix that says the library couldn't
    /// open, for a place whose title says so already.
    QString openFailureReason() const;
    /// The library could not open because its database is damaged: `restore`
    /// then restores a backup in its place, setting the damaged one aside.
    bool damaged() const { return damage_.libraryDamaged(); }
    /// The damage was met while the library was open (not at opening): the
    /// store was closed then, the open draft kept (see closeDamagedLibrary).
    bool damageFoundWhileOpen() const { return damage_.foundWhileOpen(); }
    /// Part of the open library's records are damaged (its note history, its
    /// attachment records): the notes work, and `restore` sets the damaged
    /// library aside whole instead of backing it up first.
    bool recordsDamaged() const { return damage_.recordsDamaged(); }
    /// What the window asks while damage would close the library but no
    /// place outside it could keep the open note's unsaved text: the text
    /// stays on screen, unsaved, until it is kept or given up. Empty when
    /// nothing is asked.
    const QString& unkeptDraftQuestion() const { return unkeptDraftQuestion_; }
    /// The answers: "Try Again" keeps the text outside the library and
    /// closes it (or asks again); "Close Without Keeping" gives the text up
    /// and closes it; "Cancel" goes back to the text, asked again at the
    /// next command that would save it.
    Q_INVOKABLE void keepUnkeptDraftAgain();
    Q_INVOKABLE void closeWithoutKeepingDraft();
    Q_INVOKABLE void cancelUnkeptDraftQuestion();
    /// What the notice says once saves left versions out of a damaged history.
    static constexpr const char* versionsLeftOutNotice =
        "Yelk saved your notes, but couldn\u2019t keep some of their earlier versions: the history of notes is "
        "damaged.";
    /// What the window says when the library's file was found damaged while
    /// open; the kept-draft sentence follows when the draft was kept.
    static constexpr const char* damagedWhileOpenMessage =
        "Yelk stopped saving into your library: its file \u201CLibrary.sqlite\u201D is damaged.";
    static constexpr const char* keptDraftSentence =
        " Your latest text is kept outside the library and comes back once a backup is restored or the notes "
        "are recovered.";
    /// What a backup of a library whose file is damaged says.
    static constexpr const char* damagedBackupMessage =
        "Your library\u2019s file is damaged, so it can\u2019t be backed up. Restore a backup to go on: the "
        "damaged library is then set aside whole in its folder.";
    /// What the notice says of derived tables found damaged and built again
    /// from the notes, and of the header's format versions put right
    /// (`rebuilt` as LibraryIntegrity names them); empty for none. With
    /// `unreadable` the damage was a part the disk couldn't read, and with
    /// `unreadableUnused` (and nothing rebuilt) such a part is left in the
    /// file, holding nothing: the disk is named. With `besideMended` records
    /// were mended too.
    static QString rebuiltNotice(const std::set<std::string>& rebuilt, bool unreadable = false,
                                 bool unreadableUnused = false, bool besideMended = false);
    /// What the notice says when the disk's state (`failure`: a full disk,
    /// say) stopped a check from mending the file.
    static QString stoppedRepairNotice(platform::StorageFailure failure);
    /// What the notice says of damaged records (`tables` as LibraryIntegrity
    /// names them), with the newest automatic backup's date when there is
    /// one; with `unreadable`, that the disk couldn't read part of the file.
    /// With `stopped`, the disk's state kept them from being mended: it is
    /// named, and a later opening mends them, so no backup is advised.
    static QString damagedRecordsNotice(const std::set<std::string>& tables, const QString& newestBackupDate,
                                        bool unreadable = false,
                                        std::optional<platform::StorageFailure> stopped = std::nullopt);
    /// An operation that damage in the open library's file stopped.
    enum class StoppedByDamage { attaching, renamingTag, restoringVersion, protecting };
    /// Why `operation` was not done when it met damage: the damaged records
    /// by name (`tables` as LibraryIntegrity names them) and the way back,
    /// or, before a check named them, that the file is being checked.
    static QString damagedRecordsMessage(StoppedByDamage operation, const std::set<std::string>& tables);
    /// What the notice says of damaged records mended in place from what
    /// could be read (`tables` as LibraryIntegrity names them), and where the
    /// damaged file was kept whole first (`keptCopy`); empty for none.
    /// With `unreadablePages`, the pages of the file the disk couldn't read
    /// (blank in the copy), the notice tells the disk and names them. Only
    /// the tables of `losingRows` are told as not all read, and with them
    /// the newest automatic backup (`newestBackupDate`, when there is one)
    /// as where what is lost may be; the others kept every row.
    static QString mendedRecordsNotice(const std::set<std::string>& tables, const std::set<std::string>& losingRows,
                                       const std::filesystem::path& keptCopy,
                                       const std::vector<std::uint32_t>& unreadablePages = {},
                                       const QString& newestBackupDate = {});
    /// What the notice says of records that do not decode (`records` as the
    /// store names them), which the lists leave out: each note by its title,
    /// other records by their kind, never by their contents.
    static QString undecodableRecordsNotice(const std::vector<UndecodableRecord>& records,
                                            const QString& newestBackupDate);
    /// The automatic backup of the damaged library offered in its place (in
    /// its own backup folder or the one chosen in Settings,
    /// AutomaticBackupService::backups): the newest one no restore refused
    /// since the library was found damaged, as a file URL; empty when there
    /// is none or nothing is damaged.
    QString newestBackup() const;
    /// When that backup was written, as the user's locale writes a date and a
    /// time; empty when there is none.
    QString newestBackupDate() const;
    /// A restore refused a backup of the damaged library: the one offered
    /// now, if any, is older than the newest.
    bool backupRefused() const { return !damage_.refusedBackups().empty(); }
    /// The library's folder (a local path); empty before one was chosen.
    QString folder() const { return QString::fromStdString(root_.string()); }
    /// Sets the damaged library aside in its folder as a restore does and
    /// opens a new library in its place, into which every note the damaged
    /// file still holds comes back with its attachment files
    /// (bringBackDamagedNotes); the notice says where the damaged library is,
    /// what came back and what could not be read. A failure is shown in
    /// `errorMessage` and leaves the library as it was.
    Q_INVOKABLE void recoverNotes();
    /// What the notice says once the notes were recovered: where the
    /// damaged library is now.
    /// `backupDate` names the automatic backup offered beside Recover Notes,
    /// which may hold what the damaged file no longer does; empty for none.
    static QString recoveredNotice(const ImportExportService::SetAside& aside, const QString& backupDate = {});
    /// The names of what was set aside, "a", "a and b" or "a, b and c", each quoted.
    static QString setAsideNames(const ImportExportService::SetAside& aside);
    /// Why `package` was refused by a restore: the package named (by the date
    /// of the automatic backup `offered` when it is that one), the refusal,
    /// and that the library stays as it was (`damaged`: nothing set aside).
    static QString refusedBackupMessage(const std::filesystem::path& package, const YelkError& refusal,
                                        std::optional<Date> offered, bool damaged);
    /// What the notice says once a damaged library was restored: the backup
    /// it came from (its automatic backup written at `automaticBackup`, else
    /// the package by its name) and where the damaged library now is.
    static QString restoredNotice(std::optional<Date> automaticBackup, const std::filesystem::path& package,
                                  const ImportExportService::SetAside& aside);
    /// What the notice says once the notes of damaged libraries were read
    /// back (`back`, summed over the files read): how many came back (and
    /// how many of them beside an older version), which notes the library
    /// lacks that could not be read (named by the titles the damaged file
    /// still holds), and the files that could not be read at all with why
    /// (`failures`); `recovered` when the library was made anew in place of
    /// the damaged one (no backup holds anything); empty when there is
    /// nothing to say.
    static QString damagedNotesNotice(const DamagedLibraryNotes::BroughtBack& back, const QStringList& failures,
                                      bool recovered = false);
    /// The message of the app's alert; empty when there is none.
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    /// Sets the message; the empty text clears it (the alert's button), and
    /// clearing a notice of kept texts counts as the user having seen it.
    void setErrorMessage(const QString& message);
    /// What the library has to tell the user since it opened (what opening
    /// kept or found missing), a paragraph per thing, until the user
    /// dismisses it; empty when there is nothing. Unlike `errorMessage` it
    /// holds no command back.
    QString notice() const { return notices_.join(QStringLiteral("\n\n")); }
    /// Where the texts an earlier end kept outside the library wait, while
    /// no library is open to take them back (the window shows it in place of
    /// the notes); empty otherwise.
    const QString& keptChangesWaiting() const { return keptChangesWaiting_; }
    /// Adds `text` as a paragraph of the notice unless it says that already;
    /// the open library keeps the notice, so that every opening says it
    /// again until it is dismissed. The empty text adds nothing.
    void addNotice(const QString& text);
    /// The user has seen the notice: it is cleared, in the library too.
    Q_INVOKABLE void dismissNotice();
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
    /// The clock of the run.
    const std::shared_ptr<Clock>& clock() const { return environment_.clock; }
    /// Where the run's delayed work runs.
    const std::shared_ptr<MobileScheduler>& scheduler() const { return environment_.scheduler; }
    bool cloudEnabled() const { return cloudEnabled_; }
    const SyncCoordinator::Status& syncStatus() const { return syncStatus_; }
    qint64 waitingSharedItems() const { return waitingSharedItems_; }
    QString shareImportMessage() const { return shareImportMessage_.value_or(QString()); }
    /// Set when the draft became a conflict copy; the root view moves there and clears it.
    const std::optional<NoteRedirect>& pendingRedirect() const { return pendingRedirect_; }
    /// The redirect as {"oldID", "newID"} for screens; empty when there is none.
    QVariantMap pendingRedirectValue() const;
    /// Forgets the redirect once the navigation has followed it.
    Q_INVOKABLE void clearPendingRedirect();
    /// True while a key derivation or key-store call of an unlock, or the
    /// remembering of a key, runs.
    bool protectionBusy() const { return keyWorkRunning_ > 0; }
    /// True while a library operation runs (see MobileOperations); another
    /// one is refused meanwhile.
    bool busy() const { return operations_.busy(); }
    /// What the running operation does; empty while none runs.
    QString busyLabel() const { return operations_.label(); }
    /// The note the running operation works on; empty for the whole library.
    QString busyNoteID() const;
    /// The running operation replaces what the window shows (a restore): no input until it ends.
    bool busyBlocksWindow() const { return operations_.blocksWindow(); }
    /// How far the running operation has come, 0 to 1; -1 without a measure.
    double progress() const { return operations_.progress(); }
    /// The store object open now, to compare with later.
    StoreMark storeMark() const { return StoreMark{repository_.get(), storeEpoch_}; }
    /// How many times every unlock session was ended; an unlock begun before
    /// the last of these applies nothing.
    quint64 lockGeneration() const { return lockGeneration_; }
    qint64 failedSharedItems() const { return failedSharedItems_; }
    /// True while an import of shared items runs.
    bool consumingCaptures() const { return consumingCaptures_; }

    // --- Computed properties ---------------------------------------------------------

    /// True when an open note is protected and no unlock session holds its key.
    bool isLocked() const;
    /// While the draft stays unsaved after a failed save, says so and why
    /// ("Not saved: the disk is full"); else "Saving…" while the draft is
    /// dirty, else the sync status's label.
    QString saveLabel() const;
    /// The tag tree: every tag of the notes in view and every path above it, sorted, once each.
    QStringList tags() const { return tags_; }
    /// For each tag path, how many notes of `allNotes` that are neither
    /// archived, trashed nor deleted carry it or a tag below it (its text up
    /// to a "/"); paths no such note carries are absent.
    const std::map<std::string, int>& tagPaths() const { return tagTally_.paths(); }
    /// The tally behind `tags` and `tagPaths`.
    const MobileTagTally& tagTally() const { return tagTally_; }
    /// The note of `allNotes` with `id`, or null.
    MobileNoteListModel::SharedNote listedNote(const Uuid& id) const;
    /// "YelkCloudContainer" when it is text, else empty.
    QString cloudContainer() const;
    /// "YelkAppGroup" when it is text, else empty.
    QString shareGroup() const;
    /// `shareGroup` is set and holds no unexpanded build variable.
    bool shareGroupConfigured() const;
    /// `shareGroupConfigured` and the App Group has a container folder.
    bool shareCaptureAvailable() const;
    /// The App Group's container folder, whose capture inbox
    /// `captureSharedItems` takes in; nothing without capture support.
    std::optional<std::filesystem::path> shareContainer() const;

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
    /// Saves a dirty draft of the open note for a command the user started;
    /// false when it could not be saved, and then the reason, if any, is in
    /// `errorMessage`, however often it was told before.
    Q_INVOKABLE bool flush();
    /// Saves the draft for a command that tells its outcome through its own
    /// completion: null when it is saved (or nothing was unsaved), else the
    /// refusal in the app's words, which says once what was not done
    /// (`notDone`: "The note wasn’t exported") and why (waitsMessage). A
    /// refusal of the app's own or damage in the file is passed on as it is.
    std::exception_ptr saveForCompletion(const char* notDone);
    /// What was not done (`notDone`) because the open note's latest text
    /// isn't saved, which note, why (`error`) and what to do: "The note
    /// wasn’t exported, because the latest text of “Plan” isn’t saved: the
    /// disk is full. Free some space on the disk, then try again."
    QString waitsMessage(const QString& notDone, const std::exception& error) const;
    /// `flush` for a save the app makes by itself (the pause after typing,
    /// the backup check, locking, coming back to the app, sync): a failure
    /// goes to `errorMessage` only when it differs from the one told last;
    /// the statuses carry it after.
    bool autosave();

    // --- The app's end (MobileLibraryEnding.cpp) --------------------------------------

    /// Saves what would be lost if the process ended now: the draft (as
    /// `flush`, but a failure goes to `unsavedChangesMessage`, not to
    /// `errorMessage`) and a pending write of the library's workflow
    /// document ("Workflow.json"); whether the draft is saved (or was clean).
    bool saveBeforeQuitting();
    /// For an ending that cannot ask (the session's end, a signal):
    /// `saveBeforeQuitting`, and when the draft stays unsaved, `keepUnsavedChanges`.
    void saveOrKeepBeforeEnding();
    /// Writes the unsaved draft of the open note to a file of its own outside
    /// the library (MobileUnsavedChanges, in the environment's places): the
    /// Markdown, or for a protected note the note with the draft sealed into
    /// its envelope, never the plain text. The file, or nothing when nothing
    /// is unsaved or nothing could be written; the file written before while
    /// that is `unsavedChangesKept`.
    std::optional<std::filesystem::path> keepUnsavedChanges();
    /// The unsaved draft, as it is now, is in the file `keepUnsavedChanges`
    /// wrote, and that file is still there.
    bool unsavedChangesKept() const;
    /// Gives the unsaved draft up: nothing is left to save. For quitting without saving.
    void discardUnsavedChanges();
    /// For an ending that cannot ask: keeps `markdown`, the text of a note
    /// that was never stored, in a file of its own outside the library, as
    /// `keepUnsavedChanges` keeps a draft, among the texts kept from the
    /// library whose root folder is `library` (the one this controller opened
    /// when none is given); the next start that opens that library brings it
    /// back as the note saving it would have made (a kept capture). The
    /// file, or nothing when nothing could be written.
    std::optional<std::filesystem::path> keepNewNote(const std::string& markdown,
                                                     const std::optional<std::filesystem::path>& library) const;
    /// What quitting says when the open note's draft could not be saved:
    /// which note, why in words, and what the user can do.
    QString unsavedChangesMessage() const;
    /// What a failed save of the open note's draft says, `error` its cause:
    /// which note was not saved, why in words, and what the user can do
    /// ("Yelk couldn’t save your latest changes to “Plan”: the disk is full.
    /// Free some space on the disk, then try again."); a null `error` says
    /// no cause.
    QString unsavedDraftMessage(const std::exception* error) const;

    // --- Note actions of the note list (MobileLibraryNoteActions.cpp) ---------------

    /// The flags of a note that the note list turns on and off.
    enum class NoteFlag { pinned, archived, trashed };
    /// The library's status as the note list's header and settings show it:
    /// that the open note's latest text is not saved and why, while a failed
    /// save keeps it so, else the label of `syncStatus`.
    QString syncLabel() const;
    /// Saves the draft, then inverts `flag` on the stored copy of the note
    /// `id`, saves it queued for sync, keeps the selected note current and
    /// refreshes. Nothing changes after a failed draft save or for a note that
    /// is not stored; a failed read or save goes to `errorMessage`. Returns
    /// the note as stored after the change; nothing when it did not change.
    std::optional<Note> toggleNoteFlag(const Uuid& id, NoteFlag flag);
    /// `toggleNoteFlag` for screens: `flag` is "pinned", "archived" or
    /// "trashed"; an unknown flag or an id that is no UUID does nothing.
    /// True when the stored note changed.
    Q_INVOKABLE bool toggleNoteFlag(const QString& id, const QString& flag);
    /// Saves the draft, then has a running sync fetch and send now (asking
    /// for push again when its registration failed); failures show in the
    /// sync status.
    Q_INVOKABLE void syncNow();

    /// The tag tree of `notes`: the tags of those neither archived, trashed nor
    /// deleted, with every "/"-separated path above them, empty parts
    /// dropped, canonically composed, sorted by code point, once each.
    static QStringList tagTree(const std::vector<Note>& notes);

    // --- Editing draft (MobileLibraryDraft.cpp) --------------------------------------

    /// Opens the note `id` after saving the current draft: true when it is
    /// open. Opening the open note again saves and reloads nothing.
    bool select(const Uuid& id);
    /// `select` for screens, with the id as text; false for text that is no id.
    Q_INVOKABLE bool selectNote(const QString& id);
    /// The text the editor shows for `note`: empty for a protected note
    /// without unlock session. Throws wrongPassword when the session's key
    /// does not open it.
    std::string source(const Note& note) const;
    /// Takes the editor's whole text as the draft of the open note and saves
    /// it `autosaveDelay` seconds after the last call; ignored while locked
    /// or with no note open.
    Q_INVOKABLE void edit(const QString& text);
    /// Saves a new "Untitled" note (tagged with the tag filter in view), shows
    /// all notes and opens it; its id, or nothing after a failure.
    std::optional<Uuid> create();
    /// The same with the starting text of `noteTemplate` for today.
    std::optional<Uuid> create(const NoteTemplate& noteTemplate);
    /// `create` for screens: the new note's id as text, empty after a failure.
    Q_INVOKABLE QString createNote();
    /// Whether `id` is the note `create` made last and no screen has shown it
    /// yet; answers true once, for the screen that shows it first.
    bool takeNewNote(const Uuid& id);
    /// Applies `change` to the stored copy of `note` and saves it, after
    /// saving the draft; the open note follows, its draft untouched. Returns
    /// the note as stored after the change; nothing when it did not change.
    std::optional<Note> update(const Note& note, const std::function<void(Note&)>& change);
    /// Compares the version `versionID` with the open note. Throws lockedNote
    /// when the draft cannot be saved first or the note is locked.
    NoteVersionComparison compareHistory(const Uuid& versionID);
    /// Restores the open note to the version `versionID` and shows it. Throws
    /// like `compareHistory` and passes the store's refusals on.
    void restoreHistory(const Uuid& versionID);

    // --- Protection and locking (MobileLibraryProtection.cpp) ------------------------

    /// Restarts the automatic lock: `automaticLockDelay` seconds from now
    /// while any note is unlocked, none otherwise.
    void activity();
    /// Saves the draft and locks every unlocked note, wiping their keys. A
    /// protected draft that cannot be saved is kept sealed under its key;
    /// when even that fails nothing is locked and the reason is shown.
    Q_INVOKABLE void lockAll();
    /// Locks at once when the automatic-lock deadline passed while the app
    /// was away (a machine that slept past it); call when the app becomes active.
    Q_INVOKABLE void appBecameActive();
    /// Protects the open note with `password` after saving its draft and
    /// leaves it locked; with `remember` its key goes to the key store. A
    /// library operation: the key derivation and the sealing of the note's
    /// text, attachment files and history run on the worker; `done` gets what
    /// failed, or null. When another note or library was opened while the key
    /// was derived nothing is protected and `done` says so; when only
    /// remembering the key failed, it gets KeyNotRemembered.
    void protect(const QString& password, bool remember, Completion done);
    /// Unlocks the open protected note with `password`; the derivation runs
    /// off the GUI thread and its key is used only if the same note of the
    /// same library is still open, still stored and still locked. A lock of
    /// every note meanwhile (`lockAll`) keeps it locked and `done` says so; a
    /// failure to remember the key comes as KeyNotRemembered.
    void unlock(const QString& password, bool remember, Completion done);
    /// Unlocks the open note with the key remembered for it, read off the GUI
    /// thread; failures go to `errorMessage`, a result that no longer fits is dropped.
    Q_INVOKABLE void unlockWithBiometrics();
    /// Applies a remembered `key` read for `expectedNote` while `expectedStore`
    /// was open and `expectedLocks` was the lock generation: false without a
    /// message when anything moved on meanwhile (a lock of every note too).
    /// Throws when the note's protection changed or the key does not open it.
    bool finishBiometricUnlock(const SymmetricKey& key, const Note& expectedNote, const StoreMark& expectedStore,
                               quint64 expectedLocks);
    /// Removes the open note's protection with its session's key: a library
    /// operation that opens its text, attachment files and history and
    /// forgets its remembered key on the worker. `done` gets lockedNote when
    /// the draft cannot be saved or the note is locked, else what failed, or null.
    void removeProtection(Completion done);
    /// `protect` for screens; ends with `protectFinished`.
    Q_INVOKABLE void protectNote(const QString& password, bool remember);
    /// `unlock` for screens; ends with `unlockFinished`.
    Q_INVOKABLE void unlockNote(const QString& password, bool remember);
    /// `removeProtection` for screens; a failure goes to `errorMessage`.
    Q_INVOKABLE void removeNoteProtection();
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
    /// live note of `allNotes` titled exactly so, in list order. Empty when no
    /// library is open; throws read errors, and why the draft cannot be saved.
    std::vector<Note> linkTargets(const std::string& target);
    /// Binds the open note's links labelled with `target`'s title to `target`.
    /// Returns quietly when the draft cannot be saved or nothing is open.
    void bindLink(const Note& target);

    // --- Attachments (MobileLibraryAttachments.cpp) -----------------------------------

    /// Copies the file at `url` into the library as an attachment of the open
    /// note (sealed with its session key when protected) on the worker, and
    /// hands it to `done`; its searchable text follows from another worker.
    /// `done` gets lockedNote when the draft cannot be saved, nothing is open
    /// or the open note is locked, the service's error when the file cannot
    /// be stored, and `attachmentDroppedMessage` when the open note or
    /// library changed, or the note was locked, while the file was copied
    /// (the file then stays an attachment of the note it was added to).
    void insertAttachment(const std::filesystem::path& url, Returning<Attachment> done);
    static constexpr const char* attachmentDroppedMessage =
        "The note changed while this file was loading. Open the intended note and add the file again.";
    /// Whether `attachmentData` can open the attachment: it is not sealed or
    /// its note has an unlock session. Reads nothing.
    bool canRead(const Attachment& attachment) const;
    /// The attachment's plain bytes, opened with its note's session key when
    /// sealed. Throws invalidAttachment without a library, lockedNote for a
    /// sealed attachment without a session, and file errors.
    Data attachmentData(const Attachment& attachment) const;
    /// `attachmentData` made now and run later, on any thread: the job keeps
    /// the open store and the note's session key as they are now, and reads
    /// and opens the file when it runs, throwing what `attachmentData` throws.
    std::function<Data()> attachmentReader(const Attachment& attachment) const;

    // --- Import, export and backups (MobileLibraryTransfer.cpp) -------------------------

    /// Saves the draft, then imports each file in order on the worker,
    /// `importBatchSize` files a step, the lists following after each step;
    /// a file of unsaved changes (MobileUnsavedChanges) comes back as its
    /// note (UnsavedChanges::bringBack), removed once back when it is one
    /// the app kept; one brought back at this start opens its note;
    /// a failure puts its message into `errorMessage` and the next file is
    /// still imported. At the end the last imported note is selected (while
    /// the same library is open), then `done` runs. Returns quietly when the
    /// draft cannot be saved or no library is open; says why in
    /// `errorMessage` while another operation runs.
    void importNotes(const std::vector<std::filesystem::path>& urls, std::function<void()> done = {});
    /// Writes the open note as `format` into a fresh folder of the app's
    /// private export folder, on the worker, and hands the file (a folder for
    /// a TextBundle) to `done`. It gets lockedNote when the draft cannot be
    /// saved, nothing is open or the open note is locked; file and service
    /// errors; and `exportDroppedMessage` when the open note or library
    /// changed, or the note was locked, while it was written.
    void exportNote(ImportExportService::Format format, Returning<std::filesystem::path> done);
    static constexpr const char* exportDroppedMessage =
        "The note changed while it was being exported. Open the note and export it again.";
    /// Writes the workflow document of the open library, then a backup
    /// package of it into a fresh export folder on the worker, and hands the
    /// package to `done`. It gets unavailable("Open the library before
    /// creating a backup.") when the draft cannot be saved or no library is
    /// open, and `backupDroppedMessage` when another library was opened while
    /// the package was written.
    void backup(Returning<std::filesystem::path> done);
    static constexpr const char* backupDroppedMessage =
        "Another library was opened while the backup was being written. Create the backup again.";
    /// Replaces the library with the backup package at `package` on the
    /// worker (a safety backup written first), then reloads the workflow
    /// document, ends every unlock session, clears the selection and draft
    /// and refreshes; the window takes no input meanwhile. `done` gets
    /// unavailable("Open the library before restoring.") when the draft
    /// cannot be saved or no library is open, and the restore's error, which
    /// leaves selection and sessions as they were. While the library is
    /// `damaged`, the package is restored in place of the damaged library,
    /// which is set aside in its folder, and the restored library is opened,
    /// the notice saying where the damaged one is.
    void restore(const std::filesystem::path& package, Completion done);
    /// The folder every export and manual backup is written under: the app's
    /// private temporary folder (made when missing) + "YelkExports".
    static std::filesystem::path exportsFolder();
    /// Deletes `exportsFolder` with everything in it: at start and whenever a
    /// written file was handed over; a failure is ignored.
    Q_INVOKABLE static void clearExports();

    // --- Sync control (MobileLibrarySync.cpp) -----------------------------------------

    /// The status shown when sync cannot start for want of a container or a library.
    static constexpr const char* cloudUnavailableMessage =
        "Sync needs a sync server set for this build (YELK_CLOUD_CONTAINER).";
    /// The status shown while sync is on but push could not be registered.
    static constexpr const char* pushUnavailableMessage =
        "Push updates are unavailable. Your notes stay saved; use Sync Now to refresh from the server.";
    /// The sync coordinator while sync is on and started; null otherwise.
    SyncCoordinator* sync() const { return sync_.get(); }
    /// The ticket of the current sync configuration; every `toggleCloud` makes a new one.
    const Uuid& cloudRevision() const { return cloudRevision_; }
    /// The notes whose protection another device changed, waiting for the user.
    const std::vector<SyncCoordinator::ProtectionIssue>& pendingProtectionIssues() const {
        return pendingProtectionIssues_;
    }
    /// Shows `status` as the sync status; notifies only on change.
    void setSyncStatus(SyncCoordinator::Status status);
    /// The platform could not register for remote notifications: while sync
    /// is on, the push-unavailable status shows, also in place of a later
    /// "Up to date", until a registration succeeds. The next `syncNow` and
    /// `resumeServices` ask for one again.
    void pushRegistrationFailed();
    /// A registration for remote notifications succeeded: the coordinator's
    /// own status shows again.
    void pushRegistered();
    /// The cloud environment of the run (see `MobileLibraryEnvironment::cloud`).
    cloud::CloudEnvironment cloudEnvironment() const;
    /// Switches sync on or off: stops and drops the running coordinator, then
    /// (when on, never in a test run) starts a new one for the open library
    /// and asks for remote notifications; `done` runs when that is over, or
    /// at once when a later call took over.
    void toggleCloud(bool enabled, std::function<void()> done = {});
    /// `toggleCloud` for screens; switching on first saves the draft as the
    /// user's command, which says why when it cannot.
    Q_INVOKABLE void setCloudEnabled(bool enabled);
    /// Saves the draft, restarts sync when it is on but not running (or asks
    /// for push again when its registration failed), then imports waiting
    /// shared items; for the app becoming active.
    void resumeServices(std::function<void()> done = {});
    /// `syncNow` with a completion that runs once the sync is over.
    void syncNow(std::function<void()> done);
    /// Accepts the cloud's protection of the note `noteID` (see the
    /// coordinator): drops the note's unlock session and protected draft,
    /// raises `generation`, then reloads after the coordinator's answer. A
    /// library operation: the coordinator's key derivations and the
    /// re-sealing of the note's files run on the worker. `done` gets
    /// unavailable when the draft cannot be saved or sync is off, else what
    /// the coordinator threw, or null.
    void resolveProtection(const Uuid& noteID, std::string localPassword, std::string remotePassword,
                           Completion done);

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
    void damagedChanged();
    void unkeptDraftQuestionChanged();
    void noticeChanged();
    void keptChangesWaitingChanged();
    void themeChanged();
    void fontSizeChanged();
    void sourceModeChanged();
    void cloudEnabledChanged();
    void syncStatusChanged();
    void syncLabelChanged();
    void saveLabelChanged();
    void tagsChanged();
    void waitingSharedItemsChanged();
    void shareImportMessageChanged();
    void isLockedChanged();
    void pendingRedirectChanged();
    void protectionBusyChanged();
    void busyChanged();
    void progressChanged();
    /// A password operation of a screen ended; `message` is empty on
    /// success. `applied`: the note is protected or unlocked, also when the
    /// message says that its key could not be remembered.
    void protectFinished(const QString& message, bool applied);
    void unlockFinished(const QString& message, bool applied);
    void failedSharedItemsChanged();
    void consumingCapturesChanged();
    void pendingProtectionIssuesChanged();
    /// Sync made a new coordinator, or push is to be registered again after
    /// a failed registration: the app registers for remote notifications now.
    void remoteNotificationsRequested();

private:
    friend struct MobileLibraryProbe;

    /// What one refresh read: the lists, or the error that stopped it (with
    /// `all` read when only the note list failed).
    struct Lists {
        std::optional<std::vector<MobileNoteListModel::SharedNote>> all;
        std::optional<std::vector<MobileNoteListModel::SharedNote>> list;
        std::optional<QString> error;
        /// The error is damage in the file, which the store tells (watchDamage).
        bool damaged = false;
        /// The records the store found not to decode, left out of the lists.
        std::vector<UndecodableRecord> undecodable;
    };
    /// Reads the lists of `filter` and `query`; safe on any thread. The text
    /// of a note whose stored record does not decode comes back first, once,
    /// as a note of its own (NoteCopy::recoverUndecodable).
    static Lists readLists(NoteRepository& repository, const LibraryFilter& filter, const std::string& query);
    /// Stores what a refresh read, as the last steps of `refresh` do.
    void applyLists(Lists lists);
    /// `refresh` with the reading done by `runInBackground`; its result is
    /// stored only when no other refresh started since and the store is the
    /// same one. Without a background runner it is `refresh`.
    void refreshInBackground();
    /// Shows the first screen of the note list before the lists are read in full.
    void showFirstScreen();

    void open(const std::optional<std::filesystem::path>& passedRoot, bool seed);
    /// Opens the store of `root_` and finishes opening (the remembered
    /// account folder, the folder's protection, the samples when `seed`, the
    /// notice, the lists, the capture destination); false when it stopped,
    /// its failure in `errorMessage` and `openFailure`, and `damaged` set
    /// when the database is damaged (no store is then kept open).
    bool openStore(bool seed);
    /// The failure of opening, in `errorMessage` and `openFailure`.
    void openingStopped(const std::exception& error);
    /// closeDamagedLibrary, then restoreDamaged once it closed; refused while
    /// the window asks about a draft no place kept (the library stays open).
    void closeAndRestoreDamaged(const std::filesystem::path& package, Completion done);
    /// `restore` while the library is damaged.
    void restoreDamaged(const std::filesystem::path& package, Completion done);
    /// `store`, shared so that the controller hears when its last holder
    /// (background work included) lets it go: storeLetGo.
    std::shared_ptr<NoteRepository> heardStore(std::unique_ptr<NoteRepository> store);
    /// Runs `then` (a restore or a recovery, begun as an operation) once no
    /// holder keeps the store closeDamagedLibrary closed, and with it SQLite's
    /// connections to the file it replaces; at once when none does.
    void onceStoreLetGo(std::function<void()> then);
    /// A store of this controller was let go: what waited for it goes on.
    void storeLetGo();
    /// Opens the library that a restore or a recovery put in place of the
    /// damaged one, as at start; false when it did not open.
    bool openInPlaceOfDamaged();
    /// Ends the operation of a restore or a recovery that replaced the
    /// damaged library: what opening brings back follows, then `done`.
    void finishReplacingDamaged(Completion done);
    /// `done`, with a refusal of `package` told in refusedBackupMessage's words;
    /// while `damaged`, the refused backup is no longer offered.
    Completion tellingRefusal(const std::filesystem::path& package, bool damaged, Completion done);
    /// When the newest automatic backup in the library's own backup folder
    /// was written, as the notices name it; empty when there is none.
    QString ownNewestBackupDate() const;
    /// The backup offered in place of the damaged library (newestBackup).
    std::optional<AutomaticBackupService::Found> offeredBackup() const;

    // --- A file found damaged while open (MobileLibraryDamage.cpp) ------------------

    /// Has the open store tell the controller when an operation meets damage.
    void watchDamage();
    /// `error`, or in its place, when it is damage met while the library is
    /// open, damagedRecordsMessage's words for `operation`.
    std::exception_ptr tellingDamage(std::exception_ptr error, StoppedByDamage operation) const;
    /// The lists left out `records`, which do not decode: the notice names
    /// those not named before, in this run or an earlier one, and offers the
    /// way back as for damaged records.
    void recordsUndecodable(const std::vector<UndecodableRecord>& records);
    using RecordNames = std::set<std::pair<std::string, std::string>>;
    /// The undecodable records the notice told of, as toldUndecodableKey keeps them.
    RecordNames toldUndecodable() const;
    void storeToldUndecodable(const RecordNames& told);
    /// An operation of `store` met damage: the file is checked (the store
    /// refusing writes meanwhile) unless a check runs, as damage_ decides.
    void damageMet(const StoreMark& store);
    /// Checks the file of `store` off the GUI thread, then damageChecked.
    void checkDamage(const StoreMark& store);
    /// Applies what the check of `store` found, as damage_ decides: derived
    /// tables rebuilt (the notice says so, the draft is saved again), damaged
    /// records (the notice), anything else (or a check that failed)
    /// closeDamagedLibrary; or checks again when damage was met meanwhile.
    /// Once it checks no more, writes are allowed (settleDamage), or a check
    /// runs for damage met since the last one ended.
    void damageChecked(const StoreMark& store, std::optional<LibraryIntegrity::Finding> finding);
    /// The open note's draft that no place outside the damaged library
    /// could keep stays on screen, and the window asks (unkeptDraftQuestion).
    void askAboutUnkeptDraft();
    void setUnkeptDraftQuestion(const QString& question);
    /// Keeps the unsaved draft outside the library (keepUnsavedChanges), ends
    /// sync, unlock sessions and the selection, and closes the store: the
    /// window shows the damaged library with the restore it offers.
    void closeDamagedLibrary();
    /// Who tells a failed save of the draft (in `errorMessage`), and how often.
    using SaveTelling = MobileSaveRetry::Telling;
    /// Saves a dirty draft of the open note; a failure is told as `telling` says.
    bool saveDraft(SaveTelling telling);
    /// What the last failed save of the draft threw, when saving it now
    /// fails too; null when it is saved (or nothing was unsaved). Told to
    /// nobody: the caller says it.
    std::exception_ptr draftSaveFailure();
    /// Writes `next` (the open note with its draft) into `store` unless the
    /// stored copy moved on past its revision: the saved note, or nothing
    /// when a conflict copy is due. Safe on any thread.
    static std::optional<Note> writeDraft(NoteRepository& store, const Note& next);
    /// The draft was saved (or became a conflict copy): it is clean, and no
    /// failure or retry is left.
    void draftSaved();
    /// Starts the delayed save of the draft: saveOrRetry.
    void scheduleAutosave();
    /// Saves the draft now: a plain save, or after a failed save a retry off
    /// the GUI thread.
    void saveOrRetry();
    /// What `saveRetry_` asks of the controller: the alert, the statuses and
    /// what a retry saves.
    MobileSaveRetry::Hooks saveRetryHooks();
    /// Says in `errorMessage` why the draft is not saved (unsavedDraftMessage);
    /// the message goes by itself once nothing is left unsaved.
    /// A command's refusal (`telling` is `alert`) says so, each time anew.
    void tellUnsavedDraft(const std::exception& failure, SaveTelling telling);
    /// The retry of the draft as it is now; nothing when nothing is unsaved.
    std::optional<MobileSaveRetry::Try> nextRetry();
    /// Takes the outcome of a retry that saved `next` while `edits` edits
    /// were made, on the store `store`.
    void landRetry(MobileSaveAttempt::Outcome outcome, const Note& next, quint64 edits, const StoreMark& store);
    /// The open note with the draft in it: the sealed draft of a failed lock
    /// as it is, the draft sealed under the session's key for a protected
    /// note (lockedNote without one), else the Markdown. A note must be open.
    Note noteWithDraft() const;
    /// Brings the texts kept at an earlier end back into the open library on
    /// the worker, as notes of their own (UnsavedChanges::bringBack), and
    /// adds to the notice which notes came back and, until the user saw it,
    /// which files stayed and why. Without a library, or while another
    /// operation runs, `announceUnsavedChanges` instead.
    void bringBackUnsavedChanges();
    /// Where the texts kept from the open library are.
    UnsavedChanges::LibraryPlaces keptPlaces() const;
    /// A protected note brought back from kept changes, just unlocked with
    /// its text `markdown`: its heading takes the words that tell it apart,
    /// saved sealed like any edit (UnsavedChanges::broughtBackText).
    void keepBroughtBackTitle(const std::string& markdown);
    /// Reads back into the open library, on the worker, the notes of the
    /// damaged libraries a restore set aside in its folder and that it has
    /// not read back yet (DamagedLibraryNotes), once no other operation
    /// runs, and adds to the notice what came back.
    void bringBackDamagedNotes();
    /// Once a library opened: the texts kept from it and the notes of the
    /// damaged libraries set aside beside it come back.
    void bringBackAfterOpening();
    /// Adds to the notice where the texts `kept` at an earlier end are, those
    /// the user has not seen yet; without a library, keptChangesWaiting says
    /// where they all wait.
    void announceUnsavedChanges(const std::vector<std::filesystem::path>& kept);
    void setKeptChangesWaiting(const QString& waiting);
    /// The notice was dismissed: the kept texts it told of count as seen.
    void unsavedChangesTold();
    /// Saves the sample notes into an empty library not yet marked seeded, and marks it.
    void seedIfNeeded();
    /// Tells the share program which library new shared items are for.
    void publishCaptureDestination();
    /// The notice the open library keeps from earlier openings; none when unreadable.
    QStringList storedNotices() const;
    /// Keeps `notices_` in the open library, or removes what it kept when
    /// there is none; a library that takes no writes only says it this run.
    void storeNotices();
    void setDirty(bool dirty);
    void setSelectedNote(std::optional<Note> note);
    void setSelectedID(std::optional<Uuid> id);
    void setDraft(const QString& draft);
    void setPendingRedirect(std::optional<NoteRedirect> redirect);
    /// Raises `generation` by one.
    void advanceGeneration();
    /// Notifies `isLockedChanged` when the locked state moved.
    void updateLocked();
    /// The key of the unlock session of `id`, if any.
    std::optional<SymmetricKey> sessionKey(const std::optional<Uuid>& id) const;
    void setSession(const Uuid& id, const SymmetricKey& key);
    void removeSession(const Uuid& id);
    /// Keeps `note` (the draft applied) as a conflict copy and opens the copy.
    void openConflictCopy(const Note& note);
    /// The saved draft, a library and an open note that is not locked: else
    /// throws the refusal saving it gave (saveForCompletion), or lockedNote.
    void requireUnlockedOpenNote(const char* notDone);
    std::optional<Uuid> createWithText(const std::string& markdown);
    /// The stored note when a key read for `expected` on `store` at the lock
    /// generation `locks` still fits: the same store and open note, no lock
    /// since, no session yet, the note still live. Throws when its protection
    /// changed meanwhile.
    std::optional<Note> unlockTarget(const Note& expected, const StoreMark& store, quint64 locks) const;
    /// `done` for a failure: the error without a result.
    template <typename T>
    static Completion failing(Returning<T> done) {
        return [done = std::move(done)](std::exception_ptr error) { done(error, std::nullopt); };
    }
    /// Whether a result of work started while `store` was open may be
    /// applied: the same store is open and, with `noteID`, that note too.
    bool stillOpen(const StoreMark& store, const std::optional<Uuid>& noteID = std::nullopt) const;
    /// About the bytes a protection change of the note `noteID` in `store`
    /// reads; 0 when its attachments cannot be read.
    static std::uint64_t protectionChangeBytes(const NoteRepository& store, const Uuid& noteID);
    /// One step of `importNotes`: the next files on the worker, then the lists, then the next step.
    struct ImportRun;
    void importStep(const std::shared_ptr<ImportRun>& run, std::function<void()> done);
    /// The note the kept unsaved changes `file` of an import come back as; safe on the worker.
    static Uuid bringBackHanded(const ImportRun& run, const std::filesystem::path& file, Date now);
    /// Runs `work` on the key worker, counting it as busy until its result is in.
    template <typename T>
    void runKeyWork(std::function<T()> work, std::function<void(T&&)> done,
                    std::function<void(std::exception_ptr)> failed);
    /// The second step of `protect`: seals `note` (just saved) under
    /// `protection` on the worker, then locks it and remembers its key when asked.
    void sealProtected(const Note& note, EncryptionService::Protection protection, bool remember, Completion done);
    /// Stores `key` for `noteID` in the key store off the GUI thread, then `done`.
    void rememberInBackground(const SymmetricKey& key, const Uuid& noteID, Completion done);

    /// Ends every unlock session, wiping the keys, so every protected note is
    /// locked, raises `lockGeneration` and stops the automatic lock; saves nothing.
    void endAllSessions();
    /// The app's private export folder for one export: a new folder in
    /// `exportsFolder` named by a fresh upper-case UUID. Safe on any thread.
    static std::filesystem::path exportDirectory();
    /// Works out the searchable text of `attachments` on a worker and stores
    /// it into `store`; refreshes and reports errors only while `store` is
    /// still the open library.
    void extractText(const std::shared_ptr<NoteRepository>& store, const std::vector<Attachment>& attachments);
    /// The same, off the window's thread, for every unsealed attachment of
    /// `store` whose record holds no text (after a mend made records again).
    void extractMissingText(const std::shared_ptr<NoteRepository>& store);
    /// Reads the text of `attachment` on the calling worker and stores it
    /// on the window's thread, unless the attachment or its note changed.
    static void extractTextOf(const QPointer<MobileLibrary>& library, const std::shared_ptr<NoteRepository>& store,
                              const Attachment& attachment);
    void setShareImportMessage(std::optional<QString> message);
    void setFailedSharedItems(qint64 count);
    void setWaitingSharedItems(qint64 count);
    void setConsumingCaptures(bool running);
    void setCloudEnabledState(bool enabled);
    void setPendingProtectionIssues(std::vector<SyncCoordinator::ProtectionIssue> issues);
    /// Shows what the coordinator reported, except that "Up to date" does not
    /// show while push is unavailable.
    void showCoordinatorStatus(const SyncCoordinator::Status& status);
    /// Asks for remote notifications again when the last registration failed.
    void retryPushRegistration();
    /// Connects the coordinator's seven callbacks to this controller.
    void installCallbacks(SyncCoordinator& coordinator);
    /// Stops `coordinator` and lets it go once stopped; then `then`.
    void retire(std::unique_ptr<SyncCoordinator> coordinator, std::function<void()> then);
    /// Refreshes after fetched changes and reloads the open note when its draft is clean.
    void receivedRemoteChanges();
    /// Moves the open note and its session to a conflict copy made by sync.
    void followConflictCopy(const Uuid& oldID, const Note& copy);
    /// Moves to the library of the account `identity` (none: signed out).
    void switchCloudAccount(const std::optional<std::string>& identity, SyncCoordinator* coordinator,
                            std::function<void()> done);

    MobileLibraryEnvironment environment_;
    // Shared so that work on a worker keeps the store it was started for.
    std::shared_ptr<NoteRepository> repository_;
    /// The store closeDamagedLibrary closed, while work still holds it.
    std::weak_ptr<NoteRepository> closedStore_;
    /// What waits for closedStore_ to be let go (onceStoreLetGo).
    std::function<void()> afterStoreLetGo_;
    /// Raised by every refresh as it starts; a background read whose number
    /// is no longer current is dropped.
    std::uint64_t refreshTicket_ = 0;
    MobileNoteListModel notes_;
    MobileNoteListModel allNotes_;
    QStringList tags_;
    /// The tags of `allNotes_`, kept in step with its rows.
    MobileTagTally tagTally_;
    /// The notes of `allNotes_` by id, kept in step with its rows.
    std::unordered_map<Uuid, MobileNoteListModel::SharedNote> listedByID_;
    qint64 generation_ = 0;
    std::optional<Note> selectedNote_;
    std::optional<Uuid> selectedID_;
    /// The note `create` made last, until a screen shows it.
    std::optional<Uuid> newNote_;
    LibraryFilter filter_ = LibraryFilter::all();
    QString query_;
    QString draft_;
    bool dirty_ = false;
    std::optional<QString> errorMessage_;
    QString openFailure_;
    /// What is known of damage in the library's file, and what comes next.
    MobileLibraryDamageState damage_;
    /// What the window asks while damage would close the library but the
    /// open note's draft could not be kept outside it.
    QString unkeptDraftQuestion_;
    /// The notes read back next come from a damaged library recovered in
    /// this run, not one a backup took the place of.
    bool recovered_ = false;
    /// The damaged database the recovery in this run read back before the
    /// library opened: the library's first opening does not read it again.
    std::optional<std::filesystem::path> readAtRecovery_;
    QStringList notices_;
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
    /// The last registration for remote notifications failed while sync was on.
    bool pushUnavailable_ = false;
    Uuid cloudRevision_ = Uuid::random();
    std::vector<SyncCoordinator::ProtectionIssue> pendingProtectionIssues_;
    qint64 waitingSharedItems_ = 0;
    std::optional<QString> shareImportMessage_;
    EncryptionService encryption_;
    std::optional<Note> sealedDraft_;
    /// The message tellUnsavedDraft put in `errorMessage`, while the draft is unsaved.
    QString unsavedDraftTold_;
    /// The failed save of the draft, its statuses and its retries, until the draft is saved.
    MobileSaveRetry saveRetry_{environment_.scheduler, environment_.runInBackground, saveRetryDelay,
                               saveRetryHooks()};
    /// Raised by every edit of the draft.
    quint64 edits_ = 0;
    /// The file the draft was kept in, and `edits_` then.
    std::optional<std::pair<quint64, std::filesystem::path>> kept_;
    /// The texts kept at an earlier end that the opening notice names, until the user saw it.
    std::vector<std::filesystem::path> untoldKept_;
    QString keptChangesWaiting_;
    /// The kept texts brought back at this start, with the notes they became.
    std::map<std::filesystem::path, Uuid> broughtBack_;
    std::optional<NoteRedirect> pendingRedirect_;
    std::shared_ptr<MobileTask> inactivityTask_;
    std::optional<double> lockDeadline_;
    bool locked_ = false;
    quint64 storeEpoch_ = 0;
    quint64 lockGeneration_ = 0;
    int keyWorkRunning_ = 0;
    // Set when the controller ends: a reading back of damaged libraries
    // stops (the next opening takes it up) rather than hold the end up.
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
    // After the store and the coordinator, so that it is gone (a running
    // step awaited) before either.
    MobileOperations operations_;
    // Last, so it is gone (its running work awaited) before anything else.
    // A key-store read can wait for the user; a second thread keeps a
    // password unlock from queueing behind it.
    std::unique_ptr<MobileWorker> keyWorker_ = std::make_unique<MobileWorker>(2);
    qint64 failedSharedItems_ = 0;
    bool consumingCaptures_ = false;
};

}  // namespace yelk
