// The busy states of the library operations in the app's window, each on the
// screen that started it and grabbed in a light and a dark theme: a restore
// opened from the desktop covers the window with its progress; a file added
// to a note shows on the note, whose text waits; protecting shows in the
// password sheet; a backup shows at the foot of the window; and closing the
// window waits for the operation, saying so.

#include <QTest>
#include <fstream>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobilePasswordForm.hpp"
#include "Platform/Files.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Workflow/YelkFilePickerModel.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkMobile/OperationWatch.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::OperationWatch;
using uitest::QmlScreen;

/// A theme of each kind, with the suffix its grabs carry.
struct ThemeLook {
    YelkTheme theme;
    const char* name;
};
// Each test runs its steps once per entry, light then dark; the name labels the trace and ends the
// grab's file name.
const ThemeLook themeLooks[] = {{YelkTheme::paperWhite, "light"}, {YelkTheme::midnight, "dark"}};

class BusyState : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        library_ = open({"--uitesting"}, data() / "Lib" / "Local", false);
        // The app is built from the library's services, so the library must be open first.
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    // Defaults to a 1024 by 768 window; the backup test asks for a phone-sized 390 by 844 instead.
    std::unique_ptr<QmlScreen> show(int width = 1024, int height = 768) { return AppWindowFixture::show(width, height); }
    /// A file of `megabytes` in the picked folder.
    fs::path pickedFile(const std::string& name, int megabytes) {
        const fs::path path = data() / "picked" / name;
        fs::create_directories(path.parent_path());
        // The byte count is megabytes shifted left by 20, done in std::size_t so large counts
        // don't overflow int: 8 gives 8,388,608 bytes of 'p'.
        std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(megabytes) << 20, 'p');
        return path;
    }
    /// The note screen shown in the detail column.
    MobileNoteView* noteView(QmlScreen& screen) {
        QQuickItem* item = screen.find("noteScreen");
        // Null while no note screen is found, so the poll in openNote can call this before the
        // screen exists.
        return item ? item->property("view").value<MobileNoteView*>() : nullptr;
    }
    /// Opens `note` in the detail column.
    void openNote(QmlScreen& screen, const Note& note) {
        auto* navigation = screen.find("rootView")->property("navigation").value<MobileRootNavigation*>();
        ASSERT_TRUE(navigation->openNote(QString::fromStdString(note.id.string())));
        // The note screen comes up asynchronously, so poll until its view exists and has a current
        // note before the caller touches it.
        ASSERT_TRUE(uitest::eventually([&] { return noteView(screen) && noteView(screen)->hasCurrent(); }));
    }
};

TEST_F(BusyState, ARestoreOpenedFromTheDesktopCoversTheWindowWithItsProgress) {
    for (const auto& look : themeLooks) {
        SCOPED_TRACE(look.name);
        library_->setTheme(look.theme);
        // Each pass adds a note named for its theme, with an 8 MB file attached, before the
        // package is written.
        const Note kept = add(*library_, std::string("# Kept in the backup ") + look.name);
        AttachmentService().insert(pickedFile("Scan.bin", 8), kept.id, *library_->repository(), std::nullopt);
        const fs::path package = backup(*library_);
        // This note is added after the package is written, so the library differs from the backup
        // being restored.
        add(*library_, "# Written after the backup");
        library_->refresh();
        auto screen = show();

        // The package is handed to the app as a file URL, the path taken when it is opened from
        // the desktop; this brings up the restore confirmation.
        app_->incoming()->receive(QUrl::fromLocalFile(QString::fromStdString(package.string())).toString());
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.restoreConfirmation.restore"); }));
        // The watch is made before the click so it is in place when the restore starts; once it
        // holds the restore, the busy screen can be checked and grabbed before the restore
        // finishes.
        OperationWatch watch;
        ASSERT_TRUE(screen->click("mobile.restoreConfirmation.restore"));
        ASSERT_TRUE(watch.waitUntilHeld());
        // The busy screen is checked only once the library reports a progress of zero or more.
        ASSERT_TRUE(uitest::eventually([&] { return library_->progress() >= 0; }));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "busyScrim"); }));
        EXPECT_TRUE(shown(*screen, "busyBanner"));
        EXPECT_EQ(screen->text("busy.label"), MobileLibrary::restoringLabel);
        EXPECT_TRUE(shown(*screen, "busy.percent"));
        EXPECT_FALSE(shown(*screen, "mobile.restoreConfirmation.restore")) << "the confirmation closed at once";
        screen->saveGrab(QStringLiteral("BusyState-restore-%1").arg(look.name));

        // Released, the restore runs to its end; up to 60 seconds are allowed.
        watch.release();
        ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }, 60'000));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "busyScrim"); }));
        EXPECT_FALSE(shown(*screen, "busyBanner"));
        EXPECT_TRUE(library_->errorMessage().isEmpty()) << library_->errorMessage().toStdString();
        // The library's note list catches up after the restore, so poll until its size matches the
        // repository's before comparing.
        ASSERT_TRUE(uitest::eventually([&] { return library_->allNotes().size() == library_->repository()->allNotes(false).size(); }));
        EXPECT_EQ(library_->allNotes().size(), library_->repository()->allNotes(false).size());
    }
}

TEST_F(BusyState, AFileAddedToANoteShowsThereWhileItsTextWaitsThenItsReferenceIsTyped) {
    // The note is made once, before the loop, so both theme passes attach the same file to it,
    // which leaves two attachments at the end.
    const Note note = add(*library_, "# Receipts\n\nMarch");
    library_->refresh();
    const fs::path file = pickedFile("Big Scan.pdf", 24);
    for (const auto& look : themeLooks) {
        SCOPED_TRACE(look.name);
        library_->setTheme(look.theme);
        auto screen = show();
        openNote(*screen, note);
        MobileNoteView* view = noteView(*screen);
        auto* picker = screen->find("noteScreen")->property("filePicker").value<QObject*>();
        ASSERT_NE(picker, nullptr);

        // Asking the view to show files opens the picker as a modal over the note.
        view->setShowFiles(true);
        ASSERT_TRUE(uitest::eventually([&] { return picker->property("opened").toBool(); }));
        EXPECT_TRUE(view->hasModal());
        // Pointing the picker's folder model at the picked folder, then processing events, lets
        // its entries appear before one is clicked.
        picker->property("folderModel").value<YelkFilePickerModel*>()->show(QString::fromStdString(file.parent_path().string()));
        QCoreApplication::processEvents();
        ASSERT_TRUE(screen->click("filePicker.entry.Big Scan.pdf")) << "any kind of file is offered";
        OperationWatch watch;
        ASSERT_TRUE(screen->click("filePicker.accept"));
        // From here the attach is held: the picker has closed, the note view reports busy, the
        // editor is read-only and the More button is off.
        ASSERT_TRUE(watch.waitUntilHeld());
        EXPECT_FALSE(view->showFiles());
        ASSERT_TRUE(uitest::eventually([&] { return view->busy(); }));
        ASSERT_TRUE(uitest::eventually([&] { return library_->progress() >= 0; }));
        EXPECT_TRUE(shown(*screen, "mobile.note.busy"));
        EXPECT_FALSE(shown(*screen, "busyBanner")) << "work on a note shows on the note only";
        EXPECT_EQ(screen->text("busy.label"), MobileLibrary::attachingLabel);
        EXPECT_TRUE(screen->find("mobile.note.editor")->property("readOnly").toBool());
        EXPECT_FALSE(screen->find("mobile.note.more")->isEnabled());
        screen->saveGrab(QStringLiteral("BusyState-attachment-%1").arg(look.name));

        watch.release();
        ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }, 60'000));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.note.busy"); }));
        EXPECT_FALSE(screen->find("mobile.note.editor")->property("readOnly").toBool());
        // The finished attach puts a link to the file, its target in the yelk-asset scheme, into
        // the draft, and the draft is saved.
        EXPECT_TRUE(library_->draft().contains(QStringLiteral("[Big Scan.pdf](yelk-asset://"))) << library_->draft().toStdString();
        EXPECT_FALSE(library_->dirty()) << "the reference is saved";
    }
    EXPECT_EQ(library_->repository()->attachments(note.id).size(), 2u);
}

TEST_F(BusyState, ProtectingShowsInThePasswordSheetAndOnTheNote) {
    for (const auto& look : themeLooks) {
        SCOPED_TRACE(look.name);
        library_->setTheme(look.theme);
        // Each pass protects a new note holding a 16 MB attachment, so there are files to seal.
        const Note note = add(*library_, std::string("# Diary ") + look.name + "\n\nwith a scan");
        AttachmentService().insert(pickedFile("Scan.bin", 16), note.id, *library_->repository(), std::nullopt);
        library_->refresh();
        auto screen = show();
        openNote(*screen, note);
        MobileNoteView* view = noteView(*screen);
        // Setting the password action to protect opens the password sheet on the note.
        view->setPasswordAction("protect");
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.note.password"); }));
        // The password goes into both fields before the form is asked whether it can submit.
        ASSERT_TRUE(screen->type("mobile.note.password", QString::fromUtf8(password)));
        ASSERT_TRUE(screen->type("mobile.note.passwordConfirmField", QString::fromUtf8(password)));
        auto* form = screen->find("noteScreen")->property("passwordForm").value<MobilePasswordForm*>();
        ASSERT_TRUE(form->canSubmit());

        OperationWatch watch;
        form->submit();
        ASSERT_TRUE(watch.waitUntilHeld()) << "the files are sealed on the worker";
        ASSERT_TRUE(uitest::eventually([&] { return library_->progress() >= 0; }));
        // While held, the busy state shows both in the password sheet and on the note.
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.note.passwordBusy"); }));
        EXPECT_TRUE(shown(*screen, "mobile.note.busy"));
        screen->saveGrab(QStringLiteral("BusyState-protect-%1").arg(look.name));
        watch.release();
        ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }, 60'000));
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.note.password"); }));
        // After protecting, the library reports the note locked and its attachment encrypted.
        EXPECT_TRUE(library_->isLocked());
        EXPECT_TRUE(library_->repository()->attachments(note.id).front().isEncrypted);
    }
}

TEST_F(BusyState, ABackupShowsAtTheFootAndClosingTheWindowWaitsForIt) {
    for (const auto& look : themeLooks) {
        SCOPED_TRACE(look.name);
        library_->setTheme(look.theme);
        const Note note = add(*library_, std::string("# Backed up ") + look.name);
        AttachmentService().insert(pickedFile("Scan.bin", 8), note.id, *library_->repository(), std::nullopt);
        library_->refresh();
        auto screen = show(390, 844);

        OperationWatch watch;
        // Empty until the backup's callback runs; it then holds the error pointer, which is null
        // when the backup was written.
        std::optional<std::exception_ptr> ended;
        // Started from the library itself rather than from a screen; the callback's second
        // argument is ignored.
        library_->backup([&](std::exception_ptr error, auto) { ended = error; });
        ASSERT_TRUE(watch.waitUntilHeld());
        ASSERT_TRUE(uitest::eventually([&] { return library_->progress() >= 0; }));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "busyBanner"); }));
        EXPECT_FALSE(shown(*screen, "busyScrim")) << "the window stays in use";
        EXPECT_EQ(screen->text("busy.label"), MobileLibrary::backingUpLabel);
        screen->saveGrab(QStringLiteral("BusyState-backup-%1").arg(look.name));

        // Closing the window mid-backup is held off: once the close is processed the window stays
        // visible, and the scrim appears with a detail saying the app closes when the backup is
        // done.
        screen->window()->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen->window()->isVisible()) << "the window waits for the backup";
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "busyScrim"); }));
        EXPECT_EQ(screen->text("busy.detail"), "Yelk closes when this is done.");
        screen->saveGrab(QStringLiteral("BusyState-closing-%1").arg(look.name));

        watch.release();
        // Released, the backup's callback runs; only after that does the held-off close hide the
        // window.
        ASSERT_TRUE(uitest::eventually([&] { return ended.has_value(); }, 60'000));
        EXPECT_FALSE(*ended) << "the backup was written";
        ASSERT_TRUE(uitest::eventually([&] { return !screen->window()->isVisible(); }));
    }
}

}  // namespace
}  // namespace yelk
