// While the open note's latest text cannot be saved (a full disk), the
// window goes on: the library's commands stay on offer, and each one refused
// says why in the app's words, every time, once; Quick Capture opens and
// takes its words, which are kept outside the library until they are saved
// and dropped once they are saved or given up; words kept that way come back
// as the Inbox note saving them would have made.

#include <QQuickWindow>
#include <QTest>
#include <fstream>

#include "Keyboard/MobileKeyboardCommands.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Library/MobileUnsavedChanges.hpp"
#include "Shell/YelkQuitGuard.hpp"
#include "Workflow/MobileQuickCapture.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"
#include "YelkMobile/FullDisk.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

/// Why every command waits while "Plan" cannot be saved, after what it did not do.
std::string waitsForPlan(const std::string& notDone) {
    return notDone +
           ", because the latest text of \u201CPlan\u201D isn\u2019t saved: the disk is full. Free some space on the "
           "disk, then try again.";
}

class UnsavedDraftRefusals : public uitest::NoteWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        openLibrary();
    }
    /// The library at its folder, keeping what cannot be saved in `state()`.
    void openLibrary() {
        auto environment = this->environment();
        environment.unsavedChangesPlaces = {state()};
        library_ = std::make_unique<MobileLibrary>(std::move(environment), root(), false);
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    fs::path root() const { return data() / "Lib" / "Local"; }
    fs::path state() const { return data() / "state"; }
    std::vector<fs::path> kept() const { return uitest::keptDrafts({state()}, root()); }

    static void typeText(QmlScreen& screen, const QString& text) {
        for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
        QCoreApplication::processEvents();
    }
    static QQuickItem* withKeyboard(QmlScreen& screen, const char* name) {
        QQuickItem* item = nullptr;
        const bool has = eventually([&] {
            item = visibleItem(screen, name);
            return item != nullptr && item->hasActiveFocus();
        });
        return has ? item : nullptr;
    }
    std::size_t noteCount() const { return library_->repository()->allNotes(true).size(); }
    /// Opens `note` with the keyboard in its text, the caret at its end.
    bool typeAtTheEnd(QmlScreen& screen, const Note& note) {
        openNote(screen, note);
        // A text taller than its scrolling view: the click goes to the view.
        if (!clickVisible(screen, "mobile.note.editor.scroll")) return false;
        screen.key(Qt::Key_End, Qt::ControlModifier);
        return withKeyboard(screen, "mobile.note.editor") != nullptr;
    }
    /// "Plan", too long for a full disk to take any edit of it.
    Note addPlan() {
        return add(*library_, "# Plan\n\n" + QStringLiteral("More words for the plan. ").repeated(900).toStdString());
    }
};

// The banner of the failed save takes no key, and leaves the commands on
// offer: Ctrl+N, New from Template and Import run, and each refused one
// says why in the banner, again after its "OK"; Quick Capture opens, its
// words go into its own box, and a save that cannot be made yet keeps them
// (said in the sheet) until it can.
TEST_F(UnsavedDraftRefusals, EachRefusedCommandSaysWhyAndQuickCaptureStillTakesItsWords) {
    const Note plan = addPlan();
    const std::string refusal = waitsForPlan("Yelk didn\u2019t do that yet");
    for (const QSize size : {QSize(1100, 760), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        const QString width = QString::number(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_TRUE(typeAtTheEnd(*screen, plan));
        uitest::fillDisk(*library_->repository());
        typeText(*screen, " more");
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertBanner"); }));
        ASSERT_TRUE(library_->dirty());

        // On offer while the banner is up: none greyed without a word.
        for (const auto command : {MobileKeyboardCommands::NewNote, MobileKeyboardCommands::NewFromTemplate,
                                   MobileKeyboardCommands::QuickCapture, MobileKeyboardCommands::ImportNotes}) {
            EXPECT_TRUE(MobileKeyboardCommands::allows(app_->keyboard(), nullptr,
                                                       MobileKeyboardCommands::entry(command)))
                << MobileKeyboardCommands::entry(command).title;
        }
        const std::size_t before = noteCount();
        for (int time = 0; time < 2; ++time) {
            SCOPED_TRACE(time);
            screen->key(Qt::Key_N, Qt::ControlModifier);
            ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertBanner"); })) << "not in the banner";
            EXPECT_EQ(screen->text("errorAlertBannerMessage").toStdString(), refusal);
            EXPECT_EQ(noteCount(), before);
            if (time == 0) screen->saveGrab("UnsavedDraftRefusals-new-note-" + width);
            // Seen: the next refusal says it again.
            ASSERT_TRUE(clickVisible(*screen, "errorAlertBannerOK"));
            ASSERT_TRUE(eventually([&] { return !shown(*screen, "errorAlertBanner"); }));
            ASSERT_NE(withKeyboard(*screen, "mobile.note.editor"), nullptr);
        }

        // Quick Capture opens over the unsaved note and takes the words.
        const QString draft = library_->draft();
        screen->key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        QQuickItem* box = withKeyboard(*screen, "mobile.capture.text");
        ASSERT_NE(box, nullptr) << "Quick Capture did not open";
        typeText(*screen, "Call Ana");
        EXPECT_EQ(app_->quickCapture()->text(), "Call Ana");
        EXPECT_EQ(library_->draft(), draft) << "the words joined the open note";
        screen->key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.capture.error"); }));
        EXPECT_EQ(screen->text("mobile.capture.error").toStdString(),
                  waitsForPlan("Your capture wasn\u2019t saved to the Inbox") + " " + MobileQuickCapture::keptWords);
        ASSERT_EQ(kept().size(), 1u) << "kept as an ending keeps them";
        EXPECT_NE(kept().front().filename().string().find("(captured "), std::string::npos);
        EXPECT_EQ(box->property("text").toString(), "Call Ana");
        screen->saveGrab("UnsavedDraftRefusals-capture-kept-" + width);

        // Room again: the save goes through, and the kept words go.
        uitest::freeDisk(*library_->repository());
        screen->key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return visibleItem(*screen, "mobile.capture.text") == nullptr; }));
        EXPECT_EQ(noteCount(), before + 1);
        EXPECT_TRUE(kept().empty());
        EXPECT_FALSE(library_->dirty());
        EXPECT_TRUE(library_->repository()->note(plan.id)->markdown.ends_with(" more"));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "errorAlertBanner"); }));
    }
}

// A second full disk in one run is told as the first was, in the banner,
// whether the first banner was dismissed or went by itself.
TEST_F(UnsavedDraftRefusals, EveryFullDiskOfARunShowsItsBanner) {
    const Note plan = addPlan();
    auto screen = show(1100, 760);
    ASSERT_TRUE(typeAtTheEnd(*screen, plan));
    for (int time = 0; time < 3; ++time) {
        SCOPED_TRACE(time);
        uitest::fillDisk(*library_->repository());
        typeText(*screen, " full");
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertBanner"); }));
        if (time == 0) {
            ASSERT_TRUE(clickVisible(*screen, "errorAlertBannerOK"));
        }
        uitest::freeDisk(*library_->repository());
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        ASSERT_TRUE(eventually([&] { return !library_->dirty(); }));
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "errorAlertBanner"); }));
        ASSERT_NE(withKeyboard(*screen, "mobile.note.editor"), nullptr);
    }
}

// Words kept at a session's save that did not end the session go once they
// are saved or given up, and later words replace them in one file; words
// left unsaved come back at the next start as the Inbox note itself.
TEST_F(UnsavedDraftRefusals, KeptCaptureWordsGoOnceSavedOrGivenUpAndComeBackAsTheInboxNote) {
    MobileQuickCapture& capture = *app_->quickCapture();
    YelkQuitGuard& guard = *app_->quitGuard();
    capture.appeared();
    capture.setText("Call Ana");
    guard.saveOrKeepBeforeEnding();
    ASSERT_EQ(kept().size(), 1u);
    capture.save();
    EXPECT_TRUE(kept().empty()) << "saved words came back at the next start";
    ASSERT_EQ(noteCount(), 1u);

    capture.reset();
    capture.appeared();
    capture.setText("Buy ink");
    guard.saveOrKeepBeforeEnding();
    capture.discard();
    EXPECT_TRUE(kept().empty()) << "discarded words came back at the next start";

    capture.appeared();
    capture.setText("Water the");
    guard.saveOrKeepBeforeEnding();
    capture.setText("Water the plants");
    guard.saveOrKeepBeforeEnding();
    ASSERT_EQ(kept().size(), 1u) << "earlier words kept beside the latest";
    // The end: the sheet closes as the window goes, and the file stays.
    capture.reset();
    ASSERT_EQ(kept().size(), 1u);

    app_.reset();
    library_.reset();
    openLibrary();
    ASSERT_TRUE(eventually([&] { return !library_->busy(); }));
    ASSERT_EQ(noteCount(), 2u);
    const auto notes = library_->repository()->notes(LibraryFilter::tag("inbox"), "Water");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().markdown, "Water the plants\n\n#inbox\n");
    EXPECT_EQ(notes.front().title, "Water the plants");
    EXPECT_EQ(library_->notice().toStdString(),
              "Yelk saved the words left in Quick Capture earlier into your Inbox, as the note \u201CWater the "
              "plants\u201D.");
    EXPECT_TRUE(kept().empty());
}

// "Save to Inbox" in the quit question with no library open keeps the words
// for the library the app opens next, and the app ends as asked; the sheet's
// own save says why it could not store them.
TEST_F(UnsavedDraftRefusals, SaveToInboxWithNoLibraryOpenKeepsTheWordsAndSaysSo) {
    fs::create_directories(data() / "Other");
    std::ofstream(data() / "Other" / "Local") << "not a folder";
    auto environment = this->environment();
    environment.unsavedChangesPlaces = {state()};
    auto closed = std::make_unique<MobileLibrary>(std::move(environment), data() / "Other" / "Local", false);
    ASSERT_EQ(closed->repository(), nullptr);
    MobileQuickCapture capture;
    capture.setLibrary(closed.get());
    capture.appeared();
    capture.setText("Call Ana");
    capture.save();
    EXPECT_EQ(capture.errorMessage().toStdString(),
              std::string(MobileQuickCapture::noLibraryMessage) + " " + MobileQuickCapture::keptWords);
    EXPECT_TRUE(capture.kept());

    YelkQuitGuard guard;
    guard.attach(*closed, capture);
    bool closes = false;
    QObject::connect(&guard, &YelkQuitGuard::closeAllowed, [&] { closes = true; });
    EXPECT_TRUE(guard.mayClose()) << "kept words ask nothing";
    capture.setText("Call Ana at nine");
    EXPECT_FALSE(guard.mayClose());
    guard.saveToInbox();
    EXPECT_TRUE(closes);
    EXPECT_TRUE(capture.kept());
    EXPECT_EQ(uitest::keptDrafts({state()}, data() / "Other" / "Local").size(), 1u);
}

}  // namespace
}  // namespace yelk
