// The note screen in a window over a library: opening and the reading
// position, a fresh note's title, "Done", the bar's buttons, the modal flag
// and keyboard context, leaving the screen, the lock screen and the
// password sheet; and the navigation closing a screen whose note cannot open.

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobilePasswordForm.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Editor/MobileTextView.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// Polls up to 1000 times, 10 ms apart, and processes events while it waits. The result is the last
// check, so a condition met on the final try still counts.
template <typename Done>
bool waitLongUntil(Done&& done) {
    for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
    return done();
}

QString idText(const Note& note) { return QString::fromStdString(note.id.string()); }

class NoteScreen : public uitest::ProtectedNoteFixture {
protected:
    // Each test starts from an empty library with a store.
    void SetUp() override {
        library_ = openEmpty();
        ASSERT_NE(library_->repository(), nullptr);
    }
    void TearDown() override { screen_.reset(); }

    // The keyboard router is passed in, so the tests can read what the screen publishes to it.
    // Unlike NoteScreenHost, this does not wait for the editor.
    void show(const QString& noteID, int width = 900, int height = 700) {
        screen_ = std::make_unique<QmlScreen>(
            QStringLiteral("MobileNoteScreen.qml"),
            QVariantMap{{"objectName", "noteScreen"},
                        {"library", QVariant::fromValue<QObject*>(library_.get())},
                        {"keyboard", QVariant::fromValue<QObject*>(&router_)},
                        {"noteID", noteID}},
            width, height);
        ASSERT_NE(screen_->window(), nullptr);
        QCoreApplication::processEvents();
    }
    QQuickItem* root() const { return screen_->find("noteScreen"); }
    MobileNoteView* view() const { return root()->property("view").value<MobileNoteView*>(); }
    MobilePasswordForm* findForm() const { return root()->property("passwordForm").value<MobilePasswordForm*>(); }
    bool visible(const QString& name) const {
        QQuickItem* item = screen_->find(name);
        return item && item->isVisible();
    }
    // Opens a workflow on the store's folder, through which the tests read reading positions and
    // recent notes.
    std::shared_ptr<LibraryWorkflow> workflow() const { return LibraryWorkflow::open(library_->repository()->root()); }
    /// Submits the password sheet with `password` and waits until it has finished.
    void submitPassword(const QString& password, bool remember = false) {
        MobilePasswordForm* sheetForm = findForm();
        ASSERT_NE(sheetForm, nullptr);
        sheetForm->setPassword(password);
        // The confirmation is set as well, so the same helper passes the protect sheet's rule.
        sheetForm->setConfirm(password);
        sheetForm->setRemember(remember);
        ASSERT_TRUE(sheetForm->canSubmit());
        sheetForm->submit();
        // The form is still working right after submit. The wait below then covers the time it
        // takes to finish.
        EXPECT_TRUE(sheetForm->working());
        ASSERT_TRUE(waitLongUntil([&] { return !sheetForm->working(); }));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<MobileLibrary> library_;
    MobileKeyboardRouter router_;
    std::unique_ptr<QmlScreen> screen_;
};

// The body is 8 + 400 = 408 characters. Stored offsets 0 and 120 come back as they are, and 100000
// is limited to the body size, 408.
TEST_F(NoteScreen, OpeningSelectsTheNoteAndRestoresItsReadingPosition) {
    const std::string body = "# Long\n\n" + std::string(400, 'x');
    struct Case {
        std::int64_t stored;
        std::int64_t expected;
    } const cases[] = {{0, 0}, {120, 120}, {100000, static_cast<std::int64_t>(body.size())}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        const Note note = add(*library_, body);
        // The position is stored before the screen opens, so opening has to read it back.
        workflow()->rememberPosition(NoteReadingPosition(stored, 0), note.id);
        show(idText(note));
        EXPECT_EQ(library_->selectedID(), note.id);
        EXPECT_TRUE(view()->hasCurrent());
        EXPECT_EQ(view()->title(), "Long");
        EXPECT_TRUE(visible("mobile.note.editor"));
        ASSERT_NE(view()->editor()->textView(), nullptr);
        EXPECT_TRUE(waitLongUntil([&] { return view()->editor()->textView()->selectedRange().location == expected; }));
        // The opening is recorded.
        EXPECT_EQ(workflow()->recent().front().id, note.id);
        // Closing the screen between cases makes each one open from scratch.
        screen_.reset();
    }
}

TEST_F(NoteScreen, AnotherNoteInTheSamePlaceLoadsAndLeavingTheForegroundKeepsThePosition) {
    const Note first = add(*library_, "# One\n\n" + std::string(200, 'a'));
    const Note second = add(*library_, "# Two\n\n" + std::string(200, 'b'));
    show(idText(first));
    // Giving the same root a new noteID loads that note, selects it and publishes it to the
    // router.
    root()->setProperty("noteID", idText(second));
    QCoreApplication::processEvents();
    EXPECT_EQ(library_->selectedID(), second.id);
    EXPECT_EQ(screen_->text("mobile.note.title"), "Two");
    EXPECT_EQ(router_.noteID(), QUuid::fromString(idText(second)));

    MobileTextView* textView = view()->editor()->textView();
    ASSERT_NE(textView, nullptr);
    view()->editor()->focus();
    textView->setSelectedRange({77, 3});
    view()->setShowHistory(true);
    view()->sceneLeftActive();
    // Leaving the active scene closes the history view and writes the reading position.
    EXPECT_FALSE(view()->showHistory());
    // The document is written at once: a fresh reader of the folder sees the position.
    const auto reread = LibraryWorkflow::make(library_->repository()->root());
    const auto position = reread->position(second.id);
    ASSERT_TRUE(position.has_value());
    // The stored offset is the caret's source position. The selection length of 3 is not kept.
    EXPECT_EQ(position->offset, view()->editor()->sourcePosition());
    EXPECT_EQ(position->length, 0);
}

// Two views without QML, used the way a stack uses screens: the one underneath disappears before
// the new one appears.
TEST_F(NoteScreen, AScreenUnderneathWaitsAndTakesItsNoteBackWhenUncovered) {
    const Note below = add(*library_, "# Below\n\nbody");
    const Note above = add(*library_, "# Above\n\nbody");
    MobileNoteView under;
    under.setLibrary(library_.get());
    under.setKeyboard(&router_);
    under.setNoteID(idText(below));
    under.appeared();
    ASSERT_TRUE(under.hasCurrent());

    // A second screen goes on top, as on the Notes stack.
    under.disappeared();
    MobileNoteView top;
    top.setLibrary(library_.get());
    top.setKeyboard(&router_);
    top.setNoteID(idText(above));
    top.appeared();
    EXPECT_FALSE(under.hasCurrent());
    // A covered view shows no text and the placeholder title "Note". Its edits are dropped, so the
    // draft stays the top note's.
    EXPECT_EQ(under.text(), "");
    EXPECT_EQ(under.title(), "Note");
    under.edit("# Below\n\nlost");
    EXPECT_EQ(library_->draft(), "# Above\n\nbody");
    EXPECT_EQ(router_.noteID(), QUuid::fromString(idText(above)));

    // Going back.
    top.disappeared();
    // The top view disappearing withdraws its entry from the router before the view underneath
    // appears again.
    EXPECT_FALSE(router_.note().has_value());
    under.appeared();
    EXPECT_TRUE(under.hasCurrent());
    EXPECT_EQ(under.text(), "# Below\n\nbody");
    EXPECT_EQ(router_.noteID(), QUuid::fromString(idText(below)));
    // The view that is uncovered republishes its note to the router, able to edit.
    EXPECT_TRUE(router_.note()->canEdit);
}

TEST_F(NoteScreen, ANoteThatCannotBeSelectedAsksToBeClosed) {
    // A random id matches no note, so nothing can be selected.
    show(QString::fromStdString(Uuid::random().string()));
    EXPECT_FALSE(view()->hasCurrent());
    // Asked once more when it comes back.
    QSignalSpy dismissed(root(), SIGNAL(dismiss()));
    view()->appeared();
    // Appearing again asks once more to be dismissed. It keeps the opening notice and sets no
    // error message.
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_TRUE(visible("mobile.note.opening"));
    EXPECT_TRUE(library_->errorMessage().isEmpty());
}

TEST_F(NoteScreen, AFreshNoteSelectsItsTitleAndTakesTheKeyboard) {
    struct Case {
        std::string text;
        bool selects;
    } const cases[] = {{"# Untitled\n\n", true}, {"# Untitled\n\nx", false}, {"# Untitled\n", false}};
    for (const auto& [text, selects] : cases) {
        SCOPED_TRACE(text);
        const Note note = add(*library_, text);
        show(idText(note));
        // The window is activated and given a moment, so the editor can take focus.
        screen_->window()->requestActivate();
        QTest::qWait(30);
        MobileTextView* textView = view()->editor()->textView();
        ASSERT_NE(textView, nullptr);
        if (selects) {
            EXPECT_TRUE(waitLongUntil([&] { return textView->selectedRange().length == 8; }));
            // The selection starts at 2, just past "# ", and is 8 long: exactly "Untitled".
            EXPECT_EQ(textView->selectedRange().location, 2);
            EXPECT_TRUE(view()->editor()->isEditing());
        } else {
            // Any other note takes the keyboard too, at the end of a text never read before.
            EXPECT_TRUE(waitLongUntil([&] { return view()->editor()->isEditing(); }));
            // The caret goes to the end of the text, whose length is the text's size.
            EXPECT_EQ(textView->selectedRange(), (TextRange{QString::fromStdString(text).size(), 0}));
        }
        screen_.reset();
    }
}

TEST_F(NoteScreen, DoneSavesTheDraftAndTheScreenStays) {
    const Note note = add(*library_, "# Plan\n\nfirst");
    show(idText(note));
    view()->edit("# Plan\n\nsecond");
    // An edit makes the library dirty until "Done" saves the draft to the store.
    EXPECT_TRUE(library_->dirty());
    ASSERT_TRUE(screen_->click("mobile.note.done"));
    EXPECT_FALSE(library_->dirty());
    EXPECT_EQ(library_->repository()->note(note.id)->markdown, "# Plan\n\nsecond");
    EXPECT_TRUE(visible("mobile.note.editor"));
}

TEST_F(NoteScreen, TheBarOffersWhatTheNoteAllows) {
    const Note plain = add(*library_, "# Plain\n\nbody");
    show(idText(plain));
    EXPECT_TRUE(visible("mobile.note.more"));
    EXPECT_EQ(QmlScreen::accessibleName(screen_->find("mobile.note.more")), "Note actions");
    EXPECT_TRUE(visible("mobile.note.done"));
    EXPECT_EQ(screen_->text("mobile.note.title"), "Plain");
    screen_.reset();

    // A protected note with no session key opens locked.
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nbody"));
    show(idText(sealed));
    EXPECT_TRUE(view()->isLocked());
    EXPECT_TRUE(visible("mobile.note.locked"));
    EXPECT_FALSE(visible("mobile.note.editor"));
    EXPECT_FALSE(visible("mobile.note.done"));
    // A locked note's bar holds the actions menu only.
    EXPECT_TRUE(visible("mobile.note.more"));
    EXPECT_FALSE(visible("mobile.note.info"));
    // Both ways of unlocking are offered on the lock screen.
    for (const char* name : {"mobile.note.unlockPassword", "mobile.note.unlockKey"}) EXPECT_TRUE(visible(name)) << name;
    screen_->saveGrab("NoteScreen-locked");
}

// Checks how the modal flag, the editing rights and the source mode show in keyboardContext and in
// the router.
TEST_F(NoteScreen, TheModalFlagAndKeyboardContextFollowTheScreen) {
    const Note note = add(*library_, "# One\n\nbody");
    const Note other = add(*library_, "# Two\n\nbody");
    show(idText(note));
    const QString own = idText(note).toUpper();
    // The context is three flags followed by two upper-case ids. The first flag follows the modal
    // state and the third follows source mode. The first id is the selected note and the second is
    // this screen's own note, as the check after selecting Two shows.
    EXPECT_EQ(view()->keyboardContext(), "false-false-false-" + own + "-" + own);
    ASSERT_TRUE(router_.note().has_value());
    EXPECT_EQ(router_.noteID(), QUuid::fromString(idText(note)));
    EXPECT_FALSE(router_.note()->hasModal);
    EXPECT_TRUE(router_.note()->canEdit);

    struct Case {
        const char* action;
        bool modal;
    } const cases[] = {{"protect", true}, {"unlock", true}, {"remove", false}, {"", false}};
    for (const auto& [action, modal] : cases) {
        SCOPED_TRACE(action);
        view()->setPasswordAction(action);
        EXPECT_EQ(view()->hasModal(), modal);
        EXPECT_EQ(router_.note()->hasModal, modal);
        EXPECT_EQ(view()->keyboardContext().startsWith(modal ? "true-" : "false-"), true);
    }

    // Another note selected: this screen shows the opening notice and cannot edit.
    ASSERT_TRUE(library_->select(other.id));
    QCoreApplication::processEvents();
    // With another note selected, the first id in the context changes and this screen loses
    // editing. Its edits do not reach the draft.
    EXPECT_EQ(view()->keyboardContext(), "false-false-false-" + idText(other).toUpper() + "-" + own);
    EXPECT_FALSE(router_.note()->canEdit);
    EXPECT_TRUE(visible("mobile.note.opening"));
    view()->edit("dropped");
    EXPECT_EQ(library_->draft(), "# Two\n\nbody");

    // The source-mode key flips the library's mode.
    router_.note()->toggleSource();
    EXPECT_TRUE(library_->sourceMode());
    EXPECT_TRUE(view()->keyboardContext().startsWith("false-false-true-"));
}

TEST_F(NoteScreen, LeavingGivesUpTheKeyboardAndKeepsPositionAndDraft) {
    const Note note = add(*library_, "# Trip\n\n" + std::string(300, 'y'));
    show(idText(note));
    ASSERT_TRUE(router_.note().has_value());
    view()->edit(QString::fromStdString("# Trip\n\n" + std::string(300, 'z')));
    MobileTextView* textView = view()->editor()->textView();
    ASSERT_NE(textView, nullptr);
    view()->editor()->focus();
    textView->setSelectedRange({40, 5});
    QCoreApplication::processEvents();
    // The caret is read in source terms before the screen goes away.
    const auto caret = view()->editor()->sourcePosition();

    // Destroying the screen is leaving it. It withdraws its entry from the router and stores the
    // reading position and the draft.
    screen_.reset();
    EXPECT_FALSE(router_.note().has_value());
    const auto position = workflow()->position(note.id);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->offset, caret);
    EXPECT_EQ(position->length, 0);
    EXPECT_FALSE(library_->dirty());
    EXPECT_EQ(library_->repository()->note(note.id)->markdown, "# Trip\n\n" + std::string(300, 'z'));
}

TEST_F(NoteScreen, LeavingKeepsTheBundleAnotherScreenPublished) {
    const Note note = add(*library_, "# Mine\n\nbody");
    const Note other = add(*library_, "# Theirs\n\nbody");
    show(idText(note));
    // Another screen publishes its note to the router before this one closes.
    router_.setNote(MobileNoteActions{false, true, false, {}, {}, {}, {}}, QUuid::fromString(idText(other)));
    screen_.reset();
    ASSERT_TRUE(router_.note().has_value());
    // Closing this screen does not withdraw the entry, because the router now names the other
    // note.
    EXPECT_EQ(router_.noteID(), QUuid::fromString(idText(other)));
}

// Unlocking with a wrong password fails and keeps the sheet open. The right password, set in the
// same field, unlocks the note and empties the sheet.
TEST_F(NoteScreen, AProtectedNoteUnlocksWithItsPasswordOnly) {
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nsecret body"));
    show(idText(sealed));
    ASSERT_TRUE(visible("mobile.note.locked"));
    ASSERT_TRUE(screen_->click("mobile.note.unlockPassword"));
    EXPECT_EQ(view()->passwordAction(), "unlock");
    ASSERT_TRUE(waitLongUntil([&] { return visible("mobile.note.password"); }));
    // The unlock sheet has no confirmation field.
    EXPECT_FALSE(visible("mobile.note.passwordConfirmField"));

    ASSERT_TRUE(screen_->type("mobile.note.password", "wrong horse"));
    MobilePasswordForm* sheetForm = findForm();
    ASSERT_NE(sheetForm, nullptr);
    EXPECT_EQ(sheetForm->password(), "wrong horse");
    sheetForm->submit();
    ASSERT_TRUE(waitLongUntil([&] { return !sheetForm->working(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sheetForm->failure(), "The password is incorrect or the protected data is damaged.");
    EXPECT_TRUE(visible("mobile.note.passwordFailure"));
    EXPECT_EQ(screen_->text("mobile.note.password"), "wrong horse");
    EXPECT_TRUE(library_->isLocked());
    // After a wrong password, the typed text, the failure, the locked state and the unlock action
    // all remain.
    EXPECT_EQ(view()->passwordAction(), "unlock");
    screen_->saveGrab("NoteScreen-wrong-password");

    // The field is set directly to the fixture's password, and the form reads it from there.
    screen_->find("mobile.note.password")->setProperty("text", QString::fromUtf8(password));
    sheetForm->submit();
    ASSERT_TRUE(waitLongUntil([&] { return !library_->isLocked(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view()->passwordAction(), "");
    EXPECT_TRUE(visible("mobile.note.editor"));
    EXPECT_EQ(view()->text(), "# Sealed\n\nsecret body");
    // The closed sheet keeps no password.
    EXPECT_EQ(screen_->text("mobile.note.password"), "");
    EXPECT_EQ(sheetForm->password(), "");
    EXPECT_EQ(sheetForm->failure(), "");
}

TEST_F(NoteScreen, ThePasswordSheetsSwitchIsDrawnInTheThemesColours) {
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nsecret body"));
    for (const YelkTheme::Case theme : {YelkTheme::forestDark, YelkTheme::midnight, YelkTheme::paperWhite}) {
        SCOPED_TRACE(YelkTheme(theme).rawValue().toStdString());
        library_->setTheme(theme);
        const YelkColors colors = library_->colors();
        show(idText(sealed));
        ASSERT_TRUE(screen_->click("mobile.note.unlockPassword"));
        ASSERT_TRUE(waitLongUntil([&] { return visible("mobile.note.remember"); }));
        QQuickItem* remember = screen_->find("mobile.note.remember");
        QQuickItem* track = remember->property("indicator").value<QQuickItem*>();
        ASSERT_NE(track, nullptr);
        ASSERT_FALSE(track->childItems().isEmpty());
        // While the switch is off, its track uses the divider colour and its knob the canvas
        // colour.
        EXPECT_EQ(track->property("color").value<QColor>(), colors.divider()) << "the track while off";
        EXPECT_EQ(track->childItems().front()->property("color").value<QColor>(), colors.canvas()) << "the knob";
        EXPECT_EQ(remember->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>(),
                  colors.ink());
        screen_->saveGrab(QStringLiteral("PasswordSheet-") + YelkTheme(theme).rawValue());
    }
}

// Unlocking with a remembered key fails before any key is stored. It works after an unlock that
// asked to remember the key.
TEST_F(NoteScreen, ARememberedKeyUnlocksFromTheLockScreen) {
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nbody"));
    show(idText(sealed));
    // Without a remembered key the note stays locked and the controller says why.
    ASSERT_TRUE(screen_->click("mobile.note.unlockKey"));
    ASSERT_TRUE(waitLongUntil([&] { return !library_->protectionBusy(); }));
    EXPECT_EQ(library_->errorMessage(), "Unable to unlock with the desktop key store. Use your note password.");
    EXPECT_TRUE(library_->isLocked());
    library_->setErrorMessage(QString());

    view()->setPasswordAction("unlock");
    submitPassword(QString::fromUtf8(password), true);
    ASSERT_FALSE(library_->isLocked());
    // lockAll relocks the note, so the second key press has to unlock it without a password.
    library_->lockAll();
    QCoreApplication::processEvents();
    ASSERT_TRUE(visible("mobile.note.locked"));

    ASSERT_TRUE(screen_->click("mobile.note.unlockKey"));
    ASSERT_TRUE(waitLongUntil([&] { return !library_->isLocked(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(library_->errorMessage().isEmpty());
    EXPECT_TRUE(visible("mobile.note.editor"));
}

TEST_F(NoteScreen, ANegativeReadingPositionIsStoredAsTheStart) {
    const Note note = add(*library_, "# Far\n\nbody");
    show(idText(note));
    // The signal the editor sends is emitted directly with a negative offset.
    emit view()->editor()->positionToRemember(QUuid::fromString(idText(note)), -5);
    const auto stored = workflow()->position(note.id);
    ASSERT_TRUE(stored.has_value());
    // The offset is stored as 0, the start of the note.
    EXPECT_EQ(stored->offset, 0);
    EXPECT_EQ(stored->length, 0);
}

TEST_F(NoteScreen, EscapeClosesTheNoteActionsMenu) {
    const Note note = add(*library_, "# Menu\n\nbody");
    show(idText(note));
    // The editor holds the focus first, as while typing, when the menu opens and Escape is
    // pressed.
    view()->editor()->focus();
    QObject* menu = root()->findChild<QObject*>("mobile.note.moreMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(screen_->click("mobile.note.more"));
    ASSERT_TRUE(waitLongUntil([&] { return menu->property("opened").toBool(); }));
    screen_->key(Qt::Key_Escape);
    EXPECT_TRUE(waitLongUntil([&] { return !menu->property("visible").toBool(); }));
}

TEST_F(NoteScreen, ProtectingFromTheSheetLocksAtOnce) {
    const Note note = add(*library_, "# Diary\n\nbody");
    show(idText(note));
    ASSERT_TRUE(screen_->click("mobile.note.more"));
    QTest::qWait(50);
    ASSERT_TRUE(waitLongUntil([&] { return visible("mobile.note.protect"); }));
    screen_->grab();  // lays the menu out where it will be clicked
    ASSERT_TRUE(screen_->click("mobile.note.protect"));
    // Clicking the entry sets the protect action, whose sheet has the confirmation field.
    EXPECT_EQ(view()->passwordAction(), "protect");
    ASSERT_TRUE(waitLongUntil([&] { return visible("mobile.note.passwordConfirmField"); }));
    screen_->saveGrab("NoteScreen-protect-sheet");
    submitPassword("long enough");
    EXPECT_TRUE(library_->repository()->note(note.id)->isProtected());
    // Protecting locks the note at once, and the lock screen replaces the editor.
    EXPECT_TRUE(library_->isLocked());
    EXPECT_EQ(view()->passwordAction(), "");
    EXPECT_TRUE(visible("mobile.note.locked"));
    EXPECT_FALSE(visible("mobile.note.done"));
}

TEST_F(NoteScreen, TheMenuOffersToProtectAPlainNoteAndToRemoveTheProtectionOfAnUnlockedOne) {
    const Note plain = add(*library_, "# Plain\n\nbody");
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nbody"));
    // A session key unlocks the protected note, so its menu offers to remove the protection.
    MobileLibraryProbe::setSessionKey(*library_, sealed.id, keyOf(sealed));
    struct Case {
        Note note;
        const char* offered;
        const char* absent;
    };
    for (const auto& [note, offered, absent] : {Case{plain, "mobile.note.protect", "mobile.note.removeProtection"},
                                                Case{sealed, "mobile.note.removeProtection", "mobile.note.protect"}}) {
        SCOPED_TRACE(note.title);
        show(idText(note));
        ASSERT_TRUE(screen_->click("mobile.note.more"));
        ASSERT_TRUE(waitLongUntil([&] { return visible(offered); }));
        EXPECT_FALSE(visible(absent));
    }
    // The last screen shown is the protected note's, so the click below removes its protection.
    screen_->saveGrab("NoteScreen-remove-protection-menu");
    ASSERT_TRUE(screen_->click("mobile.note.removeProtection"));
    ASSERT_TRUE(waitLongUntil([&] { return !library_->busy(); }));
    EXPECT_FALSE(library_->repository()->note(sealed.id)->isProtected());
    EXPECT_TRUE(library_->errorMessage().isEmpty());
    // Removing the protection keeps the note's text readable on the screen.
    EXPECT_EQ(view()->text(), "# Sealed\n\nbody");
}

TEST_F(NoteScreen, WithoutAKeyStoreTheSheetSaysSoAndItsOwnButtonClosesIt) {
    // The key store reports itself unavailable, so remembering a key fails while the password work
    // itself succeeds.
    keyStore_->setBehavior(MemoryKeyStore::Behavior::unavailable);
    struct Case {
        const char* action;
        Note note;
        bool lockedAfter;
    };
    // Unlocking a protected note leaves it unlocked. Protecting a plain note leaves it locked.
    const Case cases[] = {
        {"unlock", protect(*library_, add(*library_, "# Sealed\n\nbody")), false},
        {"protect", add(*library_, "# Diary\n\nbody"), true},
    };
    for (const auto& [action, note, lockedAfter] : cases) {
        SCOPED_TRACE(action);
        show(idText(note));
        view()->setPasswordAction(action);
        ASSERT_TRUE(waitLongUntil([&] { return visible("mobile.note.password"); }));
        // remember is true, so the key store is tried, and that try fails.
        submitPassword(QString::fromUtf8(password), true);
        // The note is protected or unlocked; only remembering its key failed.
        EXPECT_EQ(library_->isLocked(), lockedAfter);
        EXPECT_TRUE(library_->repository()->note(note.id)->isProtected());
        MobilePasswordForm* sheetForm = findForm();
        EXPECT_EQ(sheetForm->failure().toStdString(),
                  "This desktop has no key store to remember passwords in. Use the note\u2019s password to unlock it "
                  "next time.");
        EXPECT_TRUE(visible("mobile.note.passwordFailure"));
        EXPECT_EQ(view()->passwordAction(), action);
        // Nothing is left to cancel or to type: the password is gone and "Done" closes the sheet.
        EXPECT_FALSE(visible("mobile.note.passwordCancel"));
        EXPECT_EQ(screen_->text("mobile.note.password"), "");
        EXPECT_EQ(sheetForm->password(), "");
        EXPECT_EQ(screen_->text("mobile.note.passwordConfirm"), "Done");
        EXPECT_TRUE(screen_->find("mobile.note.passwordConfirm")->isEnabled());
        screen_->saveGrab(QStringLiteral("NoteScreen-no-key-store-") + action);

        ASSERT_TRUE(screen_->click("mobile.note.passwordConfirm"));
        ASSERT_TRUE(waitLongUntil([&] { return view()->passwordAction().isEmpty(); }));
        EXPECT_TRUE(visible(lockedAfter ? "mobile.note.locked" : "mobile.note.editor"));
        // "Done" closes the sheet without applying anything again, and clears the failure.
        EXPECT_FALSE(sheetForm->applied());
        EXPECT_EQ(sheetForm->failure(), "");
    }
}

// Protecting needs at least eight characters, counted as the user sees them, and a matching
// confirmation. Unlocking needs any non-empty password. "seven77" is too short. A trailing space
// makes the confirmation differ. The seven accented letters are fourteen code units but count as
// seven, so they fail.
TEST(PasswordRule, CountsCharactersAsTheUserSeesThem) {
    const QString accented = QString::fromUtf16(u"e\u0301").repeated(7);  // seven characters, fourteen code units
    const QString flags = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7").repeated(8);
    struct Case {
        bool protect;
        QString password;
        QString confirm;
        bool enabled;
    } const cases[] = {
        {true, "", "", false},
        {true, "seven77", "seven77", false},
        {true, "eight888", "eight889", false},
        {true, "eight888", "eight888", true},
        {true, "eight888 ", "eight888", false},
        {true, accented, accented, false},
        {true, flags, flags, true},
        {false, "", "", false},
        {false, "x", "", true},
    };
    for (const auto& [protect, password, confirm, enabled] : cases) {
        SCOPED_TRACE(password.toStdString());
        MobilePasswordForm form;
        form.setProtect(protect);
        form.setPassword(password);
        form.setConfirm(confirm);
        EXPECT_EQ(form.canSubmit(), enabled);
    }
    // visibleLength counts the seven accented letters as 7 and the eight repetitions of the flags
    // string as 8.
    EXPECT_EQ(MobilePasswordForm::visibleLength(accented), 7);
    EXPECT_EQ(MobilePasswordForm::visibleLength(flags), 8);
}

class NoteDismissal : public uitest::LibraryFixture {};

// Checks that dismissing a note closes only the screen of that note, in the regular width and in
// the narrow width.
TEST_F(NoteDismissal, ClosesTheScreenOfThatNoteInEitherWidth) {
    const auto library = openEmpty();
    const Note note = add(*library, "# One\n\nbody");
    const Note other = add(*library, "# Two\n\nbody");
    MobileRootNavigation navigation;
    navigation.setLibrary(library.get());

    navigation.setWindowWidth(1024);
    ASSERT_TRUE(navigation.openNote(idText(note)));
    // At width 1024, dismissing a note that is not shown changes nothing.
    navigation.dismissNote(idText(other));
    EXPECT_EQ(navigation.selection(), idText(note));
    EXPECT_FALSE(navigation.showSearch());
    navigation.dismissNote(idText(note));
    EXPECT_EQ(navigation.selection(), "");
    // Dismissing the shown note clears the selection and turns search on.
    EXPECT_TRUE(navigation.showSearch()) << "no note shown, the search field takes the keyboard";
    // Search is turned off, so the narrow part checks it afresh.
    navigation.setShowSearch(false);

    navigation.setWindowWidth(500);
    ASSERT_TRUE(navigation.openNote(idText(other)));
    ASSERT_TRUE(navigation.openNote(idText(note)));
    navigation.dismissNote(idText(other));
    // At width 500, the notes stack on the path. Dismissing the lower one leaves the path
    // unchanged.
    EXPECT_EQ(navigation.path(), (QStringList{idText(other), idText(note)}));
    navigation.dismissNote(idText(note));
    // Dismissing the top note pops it, and the note below keeps the screen, so search stays off
    // until the last one goes.
    EXPECT_EQ(navigation.path(), QStringList{idText(other)});
    EXPECT_FALSE(navigation.showSearch()) << "the note below takes the keyboard";
    navigation.dismissNote(idText(other));
    EXPECT_TRUE(navigation.showSearch());
}

}  // namespace
}  // namespace yelk
