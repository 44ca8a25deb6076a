// A library whose database is damaged: the window says what happened and
// offers the newest automatic backup of the library (with its date) or one the
// user picks; a backup handed over is asked about the same way; restoring sets
// the damaged library aside in its folder and opens the restored one.

#include <gmock/gmock.h>

#include <QUrl>
#include <algorithm>

#include "Library/MobileUnsavedChanges.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Settings/YelkBackupController.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"
#include "Support/NoRoomForADamagedCopy.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

class DamagedLibrary : public uitest::AppWindowFixture {
protected:
    fs::path root() { return data() / "Lib" / "Local"; }

    /// A library of two notes with two automatic backups, the newer one
    /// written on 16 December 2026 at 04:16:50 (UTC), and a copy of the newer
    /// one handed over elsewhere; then a note written after them both, and the
    /// database replaced by random bytes. Returns the newer backup.
    fs::path damageALibraryWithBackups() {
        {
            auto library = open({"--uitesting"}, root(), false);
            add(*library, "# Kept in the backup\n\nSaved before the backup.");
            add(*library, "# Also kept\n\nA second note.");
            const ImportExportService service;
            const Uuid id = Uuid::random();
            const fs::path folder = root() / "AutomaticBackups";
            files::createFolders(folder);
            older_ = folder / AutomaticBackupService::packageName(id, Date::fromUnix(1797300000), Uuid::random());
            service.backup(*library->repository(), older_);
            newest_ = folder / AutomaticBackupService::packageName(id, Date::fromUnix(1797394610), Uuid::random());
            service.backup(*library->repository(), newest_);
            handed_ = data() / "Handed" / "Yelk Library.yelkbackup";
            files::createFolders(handed_.parent_path());
            service.backup(*library->repository(), handed_);
            add(*library, "# Written after the backups");
        }
        damagedHeaderless_ = files::readFile(root() / "Library.sqlite");
        std::fill_n(damagedHeaderless_.begin(), 100, std::uint8_t(0));
        Data noise(32768);
        crypto::randomBytes(noise.data(), noise.size());
        damaged_ = noise;
        files::writeAtomically(root() / "Library.sqlite", noise);
        return newest_;
    }
    /// Whether the controller restores `package` without a failure.
    ::testing::AssertionResult restoredFrom(const fs::path& package) {
        std::exception_ptr failure;
        bool finished = false;
        library_->restore(package, [&](std::exception_ptr error) {
            failure = error;
            finished = true;
        });
        if (!uitest::eventually([&] { return finished; }, 60'000)) return ::testing::AssertionFailure() << "not finished";
        if (failure) return ::testing::AssertionFailure() << "the restore failed";
        return ::testing::AssertionSuccess();
    }
    /// The items of the library folder whose names say they were set aside,
    /// sorted (not the marks that a set-aside file was read back).
    std::vector<std::string> setAside() {
        std::vector<std::string> out;
        // The mark that a set-aside file's notes were read back is none of
        // them, nor is the temporary it is written through while the
        // reading back ends beside the test.
        for (const auto& name : files::contents(root())) {
            if (name.find("(damaged ") != std::string::npos && name.find(".read-back") == std::string::npos) {
                out.push_back(name);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    /// The set-aside database found damaged at a start, with the log and
    /// the log's index its connection left as they were: the database first.
    std::vector<std::string> setAsideWithItsLog() {
        const auto aside = setAside();
        EXPECT_EQ(aside.size(), 3u);
        if (aside.size() == 3u) {
            EXPECT_EQ(aside[1], aside[0] + "-shm");
            EXPECT_EQ(aside[2], aside[0] + "-wal");
        }
        return aside;
    }
    QStringList titles() const {
        QStringList out;
        for (const auto& note : library_->allNotes()) out << QString::fromStdString(note.title);
        out.sort();
        return out;
    }

    /// A library the app opened before, of 40 notes long enough to take
    /// several pages, with an automatic backup of the first 36 and then 4
    /// notes more; closed. Returns the backup.
    fs::path aLibraryWithABackup() {
        auto library = open({"--uitesting"}, root(), false);
        std::string filler;
        for (int line = 0; line < 30; ++line) filler += "A line of text that takes room on the page.\n";
        for (int i = 0; i < 40; ++i) {
            if (i == 36) {
                const fs::path folder = root() / "AutomaticBackups";
                files::createFolders(folder);
                newest_ = folder / AutomaticBackupService::packageName(Uuid::random(), Date::fromUnix(1797394610),
                                                                       Uuid::random());
                ImportExportService().backup(*library->repository(), newest_);
            }
            add(*library, "# Note " + std::to_string(i) + "\n\nword" + std::to_string(i) + "\n\n" + filler);
        }
        return newest_;
    }
    /// aLibraryWithABackup, with an earlier version of a note in its history.
    void aLibraryWithHistory() {
        aLibraryWithABackup();
        auto library = open({"--uitesting"}, root(), false);
        Note edited = library->repository()->notes(LibraryFilter::all(), "word1").front();
        edited.markdown += "\nEdited.";
        library->repository()->save(edited, true);
    }
    /// The name of the damaged file a mend kept in the library's folder; empty when none.
    std::string keptDamagedFile() {
        std::string kept;
        for (const auto& name : files::contents(root())) {
            if (name.starts_with("Library (damaged ") && name.ends_with(").sqlite")) kept = name;
        }
        return kept;
    }
    std::string digest() const {
        return crypto::hexString(crypto::sha256(files::readFile(fs::path(data() / "Lib" / "Local" / "Library.sqlite"))));
    }
    yelk::testing::DamagedDatabase file() const { return yelk::testing::DamagedDatabase(data() / "Lib" / "Local" / "Library.sqlite"); }
    /// Opens a note of the open library, damages the notes' root page (read
    /// afresh, as once it left the connection's cache) and types a line, whose
    /// save meets the damage; the damaged file's digest.
    std::string typeAfterDamage() {
        const Note open = library_->repository()->notes(LibraryFilter::all(), "word38").front();
        EXPECT_TRUE(library_->select(open.id));
        file().damageRoot("notes");
        const std::string damaged = digest();
        NoteRepositoryProbe::reopenDatabase(*library_->repository(), {});
        library_->edit(library_->draft() + "\nA line typed after the damage.");
        library_->autosave();
        // Closed, or asking when no place could keep the text.
        EXPECT_TRUE(uitest::eventually(
            [&] { return library_->damaged() || !library_->unkeptDraftQuestion().isEmpty(); }, 60'000));
        return damaged;
    }
    /// The library in `root()` whose unsaved drafts are kept in `place`.
    std::unique_ptr<MobileLibrary> openKeeping(const fs::path& place) {
        auto environment = this->environment({"--uitesting"});
        environment.unsavedChangesPlaces = {place};
        return std::make_unique<MobileLibrary>(std::move(environment), root(), false);
    }
    /// The library in `root()` whose unsaved drafts are kept in "Kept".
    std::unique_ptr<MobileLibrary> openKeeping() {
        auto environment = this->environment({"--uitesting"});
        environment.unsavedChangesPlaces = {data() / "Kept"};
        return std::make_unique<MobileLibrary>(std::move(environment), root(), false);
    }

    /// Expects each item of `names` whole inside a window of `size`.
    static void expectInWindow(QmlScreen& screen, QSize size, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            QQuickItem* item = screen.find(name);
            ASSERT_NE(item, nullptr) << name;
            EXPECT_TRUE(QRectF(QPointF(0, 0), size).contains(uitest::sceneRect(*item))) << name;
        }
    }
    /// The window at `size` showing the damaged library, which the screen
    /// says with no alert over it saying it again.
    std::unique_ptr<QmlScreen> showDamaged(QSize size) {
        auto screen = show(size.width(), size.height());
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown(*screen, "errorAlertMessage")) << screen->text("errorAlertMessage").toStdString();
        return screen;
    }

    fs::path older_, newest_, handed_;
    Data damaged_;
    /// The library's database as it was, but with its header zeroed.
    Data damagedHeaderless_;
};

TEST_F(DamagedLibrary, TheControllerOffersTheNewestAutomaticBackupAndRestoresIt) {
    const fs::path newest = damageALibraryWithBackups();
    library_ = open({"--uitesting"}, root());
    EXPECT_FALSE(library_->hasLibrary());
    EXPECT_TRUE(library_->damaged());
    EXPECT_EQ(library_->openFailure().toStdString(),
              "Yelk couldn\u2019t open your library. Couldn\u2019t read \"Library.sqlite\": the file is damaged.");
    EXPECT_EQ(library_->newestBackup(), QUrl::fromLocalFile(QString::fromStdString(newest.string())).toString());
    EXPECT_EQ(library_->newestBackupDate().toStdString(), "Dec 16, 2026, 4:16\u202FAM");

    ASSERT_TRUE(restoredFrom(newest));
    EXPECT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->damaged());
    EXPECT_TRUE(library_->openFailure().isEmpty());
    // Settings tells of the backups there are, not of a first one to come.
    YelkBackupController* backups = YelkBackupController::open(*library_);
    ASSERT_NE(backups, nullptr);
    bool read = false;
    backups->reload([&] { read = true; });
    ASSERT_TRUE(eventually([&] { return read; }));
    EXPECT_EQ(backups->lastBackupText().toStdString(), "Last backup: Dec 16, 2026, 4:16\u202FAM");
    EXPECT_EQ(titles(), (QStringList{"Also kept", "Kept in the backup"}));
    // The damaged database is kept whole (the library had no attachment
    // files or workflow document to set aside).
    ASSERT_EQ(setAside().size(), 1u) << ::testing::PrintToString(setAside());
    const std::string database = setAside()[0];
    EXPECT_TRUE(database.starts_with("Library (damaged ")) << database;
    EXPECT_EQ(files::readFile(root() / database), damaged_);
    EXPECT_EQ(library_->notice().toStdString(),
              "Your library was restored from its automatic backup of Dec 16, 2026, 4:16\u202FAM. The damaged library "
              "is kept in its folder as \u201C" + database + "\u201D.");
}

TEST_F(DamagedLibrary, TheNotesTheDamagedFileStillHoldsComeBackAfterTheRestore) {
    const fs::path newest = damageALibraryWithBackups();
    // Damaged as disks damage files: the header lost, the pages still there.
    files::writeAtomically(root() / "Library.sqlite", damagedHeaderless_);
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->damaged());
    bool finished = false;
    library_->restore(newest, [&](std::exception_ptr) { finished = true; });
    ASSERT_TRUE(uitest::eventually([&] { return finished; }, 60'000));
    ASSERT_TRUE(uitest::eventually([&] { return titles().size() == 3; }, 60'000)) << titles().join(", ").toStdString();
    EXPECT_EQ(titles(), (QStringList{"Also kept", "Kept in the backup", "Written after the backups"}));
    EXPECT_THAT(library_->notice().toStdString(), ::testing::EndsWith("1 note came back from the damaged library."));

    // Read back once: the next opening brings nothing twice and says nothing of it.
    library_.reset();
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_TRUE(DamagedLibraryNotes::waiting(*library_->repository()).empty());
    EXPECT_EQ(titles().size(), 3);
}

// A library whose attachment folder was replaced by a link to a folder
// elsewhere is refused in words that say so, and offers its backup as a
// damaged one does; restoring sets the link aside and touches nothing it
// points to.
TEST_F(DamagedLibrary, ALibraryWithALinkedAttachmentFolderIsRefusedAndOffersItsBackup) {
    const fs::path newest = damageALibraryWithBackups();
    files::writeAtomically(root() / "Library.sqlite", Data{});  // not damaged: only the link is wrong
    const fs::path elsewhere = data() / "Elsewhere";
    files::createFolders(elsewhere);
    files::writeAtomically(elsewhere / "photo.jpeg", "a file outside the library");
    files::removeRecursively(root() / "Attachments");
    fs::create_symlink(elsewhere, root() / "Attachments");

    library_ = open({"--uitesting"}, root());
    EXPECT_FALSE(library_->hasLibrary());
    EXPECT_TRUE(library_->damaged());
    EXPECT_EQ(library_->openFailure().toStdString(),
              "Yelk couldn\u2019t open your library. \"Attachments\" in the library\u2019s folder is a link to \"" +
                  elsewhere.string() +
                  "\"; Yelk doesn\u2019t follow links inside its library. Move the folder back into the library, or "
                  "restore a backup.");
    EXPECT_EQ(library_->newestBackup(), QUrl::fromLocalFile(QString::fromStdString(newest.string())).toString());

    ASSERT_TRUE(restoredFrom(newest));
    EXPECT_TRUE(library_->hasLibrary());
    EXPECT_EQ(titles(), (QStringList{"Also kept", "Kept in the backup"}));
    EXPECT_EQ(files::contents(elsewhere), std::vector<std::string>{"photo.jpeg"});
    EXPECT_TRUE(files::isFolder(root() / "Attachments"));
    std::vector<std::string> links;
    for (const auto& name : setAside()) {
        if (fs::is_symlink(root() / name)) links.push_back(name);
    }
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(links[0].starts_with("Attachments (damaged ")) << links[0];
    EXPECT_EQ(fs::read_symlink(root() / links[0]), elsewhere);
}

TEST_F(DamagedLibrary, TheWindowSaysWhatHappenedAndOffersTheNewestBackupWithItsDate) {
    damageALibraryWithBackups();
    attach(open({"--uitesting"}, root()));
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        // The screen says it, what each way on brings back, and no alert over it says it again.
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown(*screen, "errorAlertMessage"));
        EXPECT_EQ(screen->text("noLibraryNotice.title"), "Your library couldn\u2019t open");
        EXPECT_EQ(screen->text("noLibraryNotice.description"),
                  QString::fromUtf8("Couldn\u2019t read \"Library.sqlite\": the file is damaged.\n\nRestoring a backup brings back its notes and every newer note, "
                                    "earlier version and tag setting the damaged file still holds. Recover Notes brings "
                                    "back only the notes, earlier versions and tag settings the damaged file still "
                                    "holds, into a new library. Either way the damaged library "
                                    "stays in its folder, set aside under a name that says so."));
        EXPECT_EQ(screen->text("noLibraryNotice.newestBackup"),
                  "Its newest automatic backup is from Dec 16, 2026, 4:16\u202FAM.");
        EXPECT_EQ(screen->text("noLibraryNotice.restoreNewest"), "Restore This Backup");
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.chooseBackup"));
        EXPECT_FALSE(shown(*screen, "noLibraryNotice.noBackup"));
        // Beside the backup, the way that keeps what was written since it.
        EXPECT_EQ(screen->text("noLibraryNotice.recoverNotesBeside"), "Recover Notes");
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.recoverNotesBeside"));
        EXPECT_FALSE(shown(*screen, "noLibraryNotice.recoverNotes"));
        expectInWindow(*screen, size, {"noLibraryNotice.restoreNewest", "noLibraryNotice.recoverNotesBeside",
                                       "noLibraryNotice.chooseBackup", "noLibraryNotice.description"});
        screen->saveGrab(QStringLiteral("DamagedLibrary-offer-%1").arg(size.width()));
    }

    auto screen = show(1024, 768);
    ASSERT_TRUE(screen->click("noLibraryNotice.restoreNewest"));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.damagedRestoreConfirmation.restore"); }));
    EXPECT_FALSE(shown(*screen, "mobile.restoreConfirmation.restore"));
    // It names the backup it would restore and when that was made, never by
    // the ids in its file name.
    EXPECT_EQ(screen->text("mobile.damagedRestoreConfirmation.backup"), "Automatic backup");
    EXPECT_TRUE(screen->text("mobile.damagedRestoreConfirmation.made").startsWith("Made Dec 16, 2026, 4:16"))
        << screen->text("mobile.damagedRestoreConfirmation.made").toStdString();
    screen->saveGrab(QStringLiteral("DamagedLibrary-confirmation"));
    ASSERT_TRUE(screen->click("mobile.damagedRestoreConfirmation.restore"));
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
    EXPECT_TRUE(library_->errorMessage().isEmpty()) << library_->errorMessage().toStdString();
    ASSERT_TRUE(eventually([&] { return library_->allNotes().size() == 2; }));
    EXPECT_EQ(titles(), (QStringList{"Also kept", "Kept in the backup"}));
    EXPECT_TRUE(eventually([&] { return shown(*screen, "splitView"); }));
    EXPECT_EQ(setAside().size(), 1u);
    screen->saveGrab(QStringLiteral("DamagedLibrary-restored"));
}

// Damage as disks leave it: one page of the notes, found at opening and at
// every opening after, with the newest backup offered each time.
TEST_F(DamagedLibrary, ADamagedPageOfTheNotesOffersTheBackupAtOpeningAndAfterARestart) {
    const fs::path newest = aLibraryWithABackup();
    file().damageLeaf("notes");
    const std::string damaged = digest();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        library_ = open({"--uitesting"}, root());
        EXPECT_FALSE(library_->hasLibrary());
        EXPECT_TRUE(library_->damaged());
        EXPECT_FALSE(library_->damageFoundWhileOpen());
        EXPECT_EQ(library_->openFailure().toStdString(),
                  "Yelk couldn\u2019t open your library. Couldn\u2019t read \"Library.sqlite\": the file is damaged.");
        EXPECT_EQ(library_->newestBackup(), QUrl::fromLocalFile(QString::fromStdString(newest.string())).toString());
        // A backup can't be made of it, and says why and what to do.
        EXPECT_EQ(errorOf([&] { backup(*library_); }), MobileLibrary::damagedBackupMessage);
        EXPECT_EQ(digest(), damaged);
        library_.reset();
    }
    library_ = open({"--uitesting"}, root());
    restore(*library_, newest);
    EXPECT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->damaged());
    EXPECT_EQ(library_->allNotes().size(), 36u);
    const auto aside = setAsideWithItsLog();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(crypto::hexString(crypto::sha256(files::readFile(root() / aside[0]))), damaged);
}

// A page of the notes the disk can't read (a bad sector) is damage of the
// notes: the window says so in its own words and offers the same ways back,
// and Recover Notes brings the notes back (the damaged-file reader reads the
// file itself, which the seam leaves readable).
TEST_F(DamagedLibrary, APageOfTheNotesTheDiskCannotReadOffersTheWaysBack) {
    aLibraryWithABackup();
    testing::DiskFaults disk;
    disk.makeUnreadable(root() / "Library.sqlite", {file().pages("notes", "leaf").at(2)});
    attach(open({"--uitesting"}, root()));
    ASSERT_FALSE(library_->hasLibrary());
    ASSERT_TRUE(library_->damaged());
    EXPECT_EQ(library_->openFailure().toStdString(),
              "Yelk couldn\u2019t open your library. Couldn\u2019t read \"Library.sqlite\": the disk couldn\u2019t "
              "read part of the library\u2019s file.");
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = showDamaged(size);
        EXPECT_TRUE(screen->text("noLibraryNotice.description").startsWith(library_->openFailureReason()));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.recoverNotesBeside"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.chooseBackup"));
        expectInWindow(*screen, size, {"noLibraryNotice.restoreNewest", "noLibraryNotice.recoverNotesBeside",
                                       "noLibraryNotice.chooseBackup", "noLibraryNotice.description"});
    }
    auto screen = show(390, 844);
    ASSERT_TRUE(screen->click("noLibraryNotice.recoverNotesBeside"));
    // Beside a backup, Recover Notes asks first.
    ASSERT_TRUE(eventually([&] { return shown(*screen, "recoverNotesQuestion.recover"); }));
    ASSERT_TRUE(screen->click("recoverNotesQuestion.recover"));
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && titles().size() == 40 && !library_->busy(); },
                                   60'000))
        << titles().join(", ").toStdString();
    EXPECT_FALSE(library_->damaged());
}

// Damage met while the library is open (the page read afresh, as once it
// left the connection's cache): nothing more goes into the file, the typed
// line is kept outside the library and comes back after the restore.
TEST_F(DamagedLibrary, TextTypedAfterTheDamageIsKeptAndComesBackAfterTheRestore) {
    const fs::path newest = aLibraryWithABackup();
    library_ = openKeeping();
    ASSERT_TRUE(library_->hasLibrary());
    const std::string damaged = typeAfterDamage();
    EXPECT_FALSE(library_->hasLibrary());
    EXPECT_TRUE(library_->damageFoundWhileOpen());
    EXPECT_FALSE(library_->dirty());
    EXPECT_EQ(library_->openFailure().toStdString(),
              std::string(MobileLibrary::damagedWhileOpenMessage) + MobileLibrary::keptDraftSentence);
    // Typing on saves nothing: there is no open note, and nothing retries.
    library_->edit(QStringLiteral("more"));
    scheduler_->advance(60);
    EXPECT_EQ(digest(), damaged);
    const auto kept = uitest::keptDrafts({data() / "Kept"}, root());
    ASSERT_EQ(kept.size(), 1u);
    const Data bytes = files::readFile(kept[0]);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("A line typed after the damage."), std::string::npos);

    restore(*library_, newest);
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
    ASSERT_TRUE(uitest::eventually([&] {
        for (const auto& note : library_->allNotes()) {
            if (note.markdown.find("A line typed after the damage.") != std::string::npos) return true;
        }
        return false;
    }, 60'000));
    EXPECT_TRUE(uitest::keptDrafts({data() / "Kept"}, root()).empty());
    setAsideWithItsLog();
    // The app never ended: the notice says only that the text could not go into the library.
    EXPECT_NE(library_->notice().indexOf(
                  "Yelk brought back the changes it couldn\u2019t save into your library earlier, as the new note"),
              -1)
        << library_->notice().toStdString();
    EXPECT_EQ(library_->notice().indexOf("before it ended"), -1);
}

// Text no place outside the damaged library would keep stays on screen,
// unsaved, and the window asks what becomes of it, as quitting does.
TEST_F(DamagedLibrary, TextNoPlaceWouldKeepStaysOnScreenAndTheWindowAsks) {
    const struct {
        const char* name;
        const char* answer;
        bool placeFreed;
    } cases[] = {
        {"Try Again once a place takes it", "unkeptDraftAlert.tryAgain", true},
        {"Close Without Keeping", "unkeptDraftAlert.closeWithoutKeeping", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_.reset();
        library_.reset();
        files::removeRecursively(data() / "Lib");
        aLibraryWithABackup();
        // The one place for kept drafts lies in a file: no folder can be made there.
        const fs::path blocked = data() / "Blocked";
        files::writeAtomically(blocked, Data{1});
        attach(openKeeping(blocked / "Kept"));
        const std::string damaged = typeAfterDamage();
        ASSERT_FALSE(library_->unkeptDraftQuestion().isEmpty());
        EXPECT_FALSE(library_->damaged());
        EXPECT_TRUE(library_->dirty());
        EXPECT_TRUE(library_->draft().contains(QStringLiteral("A line typed after the damage.")));
        EXPECT_EQ(library_->saveLabel().toStdString(), "Not saved: the library\u2019s file is damaged");
        library_->edit(library_->draft() + QStringLiteral("\nMore."));
        scheduler_->advance(60);
        EXPECT_EQ(digest(), damaged);

        auto screen = show(1024, 768);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "unkeptDraftAlert.message"); }));
        EXPECT_EQ(screen->text("unkeptDraftAlert.message"), library_->unkeptDraftQuestion());
        screen->saveGrab(QStringLiteral("DamagedLibrary-unkeptDraft"));
        // Cancel goes back to the text; a command that would save it asks again.
        ASSERT_TRUE(screen->click("unkeptDraftAlert.cancel"));
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "unkeptDraftAlert.message"); }));
        EXPECT_TRUE(library_->dirty());
        EXPECT_FALSE(library_->flush());
        ASSERT_TRUE(eventually([&] { return shown(*screen, "unkeptDraftAlert.message"); }));

        if (c.placeFreed) fs::remove(blocked);
        ASSERT_TRUE(screen->click(c.answer));
        ASSERT_TRUE(eventually([&] { return library_->damaged(); }));
        EXPECT_TRUE(library_->unkeptDraftQuestion().isEmpty());
        EXPECT_FALSE(library_->dirty());
        const auto kept = uitest::keptDrafts({blocked / "Kept"}, root());
        ASSERT_EQ(kept.size(), c.placeFreed ? 1u : 0u);
        if (c.placeFreed) {
            const Data bytes = files::readFile(kept[0]);
            EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("More."), std::string::npos);
        }
        EXPECT_EQ(digest(), damaged);
    }
}

// A restore asked for while the window asks about a draft no place kept
// starts nothing: the library stays open, its file as the damage left it,
// nothing set aside, and the refusal says why.
TEST_F(DamagedLibrary, ARestoreWhileTheWindowAsksAboutTheDraftSetsNothingAside) {
    const fs::path newest = aLibraryWithABackup();
    const fs::path blocked = data() / "Blocked";
    files::writeAtomically(blocked, Data{1});
    library_ = openKeeping(blocked / "Kept");
    const std::string damaged = typeAfterDamage();
    ASSERT_FALSE(library_->unkeptDraftQuestion().isEmpty());
    std::string refusal;
    try {
        restore(*library_, newest);
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    EXPECT_TRUE(refusal.starts_with("The backup wasn\u2019t restored, because the latest text of \u201CNote 38\u201D "
                                    "isn\u2019t saved"))
        << refusal;
    EXPECT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->unkeptDraftQuestion().isEmpty());
    EXPECT_TRUE(library_->draft().contains(QStringLiteral("A line typed after the damage.")));
    EXPECT_TRUE(setAside().empty());
    EXPECT_EQ(digest(), damaged);
}

// Work off the window's thread (the lists' read, the check) that still
// holds the library's store when the damage closes it is waited for: the
// restore sets nothing aside while a connection to the file is left, and
// goes on once the last one is let go.
TEST_F(DamagedLibrary, ARestoreWaitsForWorkStillHoldingTheClosedLibrary) {
    const fs::path newest = aLibraryWithABackup();
    auto held = std::make_shared<std::vector<std::function<void()>>>();
    auto environment = this->environment({"--uitesting"});
    environment.unsavedChangesPlaces = {data() / "Kept"};
    environment.runInBackground = [held](std::function<void()> work) { held->push_back(std::move(work)); };
    library_ = std::make_unique<MobileLibrary>(std::move(environment), root(), false);
    ASSERT_TRUE(library_->hasLibrary());
    ASSERT_FALSE(held->empty()) << "the lists are read off the window's thread";
    // A read meets the damage: the store refuses writes, its check is held too.
    file().damageRoot("notes");
    NoteRepositoryProbe::reopenDatabase(*library_->repository(), {});
    EXPECT_ANY_THROW(library_->repository()->notes(LibraryFilter::all(), "word38"));
    ASSERT_TRUE(library_->repository()->refusesWrites());

    bool finished = false;
    std::exception_ptr failure;
    library_->restore(newest, [&](std::exception_ptr error) {
        failure = error;
        finished = true;
    });
    ASSERT_TRUE(uitest::eventually(
        [&] { return finished || library_->busyLabel() == MobileLibrary::waitingForLibraryLabel; }, 60'000));
    EXPECT_FALSE(finished) << MobileOperations::messageOf(failure).toStdString();
    EXPECT_FALSE(library_->hasLibrary());
    EXPECT_TRUE(setAside().empty());

    // The held work ends, and with it the last hold on the store.
    while (!held->empty()) {
        auto work = std::move(held->front());
        held->erase(held->begin());
        work();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(uitest::eventually([&] { return finished; }, 60'000));
    EXPECT_FALSE(failure) << MobileOperations::messageOf(failure).toStdString();
    EXPECT_TRUE(library_->hasLibrary());
    setAsideWithItsLog();
}

// The window tells damage found while open apart from a library that could
// not open, and offers the same way back.
TEST_F(DamagedLibrary, TheWindowSaysTheFileWasFoundDamagedWhileOpenAndOffersTheBackup) {
    aLibraryWithABackup();
    attach(openKeeping());
    typeAfterDamage();
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = showDamaged(size);
        EXPECT_EQ(screen->text("noLibraryNotice.title"), "Your library\u2019s file is damaged");
        EXPECT_TRUE(screen->text("noLibraryNotice.description").startsWith(library_->openFailureReason()));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.chooseBackup"));
        screen->saveGrab(QStringLiteral("DamagedLibrary-whileOpen-%1").arg(size.width()));
    }
}

// At a damaged start the screen says why the library is closed, and no
// alert says it again over the screen's buttons; a text kept outside the
// library when the damage was met is told as waiting for it, on the screen
// alone, and comes back once the library opens.
TEST_F(DamagedLibrary, AtADamagedStartNoAlertRepeatsTheScreenAndAKeptTextIsToldAsWaiting) {
    const fs::path newest = aLibraryWithABackup();
    library_ = openKeeping();
    typeAfterDamage();
    library_.reset();
    const auto kept = uitest::keptDrafts({data() / "Kept"}, root());
    ASSERT_EQ(kept.size(), 1u);

    attach(openKeeping());
    ASSERT_TRUE(library_->damaged());
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.description"));
        EXPECT_FALSE(shown(*screen, "errorAlertMessage")) << screen->text("errorAlertMessage").toStdString();
        EXPECT_FALSE(shown(*screen, "noticeAlertMessage")) << screen->text("noticeAlertMessage").toStdString();
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.keptChanges"));
        EXPECT_EQ(screen->text("noLibraryNotice.keptChanges").toStdString(),
                  "Your latest changes, kept outside the library in \u201C" + kept[0].string() +
                      "\u201D, wait until your library opens again.");
        expectInWindow(*screen, size, {"noLibraryNotice.keptChanges", "noLibraryNotice.restoreNewest"});
        screen->saveGrab(QStringLiteral("DamagedLibrary-keptWaiting-%1").arg(size.width()));
    }
    // Told on the screen while it waits, not as news to dismiss: the next start tells it the same way.
    EXPECT_TRUE(library_->notice().isEmpty()) << library_->notice().toStdString();

    auto screen = show(1100, 768);
    restore(*library_, newest);
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
    ASSERT_TRUE(uitest::eventually([&] { return uitest::keptDrafts({data() / "Kept"}, root()).empty(); }, 60'000));
    EXPECT_NE(library_->notice().indexOf("Yelk brought back the changes it couldn\u2019t save into your library earlier"),
              -1)
        << library_->notice().toStdString();
    EXPECT_EQ(library_->notice().indexOf("so it kept them in"), -1) << library_->notice().toStdString();
}

// The full-text index, built from the notes, is built again in place.
TEST_F(DamagedLibrary, ADamagedSearchIndexIsRebuiltWithNothingLost) {
    aLibraryWithABackup();
    file().damageLeaf("search_data");
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->damaged());
    EXPECT_EQ(library_->allNotes().size(), 40u);
    EXPECT_NE(library_->notice().indexOf("the search index. Yelk built it again from your notes; nothing was lost."), -1)
        << library_->notice().toStdString();
    for (int i : {0, 21, 39}) {
        EXPECT_EQ(library_->repository()->notes(LibraryFilter::all(), "word" + std::to_string(i)).size(), 1u) << i;
    }
    EXPECT_TRUE(setAside().empty());
}

// One bit of the header's write version: the file is never told as
// read-only; the version is put right at opening and a new note saves.
TEST_F(DamagedLibrary, AFormatVersionOfTheHeaderIsPutRightAndANewNoteSaves) {
    aLibraryWithABackup();
    file().flipBitAt(18, 0);
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->damaged());
    EXPECT_NE(library_->notice().indexOf("Part of your library\u2019s file header was damaged. Yelk put it right in "
                                         "place; nothing was lost."),
              -1)
        << library_->notice().toStdString();
    EXPECT_FALSE(library_->createNote().isEmpty());
    EXPECT_TRUE(uitest::eventually([&] { return library_->allNotes().size() == 41u; }));
    EXPECT_EQ(library_->notice().indexOf("read-only"), -1) << library_->notice().toStdString();
}

// A leaf of the search index the disk will not read: the first start builds
// the index again and names the disk; the sector, which holds nothing then,
// is written afresh (a disk puts it where it reads), so the next start
// tells nothing, neither the disk nor free space.
TEST_F(DamagedLibrary, ASearchLeafTheDiskCannotReadIsToldOnceAndTheNextStartIsQuiet) {
    aLibraryWithABackup();
    testing::DiskFaults disk;
    // The first leaf in the file: a page the file still holds once written afresh.
    const auto leaves = file().pages("search_data", "leaf");
    disk.makeUnreadable(root() / "Library.sqlite", {*std::min_element(leaves.begin(), leaves.end())});
    const std::vector<std::string> told = {
        "The disk couldn\u2019t read part of the library\u2019s file: the search index. Yelk built it again from your "
        "notes; nothing was lost.",
        "",
    };
    for (const auto& notice : told) {
        SCOPED_TRACE(notice);
        library_ = open({"--uitesting"}, root());
        ASSERT_TRUE(library_->hasLibrary());
        EXPECT_FALSE(library_->damaged());
        EXPECT_EQ(library_->notice().toStdString(), notice);
        EXPECT_EQ(library_->repository()->notes(LibraryFilter::all(), "word21").size(), 1u);
        library_->dismissNotice();
        library_.reset();
    }
}

// A broken overflow chain in the search index leaves the pages past it used
// by nothing: they were the index's own, and the notice names the index alone.
TEST_F(DamagedLibrary, ASearchIndexBuiltAgainIsToldWithoutTheFreeSpaceItsPagesLeft) {
    aLibraryWithABackup();
    {
        auto library = open({"--uitesting"}, root(), false);
        std::string text = "# Long\n\nlongword\n\n";
        for (int line = 0; line < 600; ++line) text += "Line " + std::to_string(line) + " of a note longer than a page.\n";
        add(*library, text);
    }
    file().flipOverflowChainBit("search_content", 31);
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_EQ(library_->notice().toStdString(),
              "Part of your library\u2019s file was damaged: the search index. Yelk built it again from your notes; "
              "nothing was lost.");
    EXPECT_EQ(library_->repository()->notes(LibraryFilter::all(), "longword").size(), 1u);
}

// Damaged history: the notes work and the notice offers the way back; a
// restore chosen then sets the damaged library aside whole, as no safety
// backup of it could be read.
TEST_F(DamagedLibrary, DamagedHistoryOpensTheLibraryAndARestoreSetsItAside) {
    const fs::path newest = aLibraryWithABackup();
    {
        auto library = open({"--uitesting"}, root(), false);
        const Note first = library->repository()->notes(LibraryFilter::all(), "word1").front();
        Note edited = first;
        edited.markdown += "\nEdited.";
        library->repository()->save(edited, true);
    }
    file().damageRoot("noteHistory");
    {
        // The history stays damaged: no room to keep the damaged file and mend it.
        const testing::NoRoomForADamagedCopy noRoom;
        library_ = open({"--uitesting"}, root());
    }
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_TRUE(library_->recordsDamaged());
    EXPECT_EQ(library_->allNotes().size(), 40u);
    EXPECT_NE(library_->notice().indexOf("the history of notes can\u2019t all be read. Your notes work."), -1)
        << library_->notice().toStdString();
    restore(*library_, newest);
    EXPECT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->recordsDamaged());
    EXPECT_EQ(library_->allNotes().size(), 36u);
    EXPECT_EQ(setAside().size(), 1u);
    EXPECT_TRUE(!files::isFolder(root() / "SafetyBackups") || files::contents(root() / "SafetyBackups").empty());
}

// A damaged history is mended in place once the damaged file is kept whole
// beside the library: the notice names what couldn't all be read and where
// the copy is, and the library goes on saving.
TEST_F(DamagedLibrary, ADamagedHistoryIsMendedInPlaceAndTheNoticeSaysWhereTheDamagedFileIs) {
    aLibraryWithABackup();
    {
        auto library = open({"--uitesting"}, root(), false);
        Note edited = library->repository()->notes(LibraryFilter::all(), "word1").front();
        edited.markdown += "\nEdited.";
        library->repository()->save(edited, true);
    }
    file().damageRoot("noteHistory");
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->recordsDamaged());
    EXPECT_EQ(library_->allNotes().size(), 40u);
    std::string kept;
    for (const auto& name : files::contents(root())) {
        if (name.starts_with("Library (damaged ") && name.ends_with(").sqlite")) kept = name;
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(library_->notice().indexOf(QString::fromStdString(
                  "Part of your library\u2019s file was damaged: the history of notes couldn\u2019t all be read. "
                  "Yelk mended it in place from what could be read; your notes work. The damaged file is kept "
                  "whole in the library\u2019s folder as \u201C" + kept + "\u201D.")),
              -1)
        << library_->notice().toStdString();
    // The kept file holds no note the library lacks: nothing is read back from it.
    ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }, 60'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(library_->notice().indexOf("from the damaged library"), -1) << library_->notice().toStdString();
    const Note added = add(*library_, "# After the mend\n\nSaved.");
    EXPECT_TRUE(library_->repository()->note(added.id).has_value());
    EXPECT_FALSE(library_->repository()->refusesWrites());
}

// A history over several pages whose root is lost: every version its leaves
// hold is kept, and the pages the lost root led to, used by nothing once the
// history is mended, are the history's own: the notice names the history
// alone, never the file's free space as built again from the notes. The
// same where a child pointer of the history went astray onto a leaf of the
// notes: the history is the damaged part, never the notes, which are whole
// and keep the library open.
TEST_F(DamagedLibrary, AHistoryWhoseRootIsLostKeepsEveryVersionAndTheNoticeNamesOnlyTheHistory) {
    for (const bool astray : {false, true}) {
        SCOPED_TRACE(astray ? "a pointer astray onto the notes" : "the root lost");
        library_.reset();
        files::removeRecursively(root());
        aLibraryWithABackup();
        Uuid noteID;
        {
            auto library = open({"--uitesting"}, root(), false);
            Note note = library->repository()->notes(LibraryFilter::all(), "word1").front();
            noteID = note.id;
            // Each change of the pin keeps the note as it was.
            for (int change = 0; change < 8; ++change) {
                note.isPinned = !note.isPinned;
                note = library->repository()->save(note, true);
            }
            ASSERT_EQ(library->repository()->noteHistory(noteID).size(), 8u);
        }
        ASSERT_FALSE(file().pages("noteHistory", "internal").empty());
        if (astray) {
            file().pointChildAt(file().childPointers("noteHistory").front().offset, file().pages("notes", "leaf").front());
        } else {
            file().damageRoot("noteHistory");
        }
        library_ = open({"--uitesting"}, root());
        ASSERT_TRUE(library_->hasLibrary());
        EXPECT_FALSE(library_->recordsDamaged());
        EXPECT_EQ(library_->allNotes().size(), 40u);
        EXPECT_EQ(library_->repository()->noteHistory(noteID).size(), 8u);
        const std::string kept = keptDamagedFile();
        ASSERT_FALSE(kept.empty());
        // Every version kept: nothing is told as lost, and no backup is named.
        EXPECT_EQ(library_->notice().toStdString(),
                  "Part of your library\u2019s file was damaged: the history of notes. Yelk mended it in place; "
                  "nothing was lost. The damaged file is kept whole in the library\u2019s folder as \u201C" + kept +
                      "\u201D.");
    }
}

// A page of the history the disk can't read (a bad sector) is mended in place
// as other damage of the history is: the copy keeps the page blank, and the
// notice tells the disk and names the page.
TEST_F(DamagedLibrary, AHistoryPageTheDiskCannotReadIsMendedAndTheNoticeTellsTheDisk) {
    aLibraryWithHistory();
    const std::uint32_t page = file().rootPage("noteHistory");
    testing::DiskFaults disk;
    disk.makeUnreadable(root() / "Library.sqlite", {page});
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->recordsDamaged());
    EXPECT_EQ(library_->allNotes().size(), 40u);
    const std::string kept = keptDamagedFile();
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(library_->notice().indexOf(QString::fromStdString(
                  "Part of your library\u2019s file was damaged: the disk couldn\u2019t read part of the library\u2019s "
                  "file (page " + std::to_string(page) + "), so the history of notes couldn\u2019t all be read. Yelk "
                  "mended it in place from what could be read; your notes work. The damaged file is kept in the "
                  "library\u2019s folder as \u201C" + kept + "\u201D, with the part the disk couldn\u2019t read left "
                  "blank.")),
              -1)
        << library_->notice().toStdString();
    const Note added = add(*library_, "# After the mend\n\nSaved.");
    EXPECT_TRUE(library_->repository()->note(added.id).has_value());
    EXPECT_FALSE(library_->repository()->refusesWrites());
}

// History the disk can't read that can't be mended (no room for the copy)
// is told as the disk, with the way back.
TEST_F(DamagedLibrary, AHistoryPageTheDiskCannotReadLeftDamagedIsToldAsTheDisk) {
    aLibraryWithHistory();
    testing::DiskFaults disk;
    disk.makeUnreadable(root() / "Library.sqlite", {file().rootPage("noteHistory")});
    {
        const testing::NoRoomForADamagedCopy noRoom;
        library_ = open({"--uitesting"}, root());
    }
    ASSERT_TRUE(library_->hasLibrary());
    EXPECT_TRUE(library_->recordsDamaged());
    EXPECT_NE(library_->notice().indexOf("Part of your library\u2019s file is damaged: the disk couldn\u2019t read part "
                                         "of the library\u2019s file, so the history of notes can\u2019t all be read. "
                                         "Your notes work."),
              -1)
        << library_->notice().toStdString();
}

// Attaching a file to a library whose attachment records are damaged says
// what is damaged and what to do, not only that the file is.
TEST_F(DamagedLibrary, AttachingWithDamagedAttachmentRecordsSaysWhatIsDamagedAndWhatToDo) {
    Note note;
    const fs::path picked = data() / "map.txt";
    files::writeAtomically(picked, std::string_view("a map"));
    {
        auto library = open({"--uitesting"}, root(), false);
        note = add(*library, "# Trip\n\nA map.");
        ASSERT_TRUE(library->select(note.id));
        insertAttachment(*library, picked);
    }
    file().damageRoot("attachments");
    const testing::NoRoomForADamagedCopy noRoom;
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->recordsDamaged());
    ASSERT_TRUE(library_->select(note.id));
    std::exception_ptr failure;
    bool finished = false;
    library_->insertAttachment(picked, [&](std::exception_ptr error, std::optional<Attachment>) {
        failure = error;
        finished = true;
    });
    ASSERT_TRUE(uitest::eventually([&] { return finished; }, 60'000));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The file wasn\u2019t attached: part of your library\u2019s file is damaged (the records of "
                  "attachments), and attaching writes there. Your notes work. To attach files again, restore a "
                  "backup with Restore library backup in Settings; the damaged library is then set aside whole in "
                  "its folder.");
    }
}

// A backup folder that is a link is set aside as the link it is, and the
// restore's notice says where it went.
TEST_F(DamagedLibrary, TheRestoresNoticeSaysWhereALinkedBackupFolderWasSetAside) {
    const fs::path newest = damageALibraryWithBackups();
    files::writeAtomically(root() / "Library.sqlite", Data{});  // not damaged: only the link is wrong
    const fs::path elsewhere = data() / "Backups elsewhere";
    files::moveItem(root() / "AutomaticBackups", elsewhere);
    fs::create_symlink(elsewhere, root() / "AutomaticBackups");
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(library_->damaged());

    ASSERT_TRUE(restoredFrom(elsewhere / newest.filename()));
    std::string link;
    for (const auto& name : setAside()) {
        if (name.starts_with("AutomaticBackups (damaged ")) link = name;
    }
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(fs::read_symlink(root() / link), elsewhere);
    EXPECT_NE(library_->notice().indexOf(QString::fromStdString(
                  "\u201CAutomaticBackups\u201D was a link to a place outside the library; the link is kept as \u201C" +
                  link + "\u201D, and what it points to is as it was.")),
              -1)
        << library_->notice().toStdString();
}

// A restore chosen in Settings on a library whose history is damaged closes
// the damaged library first, which raises its message, and the restore's
// end takes that message back: its alert goes with it. Whatever the user
// dismisses, no alert is ever up without text.
TEST_F(DamagedLibrary, NoAlertIsUpWithoutTextAfterARestoreFromSettings) {
    const fs::path newest = aLibraryWithABackup();
    {
        auto library = open({"--uitesting"}, root(), false);
        Note edited = library->repository()->notes(LibraryFilter::all(), "word1").front();
        edited.markdown += "\nEdited.";
        library->repository()->save(edited, true);
    }
    file().damageRoot("noteHistory");
    {
        const testing::NoRoomForADamagedCopy noRoom;
        attach(open({"--uitesting"}, root()));
    }
    auto screen = show(1024, 768);
    // The alerts up, each with its text.
    const auto alertsUp = [&] {
        QStringList up;
        for (const char* alert : {"errorAlert", "noticeAlert"}) {
            QObject* item = screen->window()->property(alert).value<QObject*>();
            if (item->property("visible").toBool()) up << QString::fromUtf8(alert) + ": " + item->property("message").toString();
        }
        return up;
    };
    const auto speechless = [&] {
        for (const QString& up : alertsUp()) {
            if (up.endsWith(": ")) return true;
        }
        return false;
    };
    ASSERT_TRUE(library_->recordsDamaged());
    restore(*library_, newest);
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
    EXPECT_FALSE(speechless()) << alertsUp().join(" | ").toStdString();
    ASSERT_TRUE(eventually([&] { return shown(*screen, "noticeAlertOK"); }));
    ASSERT_TRUE(screen->click("noticeAlertOK"));
    ASSERT_TRUE(eventually([&] { return !alertsUp().join(" ").contains("noticeAlert"); }));
    EXPECT_FALSE(speechless()) << alertsUp().join(" | ").toStdString();
    while (shown(*screen, "errorAlertOK")) ASSERT_TRUE(screen->click("errorAlertOK"));
    EXPECT_FALSE(speechless()) << alertsUp().join(" | ").toStdString();
}

// A package handed over (yelk X.yelkbackup) while the library cannot open is
// asked about, never left waiting in silence; a note file waits for a library.
TEST_F(DamagedLibrary, ABackupHandedOverIsOfferedForRestoringAndNoteFilesWait) {
    damageALibraryWithBackups();
    attach(open({"--uitesting"}, root()));
    auto screen = showDamaged(QSize(1024, 768));
    const fs::path note = data() / "Handed" / "Later.md";
    files::writeAtomically(note, std::string("# Handed over later\n"));
    app_->incoming()->receive(QUrl::fromLocalFile(QString::fromStdString(handed_.string())).toString());
    app_->incoming()->receive(QUrl::fromLocalFile(QString::fromStdString(note.string())).toString());
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.damagedRestoreConfirmation.restore"); }));
    EXPECT_EQ(app_->incoming()->urls().size(), 1) << "the note file waits for a library";
    // And the window says so.
    EXPECT_TRUE(shown(*screen, "noLibraryNotice.waitingFiles"));
    EXPECT_EQ(screen->text("noLibraryNotice.waitingFiles"), "A file handed to Yelk waits until your library opens again.");
    ASSERT_TRUE(screen->click("mobile.damagedRestoreConfirmation.restore"));
    // Restored, then the note file that waited is imported into it.
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
    ASSERT_TRUE(eventually([&] { return app_->incoming()->urls().isEmpty() && library_->allNotes().size() == 3; }));
    EXPECT_EQ(titles(), (QStringList{"Also kept", "Handed over later", "Kept in the backup"}));
    EXPECT_NE(library_->notice().indexOf("Yelk Library.yelkbackup"), -1) << library_->notice().toStdString();
}

TEST_F(DamagedLibrary, WithoutAnAutomaticBackupTheNoticeSaysSoAndOffersThePicker) {
    damageALibraryWithBackups();
    files::removeRecursively(root() / "AutomaticBackups");
    attach(open({"--uitesting"}, root()));
    auto screen = showDamaged(QSize(1024, 768));
    EXPECT_FALSE(shown(*screen, "noLibraryNotice.restoreNewest"));
    EXPECT_FALSE(shown(*screen, "noLibraryNotice.newestBackup"));
    EXPECT_EQ(screen->text("noLibraryNotice.noBackup"), "No automatic backup of this library was found.");
    ASSERT_TRUE(screen->click("noLibraryNotice.chooseBackup"));
    QObject* picker = screen->find("rootView")->property("backupPicker").value<QObject*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(eventually([&] { return picker->property("opened").toBool(); }));
    screen->saveGrab(QStringLiteral("DamagedLibrary-picker"));
    QMetaObject::invokeMethod(picker, "accepted",
                              Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{
                                                  QUrl::fromLocalFile(QString::fromStdString(handed_.string()))})));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.damagedRestoreConfirmation.restore"); }));
    ASSERT_TRUE(screen->click("mobile.damagedRestoreConfirmation.cancel"));
    EXPECT_TRUE(library_->damaged());
    EXPECT_TRUE(setAside().empty());
}


// Without any backup the notes the damaged file still holds are one button
// away: the damaged library is set aside as a restore sets it aside, and a
// new library opens with every note it still holds.
TEST_F(DamagedLibrary, RecoverNotesWithoutABackupOpensANewLibraryWithTheNotesTheDamagedFileHolds) {
    damageALibraryWithBackups();
    files::removeRecursively(root() / "AutomaticBackups");
    files::writeAtomically(root() / "Library.sqlite", damagedHeaderless_);
    attach(open({"--uitesting"}, root()));
    ASSERT_TRUE(library_->damaged());
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = showDamaged(size);
        EXPECT_EQ(screen->text("noLibraryNotice.noBackup"), "No automatic backup of this library was found.");
        EXPECT_EQ(screen->text("noLibraryNotice.recoverNotes"), "Recover Notes");
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.recoverNotes"));
        EXPECT_FALSE(shown(*screen, "noLibraryNotice.recoverNotesBeside"));
        EXPECT_FALSE(shown(*screen, "noLibraryNotice.restoreNewest"));
        expectInWindow(*screen, size, {"noLibraryNotice.recoverNotes", "noLibraryNotice.chooseBackup",
                                       "noLibraryNotice.noBackup", "noLibraryNotice.description"});
        screen->saveGrab(QStringLiteral("DamagedLibrary-recover-%1").arg(size.width()));
    }
    {
        auto screen = show(390, 844);
        ASSERT_TRUE(screen->click("noLibraryNotice.recoverNotes"));
        ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
        ASSERT_TRUE(uitest::eventually([&] { return titles().size() == 3 && !library_->busy(); }, 60'000))
            << titles().join(", ").toStdString();
        // Every note, and no sample note beside them.
        EXPECT_EQ(titles(), (QStringList{"Also kept", "Kept in the backup", "Written after the backups"}));
        EXPECT_FALSE(library_->damaged());
        ASSERT_EQ(setAside().size(), 1u) << ::testing::PrintToString(setAside());
        const std::string database = setAside()[0];
        EXPECT_TRUE(database.starts_with("Library (damaged ")) << database;
        EXPECT_EQ(files::readFile(root() / database), damagedHeaderless_);
        EXPECT_EQ(library_->notice().toStdString(),
                  "Yelk opened a new library in place of the damaged one, which is kept in its folder as \u201C" +
                      database + "\u201D. The notes it still holds come back into the new library.\n\n"
                                 "3 notes came back from the damaged library.");
        screen->saveGrab(QStringLiteral("DamagedLibrary-recovered-390"));
        // Its notice answered, the first words typed search the new library.
        ASSERT_TRUE(eventually([&] {
            QObject* alert = screen->window()->property("noticeAlert").value<QObject*>();
            return alert != nullptr && alert->property("opened").toBool();
        }));
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return library_->notice().isEmpty(); }));
        ASSERT_TRUE(eventually([&] { return uitest::keyboardIn(*screen, "mobile.note.search"); }))
            << "the keyboard is not in the search field";
        for (const char letter : std::string_view("kept")) QTest::keyClick(screen->window(), letter);
        EXPECT_TRUE(eventually([&] { return library_->query() == QStringLiteral("kept"); }))
            << library_->query().toStdString();
    }

}

// Beside a backup, Recover Notes asks first and names what it leaves
// behind: the notes only the backup holds. Recovered, the notice names the
// backup that may hold what the damaged file no longer does, and speaks of
// no restore, as none took place.
TEST_F(DamagedLibrary, RecoverNotesBesideABackupAsksFirstAndTheNoticeNamesTheBackup) {
    aLibraryWithABackup();
    file().damageLeaf("notes");
    attach(open({"--uitesting"}, root()));
    ASSERT_TRUE(library_->damaged());
    const QString asked = QString::fromUtf8(
        "Recover Notes brings back only the notes, earlier versions and tag settings the damaged file still holds, "
        "into a new library. Notes that "
        "only the automatic backup of Dec 16, 2026, 4:16\u202FAM holds don\u2019t come back, and restoring that "
        "backup later replaces the new library. Restore This Backup brings back both.");
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = showDamaged(size);
        ASSERT_TRUE(screen->click("noLibraryNotice.recoverNotesBeside"));
        ASSERT_TRUE(eventually([&] { return shown(*screen, "recoverNotesQuestion.message"); }));
        EXPECT_EQ(screen->text("recoverNotesQuestion.title"), "Recover notes without the backup?");
        EXPECT_EQ(screen->text("recoverNotesQuestion.message"), asked);
        expectInWindow(*screen, size, {"recoverNotesQuestion.message", "recoverNotesQuestion.recover",
                                       "recoverNotesQuestion.cancel"});
        screen->saveGrab(QStringLiteral("DamagedLibrary-recoverQuestion-%1").arg(size.width()));
        // Cancel recovers nothing.
        ASSERT_TRUE(screen->click("recoverNotesQuestion.cancel"));
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "recoverNotesQuestion.message"); }));
        EXPECT_TRUE(library_->damaged());
        EXPECT_FALSE(library_->busy());
        EXPECT_TRUE(setAside().empty());
    }

    auto screen = showDamaged(QSize(390, 844));
    ASSERT_TRUE(screen->click("noLibraryNotice.recoverNotesBeside"));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "recoverNotesQuestion.recover"); }));
    ASSERT_TRUE(screen->click("recoverNotesQuestion.recover"));
    ASSERT_TRUE(uitest::eventually([&] { return library_->hasLibrary() && !library_->busy(); }, 60'000));
    ASSERT_TRUE(uitest::eventually([&] { return library_->notice().contains("damaged library") &&
                                                library_->notice().count("\n\n") == 1 && !library_->busy(); },
                                   60'000))
        << library_->notice().toStdString();
    const std::string notice = library_->notice().toStdString();
    ASSERT_FALSE(setAside().empty());
    EXPECT_THAT(notice, ::testing::StartsWith(
                            "Yelk opened a new library in place of the damaged one, which is kept in its folder as "
                            "\u201C" + setAside()[0] + "\u201D. The notes it still holds come back into the new "
                            "library; what it no longer holds may be in its automatic backup of Dec 16, 2026, "
                            "4:16\u202FAM, which stays where it is.\n\n"));
    EXPECT_THAT(notice, ::testing::Not(::testing::HasSubstr("restored library")));
    EXPECT_THAT(notice, ::testing::Not(::testing::HasSubstr("the backup's version")));
    screen->saveGrab(QStringLiteral("DamagedLibrary-recoveredBeside-390"));
}

// Return on a question that would set the damaged library aside takes its
// Cancel, as Escape does: what happens to the library is chosen by name.
TEST_F(DamagedLibrary, ReturnOnEveryWayBackQuestionCancels) {
    aLibraryWithABackup();
    file().damageLeaf("notes");
    attach(open({"--uitesting"}, root()));
    ASSERT_TRUE(library_->damaged());
    const struct {
        const char* way;
        const char* question;
    } questions[] = {
        {"noLibraryNotice.restoreNewest", "mobile.damagedRestoreConfirmation.message"},
        {"noLibraryNotice.recoverNotesBeside", "recoverNotesQuestion.message"},
    };
    auto screen = showDamaged(QSize(1100, 768));
    for (const auto& [way, question] : questions) {
        SCOPED_TRACE(question);
        ASSERT_TRUE(screen->click(way));
        ASSERT_TRUE(eventually([&] { return shown(*screen, question); }));
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, question); }));
        settleWorkers();
        EXPECT_TRUE(library_->damaged());
        EXPECT_FALSE(library_->hasLibrary());
        EXPECT_FALSE(library_->busy());
        EXPECT_TRUE(setAside().empty());
    }
}

// Backups going to a folder chosen in Settings are found though the
// database that names the folder is damaged.
TEST_F(DamagedLibrary, ABackupInTheFolderChosenInSettingsIsOffered) {
    const fs::path chosen = data() / "Other disk" / "Yelk backups";
    fs::path package;
    {
        auto library = open({"--uitesting"}, root(), false);
        add(*library, "# Kept in the backup");
        AutomaticBackupService service(*library->repository());
        service.updateSettings(AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, 7, chosen, std::nullopt));
        package = service.runNow(Date::fromUnix(1797394610));
        add(*library, "# Written after the backup");
    }
    file().damageRoot("notes");
    attach(open({"--uitesting"}, root()));
    ASSERT_TRUE(library_->damaged());
    EXPECT_EQ(library_->newestBackup(), QUrl::fromLocalFile(QString::fromStdString(package.string())).toString());
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = showDamaged(size);
        EXPECT_EQ(screen->text("noLibraryNotice.newestBackup"),
                  "Its newest automatic backup is from Dec 16, 2026, 4:16\u202FAM.");
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        expectInWindow(*screen, size, {"noLibraryNotice.newestBackup", "noLibraryNotice.restoreNewest"});
        screen->saveGrab(QStringLiteral("DamagedLibrary-chosenFolder-%1").arg(size.width()));
    }
    ASSERT_TRUE(restoredFrom(package));
    ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }, 60'000));
    EXPECT_TRUE(titles().contains("Kept in the backup")) << titles().join(", ").toStdString();
}

// A backup that cannot be restored is named, the library stays as it was,
// and the next newest backup is offered in its place, beside Recover Notes.
TEST_F(DamagedLibrary, ARefusedBackupIsNamedAndTheNextNewestIsOffered) {
    const fs::path newest = damageALibraryWithBackups();
    // One bit of the manifest flipped after the backup was written.
    Data manifest = files::readFile(newest / "manifest.json");
    manifest[manifest.size() / 2] ^= 0x01;
    files::writeAtomically(newest / "manifest.json", manifest);
    attach(open({"--uitesting"}, root()));
    ASSERT_TRUE(library_->damaged());
    const std::string refused = errorOf([&] { restore(*library_, newest); });
    EXPECT_EQ(refused,
              "The automatic backup of Dec 16, 2026, 4:16\u202FAM can\u2019t be restored: its notes were changed or "
              "damaged after it was written. Nothing was set aside: your library is as it was, and another backup "
              "or Recover Notes can take its place.");
    EXPECT_TRUE(setAside().empty());
    EXPECT_EQ(files::readFile(root() / "Library.sqlite"), damaged_);
    EXPECT_TRUE(library_->damaged());
    EXPECT_TRUE(library_->backupRefused());
    EXPECT_EQ(library_->newestBackup(), QUrl::fromLocalFile(QString::fromStdString(older_.string())).toString());
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = showDamaged(size);
        EXPECT_TRUE(screen->text("noLibraryNotice.newestBackup").startsWith("An older automatic backup of it is from "))
            << screen->text("noLibraryNotice.newestBackup").toStdString();
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.recoverNotesBeside"));
        screen->saveGrab(QStringLiteral("DamagedLibrary-refused-%1").arg(size.width()));
    }
    // A package picked by hand is named by its file name.
    const fs::path picked = data() / "Picked" / "Yelk Library.yelkbackup";
    files::createFolders(picked.parent_path());
    fs::copy(newest, picked, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    EXPECT_THAT(errorOf([&] { restore(*library_, picked); }),
                ::testing::StartsWith("\u201CYelk Library.yelkbackup\u201D can\u2019t be restored: "));
    ASSERT_TRUE(restoredFrom(older_));
}

// Quitting while the notes of a damaged library are read back stops the
// reading at once (nothing of it stored); the next start reads it whole.
TEST_F(DamagedLibrary, QuittingStopsTheReadingBackAndTheNextStartTakesItUp) {
    const fs::path newest = damageALibraryWithBackups();
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(restoredFrom(newest));
    ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }, 60'000));
    library_.reset();
    // A damaged file of many pages, set aside by an earlier restore and not read back yet.
    Data large;
    for (int copy = 0; copy < 600; ++copy) large.insert(large.end(), damagedHeaderless_.begin(), damagedHeaderless_.end());
    const fs::path waiting = root() / "Library (damaged 2026-12-15 10.00.00).sqlite";
    files::writeAtomically(waiting, large);

    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(uitest::eventually([&] {
        return library_->busy() && library_->busyLabel() == QString::fromUtf8(MobileLibrary::bringingBackDamagedLabel);
    }, 60'000));
    library_.reset();
    {
        NoteRepository repository(root(), Clock::system());
        EXPECT_THAT(DamagedLibraryNotes::waiting(repository), ::testing::ElementsAre(waiting));
        EXPECT_EQ(repository.allNotes(true).size(), 2u);
    }
    library_ = open({"--uitesting"}, root());
    ASSERT_TRUE(uitest::eventually([&] { return titles().size() == 3 && !library_->busy(); }, 60'000));
    EXPECT_TRUE(DamagedLibraryNotes::waiting(*library_->repository()).empty());
}

// What the notice says of the notes read back: only those the restored
// library lacks count as lost, named where the damaged file holds their titles.
TEST(DamagedNotesNotice, CountsOnlyTheNotesTheRestoredLibraryLacksAndNamesThem) {
    using Back = DamagedLibraryNotes::BroughtBack;
    const std::vector<std::pair<Back, std::string>> cases = {
        {Back{2, 0, 0, {}, 40}, "2 notes came back from the damaged library."},
        {Back{0, 0, 0, {}, 40},
         "No note came back from the damaged library: the restored library holds every note of it."},
        {Back{0, 0, 5, {"Plans", "Letters"}, 40},
         "No note came back from the damaged library. 5 notes of the damaged library could not be read and are not "
         "in the restored library: \u201CPlans\u201D, \u201CLetters\u201D and 3 more."},
        {Back{1, 0, 1, {"Plans"}, 40},
         "1 note came back from the damaged library. 1 note of the damaged library could not be read and is not in "
         "the restored library: \u201CPlans\u201D."},
        {Back{1, 0, 2, {}, 0},
         "1 note came back from the damaged library. 2 notes of the damaged library could not be read and are not "
         "in the restored library."},
    };
    for (const auto& [back, expected] : cases) {
        EXPECT_EQ(MobileLibrary::damagedNotesNotice(back, {}).toStdString(), expected);
    }
    // Copies after a restore are newer than the backup's notes; after Recover
    // Notes, than those read back before from another damaged file.
    const Back copied{3, 2, 0, {}, 0};
    EXPECT_EQ(MobileLibrary::damagedNotesNotice(copied, {}).toStdString(),
              "3 notes came back from the damaged library. 2 of them are newer than the backup's versions of them and "
              "are kept beside them, their titles ending in \u201C(from the damaged library)\u201D.");
    EXPECT_EQ(MobileLibrary::damagedNotesNotice(copied, {}, true).toStdString(),
              "3 notes came back from the damaged library. 2 of them are newer than this library's versions of them "
              "and are kept beside them, their titles ending in \u201C(from the damaged library)\u201D.");
}

// Notes back from their last versions are counted apart, never as lost, and
// the versions, their files and the tag settings are counted as stored.
TEST(DamagedNotesNotice, CountsNotesFromTheirLastVersionsAndTheHistoryApart) {
    using Back = DamagedLibraryNotes::BroughtBack;
    const std::vector<std::pair<Back, std::string>> cases = {
        {Back{2, 0, 0, {}, 0, 3, 12, 2, 1},
         "2 notes came back from the damaged library. 3 notes whose own records were lost came back from their last "
         "versions, their titles ending in \u201C(from its last version)\u201D. 12 earlier versions of notes, 2 "
         "attachment files of earlier versions and 1 tag setting came back from the damaged library."},
        {Back{0, 0, 0, {}, 0, 1, 1, 0, 0},
         "1 note whose own record was lost came back from its last version, its title ending in \u201C(from its last "
         "version)\u201D. 1 earlier version of a note came back from the damaged library."},
        {Back{0, 0, 0, {}, 40, 0, 5, 0, 2},
         "No note came back from the damaged library: the restored library holds every note of it. 5 earlier "
         "versions of notes and 2 tag settings came back from the damaged library."},
    };
    for (const auto& [back, expected] : cases) {
        EXPECT_EQ(MobileLibrary::damagedNotesNotice(back, {}, back.held == 0).toStdString(), expected);
    }
}

// The rows the library lacks once every note is in, as counted, are told
// (the notes among them as the notes that could not be read), and that the
// damaged library is read again.
TEST(DamagedNotesNotice, TellsTheRowsTheLibraryLacksAsCounted) {
    DamagedLibraryNotes::BroughtBack back{3, 0, 1, {"Plans"}, 0};
    back.lacking = {{"notes", 1}, {"attachments", 2}, {"noteHistory", 1}};
    EXPECT_EQ(MobileLibrary::damagedNotesNotice(back, {}, true).toStdString(),
              "3 notes came back from the damaged library. 1 note of the damaged library could not be read: "
              "\u201CPlans\u201D. 2 attachment records and 1 earlier version of a note of the damaged library could "
              "not be brought into this library. Yelk keeps the damaged library and reads it again when the library "
              "next opens.");
}

// After Recover Notes nothing was restored: the notes that could not be read
// are named as such alone.
TEST(DamagedNotesNotice, AfterRecoverNotesSpeaksOfNoRestoredLibrary) {
    using Back = DamagedLibraryNotes::BroughtBack;
    const std::vector<std::pair<Back, std::string>> cases = {
        {Back{3, 0, 1, {"Plans"}, 0},
         "3 notes came back from the damaged library. 1 note of the damaged library could not be read: "
         "\u201CPlans\u201D."},
        {Back{0, 0, 2, {}, 0},
         "No note came back from the damaged library. 2 notes of the damaged library could not be read."},
    };
    for (const auto& [back, expected] : cases) {
        EXPECT_EQ(MobileLibrary::damagedNotesNotice(back, {}, true).toStdString(), expected);
    }
}

}  // namespace
}  // namespace yelk
