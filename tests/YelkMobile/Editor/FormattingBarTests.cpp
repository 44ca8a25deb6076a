// The formatting bar under a note's editor: the prompt until the editor is
// used, the full set after; its edits next to the text view's own Italic;
// Undo and Redo following the editor's history; the source toggle it shares
// with the menu; and the status line, its save state beside the word count,
// which says so while the latest text cannot be saved.

#include <QTextCursor>
#include <gtest/gtest.h>

#include "Editor/MobileNoteCommands.hpp"
#include "YelkMobile/FullDisk.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// Drives a note window through the fixture's QML screen and checks the formatting bar by the
// object names of its items, using shown, visibleItem, clickVisible and find. fullSet names every
// item that must appear together in the bar's full state, and both expectFullSet and the width
// test walk it, so a new bar button has to be listed here to be checked. Most tests open their
// note with openText first, so they start with the note read and the prompt showing. Edits are
// checked on the text view and on library_'s draft, and save states are driven by the fixture's
// scheduler_, clock_ and a filled disk. The WordCount test calls mobileWordCountLabel directly,
// with no screen.
const char* const fullSet[] = {"mobile.format.undo",      "mobile.format.redo",      "mobile.format.heading",
                               "mobile.format.bold",      "mobile.format.italic",    "mobile.format.highlight",
                               "mobile.format.checklist", "mobile.format.toggleTask", "mobile.format.link",
                               "mobile.format.attach",    "mobile.table"};

// Helpers shared by the TEST_F cases below; both work on a screen already made by show or
// inEveryLook.
class FormattingBar : public uitest::NoteWindowFixture {
protected:
    /// The bar shows its full set (true) or the prompt with "Format" (false), and nothing of the other.
    static void expectFullSet(QmlScreen& screen, bool full) {
        // The source toggle is on the bar in both states, so it is checked outside the two loops.
        EXPECT_TRUE(shown(screen, "mobile.source"));
        // Streaming the name after each expectation makes a failure name the wrong button.
        for (const char* name : fullSet) EXPECT_EQ(shown(screen, name), full) << name;
        // The prompt and its Format button must be shown exactly when the full set is not.
        for (const char* name : {"mobile.format.prompt", "mobile.format.show"})
            EXPECT_EQ(shown(screen, name), !full) << name;
    }
    /// Opens `note`, waits until its text is in the editor with the
    /// keyboard, and puts the keyboard away as "Done" does: the note is read.
    void openText(QmlScreen& screen, const Note& note) {
        openNote(screen, note);
        // The wait needs all three at once: a text view exists, it holds this note's markdown, and
        // the editor reports editing. A failed ASSERT here returns only from openText, not from
        // the calling test.
        ASSERT_TRUE(eventually([&] {
            return textView(screen) && textView(screen)->text() == QString::fromStdString(note.markdown) &&
                   noteView(screen)->editor()->isEditing();
        }));
        // The keyboard is put away only after the editor has taken it, so the note is left read,
        // with the prompt showing.
        noteView(screen)->editor()->dismissKeyboard();
    }
};

// Tries three ways of using the editor. Each brings up the full set, but after the keyboard is put
// away only Format keeps it, as staysWithoutKeyboard records per case.
TEST_F(FormattingBar, ShowsThePromptUntilTheEditorIsUsedAndTheFullSetForGoodAfterFormat) {
    const Note note = add(*library_, "# Bar\n\nsome words");
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        struct Case {
            const char* way;
            std::function<void()> use;
            bool staysWithoutKeyboard;
        };
        // In "# Bar\n\nsome words" offset 7 is the s of "some" ("# Bar" takes 0 to 4 and the two
        // newlines 5 and 6), so the selection case selects "some".
        const Case cases[] = {
            {"focus", [&] { noteView(screen)->editor()->focus(); }, false},
            {"selection", [&] { textView(screen)->setSelectedRange({7, 4}); }, false},
            {"Format", [&] { ASSERT_TRUE(clickVisible(screen, "mobile.format.show")); }, true},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.way);
            // A new screen for each way, since "Format" holds for the screen's life.
            openText(screen, add(*library_, "# Other\n\nbody"));
            // Opening this note after a different one gives each case a note reached afresh, in
            // the prompt state.
            openText(screen, note);
            // Collapsing the selection before putting the keyboard away matters because a
            // selection alone brings up the full set, as the selection case shows.
            textView(screen)->setSelectedRange({0, 0});
            noteView(screen)->editor()->dismissKeyboard();
            // Events are processed so the QML bindings have updated before the bar is read.
            QCoreApplication::processEvents();
            expectFullSet(screen, false);
            EXPECT_EQ(screen.text("mobile.format.prompt"), "Your words, with a little room.");
            EXPECT_EQ(screen.text("mobile.format.show"), "Format");
            // The Format button must be at least 44 high.
            EXPECT_GE(screen.find("mobile.format.show")->height(), 44);
            // The prompt is grabbed once per look, on the first case only.
            if (std::string(test.way) == "focus") screen.saveGrab("FormattingBar-prompt-" + look);

            test.use();
            QCoreApplication::processEvents();
            expectFullSet(screen, true);
            if (std::string(test.way) == "Format") {
                // Only Format is checked for handing the keyboard to the editor; the other two
                // ways give focus or a selection directly.
                EXPECT_TRUE(noteView(screen)->editor()->isEditing()) << "Format gives the editor the keyboard";
                screen.saveGrab("FormattingBar-full-" + look);
            }
            // Same clearing steps as before the use, so the final check tells whether the full set
            // outlives the keyboard.
            textView(screen)->setSelectedRange({0, 0});
            noteView(screen)->editor()->dismissKeyboard();
            QCoreApplication::processEvents();
            expectFullSet(screen, test.staysWithoutKeyboard);
        }
    });
}

// For each width, every full-set button must lie wholly inside the part of the bar within the
// window, be at least 44 wide, and overlap no other button.
TEST_F(FormattingBar, EveryButtonIsWholeOnTheBarInEveryWidth) {
    const Note note = add(*library_, "# Bar\n\nsome words");
    // Compact down to the window's minimum, regular from its narrowest note column up.
    for (const int width : {360, 390, 699, 700, 760, 1024, 1400}) {
        SCOPED_TRACE(width);
        auto screen = show(width, 800);
        openText(*screen, note);
        // openText leaves the prompt showing, so Format is clicked to bring up the buttons being
        // measured.
        ASSERT_TRUE(clickVisible(*screen, "mobile.format.show"));
        // Grabbing renders a frame before the scene rectangles are measured.
        screen->grab();
        QQuickItem* bar = visibleItem(*screen, "mobile.format.bar");
        ASSERT_NE(bar, nullptr);
        // The bar is clipped to the window, so a button past the window's right edge counts as cut
        // even if the bar itself runs on.
        const QRectF room = uitest::sceneRect(*bar).intersected(QRectF(0, 0, width, 800));
        std::vector<QRectF> buttons;
        for (const char* name : fullSet) {
            QQuickItem* button = visibleItem(*screen, name);
            ASSERT_NE(button, nullptr) << name;
            buttons.push_back(uitest::sceneRect(*button));
            EXPECT_TRUE(room.contains(buttons.back())) << name << " is cut at the bar's edge";
            EXPECT_GE(buttons.back().width(), 44) << name;
        }
        // Each pair is compared once since j starts after i; the 11 names of fullSet give 55
        // pairs.
        for (size_t i = 0; i < buttons.size(); ++i)
            for (size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(buttons[i].intersects(buttons[j])) << fullSet[i] << " on " << fullSet[j];
        if (width == 1024 || width == 360) screen->saveGrab("FormattingBar-fits-" + QString::number(width));
    }
}

// At each width the prompt is either whole, inside the bar, or cut and fully transparent.
TEST_F(FormattingBar, ThePromptIsWholeOrNotShownInEveryWidth) {
    const Note note = add(*library_, "# Bar\n\nsome words");
    for (const int width : {360, 699, 700, 730, 760, 1024}) {
        SCOPED_TRACE(width);
        auto screen = show(width, 800);
        openText(*screen, note);
        QQuickItem* prompt = nullptr;
        // The lambda stores the found item in prompt, so after the wait it points at the visible
        // prompt.
        ASSERT_TRUE(eventually([&] { return (prompt = visibleItem(*screen, "mobile.format.prompt")) != nullptr; }));
        screen->grab();
        const bool cut = prompt->property("truncated").toBool();
        // Only a cut prompt that is still visible fails; a cut prompt at opacity 0 passes.
        EXPECT_FALSE(cut && prompt->opacity() > 0) << "a cut prompt is shown";
        if (!cut) {
            const QRectF bar = uitest::sceneRect(*visibleItem(*screen, "mobile.format.bar"));
            EXPECT_TRUE(bar.contains(uitest::sceneRect(*prompt)));
        }
        if (width == 700 || width == 730) screen->saveGrab("FormattingBar-prompt-" + QString::number(width));
    }
}

TEST_F(FormattingBar, EditsTheSelectionBesideTheTextViewsOwnItalic) {
    auto screen = show(1024, 768);
    struct Case {
        const char* text;
        TextRange selection;
        std::vector<const char*> buttons;  // or the Ctrl+I chord when empty
        const char* expected;
    };
    // In "# T\n\nword" offset 5 is the w of "word", so {5, 4} selects the word and {5, 0} puts the
    // caret before it; in the task cases offset 7 is the opening bracket of the box.
    const Case cases[] = {
        {"# T\n\nword", {5, 4}, {"mobile.format.heading"}, "# T\n\n## word"},
        {"# T\n\nword", {5, 4}, {"mobile.format.heading", "mobile.format.heading"}, "# T\n\n## ## word"},
        {"# T\n\nword", {5, 4}, {"mobile.format.bold"}, "# T\n\n**word**"},
        {"# T\n\nword", {5, 4}, {"mobile.format.italic"}, "# T\n\n_word_"},
        {"# T\n\nword", {5, 4}, {}, "# T\n\n*word*"},
        {"# T\n\nword", {5, 4}, {"mobile.format.highlight"}, "# T\n\n==word=="},
        {"# T\n\nword", {5, 0}, {"mobile.format.checklist"}, "# T\n\n- [ ] word"},
        {"# T\n\nword", {5, 0}, {"mobile.format.checklist", "mobile.format.checklist"}, "# T\n\n- [ ] - [ ] word"},
        {"# T\n\n- [ ] word", {7, 0}, {"mobile.format.toggleTask"}, "# T\n\n- [x] word"},
        {"# T\n\n- [x] word", {7, 0}, {"mobile.format.toggleTask"}, "# T\n\n- [ ] word"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        // A new note per case, so each edit starts from test.text and not from the last case's
        // result.
        const Note note = add(*library_, test.text);
        openText(*screen, note);
        // Focusing the editor brings up the full set, so the buttons are visible for clickVisible.
        noteView(*screen)->editor()->focus();
        textView(*screen)->setSelectedRange(test.selection);
        QCoreApplication::processEvents();
        // An empty button list means the case uses the keyboard chord instead.
        if (test.buttons.empty()) {
            screen->key(Qt::Key_I, Qt::ControlModifier);
        } else {
            for (const char* button : test.buttons) ASSERT_TRUE(clickVisible(*screen, button)) << button;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(textView(*screen)->text(), QString::fromUtf8(test.expected));
        // The same text must reach library_'s draft, not only the view.
        EXPECT_EQ(library_->draft(), QString::fromUtf8(test.expected)) << "the edit reaches the draft";
    }
}

// Undo and Redo are enabled only when the editor's history has a step to take back or redo,
// whether the step came from a bar button or from typing.
TEST_F(FormattingBar, UndoAndRedoFollowTheEditorsHistory) {
    const Note note = add(*library_, "# T\n\nword");
    auto screen = show(1024, 768);
    openText(*screen, note);
    // format() brings up the full set without clicking Format, so the history buttons are there
    // from the start.
    noteView(*screen)->format();
    QCoreApplication::processEvents();
    // find is used rather than visibleItem, so a disabled button is still found and read.
    const auto enabled = [&](const char* name) { return screen->find(name)->isEnabled(); };
    // A freshly opened note has nothing to undo or redo.
    EXPECT_FALSE(enabled("mobile.format.undo"));
    EXPECT_FALSE(enabled("mobile.format.redo"));

    textView(*screen)->setSelectedRange({5, 4});
    ASSERT_TRUE(clickVisible(*screen, "mobile.format.bold"));
    EXPECT_EQ(textView(*screen)->text(), "# T\n\n**word**");
    EXPECT_TRUE(enabled("mobile.format.undo"));
    EXPECT_FALSE(enabled("mobile.format.redo"));

    // Undoing the bold returns the plain word and leaves only Redo enabled.
    ASSERT_TRUE(clickVisible(*screen, "mobile.format.undo"));
    EXPECT_EQ(textView(*screen)->text(), "# T\n\nword");
    EXPECT_FALSE(enabled("mobile.format.undo"));
    EXPECT_TRUE(enabled("mobile.format.redo"));

    // Redo restores the bold and clears Redo again.
    ASSERT_TRUE(clickVisible(*screen, "mobile.format.redo"));
    EXPECT_EQ(textView(*screen)->text(), "# T\n\n**word**");
    EXPECT_TRUE(enabled("mobile.format.undo"));
    EXPECT_FALSE(enabled("mobile.format.redo"));

    // Typing is on the same history.
    QTest::keyClick(screen->window(), Qt::Key_Exclam, Qt::NoModifier);
    EXPECT_TRUE(enabled("mobile.format.undo"));
    ASSERT_TRUE(clickVisible(*screen, "mobile.format.undo"));
    // Undo takes back only the typed "!", leaving the bold in place, so typing is a step of its
    // own.
    EXPECT_EQ(textView(*screen)->text(), "# T\n\n**word**");
}

// For four ways of leaving the note "here" after typing in it, the note then shown must start with
// no undo history, its loading must be nothing to undo, and its own next edit must be the only
// thing Undo takes back.
TEST_F(FormattingBar, ANoteReachedByAnyRoadStartsWithNothingToUndo) {
    const Note target = add(*library_, "# The tiny bookshop idea\n\nbody");
    const Note twin = add(*library_, "# Twin\n\none");
    // A second note titled "Twin", so that following [[Twin]] goes through the note chooser the
    // second road clicks.
    add(*library_, "# Twin\n\ntwo");
    const Note listed = add(*library_, "# Listed\n\nbody");
    const QString link = "see [[The tiny bookshop idea]]";
    const Note here = add(*library_, "# Here\n\n" + link.toStdString() + "\n[[Twin]]");
    auto screen = show(1024, 768);
    const auto enabled = [&](const char* name) { return visibleItem(*screen, name)->isEnabled(); };
    /// Clicks the word `word` of the open note's text, once the styling has made it a link.
    const auto clickLink = [&](const QString& word) {
        MobileTextView* view = textView(*screen);
        const int at = static_cast<int>(view->text().indexOf(word)) + 2;
        // The click waits until styling has marked the character after that point as an anchor;
        // before that the text is not yet a link.
        ASSERT_TRUE(eventually([&] {
            QTextCursor cursor(view->document());
            cursor.setPosition(at + 1);
            return cursor.charFormat().isAnchor();
        }));
        screen->grab();
        QRectF rect;
        // positionToRectangle is called by name on the QML item, and its rectangle is in the
        // item's coordinates, so it is mapped to the scene for the click.
        QMetaObject::invokeMethod(view->item(), "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, at));
        QTest::mouseClick(screen->window(), Qt::LeftButton, {},
                          view->item()->mapToScene(rect.center() + QPointF(2, 0)).toPoint());
        QCoreApplication::processEvents();
    };
    struct Road {
        const char* name;
        std::function<void()> take;
        std::function<QString()> reached;  // the text the editor then shows
    };
    // textOf returns a function that reads the repository when called, so each road's expected
    // text is read after the road is taken, which matters for the restore.
    const auto textOf = [&](const Note& note) {
        return [this, id = note.id] { return QString::fromStdString(library_->repository()->note(id)->markdown); };
    };
    const Road roads[] = {
        {"a wiki link", [&] { clickLink("The tiny"); }, textOf(target)},
        {"the chooser",
         [&] {
             clickLink("Twin]]");
             ASSERT_TRUE(clickVisible(*screen, "mobile.noteChooser." + QString::fromStdString(twin.id.string())));
         },
         textOf(twin)},
        {"the note list", [&] { openNote(*screen, listed); }, textOf(listed)},
        // The same note, its text put back to the oldest version.
        {"a history restore",
         [&] {
             // The clock is advanced and the library flushed before the note's history is read; an
             // empty history ends the road with a failed assertion.
             clock_->advance(600);
             ASSERT_TRUE(library_->flush());
             const auto versions = library_->repository()->noteHistory(here.id);
             ASSERT_FALSE(versions.empty());
             library_->restoreHistory(versions.back().id);
         },
         textOf(here)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Every road starts again from "here", opened and edited anew.
        openNote(*screen, here);
        ASSERT_TRUE(eventually([&] { return textView(*screen) && textView(*screen)->text().contains("[[Twin]]"); }));
        noteView(*screen)->format();
        noteView(*screen)->editor()->focus();
        // The caret goes to the end of the text, so the typed "!" is appended.
        textView(*screen)->setSelectedRange({textView(*screen)->length(), 0});
        QTest::keyClick(screen->window(), Qt::Key_Exclam, Qt::NoModifier);
        const QString edited = textView(*screen)->text();
        ASSERT_TRUE(edited.endsWith("!")) << edited.toStdString();
        ASSERT_TRUE(eventually([&] { return enabled("mobile.format.undo"); }));

        road.take();
        const QString reachedText = road.reached();
        // The reached text must differ from the edited one, or the wait below could pass on the
        // text still showing.
        ASSERT_NE(reachedText, edited);
        ASSERT_TRUE(eventually([&] { return textView(*screen) && textView(*screen)->text() == reachedText; }));
        QCoreApplication::processEvents();
        MobileEditorController* editor = noteView(*screen)->editor();
        // Both the text view and the editor controller must report nothing to undo.
        EXPECT_FALSE(textView(*screen)->canUndo()) << "the edits made before stay behind";
        EXPECT_FALSE(editor->canUndo());
        EXPECT_FALSE(enabled("mobile.format.undo"));
        // Undo with nothing to undo must leave the loaded text unchanged.
        editor->undo();
        EXPECT_EQ(textView(*screen)->text(), reachedText) << "loading a note is nothing to undo";

        // An edit in the reached note is all its Undo takes back.
        editor->focus();
        textView(*screen)->setSelectedRange({textView(*screen)->length(), 0});
        // The "?" is appended at the end of the reached note.
        QTest::keyClick(screen->window(), Qt::Key_Question, Qt::NoModifier);
        EXPECT_EQ(textView(*screen)->text(), reachedText + "?");
        ASSERT_TRUE(eventually([&] { return enabled("mobile.format.undo"); }));
        ASSERT_TRUE(clickVisible(*screen, "mobile.format.undo"));
        EXPECT_EQ(textView(*screen)->text(), reachedText);
        EXPECT_FALSE(enabled("mobile.format.undo"));
        EXPECT_FALSE(textView(*screen)->canUndo());
    }
}

// The bar's source button and the note menu's entry toggle the same library_ mode, and each shows
// the current state.
TEST_F(FormattingBar, TheSourceToggleIsOnTheBarAndTheMenuAlike) {
    const Note note = add(*library_, "# T\n\nword");
    auto screen = show(1024, 768);
    openText(*screen, note);
    ASSERT_FALSE(library_->sourceMode());
    QQuickItem* barButton = visibleItem(*screen, "mobile.source");
    ASSERT_NE(barButton, nullptr);
    EXPECT_EQ(QmlScreen::accessibleName(barButton), "Markdown source");
    // The button's "on" property mirrors sourceMode.
    EXPECT_EQ(barButton->property("on").toBool(), false);

    ASSERT_TRUE(clickVisible(*screen, "mobile.source"));
    EXPECT_TRUE(library_->sourceMode());
    EXPECT_EQ(barButton->property("on").toBool(), true);

    // With the menu open, its entry is the visible one.
    ASSERT_TRUE(openNoteMenu(*screen).contains("Show styled Markdown"));
    ASSERT_TRUE(clickVisible(*screen, "mobile.source"));
    EXPECT_FALSE(library_->sourceMode());
    // After the toggle turns the mode off, the menu offers the source view again.
    EXPECT_TRUE(openNoteMenu(*screen).contains("Show Markdown source"));
}

// Words are pieces between whitespace, with Unicode spaces and separators counting as whitespace,
// and the label keeps the plural form even for 1.
TEST(WordCount, CountsPiecesBetweenAnyWhitespaceAndKeepsOneWordingForEveryCount) {
    const struct {
        const char16_t* text;
        const char* label;
    } cases[] = {
        {u"", "0 words"},
        {u" \t\r\n", "0 words"},
        {u"word", "1 words"},
        {u" \tone\ttwo\n", "2 words"},
        {u"# - [ ] x", "5 words"},
        {u"a\u00A0b\u2028c\u3000d\u0085e", "5 words"},
        {u"caf\u00E9 na\u0308ive \U0001F600", "3 words"},
    };
    for (const auto& test : cases) {
        const QString text = QString::fromUtf16(test.text);
        EXPECT_EQ(mobileWordCountLabel(text), test.label) << text.toStdString();
    }
}

// The word count follows the draft as it is edited, and the save label always mirrors library_'s
// saveLabel.
TEST_F(FormattingBar, TheStatusLineShowsTheSaveStateAndTheDraftsWordCount) {
    const Note note = add(*library_, " \tone\ttwo\n");
    auto screen = show(390, 844);
    openText(*screen, note);
    // " \tone\ttwo\n" counts as two words; after edit("one") the count is one.
    EXPECT_EQ(screen->text("mobile.format.wordCount"), "2 words");
    EXPECT_EQ(screen->text("mobile.format.saveLabel"), library_->saveLabel());
    noteView(*screen)->edit("one");
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->text("mobile.format.wordCount"), "1 words");
    EXPECT_EQ(screen->text("mobile.format.saveLabel"), library_->saveLabel());
}

// A long save state goes on to further lines beside the word count, whole
// and read whole, and never runs under it, in a narrow window and in the
// note column of a wide one.
TEST_F(FormattingBar, ALongSaveStateWrapsBesideTheWordCountInEveryWidth) {
    // "# Status\n\nsome words here" counts as 5 words, as checked below in every case.
    const Note note = add(*library_, "# Status\n\nsome words here");
    const struct {
        const char* name;
        int width;
        YelkTheme theme;
        const char* status;
    } cases[] = {
        {"compact", 390, YelkTheme::midnight,
         "Signed out of sync. This account\u2019s library stays on this device."},
        {"regular", 1100, YelkTheme::warmLight,
         "Sign in to sync: name your account in ~/.config/yelk-cloud/Account.json, then choose Sync now."},
        {"compact-sign-in", 390, YelkTheme::forestDark,
         "Sign in to sync: name your account in ~/.config/yelk-cloud/Account.json, then choose Sync now."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The failed sync status and theme are set before the screen is shown, so the screen is
        // built with them.
        library_->setSyncStatus(SyncCoordinator::Status::failed(test.status));
        library_->setTheme(test.theme);
        auto screen = show(test.width, 844);
        openText(*screen, note);
        QQuickItem* status = screen->find("mobile.format.saveLabel");
        QQuickItem* count = screen->find("mobile.format.wordCount");
        ASSERT_NE(status, nullptr);
        ASSERT_NE(count, nullptr);
        screen->grab();
        EXPECT_EQ(status->property("text").toString().toStdString(), test.status);
        // Besides not being truncated, the label's text and accessible name must both be the whole
        // status.
        EXPECT_FALSE(status->property("truncated").toBool()) << "nothing is cut off";
        EXPECT_EQ(QmlScreen::accessibleName(status).toStdString(), test.status);
        EXPECT_EQ(screen->text("mobile.format.wordCount").toStdString(), "5 words");
        const QRectF statusBox = uitest::sceneRect(*status);
        const QRectF countBox = uitest::sceneRect(*count);
        // The failure message prints both boxes so an overlap can be read from the log.
        EXPECT_FALSE(statusBox.intersects(countBox))
            << "status " << statusBox.x() << "," << statusBox.y() << " " << statusBox.width() << "x" << statusBox.height()
            << " count " << countBox.x() << "," << countBox.y() << " " << countBox.width() << "x" << countBox.height();
        // The drawn lines lie within the status line's box, which stays on the bar.
        EXPECT_LE(status->property("contentWidth").toReal(), status->width());
        const QRectF bar = uitest::sceneRect(*screen->find("mobile.format.bar"));
        EXPECT_TRUE(bar.contains(statusBox) && bar.contains(countBox));
        screen->saveGrab(QStringLiteral("FormattingBar-long-status-%1").arg(test.name));
    }
}

// A save the full disk refuses: after its one alert the footer and the note
// list's header say the text is not saved and why, until a retry saves it
// with no input once the disk has room again.
TEST_F(FormattingBar, AFailedSaveShowsNotSavedUntilARetrySavesIt) {
    const Note note = add(*library_, "# Plan\n\nfirst words");
    const QString notSaved = QStringLiteral("Not saved: the disk is full");
    const QString saved = QStringLiteral("Saved on this device");
    // Runs in two looks; regular records whether the note list, and so its countLine header, is on
    // screen beside the note.
    for (const Look& look : {looks[0], looks[3]}) {
        SCOPED_TRACE(look.name);
        const QString name = QString::fromLatin1(look.name);
        auto screen = show(look);
        openText(*screen, note);
        const bool regular = navigation(*screen)->regular();
        uitest::fillDisk(*library_->repository());
        // The appended sentence is 25 characters, so 900 repeats add 22,500 characters to the
        // note.
        const QString refused = "# Plan\n\nfirst words\n\n" + QStringLiteral("More words for the plan. ").repeated(900);
        noteView(*screen)->edit(refused);
        // Advancing the scheduler by the autosave delay makes the first save attempt, which the
        // full disk refuses and which raises the alert.
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertMessage"); }));
        EXPECT_EQ(screen->text("errorAlertMessage").toStdString(),
                  "Yelk couldn\u2019t save your latest changes to \u201CPlan\u201D: the disk is full. Free some "
                  "space on the disk, then try again.");
        ASSERT_TRUE(screen->click("errorAlertOK"));
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "errorAlertMessage"); }));

        // A retry that fails alike raises no alert again; the statuses say it.
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown(*screen, "errorAlertMessage"));
        EXPECT_EQ(screen->text("mobile.format.saveLabel"), notSaved);
        if (regular) {
            EXPECT_EQ(screen->text("countLine"), QStringLiteral("1 note \u00B7 ") + notSaved);
        }
        screen->saveGrab("FormattingBar-not-saved-" + name);

        // With room again, one retry delay is enough for the save to go through with no input.
        uitest::freeDisk(*library_->repository());
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        QCoreApplication::processEvents();
        // The library is no longer dirty and the stored markdown is the whole refused text.
        EXPECT_FALSE(library_->dirty());
        EXPECT_EQ(library_->repository()->note(note.id)->markdown, refused.toStdString());
        EXPECT_EQ(screen->text("mobile.format.saveLabel"), saved);
        if (regular) {
            EXPECT_EQ(screen->text("countLine"), QStringLiteral("1 note \u00B7 ") + saved);
        }
        EXPECT_FALSE(shown(*screen, "errorAlertMessage"));
        screen->saveGrab("FormattingBar-saved-again-" + name);
        // The next look starts from the text as it was.
        library_->edit(QStringLiteral("# Plan\n\nfirst words"));
        // The flush must succeed so the next look opens the original text.
        ASSERT_TRUE(library_->flush());
    }
}

}  // namespace
}  // namespace yelk
