// Opening the library and the controller's stored state.

#include "Library/MobileLibrary.hpp"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>

#include "Library/MobileSamples.hpp"
#include "Library/MobileUnsavedChanges.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/AppGroup.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Store/LibraryAccountScope.hpp"

namespace yelk {

namespace {

constexpr const char* seededKey = "mobile-seeded";
constexpr const char* cloudAccountKey = "cloud-account";

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

/// `text` with the apostrophes of its words typeset (’), as the app's
/// own sentences write them; a name in quotation marks is left as it is.
QString withTypesetApostrophes(QString text) {
    bool quoted = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'"') {
            quoted = !quoted;
        } else if (!quoted && text[at] == u'\'' && at > 0 && text[at - 1].isLetter()) {
            text[at] = QChar(0x2019);
        }
    }
    return text;
}

// A folder's path as a file URL holds it: "a/b/" names the folder "a/b".
std::filesystem::path withoutTrailingSlash(const std::filesystem::path& folder) {
    auto path = folder.lexically_normal();
    return path.has_filename() ? path : path.parent_path();
}

// The last path component of a folder, as a file URL names it.
std::string lastComponent(const std::filesystem::path& folder) {
    return withoutTrailingSlash(folder).filename().string();
}

}  // namespace

MobileLibraryEnvironment MobileLibraryEnvironment::current() {
    return MobileLibraryEnvironment{YelkTheme::preferences(),
                                    YelkLaunchArguments::current(),
                                    platform::AppFolders::applicationSupport(),
                                    YelkBuildInfo::properties(),
                                    MobileScheduler::continuous(),
                                    Clock::system(),
                                    &platform::AppGroup::containerURL,
                                    KeyStore::system(),
                                    [](std::function<void()> work) {
                                        QThreadPool::globalInstance()->start(std::move(work));
                                    },
                                    nullptr,
                                    MobileUnsavedChanges::places(YelkLaunchArguments::current())};
}

MobileLibrary::MobileLibrary(MobileLibraryEnvironment environment, std::optional<std::filesystem::path> root, bool seed,
                             QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      encryption_(environment_.keyStore ? environment_.keyStore : KeyStore::system()) {
    // Background work compares the store it started on by object and opening.
    connect(this, &MobileLibrary::repositoryChanged, this, [this] { ++storeEpoch_; });
    connect(&operations_, &MobileOperations::busyChanged, this, &MobileLibrary::busyChanged);
    connect(&operations_, &MobileOperations::progressChanged, this, &MobileLibrary::progressChanged);
    open(root, seed);
    bringBackAfterOpening();
}

void MobileLibrary::bringBackAfterOpening() {
    bringBackUnsavedChanges();
    bringBackDamagedNotes();
}

MobileLibrary::~MobileLibrary() {
    *ending_ = true;
    // Work that outlives the controller keeps the store; it tells no one.
    if (repository_) repository_->onDamage({});
}

void MobileLibrary::open(const std::optional<std::filesystem::path>& passedRoot, bool seed) {
    // The look and the sync switch as the user left them, read without
    // writing anything back.
    auto& preferences = environment_.preferences;
    theme_ = YelkTheme::saved(preferences);
    bool sizeRead = false;
    const double storedSize = preferences.value(QStringLiteral("mobileFontSize")).toDouble(&sizeRead);
    fontSize_ = sizeRead && storedSize > 0 ? storedSize : 18;
    cloudEnabled_ = preferences.flag(QStringLiteral("mobileCloudEnabled"));

    // Which library folder opens: the one the caller or the run names, else
    // the folder of the account scope last chosen; and whether this is a test run.
    const auto& arguments = environment_.arguments;
    const std::filesystem::path base = environment_.applicationSupport.value_or(std::filesystem::path()) / "Yelk";
    baseRoot_ = passedRoot ? withoutTrailingSlash(*passedRoot).parent_path() : base;
    testing_ = passedRoot.has_value() || arguments.isTestRun();
    bool underBase = false;
    bool scoped = false;  // the folder of a library scope, not one named by the run
    if (passedRoot) {
        root_ = *passedRoot;
    } else if (arguments.libraryPath) {
        root_ = namedFolder(base, *arguments.libraryPath);
        underBase = !arguments.libraryPath->startsWith(u'/');
    } else {
        const auto scope = preferences.text(QStringLiteral("mobileLibraryScope"));
        const bool valid = scope && LibraryAccountScope::isValid(scope->toStdString());
        root_ = base / (valid ? scope->toStdString() : LibraryAccountScope::local);
        underBase = true;
        scoped = true;
    }
    // A test run never syncs, and leaves the stored sync switch as it is.
    if (testing_) cloudEnabled_ = false;

    // The folder holding the scope folders is owner-only.
    try {
        if (underBase) {
            if (!environment_.applicationSupport) {
                throw std::runtime_error("The Application Support folder is unavailable (neither XDG_DATA_HOME nor HOME is set).");
            }
            const std::filesystem::path realBase = files::followLinks(base);
            files::createFolders(realBase, 0700);
            baseRoot_ = realBase;
        }
        // The folders on the way to the library may be links (a data folder
        // moved to another disk), and so may a library folder the run names;
        // a scope's folder keeps its own name, which says whose library it is.
        root_ = scoped ? files::followLinks(root_.parent_path()) / root_.filename() : files::followLinks(root_);
    } catch (const std::exception& error) {
        openingStopped(error);
        return;
    }
    openStore(seed);
}

std::filesystem::path MobileLibrary::namedFolder(const std::filesystem::path& base, const QString& path) {
    const std::filesystem::path named = path.toStdString();
    return path.startsWith(u'/') ? named : base / named;
}

QString MobileLibrary::openFailureMessage(const std::exception& error) {
    QString said = withTypesetApostrophes(describe(error));
    // After the prefix's full stop a new sentence begins.
    if (!said.isEmpty()) said[0] = said[0].toUpper();
    return QString::fromUtf8(openFailurePrefix) + said;
}

QString MobileLibrary::openFailureReason() const {
    const QString prefix = QString::fromUtf8(openFailurePrefix);
    return openFailure_.startsWith(prefix) ? openFailure_.mid(prefix.size()) : openFailure_;
}

void MobileLibrary::openingStopped(const std::exception& error) {
    openFailure_ = openFailureMessage(error);
    setErrorMessage(openFailure_);
    // A library with a link among its own items is refused as a damaged one
    // is, and offers the same way back: restoring sets the link aside.
    if (platform::storageFailure(error) == platform::StorageFailure::damaged ||
        dynamic_cast<const LinkInLibrary*>(&error)) {
        // A backup can take its place: the newest one of this library is offered.
        damage_.refusedAtOpening(offeredBackup());
    }
    emit damagedChanged();
}

bool MobileLibrary::openStore(bool seed) {
    // The library's database, watched for damage from the start.
    try {
        // While the window has it, the library is this process's alone.
        repository_ = heardStore(
            std::make_unique<NoteRepository>(root_, environment_.clock, LibraryOpenLock::Access::exclusive));
        damage_.opened(repository_->openingReport().damagedRecords);
        emit repositoryChanged();
        watchDamage();
    } catch (const std::exception& error) {
        openingStopped(error);
        return false;
    }

    try {
        // Which library folder belongs to the sync account the library last
        // synced as, so that signing in as that account opens it again.
        if (!testing_) {
            if (const auto account = repository_->metadata(cloudAccountKey)) {
                const QString identity = QString::fromUtf8(reinterpret_cast<const char*>(account->data()),
                                                           static_cast<qsizetype>(account->size()));
                const auto scope = LibraryAccountScope::account(identity.toStdString());
                environment_.preferences.setValue(QStringLiteral("mobileCloudScope-") + QString::fromStdString(scope),
                                                  QString::fromStdString(lastComponent(root_)));
            }
        }
        // The library folder is the user's alone.
        files::setMode(root_, 0700);
        // Sample notes for a new library.
        if (seed) seedIfNeeded();
    } catch (const std::exception& error) {
        const auto failure = platform::storageFailure(error);
        if (!failure || *failure == platform::StorageFailure::damaged) {
            // A database found damaged only now is not kept open: the restore
            // that replaces it needs the library to itself.
            if (failure) {
                repository_.reset();
                emit repositoryChanged();
            }
            openingStopped(error);
            return false;
        }
        // The disk's state (full, read-only) keeps what opening writes from
        // being written: the library is open and its notes listed all the same.
        setErrorMessage(QStringLiteral("Your library is open, but Yelk couldn\u2019t write to it: %1.")
                            .arg(QString::fromStdString(platform::describe(*failure))));
    }
    // What opening kept or found missing is said until the user dismisses
    // it: the next opening finds the files moved and the database in place,
    // and says it again from what the library kept of the notice.
    notices_ = storedNotices();
    if (!notices_.isEmpty()) emit noticeChanged();
    addNotice(openingNotice(repository_->openingReport()));
    const auto& opened = repository_->openingReport();
    addNotice(rebuiltNotice(opened.rebuilt, opened.unreadable,
                            opened.unreadableUnused && opened.mendedRecords.empty() && opened.damagedRecords.empty(),
                            !opened.mendedRecords.empty()));
    addNotice(mendedRecordsNotice(opened.mendedRecords, opened.mendedRecordsLosingRows, opened.keptCopy,
                                  opened.keptCopyUnreadable, ownNewestBackupDate()));
    if (opened.mendedRecords.count("attachments")) extractMissingText(repository_);
    if (!repository_->openingReport().damagedRecords.empty()) {
        // The notes work: the library opens, and the notice offers the way back.
        emit damagedChanged();
        addNotice(damagedRecordsNotice(opened.damagedRecords, ownNewestBackupDate(), opened.damagedRecordsUnreadable,
                                       opened.damagedRecordsStopped));
    }
    // With a background runner the first screen shows at once and the
    // whole lists follow; a large library takes a while to read in full.
    if (environment_.runInBackground && QCoreApplication::instance()) {
        showFirstScreen();
        refreshInBackground();
    } else {
        refresh();
    }
    publishCaptureDestination();
    return true;
}

QString MobileLibrary::newestBackup() const {
    const auto& offered = damage_.offeredBackup();
    return offered ? QUrl::fromLocalFile(QString::fromStdString(offered->package.string())).toString()
                         : QString();
}

QString MobileLibrary::newestBackupDate() const {
    const auto& offered = damage_.offeredBackup();
    return offered ? QString::fromStdString(platform::mediumDateShortTime(offered->writtenAt)) : QString();
}

void MobileLibrary::seedIfNeeded() {
    if (!repository_ || repository_->metadata(seededKey)) {
        return;
    }
    // A library that already has notes gets only the mark, and so does one
    // whose database was lost while its files stayed, and one a damaged
    // library's notes are waiting to come back into: it is not new.
    if (repository_->allNotes(false).empty() && !repository_->openingReport().databaseWasMissing &&
        DamagedLibraryNotes::waiting(*repository_).empty()) {
        bool first = true;
        for (const std::string& text : MobileSamples::notes()) {
            Note note(Uuid::random(), text, environment_.clock->now());
            note.isPinned = std::exchange(first, false);
            repository_->save(note, true);
        }
    }
    repository_->setMetadata(seededKey, Data{0x01});
}

QString MobileLibrary::openingNotice(const NoteRepository::OpeningReport& report) {
    QString notice;
    if (report.databaseWasMissing) notice = QString::fromUtf8(missingDatabaseNotice);
    if (report.keptFiles > 0) {
        const QString folder = QString::fromStdString(report.keptFolder.string());
        const QString kept =
            report.keptFiles == 1
                ? QStringLiteral("1 attachment file that no note names was kept in \u201C%1\u201D.").arg(folder)
                : QStringLiteral("%1 attachment files that no note names were kept in \u201C%2\u201D.")
                      .arg(report.keptFiles)
                      .arg(folder);
        notice = notice.isEmpty() ? kept : notice + QLatin1Char(' ') + kept;
    }
    if (report.restoreWasUndone) {
        const QString undone = QString::fromUtf8(undoneRestoreNotice);
        notice = notice.isEmpty() ? undone : notice + QLatin1Char(' ') + undone;
    }
    return notice;
}

void MobileLibrary::addNotice(const QString& text) {
    if (text.isEmpty() || notices_.contains(text)) return;
    notices_.append(text);
    storeNotices();
    emit noticeChanged();
}

void MobileLibrary::dismissNotice() {
    unsavedChangesTold();
    if (notices_.isEmpty()) return;
    notices_.clear();
    storeNotices();
    emit noticeChanged();
}

QStringList MobileLibrary::storedNotices() const {
    QStringList stored;
    try {
        if (const auto bytes = repository_ ? repository_->metadata(noticeKey) : std::nullopt) {
            const QByteArray text(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
            for (const auto& paragraph : QJsonDocument::fromJson(text).array()) {
                if (const QString notice = paragraph.toString(); !notice.isEmpty()) stored.append(notice);
            }
        }
    } catch (const std::exception&) {
        // Nothing more to say than this opening finds.
    }
    return stored;
}

void MobileLibrary::storeNotices() {
    if (!repository_) return;
    try {
        if (notices_.isEmpty()) {
            repository_->setMetadata(noticeKey, std::nullopt);
        } else {
            const QByteArray text = QJsonDocument(QJsonArray::fromStringList(notices_)).toJson(QJsonDocument::Compact);
            repository_->setMetadata(noticeKey, Data(text.begin(), text.end()));
        }
    } catch (const std::exception&) {
        // Said this run all the same.
    }
}

void MobileLibrary::publishCaptureDestination() {
    if (testing_ || !shareCaptureAvailable()) {
        return;
    }
    const auto container = environment_.appGroupContainer(shareGroup().toStdString());
    if (!container) {
        return;
    }
    QSettings shared(QString::fromStdString((*container / "SharedPreferences.ini").string()), QSettings::IniFormat);
    shared.setValue(QStringLiteral("captureDestinationScope"), QString::fromStdString(lastComponent(root_)));
    shared.sync();
}

// --- Stored fields ------------------------------------------------------------------

QString MobileLibrary::selectedIDText() const {
    return selectedID_ ? QString::fromStdString(selectedID_->string()) : QString();
}

QVariantMap MobileLibrary::filterValue(const LibraryFilter& filter) {
    static const char* kinds[] = {"all", "untagged", "tasks", "archive", "trash", "tag"};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[static_cast<int>(filter.kind())])},
            {QStringLiteral("tag"), QString::fromStdString(filter.tagPath())},
            {QStringLiteral("title"), QString::fromStdString(filter.title())}};
}

std::optional<LibraryFilter> MobileLibrary::filterNamed(const QString& kind, const QString& tag) {
    static const std::pair<const char*, LibraryFilter (*)()> plain[] = {
        {"all", &LibraryFilter::all},         {"untagged", &LibraryFilter::untagged}, {"tasks", &LibraryFilter::tasks},
        {"archive", &LibraryFilter::archive}, {"trash", &LibraryFilter::trash},
    };
    if (kind == QLatin1String("tag")) return LibraryFilter::tag(tag.toStdString());
    for (const auto& [name, make] : plain) {
        if (kind == QLatin1String(name)) return make();
    }
    return std::nullopt;
}

void MobileLibrary::setQuery(const QString& query) {
    if (query_ != query) {
        query_ = query;
        emit queryChanged();
    }
}

void MobileLibrary::setErrorMessage(const QString& message) {
    std::optional<QString> next = message.isEmpty() ? std::nullopt : std::optional<QString>(message);
    if (errorMessage_ != next) {
        errorMessage_ = std::move(next);
        emit errorMessageChanged();
    }
}

void MobileLibrary::setTheme(YelkTheme theme) {
    const bool changed = !(theme_ == theme);
    theme_ = theme;
    environment_.preferences.setValue(QStringLiteral("theme"), theme.rawValue());
    if (changed) emit themeChanged();
}

void MobileLibrary::setFontSize(double size) {
    // Compared as values: a NaN never equals itself, so storing one notifies.
    const bool changed = !(fontSize_ == size);
    fontSize_ = size;
    environment_.preferences.setValue(QStringLiteral("mobileFontSize"), size);
    if (changed) emit fontSizeChanged();
}

void MobileLibrary::setSourceMode(bool on) {
    if (sourceMode_ != on) {
        sourceMode_ = on;
        emit sourceModeChanged();
    }
}

void MobileLibrary::setDirty(bool dirty) {
    if (!dirty) {
        // Nothing is left unsaved: no failure to show or retry, and a
        // message of why it was not saved, still up, goes by itself.
        saveRetry_.end();
        if (!unsavedDraftTold_.isEmpty() && errorMessage() == unsavedDraftTold_) setErrorMessage(QString());
        unsavedDraftTold_.clear();
    }
    if (dirty_ != dirty) {
        dirty_ = dirty;
        emit dirtyChanged();
        emit saveLabelChanged();
    }
}

void MobileLibrary::setSelectedNote(std::optional<Note> note) {
    if (selectedNote_ != note) {
        selectedNote_ = std::move(note);
        emit selectedNoteChanged();
    }
    updateLocked();
}

// --- Computed properties ------------------------------------------------------------

bool MobileLibrary::isLocked() const {
    if (!selectedNote_ || !selectedNote_->isProtected()) {
        return false;
    }
    return !selectedID_ || !sessions_.contains(*selectedID_);
}

QString MobileLibrary::saveLabel() const {
    if (!saveRetry_.status().isEmpty()) {
        return saveRetry_.status();
    }
    return dirty_ ? QStringLiteral("Saving\u2026") : QString::fromStdString(syncStatus_.label());
}

QString MobileLibrary::cloudContainer() const {
    return QString::fromStdString(environment_.info.text("YelkCloudContainer").value_or(std::string()));
}

QString MobileLibrary::shareGroup() const {
    return QString::fromStdString(environment_.info.text("YelkAppGroup").value_or(std::string()));
}

bool MobileLibrary::shareGroupConfigured() const {
    const QString group = shareGroup();
    return !group.isEmpty() && !group.contains(QStringLiteral("$("));
}

bool MobileLibrary::shareCaptureAvailable() const { return shareContainer().has_value(); }

std::optional<std::filesystem::path> MobileLibrary::shareContainer() const {
    if (!shareGroupConfigured() || !environment_.appGroupContainer) return std::nullopt;
    return environment_.appGroupContainer(shareGroup().toStdString());
}

void MobileLibrary::report(const std::exception& error) { setErrorMessage(describe(error)); }

QString MobileLibrary::busyNoteID() const {
    const auto note = operations_.noteID();
    return note ? QString::fromStdString(note->string()) : QString();
}

bool MobileLibrary::stillOpen(const StoreMark& store, const std::optional<Uuid>& noteID) const {
    if (!repository_ || storeMark() != store) return false;
    return !noteID || (selectedID_ == noteID && selectedNote_ && selectedNote_->id == *noteID);
}

}  // namespace yelk
