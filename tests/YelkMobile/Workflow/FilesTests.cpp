// The file helpers and the share sheet: the export formats' names, emptying
// the export folder, saving a copy of a file or a package (replacing only
// when asked), handing a copy to the desktop's application, and the sheet
// that offers an exported note, which leaves no export behind however it
// closes.

#include <QSignalSpy>

#include "Editor/MobileNoteView.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Workflow/MobileActivitySheet.hpp"
#include "Workflow/MobileFiles.hpp"
#include "Workflow/YelkFilePickerModel.hpp"
#include "Support/FullDisk.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

// Builds the string byte for byte from what files::readFile returns, so the tests compare texts
// exactly, newlines and all.
std::string contentsOf(const fs::path& path) {
    const Data bytes = files::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

/// Every URL handed to the desktop's application while it lives; none is opened.
class RecordedOpener {
public:
    // Installs a lambda as MobileFiles' opener. Each call appends the URL it is given and answers
    // `opens`, so a test can act out an application that takes the file (true) or one that refuses
    // it (false). The lambda captures `this`, so the recorder must stay where it was built.
    explicit RecordedOpener(bool opens = true) {
        MobileFiles::setOpener([this, opens](const QUrl& url) {
            urls.push_back(url);
            return opens;
        });
    }
    // Hands MobileFiles an empty opener, so no later call reaches the lambda that captured this
    // object once it is destroyed.
    ~RecordedOpener() { MobileFiles::setOpener({}); }
    // Copying is deleted because only the original is installed as the opener. A copy would never
    // record anything, yet its destructor would still clear the opener.
    RecordedOpener(const RecordedOpener&) = delete;
    RecordedOpener& operator=(const RecordedOpener&) = delete;

    // URLs in the order the opener was called. A later RecordedOpener replaces this one as the
    // opener, and from then on this list stops growing.
    std::vector<QUrl> urls;
};

// Window fixture for the file tests. Its helpers build items on disk, read them back, open the
// note "Trip" and export it through the note's menu.
class Files : public uitest::AppWindowFixture {
protected:
    /// A file, or a package folder holding two files, named `name` in `folder`.
    static fs::path makeItem(const fs::path& folder, const std::string& name, bool package, const std::string& text) {
        // Both branches return `folder / name`, so callers can treat a file and a package alike.
        // With text "new", a package holds "new" in text.md and "new asset" in assets/a.txt.
        const fs::path item = folder / name;
        if (package) {
            // Creating `item / "assets"` also creates the package folder and `folder`, so text.md
            // can be written straight after.
            files::createFolders(item / "assets");
            files::writeAtomically(item / "text.md", text);
            files::writeAtomically(item / "assets" / "a.txt", text + " asset");
        } else {
            // A plain file has no folder of its own, so `folder` is created first for the write to
            // land in.
            files::createFolders(folder);
            files::writeAtomically(item, text);
        }
        return item;
    }
    /// What an item made by `makeItem` holds.
    static std::string textOf(const fs::path& item) {
        // A package's two files are joined with "|" so one string covers both. For example,
        // "new|new asset" against "new" tells a package from a file in a single comparison.
        return files::isFolder(item) ? contentsOf(item / "text.md") + "|" + contentsOf(item / "assets" / "a.txt")
                                     : contentsOf(item);
    }
    static MobileNoteView* noteView(QmlScreen& screen) {
        // Reaches the note screen's C++ view through the QML item named "noteScreen" and its
        // "view" property. The caller must have a note screen shown, or find returns nothing to
        // read from.
        return screen.find("noteScreen")->property("view").value<MobileNoteView*>();
    }
    static QObject* shareSheet(QmlScreen& screen) {
        return screen.find("noteScreen")->property("shareSheet").value<QObject*>();
    }
    /// The window at 1024 by 768 over a library of the test's own, with the
    /// note "Trip" open; null when it could not be opened.
    std::unique_ptr<QmlScreen> showTrip() {
        // Each test gets its own library under data(). The "--uitesting" flag is passed as the app
        // is opened.
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
        const Note note = add(*library_, "# Trip\n\nbring a map");
        auto screen = show(1024, 768);
        // Returning null rather than asserting lets each test make one ASSERT_NE of its own and
        // stop there.
        if (!navigation(*screen)->openNote(QString::fromStdString(note.id.string()))) return nullptr;
        // Lets the note screen's queued work run, so the note is on screen before a test clicks.
        QCoreApplication::processEvents();
        return screen;
    }
    /// Exports the open note as `format` through the note's menu.
    static void exportFromMenu(QmlScreen& screen, const QString& format) {
        // The "Note History" item appears only once the menu is open, so the wait on it confirms
        // the menu is showing before it is searched.
        ASSERT_TRUE(screen.click("mobile.note.more"));
        ASSERT_TRUE(uitest::eventually([&] { return shown(screen, "mobile.note.history"); }));
        screen.grab();  // lays the menu out where it will be clicked
        QQuickItem* submenu = nullptr;
        // "Export note" is found by its visible text across the whole item tree, since the search
        // here is by text and not by a named item. If more than one matches, the last one visited
        // wins.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->inherits("QQuickMenuItem") && item->isVisible() &&
                item->property("text").toString() == "Export note") {
                submenu = item;
            }
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(screen.window()->contentItem());
        ASSERT_NE(submenu, nullptr);
        // Clicks the centre of the submenu item, mapped into scene coordinates, because
        // QTest::mouseClick on the window expects window coordinates.
        QTest::mouseClick(screen.window(), Qt::LeftButton, {},
                          submenu->mapToScene(QPointF(submenu->width() / 2, submenu->height() / 2)).toPoint());
        // Format entries are named "mobile.note.export." plus the raw format key, such as
        // "markdown" or "pdf", matching exportFormats().
        ASSERT_TRUE(uitest::eventually([&] { return shown(screen, "mobile.note.export." + format); }));
        ASSERT_TRUE(screen.click("mobile.note.export." + format));
        QCoreApplication::processEvents();
    }

    // Points XDG_RUNTIME_DIR at a folder inside this test's data for as long as the fixture lives.
    uitest::ScopedFolderVariable runtime_{"XDG_RUNTIME_DIR", data() / "runtime"};
};

TEST_F(Files, TheFiveExportFormatsHaveTheirNamesInOrder) {
    QStringList names;
    // The display names follow the order of ImportExportService::allCases. The list
    // exportFormats() offers must repeat them, and each of its entries carries a "name" and a
    // "format" key.
    for (const auto format : ImportExportService::allCases) names << MobileFiles::name(format);
    EXPECT_EQ(names, (QStringList{"Markdown", "Plain text", "TextBundle with attachments", "HTML", "PDF"}));
    QStringList listed;
    QStringList raw;
    for (const QVariant& entry : MobileFiles::exportFormats()) {
        listed << entry.toMap().value("name").toString();
        raw << entry.toMap().value("format").toString();
    }
    EXPECT_EQ(listed, names);
    EXPECT_EQ(raw, (QStringList{"markdown", "text", "textBundle", "html", "pdf"}));
}

TEST_F(Files, CleaningExportsWithoutTheFolderDoesNothing) {
    const fs::path exports = MobileLibrary::exportsFolder();
    // The folder must start absent. Otherwise the first call would not test cleaning a folder that
    // does not exist.
    ASSERT_FALSE(files::itemExists(exports));
    // A missing folder is neither created nor an error.
    MobileFiles::cleanExports();
    EXPECT_FALSE(files::itemExists(exports));
    files::createFolders(exports / "A");
    files::writeAtomically(exports / "A" / "Note.md", std::string_view("# Note"));
    // With a subfolder and a file in it, the whole exports folder goes, not just its contents.
    MobileFiles::cleanExports();
    EXPECT_FALSE(files::itemExists(exports));
}

TEST_F(Files, ACopyOfAFileOrAPackageReplacesOnlyWhenAsked) {
    // `saved` is true unless an item already exists and `replace` is false. For example, the row
    // {"Note.md", false, true, false, false} must throw and leave "old" in place.
    struct Case {
        const char* name;
        bool package;
        bool existing;
        bool replace;
        bool saved;
    } const cases[] = {
        {"Note.md", false, false, false, true},
        {"Note.md", false, true, false, false},
        {"Note.md", false, true, true, true},
        {"Trip.textbundle", true, false, false, true},
        {"Trip.textbundle", true, true, false, false},
        {"Trip.textbundle", true, true, true, true},
    };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + (test.existing ? " over an existing one" : "") +
                     (test.replace ? ", replacing" : ""));
        // Each case gets its own folder, round1 to round6, so no case sees another's leftovers.
        const fs::path folder = data() / ("round" + std::to_string(++round));
        const fs::path item = makeItem(folder / "exports", test.name, test.package, "new");
        const fs::path destination = folder / "chosen" / test.name;
        files::createFolders(destination.parent_path());
        // The existing item holds "old", so a refused copy can be told from a saved one by its
        // text.
        if (test.existing) makeItem(destination.parent_path(), test.name, test.package, "old");

        std::string failure;
        try {
            // A refusal is expected as an exception. Its message is kept so a wrong outcome is
            // reported with it.
            MobileFiles::saveCopy(item, destination, test.replace);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure.empty(), test.saved) << failure;
        // On refusal the destination keeps its old text, "old|old asset" for a package. On success
        // it matches the source.
        EXPECT_EQ(textOf(destination), test.saved ? textOf(item) : test.package ? "old|old asset" : "old");
        // The original stays, and no staging copy is left beside the destination.
        EXPECT_EQ(textOf(item), test.package ? "new|new asset" : "new");
        // Exactly one entry, the destination's own name, must remain whether the copy was saved or
        // refused.
        EXPECT_EQ(files::contents(destination.parent_path()), std::vector<std::string>{test.name});
    }
}

// A copy the disk has no room for is told as the file or folder the user
// chose, in the words of the other failures, never as the staging copy
// beside it (which is gone again).
TEST_F(Files, ACopyOnAFullDiskNamesTheChosenFileOrFolder) {
    struct Case {
        const char* name;
        bool package;
        std::string expected;
    } const cases[] = {
        {"Note.md", false, "Couldn't create \"Note.md\": the disk is full."},
        {"Trip.textbundle", true, "Couldn't create the folder \"Trip.textbundle\": the disk is full."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path item = makeItem(data() / "exports", test.name, test.package, "new");
        const fs::path chosen = data() / "chosen";
        files::createFolders(chosen);
        // Both modes must give the same message. A fresh FullDisk is made and filled on each pass.
        for (bool replace : {false, true}) {
            testing::FullDisk disk;
            disk.fill();
            std::string failure;
            try {
                MobileFiles::saveCopy(item, chosen / test.name, replace);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            EXPECT_EQ(failure, test.expected);
            // Nothing at all is left in the chosen folder: neither the destination nor a partial
            // copy.
            EXPECT_EQ(files::contents(chosen), std::vector<std::string>{});
        }
    }
}

TEST_F(Files, TheOpenerGetsACopyInThePrivateFolder) {
    RecordedOpener opener;
    const fs::path item = makeItem(data() / "exports", "Note.md", false, "# Note");
    MobileFiles::openCopy(item);
    MobileFiles::openCopy(makeItem(data() / "exports", "Trip.textbundle", true, "# Trip"));
    ASSERT_EQ(opener.urls.size(), 2u);
    const fs::path copy = MobileFiles::path(opener.urls[0]);
    // The opener gets a copy, never the export itself. The copy's grandparent is handOffFolder(),
    // so each copy sits in a subfolder of its own.
    EXPECT_NE(copy, item);
    EXPECT_EQ(copy.filename(), "Note.md");
    EXPECT_EQ(copy.parent_path().parent_path(), MobileFiles::handOffFolder());
    EXPECT_EQ(MobileFiles::handOffFolder().parent_path(), platform::AppFolders::privateTemporary());
    EXPECT_EQ(contentsOf(copy), "# Note");
    EXPECT_EQ(textOf(MobileFiles::path(opener.urls[1])), "# Trip|# Trip asset");
    // An attachment's name names its copy; one that is no file name gives way to the file's.
    MobileFiles::openCopy(item, "Plan for June.md");
    // "../escape.md" is not a plain file name, so the copy falls back to the source's name,
    // "Note.md", and stays inside the hand-off folder.
    MobileFiles::openCopy(item, "../escape.md");
    EXPECT_EQ(MobileFiles::path(opener.urls[2]).filename(), "Plan for June.md");
    EXPECT_EQ(MobileFiles::path(opener.urls[3]).filename(), "Note.md");

    // The whole hand-off folder is removed, not just its contents.
    MobileFiles::removeHandOffs();
    EXPECT_FALSE(files::itemExists(MobileFiles::handOffFolder()));
    MobileFiles::removeHandOffs();  // nothing left: no failure

    // Without an application for the file, the copy is refused in words.
    RecordedOpener none(false);
    try {
        MobileFiles::openCopy(item);
        ADD_FAILURE() << "a copy no application opens was reported opened";
    } catch (const std::exception& error) {
        // The message names the file inside curly quotes.
        EXPECT_STREQ(error.what(), "No application on this computer opens \u201CNote.md\u201D.");
    }
}

TEST_F(Files, TheShareSheetLeavesNoExportBehindHoweverItCloses) {
    RecordedOpener opener;
    auto screen = showTrip();
    ASSERT_NE(screen, nullptr);
    const fs::path exports = MobileLibrary::exportsFolder();
    const fs::path saved = data() / "Saved";
    files::createFolders(saved);

    // Each way of closing runs after a fresh export. An ASSERT inside one of these lambdas ends
    // only that lambda, not the test.
    struct Case {
        const char* way;
        std::function<void()> close;
    } const cases[] = {
        {"Close", [&] { ASSERT_TRUE(screen->click("mobile.share.close")); }},
        {"Escape", [&] { screen->key(Qt::Key_Escape); }},
        {"Open in Default App", [&] { ASSERT_TRUE(screen->click("mobile.share.open")); }},
        {"Save a Copy", [&] {
             ASSERT_TRUE(screen->click("mobile.share.copy"));
             // The save picker is a property of the share sheet and opens asynchronously, so it is
             // awaited before its folder model is used.
             QObject* picker = shareSheet(*screen)->property("savePicker").value<QObject*>();
             ASSERT_TRUE(uitest::eventually([&] { return picker->property("opened").toBool(); }));
             auto* folder = picker->property("folderModel").value<YelkFilePickerModel*>();
             // Showing the target folder through the model avoids clicking through the picker. The
             // name it suggests comes from the export's file name.
             folder->show(QString::fromStdString(saved.string()));
             EXPECT_EQ(folder->saveName(), "Trip.md");
             ASSERT_TRUE(screen->click("filePicker.accept"));
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.way);
        // The previous case removed the exports folder, so every export here starts from none.
        exportFromMenu(*screen, "markdown");
        // The note is written on the library's worker; the sheet comes after.
        ASSERT_TRUE(uitest::eventually([&] { return noteView(*screen)->share().has_value(); }));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.share.close"); }));
        EXPECT_EQ(screen->text("mobile.share.name"), "Trip.md");
        const fs::path file = MobileFiles::path(noteView(*screen)->share()->url);
        // Each export is written one folder below the exports folder, which is why the grandparent
        // is compared.
        EXPECT_EQ(file.parent_path().parent_path(), exports);
        EXPECT_TRUE(files::itemExists(file));

        test.close();
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.share.close"); }));
        EXPECT_FALSE(noteView(*screen)->share().has_value());
        // Whichever way the sheet closes, the entire exports folder is removed, not just this
        // export.
        EXPECT_FALSE(files::itemExists(exports)) << "the export is gone";
    }
    // Only "Open in Default App" reaches the opener, so exactly one URL is expected. Its file is
    // still readable after the exports folder is gone, so the opener was given something other
    // than the export file.
    ASSERT_EQ(opener.urls.size(), 1u);
    EXPECT_EQ(contentsOf(MobileFiles::path(opener.urls[0])), "# Trip\n\nbring a map");
    EXPECT_EQ(contentsOf(saved / "Trip.md"), "# Trip\n\nbring a map");
}

TEST_F(Files, EachExportIsWrittenPrivatelyUnderTheNotesTitleAndOfferedAndAFailureOnlyAlerts) {
    auto screen = showTrip();
    ASSERT_NE(screen, nullptr);
    const fs::path exports = MobileLibrary::exportsFolder();
    // Each raw format key maps to "Trip" plus that format's extension. The TextBundle export is a
    // package named "Trip.textbundle".
    const struct {
        const char* format;
        const char* name;
    } cases[] = {{"markdown", "Trip.md"},
                 {"text", "Trip.txt"},
                 {"textBundle", "Trip.textbundle"},
                 {"html", "Trip.html"},
                 {"pdf", "Trip.pdf"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.format);
        exportFromMenu(*screen, test.format);
        ASSERT_TRUE(uitest::eventually([&] { return noteView(*screen)->share().has_value(); }));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.share.close"); }));
        EXPECT_EQ(screen->text("mobile.share.name"), test.name);
        const fs::path file = MobileFiles::path(noteView(*screen)->share()->url);
        EXPECT_EQ(file.filename(), test.name);
        EXPECT_TRUE(files::itemExists(file));
        // Only this user can reach the written copy.
        for (const fs::path& folder : {file.parent_path(), exports.parent_path()}) {
            // Masking with fs::perms::all drops the special bits, so both folders must be exactly
            // owner read, write and execute, with nothing for group or others.
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
        }
        ASSERT_TRUE(screen->click("mobile.share.close"));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.share.close"); }));
    }
    EXPECT_TRUE(library_->errorMessage().isEmpty());

    // A file where the export folder belongs: the export fails, and only the alert says so.
    files::writeAtomically(exports, std::string_view("in the way"));
    exportFromMenu(*screen, "markdown");
    // The export runs on the library's worker. The test waits for it to finish, then lets the
    // queued error reach the window.
    ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(library_->errorMessage().isEmpty());
    // The note opened with the keyboard in its text: the message comes as the banner over it.
    EXPECT_TRUE(shown(*screen, "errorAlertBannerMessage"));
    EXPECT_FALSE(noteView(*screen)->share().has_value());
    EXPECT_FALSE(shown(*screen, "mobile.share.close"));
    screen->saveGrab("Files-export-failed");
    // Removes the file put in the way.
    files::removeRecursively(exports);
}

// The picker's title sits in line with its two buttons.
TEST_F(Files, SaveACopyHasItsTitleInLineWithCancelAndSave) {
    auto screen = showTrip();
    ASSERT_NE(screen, nullptr);
    // The picker is fetched before the export because it belongs to the sheet's note screen, not
    // to an open sheet.
    QObject* picker = shareSheet(*screen)->property("savePicker").value<QObject*>();
    exportFromMenu(*screen, "markdown");
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.share.close"); }));
    ASSERT_TRUE(screen->click("mobile.share.copy"));
    ASSERT_TRUE(uitest::eventually([&] { return picker->property("opened").toBool(); }));
    screen->grab();
    QQuickItem* title = nullptr;
    // The title is found by its visible text. The last match visited wins.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickText") && item->isVisible() && item->property("text").toString() == "Save a Copy") {
            title = item;
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    QQuickItem* root = screen->window()->contentItem();
    while (root->parentItem()) root = root->parentItem();
    walk(root);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(screen->find("filePicker.cancel"), nullptr);
    ASSERT_NE(screen->find("filePicker.accept"), nullptr);
    // Where each text is drawn, inside the item that lays it out.
    const auto middle = [](QQuickItem* text) { return text->mapRectToScene(text->boundingRect()).center().y(); };
    const auto label = [&](const char* button) {
        return screen->find(button)->property("contentItem").value<QQuickItem*>();
    };
    EXPECT_NEAR(middle(title), middle(label("filePicker.cancel")), 1.0);
    EXPECT_NEAR(middle(title), middle(label("filePicker.accept")), 1.0);
    screen->saveGrab("Files-save-a-copy");
}

TEST_F(Files, ReplacingACopyAsksFirstAndOneURLPresentedTwiceShowsTwice) {
    auto screen = showTrip();
    ASSERT_NE(screen, nullptr);
    const fs::path chosen = data() / "Chosen";
    files::createFolders(chosen);
    // An existing "Trip.md" makes the save ask before replacing.
    files::writeAtomically(chosen / "Trip.md", std::string_view("older"));
    QObject* sheet = shareSheet(*screen);
    QObject* picker = sheet->property("savePicker").value<QObject*>();
    QObject* confirmation = sheet->property("replaceConfirmation").value<QObject*>();
    // Each save attempt opens the picker, shows the chosen folder, accepts the suggested name and
    // waits for the replace confirmation.
    const auto saveOver = [&] {
        ASSERT_TRUE(screen->click("mobile.share.copy"));
        ASSERT_TRUE(uitest::eventually([&] { return picker->property("opened").toBool(); }));
        picker->property("folderModel").value<YelkFilePickerModel*>()->show(QString::fromStdString(chosen.string()));
        ASSERT_TRUE(screen->click("filePicker.accept"));
        ASSERT_TRUE(uitest::eventually([&] { return confirmation->property("opened").toBool(); }));
        EXPECT_EQ(screen->text("mobile.share.replaceMessage"),
                  "\u201CTrip.md\u201D already exists. Do you want to replace it?");
    };

    // "Cancel" keeps what was there, and the sheet.
    exportFromMenu(*screen, "markdown");
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.share.close"); }));
    saveOver();
    // Cancel hides the confirmation but not the sheet, and the file keeps "older".
    ASSERT_TRUE(screen->click("mobile.share.replaceCancel"));
    ASSERT_TRUE(uitest::eventually([&] { return !confirmation->property("visible").toBool(); }));
    EXPECT_EQ(contentsOf(chosen / "Trip.md"), "older");
    EXPECT_TRUE(shown(*screen, "mobile.share.close"));
    // "Replace" puts the copy in its place and closes the sheet.
    saveOver();
    // Replace closes the sheet. Afterwards the folder holds only Trip.md, so no staging copy is
    // left beside it.
    ASSERT_TRUE(screen->click("mobile.share.replaceConfirm"));
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.share.close"); }));
    EXPECT_EQ(contentsOf(chosen / "Trip.md"), "# Trip\n\nbring a map");
    EXPECT_EQ(files::contents(chosen), std::vector<std::string>{"Trip.md"});

    // The same URL offered again is a new presentation.
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString((chosen / "Trip.md").string()));
    QSignalSpy opened(sheet, SIGNAL(opened()));
    // Two share items built from the same URL get different ids, so the sheet treats each one as a
    // new presentation.
    const MobileShareItem first(url);
    const MobileShareItem second(url);
    EXPECT_NE(first.id, second.id);
    for (const MobileShareItem& item : {first, second}) {
        noteView(*screen)->setShare(item);
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.share.close"); }));
        ASSERT_TRUE(screen->click("mobile.share.close"));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.share.close"); }));
    }
    // The sheet's opened signal fires once per item, even though both items carry the same URL.
    EXPECT_EQ(opened.count(), 2);
}

TEST_F(Files, GrabsOfTheShareSheet) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = add(*library_, "# Trip\n\nbring a map");
    const fs::path chosen = data() / "Chosen";
    // The Drafts folder and the older Trip.md give the picker's grab a folder and a file to list.
    files::createFolders(chosen / "Drafts");
    files::writeAtomically(chosen / "Trip.md", std::string_view("older"));
    // The note is added once, and each look gets a new window over the same library.
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto screen = show(look);
        ASSERT_TRUE(navigation(*screen)->openNote(QString::fromStdString(note.id.string())));
        QCoreApplication::processEvents();
        const QString name = QStringLiteral("Share-%1-").arg(look.name);
        exportFromMenu(*screen, "markdown");
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.share.close"); }));
        screen->saveGrab(name + "sheet");
        QObject* sheet = shareSheet(*screen);
        QObject* picker = sheet->property("savePicker").value<QObject*>();
        ASSERT_TRUE(screen->click("mobile.share.copy"));
        ASSERT_TRUE(uitest::eventually([&] { return picker->property("opened").toBool(); }));
        picker->property("folderModel").value<YelkFilePickerModel*>()->show(QString::fromStdString(chosen.string()));
        QCoreApplication::processEvents();
        screen->saveGrab(name + "save-picker");
        // Clicking an existing entry puts its name into the picker's save field, which is what
        // leads to the replace confirmation.
        ASSERT_TRUE(screen->click("filePicker.entry.Trip.md"));
        EXPECT_EQ(picker->property("folderModel").value<YelkFilePickerModel*>()->saveName(), "Trip.md");
        ASSERT_TRUE(screen->click("filePicker.accept"));
        QObject* confirmation = sheet->property("replaceConfirmation").value<QObject*>();
        ASSERT_TRUE(uitest::eventually([&] { return confirmation->property("opened").toBool(); }));
        screen->saveGrab(name + "replace");
        // Cancel keeps the sheet open, and Escape then closes it so the next look starts without
        // one.
        ASSERT_TRUE(screen->click("mobile.share.replaceCancel"));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.share.close"); }));
    }
}

}  // namespace
}  // namespace yelk
