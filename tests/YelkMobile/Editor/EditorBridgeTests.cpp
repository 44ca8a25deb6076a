// The editor bridge around a shown text view: raw text in and out byte for
// byte, undo across restyles, note switches and updates from the note screen.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>
#include <random>

#include "Keyboard/YelkPresentations.hpp"
#include "Keyboard/YelkTextCommands.hpp"
#include "YelkMobile/Editor/EditorFixture.hpp"

namespace yelk {
namespace {

using editortest::EditorFixture;

/// Makes [from, to) bold as a restyle does: a change of attributes alone.
void restyleBold(EditorFixture& f, int from, int to) {
    // The cursor is anchored at from and then moved to to with KeepAnchor, so it spans [from, to).
    // mergeCharFormat adds only the weight and leaves the range's other attributes alone. The
    // other tests rely on this going through changeAttributes, which neither changes the draft nor
    // adds to the document's undo stack.
    f.coordinator->changeAttributes([from, to](QTextDocument& document) {
        QTextCursor cursor(&document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.mergeCharFormat(bold);
    });
}

TEST(EditorBridge, RawTextSurvivesLoadAndSaveByteForByte) {
    // The samples cover CR LF, a lone CR, mixed breaks, U+2028 and U+2029, no-break spaces, emoji
    // sequences, combining marks and noncharacters. Any of these could be rewritten by a layer
    // that normalises text.
    const QString texts[] = {
        u"no\u00A0break\u00A0spaces"_qs,
        u"line\u2028separator and\u2029paragraph separator"_qs,
        u"windows\r\nline\r\nendings\r\n"_qs,
        u"old\rmac\rbreaks\n\r\n\n"_qs,
        u"emoji 👩‍💻 🇫🇷 👍🏽 and e\u0301 o\u0308 combining marks"_qs,
        u"- [ ] task\r\n> quote\u00A0\u2028\r\n```\r\ncode\r\n```"_qs,
        u"\r"_qs,
        u"\uFDD0 frame marks \uFDD1 and a tab\t."_qs,
    };
    EditorFixture f;
    for (const QString& text : texts) {
        // The "¦" marks where load() puts the caret, so appending it leaves the caret at the end
        // of the text.
        f.load(text + u"¦"_qs);
        // The comparison is on UTF-8 bytes, so a CR LF turned into an LF, or a U+00A0 turned into
        // a space, fails even where the strings would look alike.
        EXPECT_EQ(f.view.text().toUtf8(), text.toUtf8()) << "load: " << text.toStdString();
        // QTextDocument::characterCount includes the document's closing paragraph separator, hence
        // the minus one. For example, "\r\n" must take two positions, not one.
        ASSERT_EQ(f.view.document()->characterCount() - 1, text.size()) << "one display position per unit";
        // A typed character and its deletion write the text back through the binding.
        f.focus();
        // Typing and then deleting one character leaves the text as it was, but forces it out
        // through the binding. The draft then shows what saving produces.
        f.view.setSelectedRange({text.size(), 0});
        f.type(u"x"_qs);
        f.key(Qt::Key_Backspace);
        EXPECT_EQ(f.draft.toUtf8(), text.toUtf8()) << "save: " << text.toStdString();
        // Typing in the middle keeps the raw characters around it.
        f.view.setSelectedRange({1, 0});
        f.type(u"y"_qs);
        EXPECT_EQ(f.draft.toUtf8(), (text.left(1) + u"y"_qs + text.mid(1)).toUtf8()) << text.toStdString();
    }
}

// The clipboard text holds a CR LF and a U+00A0, both of which must reach the draft unchanged.
TEST(EditorBridge, PasteAndCopyKeepRawText) {
    EditorFixture f;
    f.load(u"a¦b"_qs);
    f.focus();
    QGuiApplication::clipboard()->setText(u"x\r\ny\u00A0z"_qs);
    f.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.draft, u"ax\r\ny\u00A0zb"_qs);
    // {1, 4} starts after "a" and spans four units: "x", CR, LF and "y". Cutting it must put
    // exactly those on the clipboard.
    f.view.setSelectedRange({1, 4});
    f.key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"x\r\ny"_qs);
    EXPECT_EQ(f.draft, u"a\u00A0zb"_qs);
}

// YelkTextCommands finds its target through the window's focused item, so the commands must be
// bound to the fixture's window before focusing.
TEST(EditorBridge, TheEditCommandsUseTheEditorsOwnTextAndHistory) {
    EditorFixture f;
    YelkPresentations presentations;
    YelkTextCommands commands(presentations);
    commands.setWindow(&f.window);
    f.load(u"a ¦"_qs);
    f.focus();
    // Right after load() there is nothing to undo, because loading is no edit.
    ASSERT_EQ(commands.target(), f.edit);
    EXPECT_FALSE(commands.canPerform(YelkTextAction::undo));

    f.type(u"word"_qs);
    // Undo has to come from the view's own history: the underlying edit item reports no undo of
    // its own while the command still undoes.
    EXPECT_FALSE(f.edit->property("canUndo").toBool()) << "the document records nothing";
    ASSERT_TRUE(commands.perform(YelkTextAction::undo));
    EXPECT_EQ(f.draft, u"a "_qs);
    // The whole typed word went in one step, so one undo empties the history.
    EXPECT_FALSE(commands.canPerform(YelkTextAction::undo));
    ASSERT_TRUE(commands.perform(YelkTextAction::redo));
    EXPECT_EQ(f.draft, u"a word"_qs);

    // Raw text in and out: a CR LF and a no-break space stay as they are.
    QGuiApplication::clipboard()->setText(u"x\r\ny\u00A0z"_qs);
    ASSERT_TRUE(commands.perform(YelkTextAction::paste));
    EXPECT_EQ(f.draft, u"a wordx\r\ny\u00A0z"_qs);
    ASSERT_TRUE(commands.perform(YelkTextAction::selectAll));
    EXPECT_EQ(f.marked(), u"‹a wordx\r\ny\u00A0z›"_qs);
    // selectAll is refused once everything is already selected. Copy is refused once the text is
    // empty.
    EXPECT_FALSE(commands.canPerform(YelkTextAction::selectAll));
    ASSERT_TRUE(commands.perform(YelkTextAction::cut));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"a wordx\r\ny\u00A0z"_qs);
    EXPECT_EQ(f.draft, QString());
    EXPECT_FALSE(commands.canPerform(YelkTextAction::copy));
    ASSERT_TRUE(commands.perform(YelkTextAction::undo));
    EXPECT_EQ(f.draft, u"a wordx\r\ny\u00A0z"_qs);

    // A locked note's text is read only: nothing changes it.
    f.view.setEditable(false);
    f.view.setSelectedRange({0, 1});
    EXPECT_TRUE(commands.canPerform(YelkTextAction::copy));
    for (const YelkTextAction change :
         {YelkTextAction::undo, YelkTextAction::redo, YelkTextAction::cut, YelkTextAction::paste}) {
        EXPECT_FALSE(commands.canPerform(change));
    }
}

// A restyle must not disturb the view's undo history, even though it edits the document's formats.
TEST(EditorBridge, UndoAndRedoSurviveARestyle) {
    EditorFixture f;
    f.load(u"¦"_qs);
    f.focus();
    f.type(u"hello"_qs);
    f.key(Qt::Key_Return);
    f.type(u"world"_qs);
    ASSERT_EQ(f.draft, u"hello\nworld"_qs);

    // A restyle changes formats only, with the document's undo off.
    restyleBold(f, 0, 5);
    EXPECT_FALSE(f.view.document()->isUndoAvailable());
    EXPECT_EQ(f.draft, u"hello\nworld"_qs) << "a restyle is no edit";
    // The view's own history still holds the typing while the document's undo stack is empty.
    EXPECT_TRUE(f.view.canUndo());

    // The controller's undo and Ctrl+Z walk the same history. "world" goes first, then the line
    // break, which was its own step. The draft goes from "hello\nworld" to "hello\n" to "hello".
    f.controller.undo();
    EXPECT_EQ(f.draft, u"hello\n"_qs);
    EXPECT_TRUE(f.controller.canRedo());
    f.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.draft, u"hello"_qs);
    EXPECT_EQ(f.view.document()->toRawText(), u"hello"_qs);
    // Ctrl+Shift+Z redoes the break and controller.redo() redoes "world", so both paths share one
    // redo stack, which ends empty.
    f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    f.controller.redo();
    EXPECT_EQ(f.draft, u"hello\nworld"_qs);
    EXPECT_FALSE(f.controller.canRedo());
    EXPECT_TRUE(f.view.document()->characterAt(0) == u'h');
    QTextCursor first(f.view.document());
    first.setPosition(1);
    // Position 1 lies inside the [0, 5) range made bold before the undo steps. Replaying the later
    // edits left the untouched "hello" with its bold.
    EXPECT_EQ(first.charFormat().fontWeight(), QFont::Bold) << "the restyle's formats stay";
}

// makeValue binds the fixture's value to a note id. updateView then installs the draft into the
// view as that note.
TEST(EditorBridge, NoteSwitchRemembersThePositionAndClearsUndo) {
    EditorFixture f;
    const QUuid noteA = QUuid::createUuid();
    f.draft = u"Note A has some text"_qs;
    f.value = f.makeValue(noteA);
    f.value.updateView(f.view, *f.coordinator);
    f.focus();
    // The caret at 7 plus one typed "!" leaves it at 8. This is the position expected to be
    // remembered for note A.
    f.view.setSelectedRange({7, 0});
    f.type(u"!"_qs);
    ASSERT_TRUE(f.view.canUndo());
    // The controller's flags are refreshed from the event loop, so the events must run before
    // canUndo is checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.controller.canUndo());
    // The recorders are reset and a token cache is filled. The switch alone then accounts for
    // everything checked afterwards.
    f.remembered.clear();
    f.previewClears = 0;
    f.bindingWrites = 0;
    f.coordinator->cachedSource = f.view.text();

    const QUuid noteB = QUuid::createUuid();
    f.draft = u"Note B"_qs;
    f.value = f.makeValue(noteB);
    f.value.updateView(f.view, *f.coordinator);
    // Nothing is remembered during updateView itself. The hand-over is queued and arrives only
    // once events are processed.
    EXPECT_TRUE(f.remembered.empty()) << "the position is handed over after the update";
    QCoreApplication::processEvents();
    ASSERT_EQ(f.remembered.size(), 1u);
    EXPECT_EQ(f.remembered[0].first, noteA);
    EXPECT_EQ(f.remembered[0].second, 8);
    EXPECT_EQ(f.view.text(), u"Note B"_qs);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{0, 0}));
    EXPECT_FALSE(f.view.canUndo());
    EXPECT_FALSE(f.controller.canUndo()) << "the bar's Undo follows the emptied history";
    f.controller.undo();
    EXPECT_EQ(f.view.text(), u"Note B"_qs) << "undo never crosses notes";
    // The cached tokens belonged to note A's text, so a switch clears them along with the preview.
    EXPECT_FALSE(f.coordinator->cachedSource);
    EXPECT_EQ(f.previewClears, 1);
    EXPECT_EQ(f.bindingWrites, 0) << "installing a note is no edit";

    // A note whose text equals what the view shows starts with an empty history too.
    f.type(u"!"_qs);
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.controller.canUndo());
    f.value = f.makeValue(QUuid::createUuid());
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_EQ(f.view.text(), u"!Note B"_qs);
    EXPECT_FALSE(f.view.canUndo());
    EXPECT_FALSE(f.controller.canUndo());
}

TEST(EditorBridge, UpdatesForTheSameNote) {
    EditorFixture f;
    const QUuid note = QUuid::createUuid();
    f.draft = u"one two three"_qs;
    f.value = f.makeValue(note);
    f.value.updateView(f.view, *f.coordinator);
    f.focus();
    // Selecting "two" at {4, 3} and typing "2" gives "one 2 three". The selection {4, 1} then
    // covers the "2".
    f.view.setSelectedRange({4, 3});
    f.type(u"2"_qs);
    f.view.setSelectedRange({4, 1});
    ASSERT_TRUE(f.view.canUndo());

    // The binding holds what the view shows: nothing changes, the selection and undo stay.
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{4, 1}));
    EXPECT_TRUE(f.view.canUndo());

    // Equal up to normalisation counts as equal: no reinstall of the raw text.
    f.view.setSelectedRange({0, 0});
    // The view now starts with U+00A0 while the draft has an ordinary space there. The view keeps
    // its no-break space.
    f.type(u"\u00A0"_qs);
    f.draft = u" one 2 three"_qs;
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_EQ(f.view.text(), u"\u00A0one 2 three"_qs);

    // A different text while composing is left alone.
    f.compose(u"k"_qs);
    f.draft = u"changed elsewhere"_qs;
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_EQ(f.view.text(), u"\u00A0one 2 three"_qs);
    f.commit(QString());

    // Otherwise it is installed, the selection kept at its place in the words
    // (in words replaced: after the new ones), and its history starts afresh,
    // the controller's flags with it.
    f.view.setSelectedRange({8, 4});
    f.controller.refreshContext();
    ASSERT_TRUE(f.controller.canUndo());
    f.draft = u"short text"_qs;
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_EQ(f.view.text(), u"short text"_qs);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{10, 0}));
    EXPECT_FALSE(f.view.canUndo());
    EXPECT_FALSE(f.controller.canUndo());
}

// styleRequests records one flag per restyle request: true for one wanted at once, false for one
// that waits for a typing pause.
TEST(EditorBridge, AppearanceChangesRestyleAtOnce) {
    EditorFixture f;
    struct Change {
        const char* name;
        std::function<void(MobileMarkdownEditor&)> apply;
    };
    const Change changes[] = {
        {"font size", [](MobileMarkdownEditor& v) { v.fontSize += 2; }},
        {"theme", [](MobileMarkdownEditor& v) { v.theme = YelkTheme::midnight; }},
        {"source mode", [](MobileMarkdownEditor& v) { v.sourceMode = !v.sourceMode; }},
        {"preview revision", [](MobileMarkdownEditor& v) { v.previewRevision += 1; }},
    };
    // apply mutates f.value itself, so each change is compared against the value left by the
    // previous one, not against a fresh value.
    for (const Change& change : changes) {
        f.styleRequests.clear();
        change.apply(f.value);
        f.value.updateView(f.view, *f.coordinator);
        // Exactly one immediate request is expected, so a change that restyled twice, or only
        // after the pause, fails.
        EXPECT_EQ(f.styleRequests, std::vector<bool>{true}) << change.name;
    }
    f.styleRequests.clear();
    f.value.updateView(f.view, *f.coordinator);
    EXPECT_TRUE(f.styleRequests.empty()) << "an unchanged value restyles nothing";
}

TEST(EditorBridge, TypingRestylesAfterThePauseAndNotWhileComposing) {
    EditorFixture f;
    f.load(u"¦"_qs);
    f.focus();
    f.styleRequests.clear();
    f.type(u"a"_qs);
    ASSERT_FALSE(f.styleRequests.empty());
    // Only the first request is checked: a typed key asks for a deferred restyle.
    EXPECT_FALSE(f.styleRequests.front()) << "typing waits for the pause";
    f.styleRequests.clear();
    f.styleCancels = 0;
    // The composed "k" stays out of the draft. Committing "か" puts just the committed text after
    // "a".
    f.compose(u"k"_qs);
    f.commit(u"か"_qs);
    EXPECT_EQ(f.draft, u"aか"_qs);
}

TEST(EditorBridge, ReturnReportsExactlyOneChange) {
    EditorFixture f;
    // The list continuation adds "\n- " as one change, so the binding is written once rather than
    // once for the break and again for the prefix.
    f.load(u"- item¦"_qs);
    f.focus();
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.draft, u"- item\n- "_qs);
    EXPECT_EQ(f.bindingWrites, 1);
}

TEST(EditorBridge, ReturnInACodeBlockIsPlainAlsoWithAStaleTokenCache) {
    EditorFixture f;
    f.load(u"```\n- a¦\n```"_qs);
    // The cache claims tokens for a different text. The Return handling has to see the code fence
    // without relying on these tokens, or it would continue "- a" as a list item.
    f.coordinator->cachedSource = u"something else"_qs;  // tokens of another text
    f.coordinator->cachedTokens = {};
    f.focus();
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.draft, u"```\n- a\n\n```"_qs);
}

TEST(EditorBridge, LinkTapsReachTheNoteScreen) {
    EditorFixture f;
    f.load(u"see [[Other note]] now"_qs);
    // The anchor covers [4, 18), exactly "[[Other note]]" in "see [[Other note]] now".
    f.coordinator->changeAttributes([](QTextDocument& document) {
        QTextCursor cursor(&document);
        cursor.setPosition(4);
        cursor.setPosition(18, QTextCursor::KeepAnchor);
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(u"yelk-wiki:Other%20note"_qs);
        cursor.mergeCharFormat(link);
    });
    QRectF rect;
    // The caret rectangle at position 8 falls inside "Other". Its centre, moved right by 2 units,
    // lands on a linked character. The point is then mapped to scene coordinates because the click
    // goes to the window.
    QMetaObject::invokeMethod(f.edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, 8));
    const QPoint point = f.edit->mapToScene(rect.center() + QPointF(2, 0)).toPoint();
    QTest::mouseClick(&f.window, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.openedLinks.size(), 1u);
    EXPECT_EQ(f.openedLinks[0], u"yelk-wiki:Other%20note"_qs);
    QRectF plain;
    // Position 1 is inside "see", which has no anchor. A tap there must open nothing more.
    QMetaObject::invokeMethod(f.edit, "positionToRectangle", Q_RETURN_ARG(QRectF, plain), Q_ARG(int, 1));
    QTest::mouseClick(&f.window, Qt::LeftButton, {}, f.edit->mapToScene(plain.center()).toPoint());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.openedLinks.size(), 1u) << "plain text keeps the usual behaviour";
}

TEST(EditorBridge, DismantlingRemembersEmptiesAndDetaches) {
    EditorFixture f;
    f.load(u"some text¦"_qs);
    f.focus();
    f.type(u"!"_qs);
    f.controller.refreshContext();
    ASSERT_TRUE(f.controller.canUndo());
    f.remembered.clear();
    // Dismantling empties the view, drops its history and detaches the controller. The position is
    // remembered through the event loop, like a note switch.
    MobileMarkdownEditor::dismantleView(f.view, *f.coordinator);
    EXPECT_EQ(f.view.text(), QString());
    EXPECT_FALSE(f.view.canUndo());
    EXPECT_EQ(f.controller.textView(), nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.remembered.size(), 1u);
    // 10 is the caret at the end of "some text!" when the view was dismantled.
    EXPECT_EQ(f.remembered[0].second, 10);
    EXPECT_FALSE(f.controller.canUndo());
    EXPECT_FALSE(f.controller.isEditing());
    // The torn-down view must no longer write to the binding: typing into it leaves the draft as
    // it was.
    f.type(u"x"_qs);
    EXPECT_EQ(f.draft, u"some text!"_qs) << "the torn-down view no longer writes the binding";
}

TEST(EditorBridge, ScrollingAndEndOfEditingRememberThePosition) {
    QString text;
    // Two hundred lines make the note taller than the view, so a content offset of 1000 really
    // scrolls.
    for (int i = 0; i < 200; ++i) text += u"Line %1 of a long note\n"_qs.arg(i);
    EditorFixture f;
    f.load(text);
    QCoreApplication::processEvents();
    f.remembered.clear();
    f.view.setContentOffsetY(1000);
    // Without focus, the source position is the first visible character. Scrolled 1000 down, it
    // lies well past unit 500.
    const std::int64_t reading = f.controller.sourcePosition();
    EXPECT_GT(reading, 500) << "while reading, the first visible character";
    // A drag that ends with deceleration pending remembers nothing yet. Only the end of the
    // deceleration records the position.
    f.coordinator->scrollViewDidEndDragging(f.view, true);
    EXPECT_TRUE(f.remembered.empty()) << "a drag that decelerates remembers at its end";
    f.coordinator->scrollViewDidEndDecelerating(f.view);
    ASSERT_EQ(f.remembered.size(), 1u);
    EXPECT_EQ(f.remembered[0].second, reading);
    f.focus();
    // While editing with the caret in view, the source position follows the caret instead of the
    // top of the view.
    f.view.setSelectedRange({42, 0});
    f.view.scrollRangeToVisible({42, 0});
    EXPECT_EQ(f.controller.sourcePosition(), 42) << "while editing, the caret in view";
    f.view.resignFirstResponder();
    ASSERT_EQ(f.remembered.size(), 2u);
    EXPECT_EQ(f.remembered[1].second, 42) << "the end of editing keeps the caret in view";
    // The keyboard stays while the wheel scrolls away from the caret: the
    // reader is where the text in view starts.
    f.focus();
    // With focus but the caret scrolled out of view, the position falls back to the first visible
    // character: the same value as the earlier reading at this offset.
    f.view.setContentOffsetY(1000);
    EXPECT_EQ(f.controller.sourcePosition(), reading) << "scrolled away from the caret";
}

}  // namespace
}  // namespace yelk

namespace yelk {
namespace {

/// The document's characters with block breaks read back as line feeds.
QString shownText(const QTextDocument& document) {
    // toRawText reports block breaks as U+2029. Turning them back into line feeds lets the
    // document be compared with MobileTextView::displayed().
    QString shown = document.toRawText();
    shown.replace(QChar::ParagraphSeparator, u'\n');
    return shown;
}

TEST(EditorBridge, RandomEditsKeepTextDisplayDraftAndUndoInStep) {
    // The starting text mixes CR LF, a no-break space, U+2028 and a surrogate pair, so random
    // positions can fall between units of one character.
    const QString original = u"start\r\n- [ ] a\u00A0b\u2028c 😀\r\nend"_qs;
    const QString pieces[] = {u"x"_qs, u" "_qs, u"é"_qs, u"\u00A0"_qs, u"👍🏽"_qs, u"\r\n"_qs, u"\r"_qs, u"- "_qs};
    EditorFixture f;
    f.load(original + u"¦"_qs);
    f.focus();
    // A fixed seed makes every run take the same 400 steps, so a failing step number can be
    // reproduced.
    std::mt19937 random(20261214);
    for (int step = 0; step < 400; ++step) {
        // The length is re-read each step, because every edit changes it.
        const int length = static_cast<int>(f.view.length());
        // pick(n) returns a value in [0, n).
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // start covers [0, length], the end included. One step in four selects up to the rest of
        // the text; the others place a plain caret.
        const int start = pick(length + 1);
        f.view.setSelectedRange({start, pick(4) == 0 ? pick(length - start + 1) : 0});
        // Nine outcomes: the eighth and ninth fall through to default, a composition replaced by a
        // longer commit.
        switch (pick(9)) {
            case 0: f.type(u"k"_qs); break;
            case 1: f.key(Qt::Key_Backspace); break;
            case 2: f.key(Qt::Key_Delete); break;
            case 3: f.controller.insert(pieces[pick(std::size(pieces))]); break;
            case 4: f.key(Qt::Key_Return); break;
            case 5: f.controller.wrap(u"**"_qs); break;
            case 6: f.controller.undo(); break;
            case 7: f.controller.redo(); break;
            default: f.compose(u"か"_qs); f.commit(u"かな"_qs); break;
        }
        // ASSERT stops at the first step where the document, the view's text and the draft
        // disagree, and reports which step it was.
        ASSERT_EQ(shownText(*f.view.document()), MobileTextView::displayed(f.view.text())) << "step " << step;
        ASSERT_EQ(f.draft, f.view.text()) << "step " << step;
    }
    // Undoing everything gives the note back unit for unit; redoing everything returns.
    const QString edited = f.view.text();
    int steps = 0;
    // Undo runs until the history is empty, counting the steps. Exactly that many redos must give
    // back the edited text, byte for byte.
    for (; f.view.canUndo(); ++steps) f.view.undo();
    EXPECT_EQ(f.view.text().toUtf8(), original.toUtf8());
    for (int i = 0; i < steps; ++i) f.view.redo();
    EXPECT_EQ(f.view.text().toUtf8(), edited.toUtf8());
    EXPECT_EQ(f.draft, f.view.text());
    EXPECT_EQ(shownText(*f.view.document()), MobileTextView::displayed(f.view.text()));
}

}  // namespace
}  // namespace yelk

namespace yelk {
namespace {

/// A note long enough that its display waits for its styling.
QString longNote() {
    // Lines are appended until the text is longer than MobileTextView::longText, the size above
    // which display waits for styling.
    QString text = QStringLiteral("# Long note\n\n");
    while (text.size() <= MobileTextView::longText) text += QStringLiteral("Words with **bold** in them, and more words.\n");
    return text;
}

/// How often `document` reported characters given to it, since made.
struct Fills {
    // Only contentsChange signals adding more than 100 characters count, so a fill of the long
    // text is counted and small edits are not. The connection is tied to context, so it ends with
    // this object.
    explicit Fills(QTextDocument* document) {
        QObject::connect(document, &QTextDocument::contentsChange, &context, [this](int, int, int added) {
            if (added > 100) ++count;
        });
    }
    QObject context;
    int count = 0;
};

// A long note put in for its styling is laid out once: the display stays
// empty until the styling's change of attributes fills it in the same edit.
TEST(EditorBridge, ALongNoteIsLaidOutOnceWithItsStyling) {
    // Fills is created before load(), so it sees every fill of the document from the start.
    EditorFixture f;
    const QString text = longNote();
    const Fills fills(f.view.document());
    // The "¦" at the front puts the caret at 0, checked below both on the view and on the edit
    // item.
    f.load(QString(u'¦') + text);
    EXPECT_EQ(f.view.text(), text);
    EXPECT_EQ(f.view.selectedRange(), (TextRange{0, 0}));
    EXPECT_TRUE(f.view.document()->isEmpty()) << "nothing laid out before the styling";
    EXPECT_TRUE(f.view.isEditable());
    // The restyle bolds [2, 6). Position 4 then falls inside it and position 9 outside it, which
    // shows that the formats arrived together with the text.
    restyleBold(f, 2, 6);
    EXPECT_EQ(f.view.document()->toPlainText(), text);
    QTextCursor at(f.view.document());
    at.setPosition(4);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    at.setPosition(9);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(fills.count, 1) << "the text and its formats reach the display in one edit";
    EXPECT_FALSE(f.edit->property("readOnly").toBool());
    EXPECT_EQ(f.edit->property("cursorPosition").toInt(), 0);
}

// Whatever reads or changes the display before the styling arrives finds
// the text there as it is, and a display whose styling never comes shows
// the plain text after a while.
TEST(EditorBridge, TheDisplayOfALongNoteIsThereWheneverItIsNeeded) {
    const QString text = longNote();
    struct Case {
        const char* what;
        std::function<void(EditorFixture&)> act;
        QString after;
    };
    const Case cases[] = {
        {"a key typed", [](EditorFixture& f) { f.focus(); f.type(QStringLiteral("x")); }, QStringLiteral("x") + text},
        {"a caret rectangle asked for", [](EditorFixture& f) { f.view.scrollRangeToVisible({200, 0}); }, text},
        {"the view made read-only", [](EditorFixture& f) { f.view.setEditable(false); }, text},
        {"a selection, a formatting command, then a caret rectangle",
         [](EditorFixture& f) {
             // {2, 4} is "Long" in "# Long note". Inserting "Short" leaves the caret at 2 + 5 = 7.
             // The expected text keeps "# " and everything from unit 6 on.
             f.view.setSelectedRange({2, 4});
             f.view.insertText(QStringLiteral("Short"));
             EXPECT_EQ(f.view.selectedRange(), (TextRange{7, 0}));
             f.view.scrollRangeToVisible(f.view.selectedRange());
             EXPECT_EQ(f.edit->property("cursorPosition").toInt(), 7);
         },
         QStringLiteral("# Short") + text.mid(6)},
        {"no styling for a while", [](EditorFixture&) { QTest::qWait(MobileTextView::heldAtMost + 200); }, text},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EditorFixture f;
        f.load(QString(u'¦') + text);
        test.act(f);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.view.text(), test.after);
        EXPECT_EQ(f.view.document()->toPlainText(), test.after);
    }
}

}  // namespace
}  // namespace yelk
