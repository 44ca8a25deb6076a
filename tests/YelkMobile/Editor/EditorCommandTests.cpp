// The text view's key commands and the rules for when they run, and the
// controller's guards, positions and flags.

#include <gtest/gtest.h>

#include <QShortcut>

#include "YelkMobile/Editor/EditorFixture.hpp"
#include "Keyboard/MobileKeyboardCommands.hpp"

namespace yelk {
namespace {

using editortest::EditorFixture;
using Action = MobileTextView::Action;

// The aggregate fills availability, eight actions that each increment runs, and canGoBack, with
// its last member left empty. runs is captured by reference, so it must outlive the returned
// actions.
MobileLibraryActions libraryActions(int& runs, bool available = true, bool canGoBack = true) {
    auto count = [&runs] { ++runs; };
    return {available, count, count, count, count, count, count, count, count, canGoBack, {}};
}

TEST(EditorCommands, TheViewClaimsOnlyChordsTheKeyboardHostDoesNotOwn) {
    EditorFixture f;
    // The lambda re-reads keyCommands() each time, so assigning library actions afterwards could
    // show new titles if the view registered any.
    auto titles = [&] {
        QStringList out;
        for (const auto& command : f.view.keyCommands()) out << command.title;
        return out;
    };
    const QStringList editor{u"Bold"_qs, u"Italic"_qs, u"Underline"_qs, u"Find in Note"_qs};
    EXPECT_EQ(titles(), editor);
    int runs = 0;
    f.view.libraryKeyboardActions = libraryActions(runs);
    EXPECT_EQ(titles(), editor) << "the library chords stay registered once, by the keyboard host";
    // No chord of the view may equal a chord of MobileKeyboardCommands. Otherwise the same key
    // would be claimed twice.
    for (const auto& command : f.view.keyCommands()) {
        for (const auto& entry : MobileKeyboardCommands::entries()) {
            EXPECT_NE(command.chord, entry.chord) << command.title.toStdString();
        }
    }
}

TEST(EditorCommands, ChordsFormatTheSelection) {
    struct Case {
        Qt::Key key;
        QString after;
    };
    // The "‹" and "›" marks give the selection. After each chord the marks must still enclose "b",
    // inside the markers.
    const Case cases[] = {
        {Qt::Key_B, u"a **‹b›** c"_qs},
        {Qt::Key_I, u"a *‹b›* c"_qs},
        {Qt::Key_U, u"a ~‹b›~ c"_qs},
    };
    EditorFixture f;
    for (const Case& c : cases) {
        f.load(u"a ‹b› c"_qs);
        f.focus();
        f.key(c.key, Qt::ControlModifier);
        EXPECT_EQ(f.marked(), c.after);
    }
}

TEST(EditorCommands, ChordsTakePrecedenceOverAWindowShortcut) {
    EditorFixture f;
    int fired = 0;
    // The window shortcut uses the same chord as Bold. It must not fire while the view takes the
    // key.
    QShortcut bold(QKeySequence(Qt::CTRL | Qt::Key_B), &f.window);
    QObject::connect(&bold, &QShortcut::activated, [&] { ++fired; });
    f.load(u"‹b›"_qs);
    f.focus();
    f.key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(f.marked(), u"**‹b›**"_qs);
    EXPECT_EQ(fired, 0);
    // A chord the view does not claim still reaches the window.
    QShortcut newNote(QKeySequence(Qt::CTRL | Qt::Key_N), &f.window);
    int created = 0;
    QObject::connect(&newNote, &QShortcut::activated, [&] { ++created; });
    f.key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(created, 1);
}

TEST(EditorCommands, CommandsAreRefusedWhenTheirRuleFails) {
    struct Case {
        const char* name;
        std::function<void(EditorFixture&)> setUp;
        bool formatting;
        bool find;
    };
    const Case cases[] = {
        {"ready", [](EditorFixture&) {}, true, true},
        {"read-only", [](EditorFixture& f) { f.view.setEditable(false); }, false, true},
        {"composing", [](EditorFixture& f) { f.compose(u"k"_qs); }, false, false},
        {"find disabled", [](EditorFixture& f) { f.view.isFindInteractionEnabled = false; }, true, false},
        {"another view is the controller's", [](EditorFixture& f) { f.controller.setTextView(nullptr); }, false,
         false},
    };
    // Each case builds its own fixture, so a read-only or detached state does not leak into the
    // next.
    for (const Case& c : cases) {
        EditorFixture f;
        f.load(u"a ‹b›"_qs);
        f.focus();
        c.setUp(f);
        EXPECT_EQ(f.view.canPerformAction(Action::makeBold), c.formatting) << c.name;
        EXPECT_EQ(f.view.canPerformAction(Action::makeUnderline), c.formatting) << c.name;
        EXPECT_EQ(f.view.canPerformAction(Action::findInNote), c.find) << c.name;
        // The chords are pressed in every case, so a refused command must also fail to act: the
        // text gains "**" only when formatting is allowed, and find opens its navigator only when
        // find is allowed.
        f.key(Qt::Key_B, Qt::ControlModifier);
        f.key(Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(f.view.text().contains(u"**"_qs), c.formatting) << c.name;
        EXPECT_EQ(f.view.findNavigatorVisible(), c.find) << c.name;
    }
}

TEST(EditorCommands, LibraryCommandRules) {
    EditorFixture f;
    f.load(u"text¦"_qs);
    f.focus();
    int runs = 0;
    EXPECT_FALSE(f.view.acceptsLibraryCommands()) << "no actions published";
    // Available actions with canGoBack false: library commands are accepted but Back is refused.
    // Performing it runs nothing and leaves runs at 0.
    f.view.libraryKeyboardActions = libraryActions(runs, true, false);
    EXPECT_TRUE(f.view.acceptsLibraryCommands());
    EXPECT_TRUE(f.view.canPerformAction(Action::newNote));
    EXPECT_FALSE(f.view.canPerformAction(Action::backToNotes)) << "the path cannot go back";
    f.view.perform(Action::backToNotes);
    EXPECT_EQ(runs, 0);
    // Running a library command first gives up the keyboard, so the view is no longer first
    // responder once the action has run.
    f.view.perform(Action::newNote);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(f.view.isFirstResponder()) << "the keyboard went away first";

    // With the actions marked unavailable, every library command is refused and runs stays at 1.
    f.view.libraryKeyboardActions = libraryActions(runs, false);
    EXPECT_FALSE(f.view.canPerformAction(Action::searchNotes));
    f.view.perform(Action::searchNotes);
    EXPECT_EQ(runs, 1);
}

TEST(EditorCommands, WidthCallbackRunsOnlyWhenTheWidthChanges) {
    EditorFixture f;
    int layouts = 0;
    f.view.onLayoutChange = [&] { ++layouts; };
    // Setting the same width twice counts once, and a height change does not count, so only the
    // change to 320 adds the second call.
    f.edit->setWidth(300);
    f.edit->setWidth(300);
    f.edit->setHeight(500);
    EXPECT_EQ(layouts, 1);
    f.edit->setWidth(320);
    EXPECT_EQ(layouts, 2);
}

TEST(EditorController, EveryCommandDoesNothingWithoutATextView) {
    // A controller with no text view must let every command be a no-op, with no draft and no
    // applied table.
    MobileEditorController controller;
    controller.wrap(u"**"_qs);
    controller.prefixLine(u"- "_qs);
    controller.toggleTask();
    controller.insert(u"x"_qs);
    controller.find();
    controller.focus();
    EXPECT_FALSE(controller.tableDraft());
    EXPECT_FALSE(controller.applyTable(MarkdownEditing::table("", {0, 0})));
    EXPECT_EQ(controller.sourcePosition(), 0);
    // A position restored without a view is kept and reported back by sourcePosition, to be
    // applied later.
    controller.restorePosition(12);
    EXPECT_EQ(controller.sourcePosition(), 12) << "a restored position waits";
    controller.undo();
    EXPECT_FALSE(controller.canUndo());
}

TEST(EditorController, FlagsFollowTheView) {
    EditorFixture f;
    // The selection comes from load() alone, before focus, so the flags show a selection but no
    // editing.
    f.load(u"a‹b›c"_qs);
    f.controller.refreshContext();
    EXPECT_TRUE(f.controller.hasSelection());
    EXPECT_FALSE(f.controller.isEditing());
    f.focus();
    f.type(u"x"_qs);
    // The flags update through the event loop, so typing is reflected only after the events run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.controller.isEditing());
    EXPECT_FALSE(f.controller.hasSelection());
    EXPECT_TRUE(f.controller.canUndo());
    f.controller.undo();
    EXPECT_TRUE(f.controller.canRedo());
    EXPECT_FALSE(f.controller.canUndo());
    // Detaching the view makes redo a no-op and turns every flag false, even though the history
    // had a redo.
    f.controller.setTextView(nullptr);
    f.controller.redo();
    EXPECT_FALSE(f.controller.canRedo()) << "without a view every flag is false";
    EXPECT_FALSE(f.controller.isEditing());
}

TEST(EditorController, RestoringPositions) {
    EditorFixture f;
    f.load(u"0123456789"_qs);
    // Positions clamp to [0, length]: -5 becomes 0 and 500 becomes 10, the length of "0123456789".
    f.controller.restorePosition(-5);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{0, 0}));
    f.controller.restorePosition(500);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{10, 0}));

    // Restored before the view exists, applied once it has the text.
    MobileEditorController later;
    later.restorePosition(4);
    EXPECT_EQ(later.sourcePosition(), 4);
    // Pointing the value at the new controller and updating the view attaches it. The waiting
    // position 4 is then applied to the selection.
    f.value.controller = &later;
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_EQ(later.textView(), &f.view);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{4, 0}));
}

TEST(EditorController, FarPositionsScrollIntoView) {
    QString text;
    for (int i = 0; i < 300; ++i) text += u"Line %1\n"_qs.arg(i);
    EditorFixture f;
    f.load(text);
    const std::int64_t target = text.indexOf(u"Line 250"_qs);
    f.controller.restorePosition(target);
    EXPECT_GT(f.view.contentOffsetY(), 1000);
    const std::int64_t shown = f.controller.sourcePosition();
    EXPECT_LE(shown, target);
    EXPECT_GT(shown, text.indexOf(u"Line 200"_qs)) << "the first visible line is near the restored one";
}

}  // namespace
}  // namespace yelk
