// The library tools of Settings in the window: the "Automatic backups"
// section in each of its states, with its exact texts; a library backup
// offered in the share sheet and gone once it closes; a restore that waits
// for "Restore backup"; notes imported from files; a chosen backup folder.

#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <tuple>

#include "Settings/MobileLibraryTools.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "Settings/YelkBackupController.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/OperationWatch.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

// Fixture helpers for driving the Settings page of a shown window. They open Settings through the
// root navigation, reach the page's MobileLibraryTools model through the "model" property of the
// "mobile.library-tools" item, scroll items into view before clicking, and write Markdown files to
// import.
class LibraryTools : public uitest::AppWindowFixture {
protected:
    /// The window at `size` with Settings open, as its button or tab opens it.
    std::unique_ptr<QmlScreen> settings(QSize size = {1024, 768}) {
        // Settings is opened through the navigation object rather than a click. The wait is an
        // EXPECT, so the screen is still returned when the section never shows, and the caller's
        // own checks then fail.
        auto screen = show(size.width(), size.height());
        navigation(*screen)->openSettings();
        EXPECT_TRUE(eventually([&] { return shown(*screen, "mobile.library-tools"); }));
        return screen;
    }
    static MobileLibraryTools* tools(QmlScreen& screen) {
        // Yields null when the section item is not in the tree.
        QQuickItem* sections = screen.find("mobile.library-tools");
        return sections ? sections->property("model").value<MobileLibraryTools*>() : nullptr;
    }
    /// Scrolls the Settings page until `name` is in view.
    static void reveal(QmlScreen& screen, const QString& name) {
        QQuickItem* page = screen.find("mobile.settings.page");
        QQuickItem* item = screen.find(name);
        if (!page || !item) return;
        auto* content = page->property("contentItem").value<QQuickItem*>();
        // The item's top edge, in the coordinates of the scrolled content rather than the page.
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        // This is the furthest the page can scroll. When the content is shorter than the page the
        // difference is negative and is held at 0.
        const double limit = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
        // Places the item a third of the way down the page, clamped to [0, limit]. With a page 600
        // high, content 2000 high and the item at 900, the target is 900 − 200 = 700, inside the
        // limit of 1400. An item at 100 would give −100 and stay at 0.
        page->setProperty("contentY", std::min(limit, std::max(0.0, top - page->height() / 3)));
        // Lets the new contentY lay the page out before any click reads item positions.
        QCoreApplication::processEvents();
    }
    /// Opens Settings and waits for the library tools' controller to load;
    /// null when either never comes.
    YelkBackupController* openLibraryTools(QmlScreen& screen) {
        screen.grab();
        navigation(screen)->openSettings();
        // Null here means the section never appeared.
        if (!eventually([&] { return shown(screen, "mobile.library-tools"); })) return nullptr;
        YelkBackupController* controller = tools(screen)->controller();
        // Null here means there is no controller, or it never finished loading. Callers ASSERT on
        // the result, so neither case reaches the checks that follow.
        if (controller == nullptr || !eventually([&] { return controller->loaded(); })) return nullptr;
        return controller;
    }
    // Scrolls first so the click lands on an item that is in view. Returns whether the click was
    // delivered.
    static bool press(QmlScreen& screen, const QString& name) {
        reveal(screen, name);
        return screen.click(name);
    }
    /// What assistive tools read as the item's description.
    static QString spokenValue(QQuickItem* item) {
        // The accessibility attachment is found by the prefix of its class name among the item's
        // children. Without one, the result is an empty string.
        for (QObject* child : item->children()) {
            if (QByteArray(child->metaObject()->className()).startsWith("QQuickAccessibleAttached")) {
                return child->property("description").toString();
            }
        }
        return {};
    }
    // Writes `count` files to data()/picked, named "Imported 1.md" up to "Imported <count>.md".
    // Each starts with a heading of the same words, and the paths come back in that order.
    std::vector<fs::path> markdownFiles(int count) {
        std::vector<fs::path> written;
        fs::create_directories(data() / "picked");
        for (int n = 1; n <= count; ++n) {
            written.push_back(data() / "picked" / ("Imported " + std::to_string(n) + ".md"));
            // The stream is a temporary, so the file is closed at the end of the statement, before
            // anything reads it.
            std::ofstream(written.back()) << "# Imported " << n << "\n\nFrom a file.\n";
        }
        return written;
    }
};

TEST_F(LibraryTools, TheSectionShowsItsSettingsAndEveryStateWithItsTexts) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // The body runs once per look in the same library, so each pass must leave things as it found
    // them. It switches back to Yelk's folder, which forgets the last backup, and sets retention
    // back to 7. The next look then meets the same starting texts.
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        YelkBackupController* controller = openLibraryTools(screen);
        ASSERT_NE(controller, nullptr);
        QCoreApplication::processEvents();

        EXPECT_TRUE(shown(screen, "automatic-backups-enabled"));
        EXPECT_TRUE(screen.find("automatic-backups-enabled")->property("checked").toBool());
        EXPECT_EQ(screen.find("automatic-backup-frequency")->property("model").toStringList(),
                  (QStringList{"Hourly", "Daily", "Weekly"}));
        // Index 1 in the list above is "Daily".
        EXPECT_EQ(screen.find("automatic-backup-frequency")->property("currentIndex").toInt(), 1);
        EXPECT_EQ(screen.text("automatic-backup-retention.label"), "Keep 7 backups");
        // Assistive tools get the bare count, while the visible label wraps it in words.
        EXPECT_EQ(spokenValue(screen.find("automatic-backup-retention")), "7");
        EXPECT_EQ(QmlScreen::accessibleName(screen.find("automatic-backup-retention")), "Automatic backups to keep");
        EXPECT_EQ(screen.text("automatic-backup-last"), "Your first automatic backup is due when Yelk is active.");
        // With no folder chosen, backups go to "AutomaticBackups" under the repository root.
        EXPECT_EQ(screen.text("automatic-backup-destination"),
                  QString::fromStdString((library_->repository()->root() / "AutomaticBackups").string()));
        EXPECT_FALSE(shown(screen, "automatic-backup-default-folder")) << "no folder chosen";
        EXPECT_EQ(screen.text("automatic-backup-now"), "Back up now");
        reveal(screen, "automatic-backup-now");
        screen.saveGrab("AutomaticBackups-" + look);

        // A chosen folder shows, with the way back to Yelk's own.
        const fs::path chosen = data() / ("Chosen backups " + look.toStdString());
        fs::create_directories(chosen);
        tools(screen)->chooseFolder(QUrl::fromLocalFile(QString::fromStdString(chosen.string())));
        ASSERT_TRUE(eventually([&] { return shown(screen, "automatic-backup-default-folder"); }));
        EXPECT_EQ(screen.text("automatic-backup-destination"), QString::fromStdString(chosen.string()));
        EXPECT_EQ(screen.text("automatic-backup-default-folder"), "Use Yelk’s backup folder");
        reveal(screen, "automatic-backup-now");
        screen.saveGrab("AutomaticBackups-folder-" + look);

        // While a run writes, the button says so and takes no press.
        controller->run(false);
        // The text and enabled state are read straight after run() returns, without waiting, so
        // the busy state must already show by then.
        EXPECT_EQ(screen.text("automatic-backup-now"), "Creating backup…");
        EXPECT_FALSE(screen.find("automatic-backup-now")->isEnabled());
        screen.saveGrab("AutomaticBackups-busy-" + look);
        ASSERT_TRUE(eventually([&] { return !controller->busy(); }));
        EXPECT_TRUE(screen.text("automatic-backup-last").startsWith("Last backup: "));
        // One colon follows "Last backup" and one sits between hours and minutes. A time with
        // seconds would add a third.
        EXPECT_EQ(screen.text("automatic-backup-last").count(':'), 2) << "hours and minutes, no seconds";
        EXPECT_TRUE(screen.find("automatic-backup-now")->isEnabled());
        EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1)
            << "the backup went into the chosen folder";

        // Back to Yelk's own folder: the last backup is forgotten.
        ASSERT_TRUE(press(screen, "automatic-backup-default-folder"));
        ASSERT_TRUE(eventually([&] { return !shown(screen, "automatic-backup-default-folder"); }));
        EXPECT_EQ(screen.text("automatic-backup-last"), "Your first automatic backup is due when Yelk is active.");

        // The stepper's ends.
        for (const auto& [count, lower, higher] : {std::tuple{1, false, true}, {30, true, false}, {40, true, false}}) {
            bool stored = false;
            // update() edits the stored settings and calls the second function once they are
            // stored. The label is checked only after that.
            controller->update([count](AutomaticBackupSettings& s) { s.retentionCount = count; },
                               [&] { stored = true; });
            ASSERT_TRUE(eventually([&] { return stored; }));
            EXPECT_EQ(screen.text("automatic-backup-retention.label"), QStringLiteral("Keep %1 backups").arg(count));
            EXPECT_EQ(screen.find("automatic-backup-retention.decrement")->isEnabled(), lower) << count;
            EXPECT_EQ(screen.find("automatic-backup-retention.increment")->isEnabled(), higher) << count;
        }
        // The last case left retention at 40, so one decrement must land on 30, not 39.
        ASSERT_TRUE(press(screen, "automatic-backup-retention.decrement"));
        ASSERT_TRUE(eventually([&] { return controller->retentionCount() == 30; }))
            << "from above the stepper's range one step goes into it";
        bool restored = false;
        // Puts retention back to the default the next look expects to see.
        controller->update([](AutomaticBackupSettings& s) { s.retentionCount = 7; }, [&] { restored = true; });
        ASSERT_TRUE(eventually([&] { return restored; }));
    });
}

TEST_F(LibraryTools, ABackupThatLeftDamagedHistoryOutSaysWhichVersion) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    NoteRepository& store = *library_->repository();
    // The note's heading gives the title "Trip plans" that the notice quotes.
    const Note note = store.save(Note(Uuid::random(), "# Trip plans", Date{800000000}), true);
    fs::create_directories(data() / "picked");
    // Each picked file is inserted as an attachment of the note.
    for (const char* name : {"first.txt", "second.txt"}) {
        std::ofstream(data() / "picked" / name) << name;
        AttachmentService().insert(data() / "picked" / name, note.id, store);
    }
    // Overwrites the payload of every historyAssets row with the same short bytes, so the backup
    // meets damaged stored history.
    NoteRepositoryProbe::execute(store, "UPDATE historyAssets SET payload=X'00112233'");
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        YelkBackupController* controller = openLibraryTools(screen);
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(press(screen, "automatic-backup-now"));
        ASSERT_TRUE(eventually([&] { return shown(screen, "automatic-backup-notice"); }));
        // Only the start of the notice is compared, since it goes on to name when the version is
        // from.
        EXPECT_TRUE(screen.text("automatic-backup-notice")
                        .startsWith("Yelk left one earlier version out of this backup because this library’s own "
                                    "stored copy of it is damaged: “Trip plans” from "));
        // A version left out is reported as a notice, not an error, and the backup still counts as
        // the last one made.
        EXPECT_FALSE(shown(screen, "automatic-backup-error"));
        EXPECT_TRUE(screen.text("automatic-backup-last").startsWith("Last backup: "));
        reveal(screen, "automatic-backup-notice");
        screen.saveGrab("AutomaticBackups-left-out-" + look);
    });
}

TEST_F(LibraryTools, SettingsThatCannotBeReadShowOnlyTheLoadingLineAndTheReason) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const std::string broken = "{not json";
    // Stores text that cannot be parsed as JSON under the automatic-backup key, before the window
    // opens.
    library_->repository()->setMetadata(AutomaticBackupService::metadataKey, Data(broken.begin(), broken.end()));
    auto screen = settings();
    YelkBackupController* controller = tools(*screen)->controller();
    ASSERT_NE(controller, nullptr);
    // A controller exists but has no service, because its settings could not be read.
    EXPECT_FALSE(controller->hasService());
    QCoreApplication::processEvents();
    // Only the loading line and the error are shown. The toggle and "Back up now" stay hidden.
    EXPECT_TRUE(shown(*screen, "automatic-backups-loading"));
    EXPECT_EQ(screen->text("automatic-backups-loading.label"), "Opening backup settings…");
    EXPECT_FALSE(shown(*screen, "automatic-backups-enabled"));
    EXPECT_FALSE(shown(*screen, "automatic-backup-now"));
    EXPECT_TRUE(shown(*screen, "automatic-backup-error"));
    EXPECT_FALSE(screen->text("automatic-backup-error").isEmpty());
    reveal(*screen, "automatic-backup-error");
    screen->saveGrab("AutomaticBackups-unreadable");
}

TEST_F(LibraryTools, ABackupIsOfferedInTheShareSheetAndGoneOnceItCloses) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = settings();
    // While the package is written the page shows the work.
    uitest::OperationWatch watch;
    ASSERT_TRUE(press(*screen, "mobile.create-backup"));
    ASSERT_TRUE(watch.waitUntilHeld());
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.library-tools.busy"); }));
    EXPECT_EQ(screen->text("busy.label"), MobileLibrary::backingUpLabel);
    screen->saveGrab("LibraryTools-busy");
    watch.release();
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.share.close"); }));
    EXPECT_FALSE(shown(*screen, "mobile.library-tools.busy"));
    const QVariantMap share = tools(*screen)->shareValue();
    // The share value carries the package as a local file URL under "url".
    const fs::path package = QUrl(share.value("url").toUrl()).toLocalFile().toStdString();
    EXPECT_EQ(package.filename(), "Yelk Library.yelkbackup");
    // A .yelkbackup package is a directory, not a single file.
    EXPECT_TRUE(fs::is_directory(package));
    screen->saveGrab("LibraryTools-share");

    ASSERT_TRUE(screen->click("mobile.share.close"));
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.share.close"); }));
    // Closing the sheet both clears the share value and deletes the package from disk.
    EXPECT_TRUE(tools(*screen)->shareValue().isEmpty());
    EXPECT_FALSE(fs::exists(package));
}

// The section's footer says what a restore keeps of the current library in
// both cases its question tells apart.
TEST_F(LibraryTools, TheFooterSaysWhatARestoreKeepsOfTheCurrentLibrary) {
    // The exact footer wording is compared, with curly quotes and apostrophe as Unicode escapes.
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = settings();
    EXPECT_EQ(screen->text("mobile.library-tools.footer"),
              "Backups include notes, metadata, and attachments. Protected content stays encrypted. Restore tests the "
              "backup first, then keeps your current library: as a safety backup in the \u201CSafetyBackups\u201D "
              "folder of your library or, when the library\u2019s file is damaged, set aside whole in its folder.");
}

TEST_F(LibraryTools, ARestoreWaitsForRestoreBackupThenReplacesTheLibraryLockedAndUnselected) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // "Kept" exists before the backup is taken and "Later" only after. Which of them remain
    // afterwards shows whether the library was replaced.
    const Note kept = add(*library_, "# Kept\n\nIn the backup.");
    const fs::path package = backup(*library_);
    const fs::path copy = data() / "Kept.yelkbackup";
    // The package is a directory, so the copy must be recursive.
    fs::copy(package, copy, fs::copy_options::recursive);
    const Note later = add(*library_, "# Later\n\nNot in the backup.");
    // A protected note is open and unlocked.
    const Note secret = protect(*library_, add(*library_, "# Secret\n\nKept safe."));
    // Gives the protected note a session key, as if it had been unlocked, so the check below can
    // see that a restore drops it.
    MobileLibraryProbe::setSessionKey(*library_, secret.id, keyOf(secret));
    library_->select(later.id);
    ASSERT_TRUE(library_->selectedID().has_value());

    auto screen = settings();
    MobileLibraryTools* model = tools(*screen);
    ASSERT_TRUE(press(*screen, "mobile.restore-backup"));
    // The press only opens the picker. Escape must close it without starting a restore.
    EXPECT_TRUE(model->showRestore());
    ASSERT_TRUE(eventually([&] { return shown(*screen, "filePicker.entries"); }));
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !model->showRestore(); }));

    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(copy.string()));
    // Cancel runs first so it meets the unchanged library. Run in the other order, the confirmed
    // restore would already have removed "Later" and the cancel case would prove nothing.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "Restore backup" : "Cancel");
        model->pickRestore(url);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.settingsRestore.message"); }));
        QObject* alert = screen->find("mobile.library-tools")->findChild<QObject*>("mobile.settingsRestore");
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->property("title").toString(), "Restore this library?");
        EXPECT_EQ(screen->text("mobile.settingsRestore.message"),
                  "Your current library will be replaced. Yelk creates a recoverable safety backup first, in the "
                  "\u201CSafetyBackups\u201D folder of your library.");
        if (!confirm) screen->saveGrab("LibraryTools-restore-alert");
        ASSERT_TRUE(screen->click(confirm ? "mobile.settingsRestore.restore" : "mobile.settingsRestore.cancel"));
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.settingsRestore.message"); }));
        // The pending URL is cleared whether the alert was cancelled or confirmed.
        EXPECT_TRUE(model->restoreURL().isEmpty());
        if (confirm) {
            // After a confirmed restore, the wait lasts until the library is no longer busy and
            // its selection is gone.
            ASSERT_TRUE(eventually([&] { return !library_->busy() && !library_->selectedID(); }));
        }
        settleWorkers();
        const auto titles = [&] {
            std::vector<std::string> all;
            for (const Note& note : library_->repository()->notes(LibraryFilter::all(), "")) all.push_back(note.title);
            return all;
        }();
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Kept"), titles.end());
        // "Later" survives only the cancel, because the backup was taken before it was added.
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "Later") != titles.end(), !confirm);
        EXPECT_EQ(library_->selectedID().has_value(), !confirm);
        EXPECT_EQ(MobileLibraryProbe::hasSession(*library_, secret.id), !confirm) << "a restore locks every note";
    }
    // Neither pass may leave an error behind.
    EXPECT_EQ(library_->errorMessage(), "");
    (void)kept;
}

TEST_F(LibraryTools, ARestoreKeepsTheLibrarysOwnAutomaticBackupSettingsAndTheSectionShowsThem) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = settings();
    MobileLibraryTools* model = tools(*screen);
    YelkBackupController* controller = model->controller();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(eventually([&] { return controller->loaded(); }));
    // Applies an edit through the controller and waits until it is stored.
    const auto change = [&](const std::function<void(AutomaticBackupSettings&)>& edit) {
        bool stored = false;
        controller->update(edit, [&] { stored = true; });
        ASSERT_TRUE(eventually([&] { return stored; }));
    };
    // The backup is made while backups are weekly, keeping 3 ...
    change([](AutomaticBackupSettings& s) {
        s.frequency = AutomaticBackupFrequency::weekly;
        s.retentionCount = 3;
    });
    const fs::path copy = data() / "Weekly.yelkbackup";
    fs::copy(backup(*library_), copy, fs::copy_options::recursive);
    // ... and the library's own settings change after it.
    change([](AutomaticBackupSettings& s) {
        s.isEnabled = false;
        s.frequency = AutomaticBackupFrequency::hourly;
        s.retentionCount = 12;
    });
    // The raw stored bytes, compared after the restore, not just the parsed fields.
    const auto before = library_->repository()->metadata(AutomaticBackupService::metadataKey);

    model->pickRestore(QUrl::fromLocalFile(QString::fromStdString(copy.string())));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.settingsRestore.message"); }));
    ASSERT_TRUE(screen->click("mobile.settingsRestore.restore"));
    ASSERT_TRUE(eventually([&] { return !library_->busy(); }));
    settleWorkers();
    ASSERT_EQ(library_->errorMessage(), "");

    // A restore replaces the notes, not the library's automatic-backup state.
    EXPECT_EQ(library_->repository()->metadata(AutomaticBackupService::metadataKey), before);
    const AutomaticBackupSettings stored = AutomaticBackupService(*library_->repository()).configuration();
    EXPECT_FALSE(stored.isEnabled);
    EXPECT_EQ(stored.frequency, AutomaticBackupFrequency::hourly);
    EXPECT_EQ(stored.retentionCount, 12);
    // The section shows what is stored, before and after reading it again.
    for (const bool reloaded : {false, true}) {
        SCOPED_TRACE(reloaded ? "reloaded" : "as shown");
        if (reloaded) {
            bool read = false;
            controller->reload([&] { read = true; });
            ASSERT_TRUE(eventually([&] { return read; }));
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(screen->find("automatic-backups-enabled")->property("checked").toBool());
        // Index 0 is "Hourly".
        EXPECT_EQ(screen->find("automatic-backup-frequency")->property("currentIndex").toInt(), 0);
        EXPECT_EQ(screen->text("automatic-backup-retention.label"), "Keep 12 backups");
    }
}

TEST_F(LibraryTools, ThreeMarkdownFilesImportAndTheLastIsSelected) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = settings();
    MobileRootNavigation* nav = navigation(*screen);
    ASSERT_TRUE(press(*screen, "mobile.import-notes"));
    // The press only raises the import picker; the files are handed over below.
    EXPECT_TRUE(nav->showImport());
    ASSERT_TRUE(eventually([&] { return shown(*screen, "filePicker.entries"); }));
    const auto before = library_->repository()->notes(LibraryFilter::all(), "").size();
    QList<QUrl> urls;
    for (const fs::path& file : markdownFiles(3)) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    QObject* importer = screen->find("rootView")->property("importer").value<QObject*>();
    // Skips the picker's own UI by calling the importer's "accepted" method directly with the
    // three URLs, in their written order.
    QMetaObject::invokeMethod(importer, "accepted", Q_ARG(QVariant, QVariant::fromValue(urls)));
    // The import is done once the library is idle and holds exactly three more notes than before.
    ASSERT_TRUE(eventually([&] { return !library_->busy() && library_->repository()->notes(LibraryFilter::all(), "").size() == before + 3; }));
    EXPECT_FALSE(nav->showImport());
    ASSERT_TRUE(library_->selectedNote().has_value());
    // Of the three imported notes, the last one handed over ends up selected.
    EXPECT_EQ(library_->selectedNote()->title, "Imported 3");
}

TEST_F(LibraryTools, WithoutAStoreThereIsNoControllerAndAChosenFolderIsNotStored) {
    // A library folder that cannot be opened: a file stands where it should be.
    fs::create_directories(data() / "Lib");
    // A plain file stands at the library path, so opening it as a library folder fails.
    std::ofstream(data() / "Lib" / "Broken") << "not a folder";
    auto library = open({"--uitesting"}, data() / "Lib" / "Broken");
    ASSERT_FALSE(library->hasLibrary());
    // The model is built on its own, with no window, and given a library that has no store.
    MobileLibraryTools model;
    model.setLibrary(library.get());
    EXPECT_EQ(model.controller(), nullptr);
    // With no controller, choosing a folder must not store it or report a backup error.
    model.chooseFolder(QUrl::fromLocalFile(QString::fromStdString(data().string())));
    EXPECT_EQ(library->errorMessage().contains("backup"), false) << "nothing is said";
}

}  // namespace
}  // namespace yelk
