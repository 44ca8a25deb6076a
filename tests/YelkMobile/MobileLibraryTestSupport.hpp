#pragma once
// A library controller over a temporary data folder, a preference store of
// the test's own, a manual clock and a virtual scheduler.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

#include "Library/MobileLibrary.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk {

/// Tests' access to the controller's private state.
struct MobileLibraryProbe {
    /// Opens `note` with unsaved edits `draft`, as the editor leaves it.
    static void openWithEdits(MobileLibrary& library, const Note& note, const QString& draft) {
        library.selectedNote_ = note;
        library.selectedID_ = note.id;
        library.draft_ = draft;
        library.dirty_ = true;
    }
    /// Marks the draft dirty without touching anything else.
    static void markDirty(MobileLibrary& library) { library.dirty_ = true; }
    /// Where the library keeps the drafts it cannot save, and looks for them.
    static UnsavedChanges::LibraryPlaces keptPlaces(const MobileLibrary& library) { return library.keptPlaces(); }
    static const std::optional<Note>& sealedDraft(const MobileLibrary& library) { return library.sealedDraft_; }
    static std::size_t sessionCount(const MobileLibrary& library) { return library.sessions_.size(); }
    static bool hasSession(const MobileLibrary& library, const Uuid& id) { return library.sessions_.contains(id); }
    /// Puts `key` into the unlock session of `id`, as a session that no longer fits would hold it.
    static void setSessionKey(MobileLibrary& library, const Uuid& id, const SymmetricKey& key) {
        library.sessions_.insert_or_assign(id, key);
    }
    /// Puts the store of the library at `root` in place of the open one, as
    /// switching libraries does.
    static void replaceRepository(MobileLibrary& library, const std::filesystem::path& root) {
        library.repository_ = std::make_shared<NoteRepository>(root);
    }
    /// Makes a test run behave like a normal run where it holds back (the shared-item import).
    static void setTesting(MobileLibrary& library, bool testing) { library.testing_ = testing; }
    /// Lists `issues` as the pending protection changes, as a sync run does.
    static void setProtectionIssues(MobileLibrary& library, std::vector<SyncCoordinator::ProtectionIssue> issues) {
        library.setPendingProtectionIssues(std::move(issues));
    }
    /// Forgets the open note, as a restore does.
    static void dropSelection(MobileLibrary& library) {
        library.selectedNote_.reset();
        library.selectedID_.reset();
        library.draft_.clear();
        library.dirty_ = false;
    }
};

namespace uitest {

/// The folder in the kept-draft place `place` of the drafts kept from the
/// library whose root is `root`, as the app names it.
inline std::filesystem::path keptFolder(const std::filesystem::path& place, const std::filesystem::path& root) {
    return place / UnsavedChanges::libraryFolderName(files::followLinks(root));
}
/// The drafts in `places` kept from the library at `root` by a run that names its library.
inline std::vector<std::filesystem::path> keptDrafts(const std::vector<std::filesystem::path>& places,
                                                     const std::filesystem::path& root) {
    return UnsavedChanges::found({places, files::followLinks(root), false});
}

/// Points an environment variable naming a folder (XDG_RUNTIME_DIR, under
/// which the app's private temporary folder lives, TMPDIR, XDG_CACHE_HOME) at
/// `folder`, made when missing, for as long as it lives.
class ScopedFolderVariable {
public:
    ScopedFolderVariable(const char* name, const std::filesystem::path& folder)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
        std::filesystem::create_directories(folder);
        qputenv(name, QByteArray::fromStdString(folder.string()));
    }
    ~ScopedFolderVariable() {
        if (wasSet_) {
            qputenv(name_, previous_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedFolderVariable(const ScopedFolderVariable&) = delete;
    ScopedFolderVariable& operator=(const ScopedFolderVariable&) = delete;

private:
    const char* name_;
    bool wasSet_;
    QByteArray previous_;
};

class LibraryFixture : public ::testing::Test {
protected:
    std::filesystem::path data() const { return std::filesystem::path(data_.path().toStdString()); }
    std::filesystem::path support() const { return data() / "support"; }

    MobileLibraryEnvironment environment(const QStringList& flags = {}) {
        return MobileLibraryEnvironment{
            YelkPreferences::standard(),
            YelkLaunchArguments::parse(QStringList{QStringLiteral("yelk")} + flags),
            applicationSupport_,
            platform::InfoProperties(info_),
            scheduler_,
            clock_,
            [this](const std::string& group) -> std::optional<std::filesystem::path> {
                if (!groupsAvailable_) return std::nullopt;
                const auto folder = data() / "groups" / group;
                std::filesystem::create_directories(folder);
                return folder;
            },
            keyStore_,
            {}};
    }
    std::unique_ptr<MobileLibrary> open(const QStringList& flags = {}, std::optional<std::filesystem::path> root = {},
                                        bool seed = true) {
        return std::make_unique<MobileLibrary>(environment(flags), std::move(root), seed);
    }
    /// A library in its own folder, without sample notes.
    std::unique_ptr<MobileLibrary> openEmpty() { return open({}, data() / "Lib" / "Local", false); }

    /// Protects the stored `note` with a test password and returns its note key.
    SymmetricKey protect(MobileLibrary& library, const Note& note) {
        return EncryptionService(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds)
            .protect(note, "correct horse", *library.repository());
    }
    /// The message `call` throws; empty when it throws nothing.
    static std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    /// Runs the event loop until `done` holds; false after a minute without it.
    static bool runUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 60'000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!done()) QThread::msleep(1);
        }
        return true;
    }
    /// Runs an operation of `library` to its end: its result, or what it
    /// failed with, thrown. The event loop stops with the completion, so
    /// nothing queued behind it has run yet. The wait follows the work: it
    /// lasts as long as the library runs an operation or key work, however
    /// slow the machine, and ends with "the operation never ended" only after
    /// a minute in which nothing of the library ran and nothing completed.
    template <typename T>
    static T awaitResult(const MobileLibrary& library, const std::function<void(MobileLibrary::Returning<T>)>& start) {
        std::optional<std::pair<std::exception_ptr, std::optional<T>>> outcome;
        QEventLoop loop;
        start([&](std::exception_ptr error, std::optional<T> value) {
            outcome.emplace(error, std::move(value));
            loop.quit();
        });
        if (!outcome) {
            QElapsedTimer idle;
            idle.start();
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
                if (library.busy() || library.protectionBusy()) {
                    idle.restart();
                } else if (idle.elapsed() > 60'000) {
                    loop.quit();
                }
            });
            watch.start(100);
            loop.exec();
        }
        if (!outcome) throw std::runtime_error("the operation never ended");
        if (outcome->first) std::rethrow_exception(outcome->first);
        return std::move(*outcome->second);
    }
    /// The same for an operation without a result.
    static void await(const MobileLibrary& library, const std::function<void(MobileLibrary::Completion)>& start) {
        awaitResult<bool>(library, [&](MobileLibrary::Returning<bool> done) {
            start([done](std::exception_ptr error) { done(error, true); });
        });
    }
    // The library operations, each run to its end.
    static std::filesystem::path backup(MobileLibrary& library) {
        return awaitResult<std::filesystem::path>(library, [&](auto done) { library.backup(std::move(done)); });
    }
    static void restore(MobileLibrary& library, const std::filesystem::path& package) {
        await(library, [&](auto done) { library.restore(package, std::move(done)); });
    }
    static std::filesystem::path exportNote(MobileLibrary& library, ImportExportService::Format format) {
        return awaitResult<std::filesystem::path>(library, [&](auto done) { library.exportNote(format, std::move(done)); });
    }
    static Attachment insertAttachment(MobileLibrary& library, const std::filesystem::path& file) {
        return awaitResult<Attachment>(library, [&](auto done) { library.insertAttachment(file, std::move(done)); });
    }
    static void removeProtection(MobileLibrary& library) {
        await(library, [&](auto done) { library.removeProtection(std::move(done)); });
    }
    static void importNotes(MobileLibrary& library, const std::vector<std::filesystem::path>& files) {
        await(library, [&](MobileLibrary::Completion done) { library.importNotes(files, [done] { done(nullptr); }); });
    }

    /// Lets the controller's workers finish and the results they send back arrive.
    static void settleWorkers() {
        for (int round = 0; round < 10; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

    /// Saves a new note with `markdown`, one second after the previous one.
    Note add(MobileLibrary& library, const std::string& markdown, bool archived = false, bool trashed = false) {
        clock_->advance(1);
        Note note(Uuid::random(), markdown, clock_->now());
        note.isArchived = archived;
        note.isTrashed = trashed;
        return library.repository()->save(note, true);
    }

    /// Opens a new protected note with unsaved edits and no unlock session,
    /// so the next save of the draft fails as a locked note's does.
    Note openWithUnsavableEdits(MobileLibrary& library) {
        const Note note = add(library, "# Sealed\n\nbody");
        EncryptionService(keyStore_, EncryptionService::minimumRounds)
            .protect(note, "sealed password", *library.repository());
        const Note stored = *library.repository()->note(note.id);
        MobileLibraryProbe::openWithEdits(library, stored, "# Sealed\n\nunsaved");
        return stored;
    }

    ScopedConfigFolder config_;
    QTemporaryDir data_;
    std::optional<std::filesystem::path> applicationSupport_ = support();
    std::shared_ptr<VirtualScheduler> scheduler_ = std::make_shared<VirtualScheduler>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    json::Json info_ = json::Json::object();
    bool groupsAvailable_ = true;
    std::shared_ptr<MemoryKeyStore> keyStore_ = std::make_shared<MemoryKeyStore>();
};

}  // namespace uitest
}  // namespace yelk
