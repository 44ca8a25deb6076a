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
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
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
    /// The items of the library folder whose names say they were set aside, sorted.
    std::vector<std::string> setAside() {
        std::vector<std::string> out;
        for (const auto& name : files::contents(root())) {
            if (name.find("(damaged ") != std::string::npos) out.push_back(name);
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
              "Yelk couldn\u2019t open your library. Couldn't read \"Library.sqlite\": the file is damaged.");
    EXPECT_EQ(library_->newestBackup(), QUrl::fromLocalFile(QString::fromStdString(newest.string())).toString());
    EXPECT_EQ(library_->newestBackupDate().toStdString(), "Dec 16, 2026, 4:16\u202FAM");

    ASSERT_TRUE(restoredFrom(newest));
    EXPECT_TRUE(library_->hasLibrary());
    EXPECT_FALSE(library_->damaged());
    EXPECT_TRUE(library_->openFailure().isEmpty());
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
              "Yelk couldn\u2019t open your library. \"Attachments\" in the library's folder is a link to \"" +
                  elsewhere.string() +
                  "\"; Yelk doesn't follow links inside its library. Move the folder back into the library, or "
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
        // The alert says it first; the notice keeps saying it.
        if (!library_->errorMessage().isEmpty()) {
            ASSERT_TRUE(screen->click("errorAlertOK"));
        }
        EXPECT_EQ(screen->text("noLibraryNotice.title"), "Your library couldn\u2019t open");
        EXPECT_EQ(screen->text("noLibraryNotice.description"),
                  QString::fromUtf8("Yelk couldn\u2019t open your library. Couldn't read \"Library.sqlite\": the file "
                                    "is damaged.\n\nRestore a backup to go on: the damaged library stays in its "
                                    "folder, set aside under a name that says so."));
        EXPECT_EQ(screen->text("noLibraryNotice.newestBackup"),
                  "Its newest automatic backup is from Dec 16, 2026, 4:16\u202FAM.");
        EXPECT_EQ(screen->text("noLibraryNotice.restoreNewest"), "Restore This Backup");
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.chooseBackup"));
        EXPECT_FALSE(shown(*screen, "noLibraryNotice.noBackup"));
        screen->saveGrab(QStringLiteral("DamagedLibrary-offer-%1").arg(size.width()));
    }

    auto screen = show(1024, 768);
    ASSERT_TRUE(screen->click("noLibraryNotice.restoreNewest"));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.damagedRestoreConfirmation.restore"); }));
    EXPECT_FALSE(shown(*screen, "mobile.restoreConfirmation.restore"));
    // It names the backup it would restore, and when that was made.
    EXPECT_EQ(screen->text("mobile.damagedRestoreConfirmation.backup"),
              QUrl(library_->newestBackup()).fileName());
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
                  "Yelk couldn\u2019t open your library. Couldn't read \"Library.sqlite\": the file is damaged.");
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

// The window tells damage found while open apart from a library that could
// not open, and offers the same way back.
TEST_F(DamagedLibrary, TheWindowSaysTheFileWasFoundDamagedWhileOpenAndOffersTheBackup) {
    aLibraryWithABackup();
    attach(openKeeping());
    typeAfterDamage();
    for (const QSize size : {QSize(1100, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        if (!library_->errorMessage().isEmpty()) {
            ASSERT_TRUE(screen->click("errorAlertOK"));
        }
        EXPECT_EQ(screen->text("noLibraryNotice.title"), "Your library\u2019s file is damaged");
        EXPECT_TRUE(screen->text("noLibraryNotice.description").startsWith(library_->openFailure()));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.restoreNewest"));
        EXPECT_TRUE(shown(*screen, "noLibraryNotice.chooseBackup"));
        screen->saveGrab(QStringLiteral("DamagedLibrary-whileOpen-%1").arg(size.width()));
    }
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
    library_ = open({"--uitesting"}, root());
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

// A package handed over (yelk X.yelkbackup) while the library cannot open is
// asked about, never left waiting in silence; a note file waits for a library.
TEST_F(DamagedLibrary, ABackupHandedOverIsOfferedForRestoringAndNoteFilesWait) {
    damageALibraryWithBackups();
    attach(open({"--uitesting"}, root()));
    auto screen = show(1024, 768);
    if (!library_->errorMessage().isEmpty()) {
        ASSERT_TRUE(screen->click("errorAlertOK"));
    }
    const fs::path note = data() / "Handed" / "Later.md";
    files::writeAtomically(note, std::string("# Handed over later\n"));
    app_->incoming()->receive(QUrl::fromLocalFile(QString::fromStdString(handed_.string())).toString());
    app_->incoming()->receive(QUrl::fromLocalFile(QString::fromStdString(note.string())).toString());
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.damagedRestoreConfirmation.restore"); }));
    EXPECT_EQ(app_->incoming()->urls().size(), 1) << "the note file waits for a library";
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
    auto screen = show(1024, 768);
    if (!library_->errorMessage().isEmpty()) {
        ASSERT_TRUE(screen->click("errorAlertOK"));
    }
    EXPECT_FALSE(shown(*screen, "noLibraryNotice.restoreNewest"));
    EXPECT_FALSE(shown(*screen, "noLibraryNotice.newestBackup"));
    EXPECT_EQ(screen->text("noLibraryNotice.noBackup"), "No automatic backup of this library is in its folder.");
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

}  // namespace
}  // namespace yelk
