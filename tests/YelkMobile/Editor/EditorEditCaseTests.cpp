// Edits through the editor bridge and its controller, as a table: a marked
// text, an action, and the marked text expected afterwards.

#include <gtest/gtest.h>

#include <functional>

#include "YelkMobile/Editor/EditorFixture.hpp"

namespace yelk {
namespace {

using editortest::EditorFixture;

// before and after are marked texts: "¦" is a caret and "‹…›" a selection, as marked() writes them
// back.
struct EditCase {
    const char* name;
    QString before;
    std::function<void(EditorFixture&)> action;
    QString after;
};

// The marker pointer is captured rather than copied into a QString. Only string literals, or other
// text that outlives the case, may be passed.
std::function<void(EditorFixture&)> wrap(const char* marker) {
    return [marker](EditorFixture& f) { f.controller.wrap(QString::fromUtf8(marker)); };
}
std::function<void(EditorFixture&)> prefix(const char* text) {
    return [text](EditorFixture& f) { f.controller.prefixLine(QString::fromUtf8(text)); };
}
void toggleTask(EditorFixture& f) { f.controller.toggleTask(); }
void pressReturn(EditorFixture& f) { f.key(Qt::Key_Return); }

// One fixture serves every case. Each case loads its before text over the previous one. Every case
// also checks that the binding ended equal to the view.
void runCases(const std::vector<EditCase>& cases) {
    EditorFixture f;
    for (const EditCase& c : cases) {
        f.load(c.before);
        f.focus();
        c.action(f);
        EXPECT_EQ(f.marked(), c.after) << c.name;
        EXPECT_EQ(f.draft, f.view.text()) << c.name << ": the binding holds what the view shows";
    }
}

TEST(EditorEdits, WrappingSelections) {
    // A caret with no selection gets an empty pair with the caret between them. Text that is
    // already wrapped gets a second pair, not an unwrap.
    runCases({
        {"bold around a word", u"say ‹hello›"_qs, wrap("**"), u"say **‹hello›**"_qs},
        {"italic", u"‹word›"_qs, wrap("*"), u"*‹word›*"_qs},
        {"code", u"run ‹make›"_qs, wrap("`"), u"run `‹make›`"_qs},
        {"strikethrough", u"‹old›"_qs, wrap("~~"), u"~~‹old›~~"_qs},
        {"underline", u"‹u›"_qs, wrap("~"), u"~‹u›~"_qs},
        {"caret between the markers", u"hello¦ world"_qs, wrap("**"), u"hello**¦** world"_qs},
        {"wrapped text gets a second pair", u"**‹bold›**"_qs, wrap("**"), u"****‹bold›****"_qs},
        {"emoji stay whole", u"a ‹😀👍🏽› b"_qs, wrap("*"), u"a *‹😀👍🏽›* b"_qs},
        {"across lines", u"‹one\ntwo›"_qs, wrap("**"), u"**‹one\ntwo›**"_qs},
        {"undo unwraps and selects again", u"x ‹y› z"_qs,
         [](EditorFixture& f) {
             f.controller.wrap(u"**"_qs);
             f.controller.undo();
         },
         u"x ‹y› z"_qs},
        {"redo wraps again", u"‹y›"_qs,
         [](EditorFixture& f) {
             f.controller.wrap(u"*"_qs);
             f.controller.undo();
             f.controller.redo();
         },
         u"*y*¦"_qs},
    });
}

TEST(EditorEdits, LinePrefixes) {
    // Every line the selection touches gets the prefix, empty lines included. The caret ends after
    // the last prefixed line, past its line break when there is one: "tw¦o" becomes "#
    // two\n¦three".
    runCases({
        {"heading on the caret's line", u"one\ntw¦o\nthree"_qs, prefix("# "), u"one\n# two\n¦three"_qs},
        {"list over two lines with a final break", u"‹a\nb\n›"_qs, prefix("- "), u"- a\n- b\n¦"_qs},
        {"list without a final break", u"‹a\nb›"_qs, prefix("- "), u"- a\n- b¦"_qs},
        {"quote includes empty lines", u"‹a\n\nb›"_qs, prefix("> "), u"> a\n> \n> b¦"_qs},
        {"task prefix", u"bu¦y milk"_qs, prefix("- [ ] "), u"- [ ] buy milk¦"_qs},
        {"empty text gets the prefix alone", u"¦"_qs, prefix("- "), u"- ¦"_qs},
        {"a prefixed line gets it twice", u"# ¦a"_qs, prefix("# "), u"# # a¦"_qs},
        {"CR LF lines keep their breaks", u"‹a\r\nb›"_qs, prefix("- "), u"- a\r\n- b¦"_qs},
    });
}

TEST(EditorEdits, TaskToggles) {
    // When the caret's line is a task, only its box flips and the selection stays. When it is not,
    // every selected line gets "- [ ] " and the caret goes to the end.
    runCases({
        {"open task is ticked", u"- [ ] it¦em"_qs, toggleTask, u"- [x] it¦em"_qs},
        {"done task is unticked", u"- [x] ‹item›"_qs, toggleTask, u"- [ ] ‹item›"_qs},
        {"plain line becomes a task", u"plain ¦text"_qs, toggleTask, u"- [ ] plain text¦"_qs},
        {"two plain lines become tasks", u"‹a\nb›"_qs, toggleTask, u"- [ ] a\n- [ ] b¦"_qs},
        {"only the caret line's task is toggled", u"- [ ] ‹a\nplain›"_qs, toggleTask, u"- [x] ‹a\nplain›"_qs},
        {"the task on another line is left alone", u"- [ ] a\nb¦"_qs, toggleTask, u"- [ ] a\n- [ ] b¦"_qs},
    });
}

TEST(EditorEdits, ReturnContinuesAndEndsLists) {
    // Return carries the line's prefix to the new line: a bullet, the next number, an unticked
    // box, and quote marks. On an empty item it removes the prefix instead. Shift-Return, a code
    // fence or a composition give a bare break. A CR LF line gets a CR LF break.
    runCases({
        {"bullet", u"- one¦"_qs, pressReturn, u"- one\n- ¦"_qs},
        {"numbered", u"1. one¦"_qs, pressReturn, u"1. one\n2. ¦"_qs},
        {"task", u"- [x] done¦"_qs, pressReturn, u"- [x] done\n- [ ] ¦"_qs},
        {"quoted", u"> - q¦"_qs, pressReturn, u"> - q\n> - ¦"_qs},
        {"middle of an item", u"- ab¦cd"_qs, pressReturn, u"- ab\n- ¦cd"_qs},
        {"empty item ends the list", u"- one\n- ¦"_qs, pressReturn, u"- one\n¦"_qs},
        {"plain line", u"hello¦"_qs, pressReturn, u"hello\n¦"_qs},
        {"Shift-Return breaks the line with a line feed too", u"one¦"_qs,
         [](EditorFixture& f) { f.key(Qt::Key_Return, Qt::ShiftModifier); }, u"one\n¦"_qs},
        {"Enter on the keypad", u"- a¦"_qs, [](EditorFixture& f) { f.key(Qt::Key_Enter, Qt::KeypadModifier); },
         u"- a\n- ¦"_qs},
        {"inside a code fence", u"```\n- a¦\n```"_qs, pressReturn, u"```\n- a\n¦\n```"_qs},
        {"CR LF lines", u"- a¦\r\nb"_qs, pressReturn, u"- a\r\n- ¦\r\nb"_qs},
        {"typed list", u"¦"_qs,
         [](EditorFixture& f) {
             f.type(u"- milk"_qs);
             f.key(Qt::Key_Return);
             f.type(u"eggs"_qs);
             f.key(Qt::Key_Return);
             f.key(Qt::Key_Return);
             f.type(u"done"_qs);
         },
         u"- milk\n- eggs\ndone¦"_qs},
        {"undo takes the continuation back in one step", u"- a¦"_qs,
         [](EditorFixture& f) {
             f.key(Qt::Key_Return);
             f.key(Qt::Key_Z, Qt::ControlModifier);
         },
         u"- a¦"_qs},
    });
}

// Exactly one undo follows the keys. A case returns to its before text only when the keys formed a
// single undo step.
std::function<void(EditorFixture&)> thenUndo(std::function<void(EditorFixture&)> keys) {
    return [keys](EditorFixture& f) {
        keys(f);
        f.controller.undo();
    };
}
// The key is pressed times times, with no pause in between.
std::function<void(EditorFixture&)> press(Qt::Key key, int times) {
    return [key, times](EditorFixture& f) {
        for (int i = 0; i < times; ++i) f.key(key);
    };
}

TEST(EditorEdits, UndoStepsOfTyping) {
    // One undo removes only the text typed after a line break, so "one\n" stays. Typing over a
    // selection undoes back to the selection itself.
    runCases({
        {"a typed word is one step", u"a ¦"_qs, thenUndo([](EditorFixture& f) { f.type(u"word"_qs); }), u"a ¦"_qs},
        {"backspaces are one step", u"abcd¦"_qs, thenUndo(press(Qt::Key_Backspace, 3)), u"abcd¦"_qs},
        {"forward deletes are one step", u"¦abcd"_qs, thenUndo(press(Qt::Key_Delete, 3)), u"¦abcd"_qs},
        {"deleting what was just typed", u"x¦"_qs,
         thenUndo([](EditorFixture& f) {
             f.type(u"abc"_qs);
             f.key(Qt::Key_Backspace);
         }),
         u"x¦"_qs},
        {"backspaces leave the rest", u"abcd¦"_qs, press(Qt::Key_Backspace, 3), u"a¦"_qs},
        {"a line break starts a new step", u"¦"_qs,
         thenUndo([](EditorFixture& f) {
             f.type(u"one"_qs);
             f.key(Qt::Key_Return);
             f.type(u"two"_qs);
         }),
         u"one\n¦"_qs},
        {"typing over a selection is undone whole", u"a‹bc›d"_qs,
         thenUndo([](EditorFixture& f) { f.type(u"xy"_qs); }), u"a‹bc›d"_qs},
    });
}

TEST(EditorEdits, Compositions) {
    // Marked text stays out of the draft until it is committed. Wrapping, prefixing, task toggles
    // and table drafts are refused during a composition, while insert still goes in.
    runCases({
        {"composed text arrives when committed", u"ab¦"_qs,
         [](EditorFixture& f) {
             f.compose(u"k"_qs);
             EXPECT_TRUE(f.view.hasMarkedText());
             EXPECT_EQ(f.draft, u"ab"_qs) << "nothing reaches the draft while composing";
             f.compose(u"か"_qs);
             f.commit(u"か"_qs);
         },
         u"abか¦"_qs},
        {"formatting stands back", u"a¦b"_qs,
         [](EditorFixture& f) {
             f.compose(u"x"_qs);
             f.controller.wrap(u"**"_qs);
             f.controller.prefixLine(u"# "_qs);
             f.controller.toggleTask();
             EXPECT_FALSE(f.controller.tableDraft());
             f.commit(QString());
         },
         u"a¦b"_qs},
        {"insert goes in all the same", u"a¦"_qs,
         [](EditorFixture& f) {
             f.compose(u"x"_qs);
             f.controller.insert(u"[[Note]]"_qs);
             f.commit(QString());
         },
         u"a[[Note]]¦"_qs},
        {"Return while composing is a plain line feed", u"- a¦"_qs,
         [](EditorFixture& f) {
             f.compose(u"x"_qs);
             f.key(Qt::Key_Return);
             f.commit(QString());
         },
         u"- a\n¦"_qs},
        {"typing after a commit", u"¦"_qs,
         [](EditorFixture& f) {
             f.compose(u"に"_qs);
             f.commit(u"日本"_qs);
             f.type(u"!"_qs);
         },
         u"日本!¦"_qs},
    });
}

TEST(EditorEdits, TableDrafts) {
    EditorFixture f;
    // The caret at the end of "Intro" gives an insertion draft. Applying it adds the table after a
    // blank line, followed by a blank line, with the caret after it.
    f.load(u"Intro¦"_qs);
    f.focus();
    std::optional<MarkdownTableDraft> draft = f.controller.tableDraft();
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->isInsertion());
    ASSERT_TRUE(f.controller.applyTable(*draft));
    const QString table = u"| Column 1 | Column 2 |\n| --- | --- |\n|  |  |"_qs;
    EXPECT_EQ(f.marked(), u"Intro\n\n"_qs + table + u"\n\n¦"_qs);
    EXPECT_EQ(f.draft, f.view.text());

    // The table under the caret comes back as a draft; an edited draft replaces it.
    f.view.setSelectedRange({10, 0});
    draft = f.controller.tableDraft();
    ASSERT_TRUE(draft);
    EXPECT_FALSE(draft->isInsertion());
    draft->headers[0] = "Name";
    draft->addRow();
    ASSERT_TRUE(f.controller.applyTable(*draft));
    EXPECT_TRUE(f.view.text().startsWith(u"Intro\n\n| Name | Column 2 |\n| --- | --- |\n|  |  |\n|  |  |"_qs))
        << f.view.text().toStdString();

    // A draft taken before the note changed is refused and changes nothing.
    const std::optional<MarkdownTableDraft> stale = f.controller.tableDraft();
    f.type(u"x"_qs);
    const QString typed = f.view.text();
    EXPECT_FALSE(f.controller.applyTable(*stale));
    EXPECT_EQ(f.view.text(), typed);

    // A read-only view gives no draft and takes none.
    f.view.setEditable(false);
    EXPECT_FALSE(f.controller.tableDraft());
    EXPECT_FALSE(f.controller.applyTable(*stale));
}

}  // namespace
}  // namespace yelk
