// Quick Capture: the trimmed thought stored as a new note tagged #inbox in the
// library that was open when the sheet appeared, the refusals that keep the
// text, and the sheet in the window: its keys, its ways out, the note opening
// after it closed, in light and dark themes at both widths.

#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "Platform/Files.hpp"
#include "Workflow/MobileQuickCapture.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

constexpr const char* captureRefusalDuringRestore =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";

bool queuedForSync(const NoteRepository& store, const Uuid& id) {
    const auto pending = store.pendingChanges();
    return std::ranges::any_of(pending, [&](const PendingChange& change) { return change.recordName == "note-" + id.string(); });
}

class QuickCapture : public uitest::LibraryFixture {
protected:
    /// A capture over `library` whose sheet has appeared.
    void appear(MobileLibrary& library) {
        capture_.setLibrary(&library);
        capture_.appeared();
    }
    MobileQuickCapture capture_;
};

TEST_F(QuickCapture, StoresTheTrimmedThoughtTaggedInboxQueuedAndAsksToOpenIt) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    // A text already ending in the tag still gets the suffix.
    for (const Case& test : {Case{"  hello\n\n", "hello\n\n#inbox\n"},
                             Case{"\n Call Ana #inbox \t", "Call Ana #inbox\n\n#inbox\n"},
                             Case{"one\n\n  two", "one\n\n  two\n\n#inbox\n"}}) {
        SCOPED_TRACE(test.typed);
        const auto library = openEmpty();
        appear(*library);
        QSignalSpy saved(&capture_, &MobileQuickCapture::saved);
        capture_.setText(QString::fromUtf8(test.typed));
        ASSERT_TRUE(capture_.canSave());
        capture_.save();
        ASSERT_EQ(saved.size(), 1);
        const auto id = Uuid::parse(saved.front().front().toString().toStdString());
        ASSERT_TRUE(id.has_value());
        const auto note = library->repository()->note(*id);
        ASSERT_TRUE(note.has_value());
        EXPECT_EQ(note->markdown, test.stored);
        EXPECT_NE(std::ranges::find(note->tags, "inbox"), note->tags.end());
        EXPECT_TRUE(queuedForSync(*library->repository(), *id));
        // The lists already show it, and the box is empty for the next thought.
        EXPECT_TRUE(std::ranges::any_of(library->notes(), [&](const Note& listed) { return listed.id == *id; }));
        EXPECT_EQ(capture_.text(), "");
        EXPECT_EQ(capture_.errorMessage(), "");
        capture_.reset();
    }
}

TEST_F(QuickCapture, WhiteSpaceAloneCannotBeSaved) {
    const auto library = openEmpty();
    appear(*library);
    QSignalSpy saved(&capture_, &MobileQuickCapture::saved);
    for (const char* blank : {"", "   ", "\n\n", " \t\n \u3000\u2028"}) {
        SCOPED_TRACE(blank);
        capture_.setText(QString::fromUtf8(blank));
        EXPECT_FALSE(capture_.canSave());
        capture_.save();
    }
    EXPECT_EQ(saved.size(), 0);
    EXPECT_TRUE(library->repository()->pendingChanges().empty());
}

TEST_F(QuickCapture, RefusesToWriteIntoALibraryOtherThanTheOneOpenWhenItAppeared) {
    const QString refusal = QString::fromUtf8(MobileQuickCapture::libraryChangedMessage);
    EXPECT_EQ(refusal, "Your library changed while capture was open. Copy this text, then reopen Quick Capture for "
                       "the current library.");

    // The library switched while the sheet was open.
    const auto library = openEmpty();
    appear(*library);
    capture_.setText("keep me");
    const fs::path other = data() / "Other" / "Local";
    MobileLibraryProbe::replaceRepository(*library, other);
    capture_.save();
    EXPECT_EQ(capture_.errorMessage(), refusal);
    EXPECT_EQ(capture_.text(), "keep me");
    EXPECT_TRUE(library->repository()->allNotes(true).empty());
    // Appearing again keeps the library it was opened for.
    capture_.appeared();
    capture_.save();
    EXPECT_TRUE(library->repository()->allNotes(true).empty());

    // No library was open when it appeared: a save says so until one opens,
    // and then it is not the one the capture was started for.
    capture_.reset();
    const fs::path blocked = data() / "Blocked";
    files::writeAtomically(blocked, Data{'x'});
    const auto closed = open({}, blocked, false);
    ASSERT_FALSE(closed->hasLibrary());
    appear(*closed);
    capture_.setText("a thought");
    capture_.save();
    EXPECT_EQ(capture_.errorMessage(), MobileQuickCapture::noLibraryMessage);
    MobileLibraryProbe::replaceRepository(*closed, data() / "Later" / "Local");
    capture_.save();
    EXPECT_EQ(capture_.errorMessage(), refusal);
    EXPECT_EQ(capture_.text(), "a thought");
    EXPECT_TRUE(closed->repository()->allNotes(true).empty());
}

TEST_F(QuickCapture, AStoreRefusalShowsItsMessageUntilTheSheetClosesAndKeepsTheText) {
    const auto library = openEmpty();
    appear(*library);
    capture_.setText("during a restore");
    QSignalSpy saved(&capture_, &MobileQuickCapture::saved);
    library->repository()->withLibraryRestore([&] { capture_.save(); });
    EXPECT_EQ(capture_.errorMessage(), captureRefusalDuringRestore);
    EXPECT_EQ(capture_.text(), "during a restore");
    EXPECT_EQ(saved.size(), 0);
    EXPECT_TRUE(library->repository()->allNotes(true).empty());
    // Editing the text leaves the message; a later save goes through.
    capture_.setText("after the restore");
    EXPECT_EQ(capture_.errorMessage(), captureRefusalDuringRestore);
    capture_.save();
    EXPECT_EQ(saved.size(), 1);
    capture_.reset();
    EXPECT_EQ(capture_.errorMessage(), "");
}

// Told in the sheet, once: the controller's alert says nothing of it.
TEST_F(QuickCapture, ADraftThatCannotBeSavedStopsAndTheSheetSaysWhy) {
    const auto library = openEmpty();
    appear(*library);
    const Note sealed = openWithUnsavableEdits(*library);
    capture_.setText("a thought");
    QSignalSpy saved(&capture_, &MobileQuickCapture::saved);
    capture_.save();
    EXPECT_EQ(saved.size(), 0);
    EXPECT_EQ(capture_.errorMessage(), QString::fromUtf8(YelkError::lockedNote().what()));
    EXPECT_TRUE(library->errorMessage().isEmpty()) << "said twice";
    EXPECT_EQ(capture_.text(), "a thought");
    const auto notes = library->repository()->allNotes(true);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().id, sealed.id);
}

// An ending that cannot ask keeps the words outside the library, once, in the
// place of the library the sheet appeared over, even after a switch; the next
// start that opens that library brings them back as the Inbox note saving
// them would have made.
TEST_F(QuickCapture, KeptWordsComeBackAsAnInboxNoteOfTheLibraryTheyWereTypedFor) {
    const fs::path place = data() / "state";
    const fs::path typedFor = data() / "Lib" / "Local";
    const fs::path other = data() / "Other" / "Local";
    const auto openWithPlace = [&](const fs::path& root) {
        auto environment = this->environment();
        environment.unsavedChangesPlaces = {place};
        return std::make_unique<MobileLibrary>(std::move(environment), root, false);
    };
    {
        const auto library = openWithPlace(typedFor);
        appear(*library);
        capture_.setText(" \n");
        EXPECT_FALSE(capture_.keep().has_value()) << "blank: nothing to keep";
        capture_.setText("  Call Ana\n");
        MobileLibraryProbe::replaceRepository(*library, other);
        const auto kept = capture_.keep();
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(capture_.kept());
        EXPECT_EQ(capture_.keep(), kept) << "kept once";
        EXPECT_EQ(uitest::keptDrafts({place}, typedFor), std::vector<fs::path>{*kept});
        const Data bytes = files::readChecked(*kept, 1000);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Call Ana\n\n#inbox\n");
        capture_.setText("  Call Ana today");
        EXPECT_FALSE(capture_.kept()) << "the words changed since";
        capture_.reset();
    }
    EXPECT_TRUE(openWithPlace(other)->allNotes().empty());
    const auto library = openWithPlace(typedFor);
    ASSERT_TRUE(runUntil([&] { return !library->busy(); }));
    ASSERT_EQ(library->allNotes().size(), 1u);
    const Note back = library->allNotes().front();
    EXPECT_EQ(back.markdown, "Call Ana\n\n#inbox\n");
    EXPECT_EQ(back.title, "Call Ana");
    EXPECT_EQ(back.tags, std::vector<std::string>{"inbox"});
    EXPECT_TRUE(uitest::keptDrafts({place}, typedFor).empty());
}

// --- The sheet in the window ---------------------------------------------------------------

class QuickCaptureSheet : public uitest::AppWindowFixture {
protected:
    MobileQuickCapture* capture(QmlScreen& screen) {
        return screen.find("rootView")->findChild<QObject*>("mobile.capture")->property("capture").value<MobileQuickCapture*>();
    }
};

TEST_F(QuickCaptureSheet, OpensFromTheLibraryMenuSavesWithCtrlSAndOpensTheNoteAfterClosing) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        MobileRootNavigation* nav = navigation(screen);
        ASSERT_TRUE(screen.click("mobile.library-actions"));
        ASSERT_TRUE(eventually([&] { return shown(screen, "menu.quick-capture"); }));
        ASSERT_TRUE(screen.click("menu.quick-capture"));
        ASSERT_TRUE(eventually([&] { return shown(screen, "mobile.capture.text"); }));
        EXPECT_TRUE(nav->showCapture());
        ASSERT_TRUE(eventually([&] { return screen.find("mobile.capture.text")->hasActiveFocus(); }));
        EXPECT_EQ(QmlScreen::accessibleName(screen.find("mobile.capture.text")), "Capture text");
        // The hint names what this desktop has to share with, not a phone's Share menu.
        EXPECT_EQ(screen.text("mobile.capture.hint"),
                  QString::fromUtf8("You can also save links, photos, text, and files with Save to Yelk, from a "
                                    "file\u2019s Open With menu or with yelk-share."));

        // Blank: "Save to Inbox" is off and Ctrl+S does nothing.
        const auto before = library_->repository()->allNotes(true).size();
        ASSERT_TRUE(screen.type("mobile.capture.text", "   "));
        EXPECT_FALSE(screen.find("mobile.capture.save")->isEnabled());
        screen.key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(nav->showCapture());
        EXPECT_EQ(library_->repository()->allNotes(true).size(), before);

        ASSERT_TRUE(screen.type("mobile.capture.text", "hello"));
        screen.key(Qt::Key_Return);
        screen.key(Qt::Key_Return);
        EXPECT_TRUE(screen.find("mobile.capture.save")->isEnabled());
        screen.saveGrab("QuickCapture-" + look);

        // The sheet closes first, then the note opens.
        std::vector<std::string> order;
        const auto closing = QObject::connect(nav, &MobileRootNavigation::showCaptureChanged,
                                              [&] { order.push_back(nav->showCapture() ? "shown" : "closed"); });
        const auto opening = QObject::connect(library_.get(), &MobileLibrary::selectedIDChanged,
                                              [&] { order.push_back("opened"); });
        screen.key(Qt::Key_S, Qt::ControlModifier);
        QObject::disconnect(closing);
        QObject::disconnect(opening);
        EXPECT_EQ(order, (std::vector<std::string>{"closed", "opened"}));
        ASSERT_TRUE(eventually([&] { return !shown(screen, "mobile.capture.text"); }));
        ASSERT_TRUE(library_->selectedNote().has_value());
        EXPECT_EQ(library_->selectedNote()->markdown, "hello\n\n#inbox\n");
        const QString opened = nav->regular() ? nav->selection() : nav->path().value(nav->path().size() - 1);
        EXPECT_EQ(opened, library_->selectedIDText());
        EXPECT_EQ(library_->repository()->allNotes(true).size(), before + 1);
        EXPECT_EQ(capture(screen)->text(), "");
    });
}

TEST_F(QuickCaptureSheet, CancelAndEscapeWriteNothingAndForgetTheText) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);
    const auto before = library_->repository()->allNotes(true).size();
    for (const char* way : {"Cancel", "Escape", "bottom bar"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "bottom bar") {
            ASSERT_TRUE(screen->click("mobile.quick-capture"));
        } else {
            nav->setShowCapture(true);
        }
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.capture.text"); }));
        EXPECT_EQ(screen->text("mobile.capture.text"), "") << "a closed sheet kept no text";
        ASSERT_TRUE(screen->type("mobile.capture.text", "not this"));
        if (std::string(way) == "Cancel") {
            ASSERT_TRUE(screen->click("mobile.capture.cancel"));
        } else {
            screen->key(Qt::Key_Escape);
        }
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.capture.text"); }));
        EXPECT_FALSE(nav->showCapture());
        EXPECT_EQ(library_->repository()->allNotes(true).size(), before);
    }
}

TEST_F(QuickCaptureSheet, ARefusalShowsInRedInsideTheSheet) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        navigation(screen)->setShowCapture(true);
        ASSERT_TRUE(eventually([&] { return shown(screen, "mobile.capture.text"); }));
        EXPECT_FALSE(shown(screen, "mobile.capture.error"));
        ASSERT_TRUE(screen.type("mobile.capture.text", "Pick up the prints"));
        library_->repository()->withLibraryRestore([&] { screen.key(Qt::Key_S, Qt::ControlModifier); });
        EXPECT_TRUE(shown(screen, "mobile.capture.error"));
        EXPECT_EQ(screen.text("mobile.capture.error"), captureRefusalDuringRestore);
        EXPECT_EQ(screen.text("mobile.capture.text"), "Pick up the prints");
        // Below the hint, within the sheet.
        QQuickItem* error = screen.find("mobile.capture.error");
        QQuickItem* hint = screen.find("mobile.capture.hint");
        screen.saveGrab("QuickCapture-error-" + look);
        EXPECT_GE(error->mapToScene(QPointF(0, 0)).y(), hint->mapToScene(QPointF(0, hint->height())).y());
        EXPECT_LE(error->width(), hint->width());
        screen.key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(screen, "mobile.capture.text"); }));
    });
}

}  // namespace
}  // namespace yelk
