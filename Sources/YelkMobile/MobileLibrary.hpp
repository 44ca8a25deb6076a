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
    /// Runs work off the GUI thread (list reads of the search and of
    /// opening); when empty, that work runs at once on the GUI thread.
    std::function<void(std::function<void()> work)> runInBackground;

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
public:
    /// The message that opens every failure to open the library.
    static constexpr const char* openFailurePrefix = "Yelk couldn\u2019t open your library. ";
    /// Seconds between the last change of the search text and the refresh it causes.
    static constexpr double searchDelay = 0.14;
    /// How many notes of the list opening shows before the whole lists are read.
    static constexpr std::size_t firstScreenNotes = 100;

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

private:
    friend struct MobileLibraryProbe;

    /// What one refresh read: the lists and the tag tree, or the error that
    /// stopped it (with `all` read when only the note list failed).
    struct Lists {
        std::optional<std::vector<MobileNoteListModel::SharedNote>> all;
        std::optional<std::vector<MobileNoteListModel::SharedNote>> list;
        QStringList tags;
        std::optional<QString> error;
    };
    /// Reads the lists of `filter` and `query`; safe on any thread.
    static Lists readLists(const NoteRepository& repository, const LibraryFilter& filter, const std::string& query);
    /// Stores what a refresh read, as the last steps of `refresh` do.
    void applyLists(Lists lists);
    /// `refresh` with the reading done by `runInBackground`; its result is
    /// stored only when no other refresh started since and the store is the
    /// same one. Without a background runner it is `refresh`.
    void refreshInBackground();
    /// Shows the first screen of the note list before the lists are read in full.
    void showFirstScreen();
    static QStringList tagTree(const std::vector<MobileNoteListModel::SharedNote>& notes);

    void open(const std::optional<std::filesystem::path>& passedRoot, bool seed);
    /// Saves the sample notes into an empty library not yet marked seeded, and marks it.
    void seedIfNeeded();
    /// Tells the share program which library new shared items are for.
    void publishCaptureDestination();
    void setAllNotes(std::vector<Note> notes);
    void setNotes(std::vector<Note> notes);
    void setDirty(bool dirty);
    void setSelectedNote(std::optional<Note> note);

    MobileLibraryEnvironment environment_;
    std::shared_ptr<NoteRepository> repository_;
    /// Raised by every refresh as it starts; a background read whose number
    /// is no longer current is dropped.
    std::uint64_t refreshTicket_ = 0;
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
};

}  // namespace yelk
