// The app's file picker: the places it offers, a path typed into it, the
// folder it starts in for each purpose, and the importer reaching folders by
// a typed path and by a place in the window.

#include <QDir>
#include <QLocale>
#include <chrono>
#include <QTest>

#include "Appearance/YelkTheme.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "Support/TemporaryFolder.hpp"
#include "Settings/MobileLibraryTools.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Workflow/YelkFilePickerModel.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;
namespace fs = std::filesystem;

/// Points HOME at `folder` for as long as it lives, and back afterwards.
class ScopedPickerHome {
public:
    explicit ScopedPickerHome(const fs::path& folder) : previous_(qgetenv("HOME")) {
        qputenv("HOME", QByteArray::fromStdString(folder.string()));
    }
    ~ScopedPickerHome() { qputenv("HOME", previous_); }
    ScopedPickerHome(const ScopedPickerHome&) = delete;
    ScopedPickerHome& operator=(const ScopedPickerHome&) = delete;

private:
    QByteArray previous_;
};

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

/// A home folder of the test's own, with a Desktop, Documents and Downloads
/// (no Pictures), a hidden folder and a few notes; preferences of its own.
class FilePickerHome : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        for (const char* name : {"Desktop", "Documents", "Downloads", ".cache", "Documents/Trips"}) {
            files::createFolders(home_ / name);
        }
        files::writeAtomically(home_ / "Documents" / "Groceries.md", std::string_view("# Groceries\n\nMilk"));
        files::writeAtomically(home_ / "Documents" / "Trips" / "Coast.md", std::string_view("# Coast\n\nBring a map"));
        files::writeAtomically(home_ / ".cache" / "Hidden.md", std::string_view("# Hidden"));
    }
    static QStringList names(const YelkFilePickerModel& picker) {
        QStringList names;
        for (int row = 0; row < picker.rowCount(); ++row) {
            names << picker.data(picker.index(row), YelkFilePickerModel::NameRole).toString();
        }
        return names;
    }
    static QStringList placeNames(const YelkFilePickerModel& picker) {
        QStringList names;
        for (const QVariant& place : picker.places()) names << place.toMap().value("name").toString();
        return names;
    }

    /// Settings' restore picker, opened in `screen`: the tools that show it and its listing.
    std::pair<MobileLibraryTools*, YelkFilePickerModel*> openRestorePicker(QmlScreen& screen) {
        navigation(screen)->openSettings();
        EXPECT_TRUE(uitest::eventually([&] { return shown(screen, "mobile.library-tools"); }));
        QQuickItem* sections = screen.find("mobile.library-tools");
        if (!sections) return {nullptr, nullptr};
        auto* tools = sections->property("model").value<MobileLibraryTools*>();
        auto* listing =
            sections->findChild<QObject*>("mobile.restorePicker")->property("folderModel").value<YelkFilePickerModel*>();
        tools->setShowRestore(true);
        EXPECT_TRUE(uitest::eventually([&] { return shown(screen, "filePicker.entries"); }));
        return {tools, listing};
    }

    uitest::ScopedConfigFolder config_;
    yelk::testing::TemporaryFolder temporary_;
    fs::path home_ = temporary_.path() / "home";
    ScopedPickerHome scopedHome_{home_};
};

TEST_F(FilePickerHome, PlacesAreHomeAndTheFoldersThatExistThenTheFolderUsedLast) {
    YelkFilePickerModel picker(YelkPreferences::standard());
    picker.setPurpose("import");
    EXPECT_EQ(placeNames(picker), (QStringList{"Home", "Desktop", "Documents", "Downloads"}));
    EXPECT_EQ(picker.places().at(2).toMap().value("path").toString(), pathText(home_ / "Documents"));

    files::createFolders(home_ / "Pictures");
    picker.show(pathText(home_ / "Documents" / "Trips"));
    picker.rememberFolder();
    EXPECT_EQ(placeNames(picker), (QStringList{"Home", "Desktop", "Documents", "Downloads", "Pictures", "Last Used"}));
    EXPECT_EQ(picker.places().last().toMap().value("path").toString(), pathText(home_ / "Documents" / "Trips"));

    // A folder used last that is gone is no place.
    fs::remove_all(home_ / "Documents" / "Trips");
    EXPECT_EQ(placeNames(picker), (QStringList{"Home", "Desktop", "Documents", "Downloads", "Pictures"}));
}

TEST_F(FilePickerHome, ATypedPathShowsItsFolderOrSaysWhyNotAndChangesNothing) {
    const QString documents = pathText(home_ / "Documents");
    const struct Case {
        const char* name;
        QString typed;
        QString folder;  // shown afterwards; empty when the path is refused
        QString error;
    } cases[] = {
        {"absolute", pathText(home_ / "Downloads"), pathText(home_ / "Downloads"), ""},
        {"pasted with spaces and a trailing slash", "  " + pathText(home_ / "Desktop") + "/  ", pathText(home_ / "Desktop"), ""},
        {"from the home folder", "~/Documents/Trips", pathText(home_ / "Documents" / "Trips"), ""},
        {"the home folder", "~", pathText(home_), ""},
        {"a file URL", QUrl::fromLocalFile(pathText(home_ / "Desktop")).toString(), pathText(home_ / "Desktop"), ""},
        {"relative to the folder shown", "Trips", pathText(home_ / "Documents" / "Trips"), ""},
        {"up from the folder shown", "..", pathText(home_), ""},
        {"a hidden folder typed in full", "~/.cache", pathText(home_ / ".cache"), ""},
        {"missing", pathText(home_ / "Nowhere"), "",
         QString::fromUtf8("There is no folder at \u201c") + pathText(home_ / "Nowhere") + QString::fromUtf8("\u201d.")},
        {"a file", "~/Documents/Groceries.md", "",
         QString::fromUtf8("\u201c") + pathText(home_ / "Documents" / "Groceries.md") +
             QString::fromUtf8("\u201d is a file, not a folder.")},
        {"nothing", "   ", "", "Type the path of a folder."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        YelkFilePickerModel picker(YelkPreferences::standard());
        picker.setSuffixes({"md"});
        picker.show(documents);
        picker.choose(names(picker).indexOf("Groceries.md"));
        ASSERT_EQ(picker.pickedCount(), 1);

        EXPECT_EQ(picker.goTo(test.typed), test.error.isEmpty());
        EXPECT_EQ(picker.pathError(), test.error);
        if (test.error.isEmpty()) {
            EXPECT_EQ(picker.folder(), test.folder);
            EXPECT_EQ(picker.pickedCount(), 0);
        } else {
            // Nothing changed: the same folder, its files, the pick.
            EXPECT_EQ(picker.folder(), documents);
            EXPECT_EQ(names(picker), (QStringList{"Trips", "Groceries.md"}));
            EXPECT_EQ(picker.pickedCount(), 1);
            // The message goes once a folder is shown.
            picker.goUp();
            EXPECT_EQ(picker.pathError(), "");
        }
    }
}

TEST_F(FilePickerHome, HiddenFoldersStayHiddenWhereverThePickerGoes) {
    YelkFilePickerModel picker(YelkPreferences::standard());
    picker.setSuffixes({"md"});
    picker.setPurpose("import");
    picker.start(pathText(home_));
    EXPECT_EQ(names(picker), (QStringList{"Desktop", "Documents", "Downloads"}));
    ASSERT_TRUE(picker.goTo("~"));
    EXPECT_EQ(names(picker), (QStringList{"Desktop", "Documents", "Downloads"}));
    for (const QVariant& place : picker.places()) {
        EXPECT_FALSE(place.toMap().value("path").toString().contains("/.")) << place.toMap().value("name").toString().toStdString();
    }
}

TEST_F(FilePickerHome, EachPurposeStartsInTheFolderItWasLastUsedIn) {
    const QString fallback = pathText(home_ / "Documents");
    {
        YelkFilePickerModel picker(YelkPreferences::standard());
        picker.setPurpose("import");
        picker.start(fallback);
        EXPECT_EQ(picker.folder(), fallback) << "nothing used yet";
        ASSERT_TRUE(picker.goTo("~/Documents/Trips"));
        picker.rememberFolder();
    }
    {
        YelkFilePickerModel picker(YelkPreferences::standard());
        picker.setPurpose("attachPhoto");
        ASSERT_TRUE(picker.goTo(pathText(home_ / "Desktop")));
        picker.rememberFolder();
    }
    EXPECT_EQ(YelkPreferences::standard().text(YelkFilePickerModel::lastFolderKey("import")),
              pathText(home_ / "Documents" / "Trips"));
    const struct Case {
        const char* purpose;
        QString starts;
    } cases[] = {
        {"import", pathText(home_ / "Documents" / "Trips")},
        {"attachPhoto", pathText(home_ / "Desktop")},
        {"restore", fallback},
        {"", fallback},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.purpose);
        YelkFilePickerModel picker(YelkPreferences::standard());
        picker.setPurpose(test.purpose);
        picker.start(QUrl::fromLocalFile(fallback).toString());
        EXPECT_EQ(picker.folder(), test.starts);
    }
    // A picker without a purpose remembers nothing; a folder that is gone is
    // not started in.
    YelkFilePickerModel anonymous(YelkPreferences::standard());
    anonymous.show(pathText(home_));
    anonymous.rememberFolder();
    EXPECT_FALSE(YelkPreferences::standard().value(YelkFilePickerModel::lastFolderKey("")).isValid());
    fs::remove_all(home_ / "Desktop");
    YelkFilePickerModel photos(YelkPreferences::standard());
    photos.setPurpose("attachPhoto");
    photos.start(fallback);
    EXPECT_EQ(photos.folder(), fallback);
}

/// A folder of automatic backups as a lost database leaves it: two good
/// backups of the library, two of the empty library made since (a library
/// of its own), alike but for the time in their names and their sizes; a
/// manual backup and a plain file beside them.
class BackupsFolder : public FilePickerHome {
protected:
    void SetUp() override {
        FilePickerHome::SetUp();
        files::createFolders(backups_);
        for (const auto& [name, bytes] : packages_) package(name, bytes);
        // A link inside a package is no part of it: its target is not counted.
        testing::writeText(home_ / "Big.bin", std::string(2'000'000, 'x'));
        fs::create_symlink(home_ / "Big.bin", backups_ / "Yelk Library.yelkbackup" / "Attachments" / "linked");
        fs::last_write_time(backups_ / "Yelk Library.yelkbackup", writtenAt);
        testing::writeText(backups_ / "Notes.txt", std::string(2'048, 'n'));
        fs::last_write_time(backups_ / "Notes.txt", writtenAt);
    }
    static std::string automatic(const std::string& library, const std::string& time) {
        return "Yelk-Automatic-" + library + "-" + time + "-" + Uuid::random().string() + ".yelkbackup";
    }
    /// A package named `name` of `bytes` bytes: its manifest and an attachment.
    void package(const std::string& name, std::size_t bytes) {
        files::createFolders(backups_ / name / "Attachments");
        testing::writeText(backups_ / name / "manifest.json", std::string(bytes - 100, '{'));
        testing::writeText(backups_ / name / "Attachments" / "photo.jpeg", std::string(100, 'j'));
    }
    static QVariant row(const YelkFilePickerModel& picker, const QString& name, int role) {
        for (int at = 0; at < picker.rowCount(); ++at) {
            if (picker.data(picker.index(at), YelkFilePickerModel::NameRole).toString().startsWith(name)) {
                return picker.data(picker.index(at), role);
            }
        }
        return {};
    }

    const std::string good_ = "5B679630-4312-4E2A-9D1C-2E36A1B3C4D5";
    const std::string empty_ = "0C4E1F2A-8B7D-4F60-A3E5-7B752C11C147";
    /// The packages, in the order listed, with their sizes.
    const std::vector<std::pair<std::string, std::size_t>> packages_ = {
        {automatic(good_, "2026-12-14T04-16-50Z"), 300'000},
        {automatic(good_, "2026-12-15T04-16-50Z"), 310'000},
        {automatic(empty_, "2026-12-16T09-30-00Z"), 900},
        {automatic(empty_, "2026-12-16T10-30-00Z"), 900},
        {"Yelk Library.yelkbackup", 5'000},
    };
    const fs::path backups_ = home_ / "Library" / "AutomaticBackups";
    /// 2026-12-17T08:00:00Z, when the manual backup and the file were written.
    const fs::file_time_type writtenAt =
        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1797494400)));
};

// Each backup tells when it was made (the time of the run in an automatic
// backup's name, else when it was written) and its size, added up off the
// window's thread; a file tells the same.
TEST_F(BackupsFolder, EachBackupTellsWhenItWasMadeAndItsSize) {
    YelkFilePickerModel picker(YelkPreferences::standard());
    picker.setSuffixes({"yelkbackup"});
    picker.setPackageSuffixes({"yelkbackup"});
    picker.show(pathText(backups_));
    ASSERT_EQ(picker.rowCount(), 5);
    const QString good = QString::fromStdString("Yelk-Automatic-" + good_);
    const QString empty = QString::fromStdString("Yelk-Automatic-" + empty_);
    const struct Case {
        QString name;
        QString made;
        qint64 bytes;
    } cases[] = {
        {good + "-2026-12-14", "Dec 14, 2026, 4:16:50\u202FAM", 300'000},
        {good + "-2026-12-15", "Dec 15, 2026, 4:16:50\u202FAM", 310'000},
        {empty + "-2026-12-16T09", "Dec 16, 2026, 9:30:00\u202FAM", 900},
        {empty + "-2026-12-16T10", "Dec 16, 2026, 10:30:00\u202FAM", 900},
        {"Yelk Library.yelkbackup", "Dec 17, 2026, 8:00:00\u202FAM", 5'000},
    };
    ASSERT_TRUE(uitest::eventually([&] { return !row(picker, "Yelk Library", YelkFilePickerModel::DetailRole).toString().isEmpty(); }));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        EXPECT_EQ(row(picker, test.name, YelkFilePickerModel::MadeRole).toString(), test.made);
        EXPECT_EQ(row(picker, test.name, YelkFilePickerModel::DetailRole).toString(), QLocale().formattedDataSize(test.bytes));
    }
    picker.setSuffixes({"txt"});
    picker.setPackageSuffixes({});
    EXPECT_EQ(row(picker, "Notes.txt", YelkFilePickerModel::MadeRole).toString(), "Dec 17, 2026, 8:00:00\u202FAM");
    EXPECT_EQ(row(picker, "Notes.txt", YelkFilePickerModel::DetailRole).toString(), QLocale().formattedDataSize(2'048));
    // Not offered as a package, a backup is a folder: nothing told of it.
    EXPECT_TRUE(row(picker, "Yelk Library", YelkFilePickerModel::IsFolderRole).toBool());
    EXPECT_EQ(row(picker, "Yelk Library", YelkFilePickerModel::MadeRole).toString(), "");
}

// Settings' restore picker in the automatic-backups folder, in a phone-wide
// window and a wide one: each backup's date, time and size stand whole under
// its name, however much of the name is cut, and the confirmation names the
// backup chosen by when it was made, never by the ids of its name.
TEST_F(BackupsFolder, TheRestorePickerAndItsConfirmationTellTheBackupsApartInEveryWidth) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const QStringList made = {"Dec 14, 2026, 4:16:50\u202FAM", "Dec 15, 2026, 4:16:50\u202FAM", "Dec 16, 2026, 9:30:00\u202FAM",
                              "Dec 16, 2026, 10:30:00\u202FAM", "Dec 17, 2026, 8:00:00\u202FAM"};
    const struct {
        const char* name;
        int width;
        YelkTheme theme;
    } looks[] = {{"390", 390, YelkTheme::coastalMist}, {"420", 420, YelkTheme::midnight}, {"1100", 1100, YelkTheme::warmLight}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        library_->setTheme(look.theme);
        auto screen = show(look.width, 844);
        auto [tools, listing] = openRestorePicker(*screen);
        ASSERT_NE(listing, nullptr);
        listing->show(pathText(backups_));

        QStringList told;
        for (std::size_t at = 0; at < packages_.size(); ++at) {
            const QString name = QString::fromStdString(packages_[at].first);
            SCOPED_TRACE(name.toStdString());
            const QString about = made[static_cast<qsizetype>(at)] + QString::fromUtf8(" \u00b7 ") +
                                  QLocale().formattedDataSize(static_cast<qint64>(packages_[at].second));
            ASSERT_TRUE(uitest::eventually([&] { return screen->text("filePicker.about." + name) == about; }))
                << screen->text("filePicker.about." + name).toStdString();
            QQuickItem* line = screen->find("filePicker.about." + name);
            EXPECT_TRUE(line->isVisible());
            EXPECT_FALSE(line->property("truncated").toBool()) << "the date and size are never cut";
            EXPECT_LE(line->mapToItem(screen->find("filePicker.entries"), QPointF(line->width(), 0)).x(),
                      screen->find("filePicker.entries")->width());
            told << about;
        }
        told.removeDuplicates();
        EXPECT_EQ(told.size(), static_cast<qsizetype>(packages_.size())) << "no two backups look alike";
        screen->saveGrab(QStringLiteral("RestorePicker-automatic-backups-") + look.name);

        // The second good backup, chosen: the confirmation names it and its time.
        const QString chosen = QString::fromStdString(packages_[1].first);
        ASSERT_TRUE(screen->click("filePicker.entry." + chosen));
        ASSERT_TRUE(screen->click("filePicker.accept"));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.settingsRestore.backup"); }));
        EXPECT_EQ(screen->text("mobile.settingsRestore.backup"), "Automatic backup");
        EXPECT_EQ(screen->text("mobile.settingsRestore.made"), QString::fromUtf8("Made Dec 15, 2026, 4:16:50\u202FAM"));
        EXPECT_EQ(screen->text("mobile.settingsRestore.message"),
                  "Your current library will be replaced. Yelk creates a recoverable safety backup first, in the "
                  "\u201CSafetyBackups\u201D folder of your library.");
        screen->saveGrab(QStringLiteral("RestoreConfirmation-automatic-backup-") + look.name);
        ASSERT_TRUE(screen->click("mobile.settingsRestore.cancel"));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.settingsRestore.backup"); }));
    }
}

// A backup handed to the app is named with its date in the confirmation too.
TEST_F(BackupsFolder, AHandedOverBackupIsNamedWithItsDateBeforeItIsRestored) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    for (const int width : {390, 1100}) {
        SCOPED_TRACE(width);
        auto screen = show(width, 844);
        app_->incoming()->receive(pathText(backups_ / "Yelk Library.yelkbackup"));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.restoreConfirmation.backup"); }));
        EXPECT_EQ(screen->text("mobile.restoreConfirmation.backup"), "Yelk Library.yelkbackup");
        EXPECT_EQ(screen->text("mobile.restoreConfirmation.made"), QString::fromUtf8("Made Dec 17, 2026, 8:00:00\u202FAM"));
        screen->saveGrab(QStringLiteral("RestoreConfirmation-handed-over-") + QString::number(width));
        ASSERT_TRUE(screen->click("mobile.restoreConfirmation.cancel"));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.restoreConfirmation.backup"); }));
    }
}

// The importer in the window: a folder reached by typing its path, a path
// that is no folder refused with a message, a folder reached by a place, and
// the next import starting where the last one picked.
TEST_F(FilePickerHome, TheImporterReachesFoldersByATypedPathAndByAPlace) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        YelkTheme::preferences().setValue(YelkFilePickerModel::lastFolderKey("import"), QVariant());
        auto screen = show(look);
        MobileRootNavigation* nav = navigation(*screen);
        auto* importer = screen->find("rootView")->property("importer").value<QObject*>();
        ASSERT_NE(importer, nullptr);
        auto* listing = importer->property("folderModel").value<YelkFilePickerModel*>();
        nav->setShowImport(true);
        ASSERT_TRUE(uitest::eventually([&] { return importer->property("opened").toBool(); }));
        QQuickItem* path = screen->find("filePicker.path");
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->property("text").toString(), listing->folder());
        screen->saveGrab(QStringLiteral("FilePicker-start-") + look.name);

        // A typed path and Enter.
        path->setProperty("text", "");
        ASSERT_TRUE(screen->type("filePicker.path", "~/Documents/Trips"));
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(uitest::eventually([&] { return listing->folder() == pathText(home_ / "Documents" / "Trips"); }));
        EXPECT_TRUE(shown(*screen, "filePicker.entry.Coast.md"));
        EXPECT_FALSE(shown(*screen, "filePicker.pathError"));

        // A path that is no folder: the message, and the folder stays.
        path->setProperty("text", "");
        ASSERT_TRUE(screen->type("filePicker.path", "~/Nowhere"));
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "filePicker.pathError"); }));
        EXPECT_EQ(screen->text("filePicker.pathError"),
                  QString::fromUtf8("There is no folder at \u201c") + pathText(home_ / "Nowhere") + QString::fromUtf8("\u201d."));
        EXPECT_EQ(listing->folder(), pathText(home_ / "Documents" / "Trips"));
        EXPECT_TRUE(shown(*screen, "filePicker.entry.Coast.md"));
        screen->saveGrab(QStringLiteral("FilePicker-refused-") + look.name);

        // A place.
        ASSERT_TRUE(shown(*screen, "filePicker.place.Documents"));
        ASSERT_TRUE(screen->click("filePicker.place.Documents"));
        ASSERT_TRUE(uitest::eventually([&] { return listing->folder() == pathText(home_ / "Documents"); }));
        EXPECT_EQ(path->property("text").toString(), pathText(home_ / "Documents"));
        EXPECT_FALSE(shown(*screen, "filePicker.pathError"));
        EXPECT_FALSE(shown(*screen, "filePicker.entry..cache"));
        ASSERT_TRUE(screen->click("filePicker.entry.Groceries.md"));
        screen->saveGrab(QStringLiteral("FilePicker-place-") + look.name);
        ASSERT_TRUE(screen->click("filePicker.accept"));
        ASSERT_TRUE(uitest::eventually([&] { return !nav->showImport(); }));
        ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }));

        // The next import starts where this one picked, with that folder
        // among the places.
        nav->setShowImport(true);
        ASSERT_TRUE(uitest::eventually([&] { return importer->property("opened").toBool(); }));
        EXPECT_EQ(listing->folder(), pathText(home_ / "Documents"));
        EXPECT_TRUE(shown(*screen, "filePicker.place.Last Used"));
        ASSERT_TRUE(screen->click("filePicker.cancel"));
        ASSERT_TRUE(uitest::eventually([&] { return !nav->showImport(); }));
    }
}


// The library's backup folders are among the places of both restore pickers:
// its own "AutomaticBackups", hidden under the data folder, and the folder
// chosen in Settings; each is reached by its place in every width.
TEST_F(FilePickerHome, TheRestorePickersReachTheLibrarysBackupFoldersByTheirPlaces) {
    const fs::path root = home_ / ".local" / "share" / "yelk" / "Local";
    const fs::path chosen = home_ / "Drive" / "Yelk backups";
    attach(open({"--uitesting"}, root));
    AutomaticBackupService service(*library_->repository());
    const fs::path own = service.runNow(Date::fromUnix(1797300000));
    service.updateSettings(AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, 7, chosen, std::nullopt));
    const fs::path elsewhere = service.runNow(Date::fromUnix(1797394610));
    const QString ownFolder = pathText(fs::canonical(own.parent_path()));
    const QString chosenFolder = pathText(fs::canonical(chosen));

    {
        // The damaged screen's picker offers the same folders.
        auto screen = show(390, 844);
        auto* damagedPicker = screen->find("rootView")->property("backupPicker").value<QObject*>();
        ASSERT_NE(damagedPicker, nullptr);
        auto* damagedListing = damagedPicker->property("folderModel").value<YelkFilePickerModel*>();
        QStringList offered;
        for (const QVariant& place : damagedListing->places()) offered << place.toMap().value("path").toString();
        EXPECT_TRUE(offered.contains(ownFolder)) << offered.join(", ").toStdString();
        EXPECT_TRUE(offered.contains(chosenFolder)) << offered.join(", ").toStdString();
    }

    for (const int width : {390, 1100}) {
        SCOPED_TRACE(width);
        auto screen = show(width, 844);
        auto [tools, listing] = openRestorePicker(*screen);
        ASSERT_NE(listing, nullptr);
        ASSERT_TRUE(shown(*screen, "filePicker.place.Automatic Backups"));
        ASSERT_TRUE(screen->click("filePicker.place.Automatic Backups"));
        ASSERT_TRUE(uitest::eventually([&] { return listing->folder() == ownFolder; })) << listing->folder().toStdString();
        EXPECT_TRUE(uitest::eventually(
            [&] { return shown(*screen, "filePicker.entry." + QString::fromStdString(own.filename().string())); }));
        screen->saveGrab(QStringLiteral("RestorePicker-backup-places-") + QString::number(width));
        ASSERT_TRUE(shown(*screen, "filePicker.place.Backup Folder"));
        ASSERT_TRUE(screen->click("filePicker.place.Backup Folder"));
        ASSERT_TRUE(uitest::eventually([&] { return listing->folder() == chosenFolder; }));
        EXPECT_TRUE(uitest::eventually(
            [&] { return shown(*screen, "filePicker.entry." + QString::fromStdString(elsewhere.filename().string())); }));
        ASSERT_TRUE(screen->click("filePicker.cancel"));
        ASSERT_TRUE(uitest::eventually([&] { return !tools->showRestore(); }));
    }
}

}  // namespace
}  // namespace yelk
