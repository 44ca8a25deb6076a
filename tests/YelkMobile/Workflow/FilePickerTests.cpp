// The app's file picker: the places it offers, a path typed into it, the
// folder it starts in for each purpose, and the importer reaching folders by
// a typed path and by a place in the window.

#include <QDir>
#include <QTest>

#include "Appearance/YelkTheme.hpp"
#include "Platform/Files.hpp"
#include "Support/TemporaryFolder.hpp"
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

}  // namespace
}  // namespace yelk
