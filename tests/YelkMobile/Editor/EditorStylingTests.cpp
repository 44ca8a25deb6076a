// The editor view with its live styling plugged in: restyles after the typing
// pause, syntax shown on the caret's line only, undo across restyles, note
// switches and inline image previews, all through the QML editor view.

#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileInlineImageView.hpp"
#include "Editor/MobileMarkdownEditorHost.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/Editor/EditorTextSource.hpp"
#include "YelkMobile/VirtualScheduler.hpp"
#include "Appearance/YelkColors.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

/// The QML editor view in a window, styled on a virtual clock with tokens made at once.
class StyledEditor {
public:
    // The virtual clock runs restyles only when a test advances it, with each piece of work done
    // at once on the test's thread; the real clock leaves the host's own scheduler and worker in
    // place.
    enum class Clock { virtualClock, realClock };

    // Each editor gets a fresh note ID, so two editors built side by side, as in the line-ends
    // test, are separate notes. If the view has no host, the EXPECT fails and the constructor
    // returns early, so every test asserts the host before using it.
    explicit StyledEditor(const QString& text, YelkTheme theme = YelkTheme::warmLight, int width = 560,
                          int height = 380, Clock pace = Clock::virtualClock)
        : source(text),
          screen("MobileMarkdownEditorView.qml",
                 {{"source", QVariant::fromValue<QObject*>(&source)},
                  {"noteID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                  {"theme", QVariant::fromValue(theme)},
                  {"controller", QVariant::fromValue(&controller)}},
                 width, height) {
        // The view is the window's first content child; with no window, root and host stay null
        // rather than crashing here.
        root = screen.window() ? screen.window()->contentItem()->childItems().value(0) : nullptr;
        host = root ? root->property("host").value<MobileMarkdownEditorHost*>() : nullptr;
        EXPECT_NE(host, nullptr);
        if (!host || pace == Clock::realClock) return;
        // Work is recorded, run and finished in one go, so a restyle that falls due during
        // clock->advance has styled the document before advance returns. Only tokenising work is
        // recorded, with the text it was given.
        host->setStylingClock(clock, [this](std::shared_ptr<MobileRestyleScheduler::Work> work) {
            if (work->tokenises) tokenised.push_back(work->text);
            work->run();
            work->finish();
        });
        // Runs the events queued so far, so the test starts from a settled view.
        QCoreApplication::processEvents();
    }

    MobileTextView& view() { return *controller.textView(); }
    QTextDocument& document() { return *view().document(); }

    /// The format of the character at `position` as the document shows it.
    QTextCharFormat formatAt(int position) {
        // Walks the fragments of the position's block; a position that no fragment contains, such
        // as a block's end, gives an empty format.
        const QTextBlock block = document().findBlock(position);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().contains(position)) return it.fragment().charFormat();
        }
        return {};
    }
    QColor colourAt(int position) { return formatAt(position).foreground().color(); }
    // Any weight from Bold up counts, so heavier weights pass too.
    bool boldAt(int position) { return formatAt(position).fontWeight() >= QFont::Bold; }
    bool italicAt(int position) { return formatAt(position).fontItalic(); }
    /// The character at `position` is painted in what lies behind it (a code span's shade or the editor's).
    bool hiddenAt(int position) {
        const QTextCharFormat format = formatAt(position);
        // A code span paints its own shade, so its markers are hidden when they match that shade;
        // elsewhere the theme's editor background is what they must match.
        const QColor behind = format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color()
                                                                              : YelkColors(host->theme()).editorBackground();
        return format.foreground().color() == behind;
    }

    // Sets a collapsed selection, then runs the queued events so the caret move has been handled,
    // including the restyle it can set off, before the test reads formats.
    void putCaret(qsizetype position) {
        view().setSelectedRange({position, 0});
        QCoreApplication::processEvents();
    }

    /// Focuses the editor, puts the caret at `position` and types `text` there.
    bool typeAt(qsizetype position, const QString& text) {
        // Focus comes first so that the typed keys reach the editor.
        controller.focus();
        putCaret(position);
        return screen.type("mobile.note.editor", text);
    }

    // Returns an empty list when the previews layer is missing, not a failure.
    std::vector<MobileInlineImageView*> previewViews() {
        std::vector<MobileInlineImageView*> found;
        if (QQuickItem* layer = screen.find("mobile.note.editor.previews")) {
            for (QQuickItem* child : layer->childItems()) {
                if (auto* preview = qobject_cast<MobileInlineImageView*>(child)) found.push_back(preview);
            }
        }
        return found;
    }

    // Members are built in the order declared: controller and source come before screen, whose
    // constructor is given their addresses, and are destroyed after it.
    MobileEditorController controller;
    editortest::EditorTextSource source;
    QmlScreen screen;
    QObject* root = nullptr;
    MobileMarkdownEditorHost* host = nullptr;
    std::shared_ptr<uitest::VirtualScheduler> clock = std::make_shared<uitest::VirtualScheduler>();
    // The texts handed to tokenising work, in the order that work ran.
    std::vector<QString> tokenised;
};

TEST(EditorStyling, TypingRestylesAfterThePauseWithoutTouchingTheText) {
    StyledEditor editor(u"Plain **bold** text"_qs);
    ASSERT_NE(editor.host, nullptr);
    // Index 8 is the first "b" of "**bold**", after "Plain " and the two stars.
    EXPECT_TRUE(editor.boldAt(8)) << "a loaded note is styled at once";
    EXPECT_FALSE(editor.boldAt(0));

    editor.controller.focus();
    editor.putCaret(editor.view().length());
    const auto tokenisedBefore = editor.tokenised.size();
    // Five keystrokes: a space, a star, "i", "t" and a star.
    ASSERT_TRUE(editor.screen.type("mobile.note.editor", u" *it*"_qs));
    const QString typed = u"Plain **bold** text *it*"_qs;
    ASSERT_EQ(editor.view().text(), typed);
    // "Plain **bold** text " is 20 characters, so the opening star is at 20 and "it*" starts at
    // 21.
    const int italic = static_cast<int>(typed.indexOf(u"it*"_qs));
    EXPECT_FALSE(editor.italicAt(italic)) << "no restyle before the pause";
    // 0.9 of the delay falls short of the pause; another 0.2 brings the total to 1.1 of the delay,
    // past it.
    editor.clock->advance(MobileRestyleScheduler::delay * 0.9);
    EXPECT_FALSE(editor.italicAt(italic));
    editor.clock->advance(MobileRestyleScheduler::delay * 0.2);
    EXPECT_TRUE(editor.italicAt(italic));
    EXPECT_TRUE(editor.boldAt(8));
    // One tokenising for the whole burst of typing, of the final text.
    ASSERT_EQ(editor.tokenised.size(), tokenisedBefore + 1);
    EXPECT_EQ(editor.tokenised.back(), typed);

    // Styling never writes the text back: every report came from a keystroke.
    EXPECT_EQ(editor.source.edits, 5);
    EXPECT_EQ(editor.view().text(), typed);
    EXPECT_EQ(editor.source.text(), typed);
}

// Uses the host's own clock and worker, so the test polls for up to 5 s instead of advancing a
// clock; index 9 is the "o" of "now".
TEST(EditorStyling, TheRealClockAndWorkerStyleTypedText) {
    StyledEditor editor(u"Plain"_qs, YelkTheme::warmLight, 560, 380, StyledEditor::Clock::realClock);
    ASSERT_NE(editor.host, nullptr);
    ASSERT_TRUE(editor.typeAt(5, u" **now**"_qs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.boldAt(9); }, 5000));
    EXPECT_EQ(editor.view().text(), u"Plain **now**"_qs);
}

TEST(EditorStyling, ARestyleOfAnOutdatedTextIsDropped) {
    StyledEditor editor(u"one"_qs);
    ASSERT_NE(editor.host, nullptr);
    editor.controller.focus();
    editor.putCaret(3);
    // The results arrive only when released, as from a slow worker.
    std::vector<std::function<void()>> held;
    // Swaps in a clock whose work is held until the test calls it, so a result can arrive after
    // the text has moved on.
    editor.host->setStylingClock(editor.clock, [&held](std::shared_ptr<MobileRestyleScheduler::Work> work) {
        held.push_back([work] {
            work->run();
            work->finish();
        });
    });
    // Runs and clears whatever was held before typing, so that held counts only the work the
    // typing queues.
    for (auto& release : held) release();
    held.clear();
    ASSERT_TRUE(editor.screen.type("mobile.note.editor", u" **a**"_qs));
    // Twice the delay is surely past the pause, so exactly one tokenising of " **a**" is queued
    // and held.
    editor.clock->advance(MobileRestyleScheduler::delay * 2);
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(editor.screen.type("mobile.note.editor", u"b"_qs));
    held.front()();  // tokens of " **a**" while the text is " **a**b"
    // Index 6 is the "a" between the stars. Since the clock has not moved since "b" was typed,
    // nothing else has restyled it either.
    EXPECT_FALSE(editor.boldAt(6)) << "tokens of an older text never style the new one";
    EXPECT_EQ(editor.view().text(), u"one **a**b"_qs);
}

TEST(EditorStyling, SyntaxShowsOnTheCaretsLineOnly) {
    // The "**" starts at 13, the backtick is at 26 and the first tilde at 38, so tilde + 1 and
    // tilde + 4 are the "w" and the "d" of "word".
    const QString text = u"# Title\nsome **bold** and `code`\nlast ~word~ line"_qs;
    StyledEditor editor(text);
    ASSERT_NE(editor.host, nullptr);
    const int hash = 0;
    const int star = static_cast<int>(text.indexOf(u"**"_qs));
    const int tick = static_cast<int>(text.indexOf(u'`'));
    const int tilde = static_cast<int>(text.indexOf(u'~'));
    struct Case {
        const char* where;
        qsizetype caret;
        bool hashHidden, starHidden, tickHidden, tildeHidden;
    };
    // On each line the caret is on, that line's markers show and every other line's markers are
    // painted in their background. The second case puts the caret at 17, inside "bold".
    const Case cases[] = {
        {"title line", 3, false, true, true, true},
        {"second line", star + 4, true, false, false, true},
        {"last line", text.size(), true, true, true, false},
        {"back to the top", 0, false, true, true, true},
    };
    // The cases run in order on one editor, so the last case checks that moving back to the top
    // hides the second line's markers again.
    for (const auto& c : cases) {
        editor.putCaret(c.caret);
        EXPECT_EQ(editor.hiddenAt(hash), c.hashHidden) << c.where;
        EXPECT_EQ(editor.hiddenAt(star), c.starHidden) << c.where;
        EXPECT_EQ(editor.hiddenAt(star + 1), c.starHidden) << c.where;
        EXPECT_EQ(editor.hiddenAt(tick), c.tickHidden) << c.where;
        EXPECT_EQ(editor.hiddenAt(tilde), c.tildeHidden) << c.where;
        // The letters inside the markers always show.
        EXPECT_FALSE(editor.hiddenAt(star + 2)) << c.where;
        EXPECT_FALSE(editor.hiddenAt(tilde + 1)) << c.where;
        EXPECT_FALSE(editor.hiddenAt(tilde + 4)) << c.where;
    }
    // Showing and hiding markers only recolours them; the text is never changed.
    EXPECT_EQ(editor.view().text(), text);
}

TEST(EditorStyling, UndoAndRedoSurviveRestyles) {
    StyledEditor editor(u"start"_qs);
    ASSERT_NE(editor.host, nullptr);
    ASSERT_TRUE(editor.typeAt(5, u" **x**"_qs));
    // Advancing by 1 is enough for the restyle to have run, as the bold check at 8, the "x",
    // shows.
    editor.clock->advance(1);
    ASSERT_TRUE(editor.boldAt(8));
    editor.putCaret(0);  // a caret move restyles too
    editor.putCaret(editor.view().length());
    ASSERT_TRUE(editor.view().canUndo());
    while (editor.view().canUndo()) editor.view().undo();
    EXPECT_EQ(editor.view().text(), u"start"_qs);
    EXPECT_EQ(editor.source.text(), u"start"_qs);
    editor.clock->advance(1);
    ASSERT_TRUE(editor.view().canRedo());
    while (editor.view().canRedo()) editor.view().redo();
    EXPECT_EQ(editor.view().text(), u"start **x**"_qs);
    editor.clock->advance(1);
    EXPECT_TRUE(editor.boldAt(8));
    EXPECT_EQ(editor.source.text(), u"start **x**"_qs);
}

TEST(EditorStyling, ANoteSwitchDropsThePendingRestyleOfTheOldNote) {
    StyledEditor editor(u"old note"_qs);
    ASSERT_NE(editor.host, nullptr);
    ASSERT_TRUE(editor.typeAt(8, u" *typed*"_qs));
    const QString oldText = u"old note *typed*"_qs;
    ASSERT_EQ(editor.view().text(), oldText);

    // The note ID and the text change in one turn, as the note screen does; processEvents then
    // applies them together.
    editor.root->setProperty("noteID", QUuid::createUuid().toString(QUuid::WithoutBraces));
    editor.source.replace(u"**new** note"_qs);
    QCoreApplication::processEvents();
    ASSERT_EQ(editor.view().text(), u"**new** note"_qs);
    // Index 3 is the "e" of "new", inside the stars.
    EXPECT_TRUE(editor.boldAt(3)) << "the new note is styled at once";
    editor.clock->advance(1);
    // Advancing the clock would run a restyle that was still pending, so finding no tokenising of
    // the old text shows the switch dropped it.
    EXPECT_EQ(std::count(editor.tokenised.begin(), editor.tokenised.end(), oldText), 0)
        << "the old note's pending restyle never ran";
    // The switch also clears the undo history, so the old note's typing cannot be undone into the
    // new note.
    EXPECT_FALSE(editor.view().canUndo());
    EXPECT_EQ(editor.view().text(), u"**new** note"_qs);
}

TEST(EditorStyling, WindowsLineEndsAreStyledAsLineFeedsAre) {
    const QString lines[] = {u"## Title"_qs, u"some **bold** and `code`"_qs, u"last line"_qs};
    const QString lf = lines[0] + u"\n"_qs + lines[1] + u"\n"_qs + lines[2] + u"\n"_qs;
    const QString crlf = lines[0] + u"\r\n"_qs + lines[1] + u"\r\n"_qs + lines[2] + u"\r\n"_qs;
    StyledEditor lineFeeds(lf);
    StyledEditor windows(crlf);
    ASSERT_NE(lineFeeds.host, nullptr);
    ASSERT_NE(windows.host, nullptr);
    ASSERT_EQ(windows.view().text(), crlf) << "the raw line ends stay";
    // Index 4 is the "i" of "Title", after "## T".
    ASSERT_TRUE(windows.boldAt(4)) << "the heading is styled";
    // Every character of each line looks the same with either line end.
    qsizetype atLineFeeds = 0;
    qsizetype atWindows = 0;
    // Only each line's own characters are compared. Offsets move past one character per line feed
    // and two per CRLF: after "## Title" (8), the second line starts at 9 in one text and at 10 in
    // the other.
    for (const QString& line : lines) {
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QTextCharFormat a = lineFeeds.formatAt(static_cast<int>(atLineFeeds + i));
            const QTextCharFormat b = windows.formatAt(static_cast<int>(atWindows + i));
            EXPECT_EQ(a.font(), b.font()) << line.toStdString() << " at " << i;
            EXPECT_EQ(a.foreground(), b.foreground()) << line.toStdString() << " at " << i;
            EXPECT_EQ(a.background(), b.background()) << line.toStdString() << " at " << i;
        }
        atLineFeeds += line.size() + 1;
        atWindows += line.size() + 2;
    }
}

TEST(EditorStyling, InlinePreviewFollowsTheProviderAndThePreviewRevision) {
    const QString text = u"A photo:\n![cat](yelk-asset://0B4C2F0A-1111-4222-8333-944445555666)\nafter"_qs;
    StyledEditor editor(text, YelkTheme::warmLight, 560, 520);
    ASSERT_NE(editor.host, nullptr);
    EXPECT_TRUE(editor.previewViews().empty()) << "no provider, no previews";

    bool available = true;
    std::vector<QString> asked;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 160));
    // The provider records every source it is asked for and returns null once the attachment is
    // gone.
    editor.host->setAttachmentPreview([&](const QString& source) -> std::shared_ptr<const MobileInlineImage> {
        asked.push_back(source);
        if (!available) return nullptr;
        return std::make_shared<const MobileInlineImage>(picture, u"cat.png"_qs, std::nullopt, std::nullopt);
    });
    QCoreApplication::processEvents();
    auto views = editor.previewViews();
    // The provider is asked once, for the one image link, and its view shows with a height.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views.front()->target(), u"yelk-asset://0B4C2F0A-1111-4222-8333-944445555666"_qs);
    EXPECT_TRUE(views.front()->isVisible());
    EXPECT_GT(views.front()->height(), 0);
    ASSERT_EQ(asked.size(), 1u);
    editor.screen.saveGrab(u"EditorStyling-preview"_qs);

    // Typing elsewhere keeps the cached preview and its view.
    ASSERT_TRUE(editor.typeAt(editor.view().length(), u"!"_qs));
    editor.clock->advance(1);
    ASSERT_EQ(editor.previewViews().size(), 1u);
    EXPECT_EQ(editor.previewViews().front(), views.front());
    EXPECT_EQ(asked.size(), 1u);

    // The attachment went: the next preview revision drops its view.
    available = false;
    // Bumping the preview revision makes the editor ask the provider again. Its null answer
    // removes the view.
    editor.root->setProperty("previewRevision", 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor.previewViews().empty());
    EXPECT_EQ(asked.size(), 2u);
}

TEST(EditorStyling, GrabsInLightAndDarkThemes) {
    const QString text =
        u"# Weekend plans\n\nA **short** list for *Saturday* with `code`, ==marks== and ~gone~.\n\n"
        u"- [x] buy bread\n- [ ] call the garage #errands\n\n> Remember: the cafe opens at nine.\n\n"
        u"See [[Garden notes]] and [the map](https://example.org/map).\n"_qs;
    // Each theme gets its own editor built with the same text; the grab is named by the theme's
    // raw value.
    for (const YelkTheme theme : {YelkTheme(YelkTheme::warmLight), YelkTheme(YelkTheme::midnight)}) {
        StyledEditor editor(text, theme, 640, 460);
        ASSERT_NE(editor.host, nullptr);
        // The caret sits on the first task line, so that line's syntax shows in the grab.
        editor.putCaret(text.indexOf(u"buy"_qs));
        editor.clock->advance(1);
        EXPECT_TRUE(editor.boldAt(static_cast<int>(text.indexOf(u"short"_qs))));
        EXPECT_EQ(editor.view().text(), text);
        editor.screen.saveGrab(u"EditorStyling-"_qs + theme.rawValue());
    }
}

}  // namespace
}  // namespace yelk
