// A library whose database is damaged: the window says what happened and
// offers the newest automatic backup of the library (with its date) or one the
// user picks; a backup handed over is asked about the same way; restoring sets
// the damaged library aside in its folder and opens the restored one.

#include <QUrl>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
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
    /// The items of the library folder whose names say they were set aside.
    std::vector<std::string> setAside() {
        std::vector<std::string> out;
        for (const auto& name : files::contents(root())) {
            if (name.find("(damaged ") != std::string::npos) out.push_back(name);
        }
        return out;
    }
    QStringList titles() const {
        QStringList out;
        for (const auto& note : library_->allNotes()) out << QString::fromStdString(note.title);
        out.sort();
        return out;
    }

    fs::path older_, newest_, handed_;
    Data damaged_;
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
