// Live styling over a real QTextDocument: the formats each token kind leaves
// on exactly its characters, syntax hidden away from the caret's line and
// shown on it, source mode, the links wiki links and tags carry, and the room
// opened for inline images.

#include <QFontDatabase>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

#include "Editor/MobileMarkdownStyling.hpp"
#include "Editor/MobileTextView.hpp"
#include "Appearance/YelkColors.hpp"
#include "Appearance/YelkFonts.hpp"

namespace yelk {
namespace {

using Format = std::function<bool(const QTextCharFormat&)>;

// A document showing `text` the way the editor's text view does (line feeds
// as paragraph breaks, one position per unit), styled with the engine's
// tokens as the editor styles it: each restyle writes what changed since the
// last one.
struct Styled {
    explicit Styled(const QString& text, MobileStylingOptions options = caretAtEnd())
        : text(text), options(std::move(options)) {
        // Undo stays off as in the editor's document; styling writes should add no steps.
        document.setUndoRedoEnabled(false);
        document.documentLayout();  // a document reports its changes once it has a layout, as an editor's has
        // The text goes in the way the text view shows it, so every position matches the QString.
        QTextCursor(&document).insertText(MobileTextView::displayed(text));
        // Edits are recorded so the next restyle knows what is unchanged; the styling's own format
        // writes are left out while writing is set.
        QObject::connect(&document, &QTextDocument::contentsChange, [this](int position, int removed, int added) {
            if (!writing) changes.changed(position, removed, added);
        });
        restyle();
    }

    // The caret after the text: on no line of the tokens when the text ends with a line feed.
    static MobileStylingOptions caretAtEnd() {
        MobileStylingOptions options;
        // 1 << 20 is 1048576, far past the end of any text in these tests.
        options.selection = {1 << 20, 0};
        return options;
    }

    // Styles the whole text, then applies only what differs from the last applied styling, given
    // the ranges untouched since then; with no earlier styling it passes null.
    void restyle() {
        styled = MobileMarkdownStyling::style(text, MarkdownEngine::tokens(text.toStdString()), options);
        writing = true;
        // Format writes also fire contentsChange; the flag keeps them out of the change record.
        applied = MobileMarkdownStyling::apply(document, text, styled, written ? &*written : nullptr,
                                               changes.unchanged());
        writing = false;
        // When apply refuses, the last styling and the recorded changes are kept, so the next
        // restyle starts from the same base.
        if (!applied) return;
        written = styled;
        // A fresh record over the text's new length starts once the document matches the styling.
        changes.reset(text.size());
    }

    /// Replaces `removed` units at `position` by `inserted`, as the text view
    /// changes its document: the new characters take the format before them.
    void edit(int position, int removed, const QString& inserted) {
        // Selects the replaced units so one call either removes them or types over them.
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + removed, QTextCursor::KeepAnchor);
        if (inserted.isEmpty()) {
            cursor.removeSelectedText();
        } else {
            cursor.insertText(MobileTextView::displayed(inserted));
        }
        // The QString gets the same edit, keeping it aligned with the document for the next
        // restyle.
        text.replace(position, removed, inserted);
    }

    // Looks through the fragments of the position's block; a position held by no fragment, such as
    // a paragraph break, gives a default format.
    QTextCharFormat at(int position) const {
        const QTextBlock block = document.findBlock(position);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto fragment = it.fragment();
            if (position >= fragment.position() && position < fragment.position() + fragment.length()) {
                return fragment.charFormat();
            }
        }
        return {};
    }
    QTextBlockFormat blockAt(int position) const { return document.findBlock(position).blockFormat(); }
    QColor foreground(int position) const { return at(position).foreground().color(); }

    QString text;
    MobileStylingOptions options;
    QTextDocument document;
    MobileStyledText styled;
    bool applied = false;
    // Empty until the first apply succeeds; afterwards it holds the styling now in the document.
    std::optional<MobileStyledText> written;
    // Edits made since the last applied restyle.
    MobileTextChanges changes;
    bool writing = false;
};

// The warm light palette, which the styling uses when the options leave the theme alone
// (ColoursFollowTheTheme sets another).
const YelkColors colors{YelkTheme::warmLight};

/// Whether the run asks for the code font; which font a machine then draws
/// with is up to its font matcher and not looked at.
bool codeFont(const QTextCharFormat& format) { return format.font().families() == YelkFonts::codeFamilies(); }
// Qt reports -1 when a font's size was set in points, so this matches only pixel-sized fonts.
bool sized(const QTextCharFormat& format, int pixels) { return format.font().pixelSize() == pixels; }
bool bold(const QTextCharFormat& format) { return format.fontWeight() == QFont::Bold; }

// Every character in [start, start + length) must match the format, and the characters right
// before and after must not.
struct KindCase {
    const char* name;
    QString text;
    int start;
    int length;
    Format format;
};

// Code asks for a family the setup installs, then the desktop's fixed font,
// so a machine whose fixed font is some other family draws the same code.
TEST(MarkdownStyling, CodeAsksForDejaVuSansMonoThenTheDesktopsFixedFont) {
    const QStringList families = YelkFonts::codeFamilies();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.front(), "DejaVu Sans Mono");
    // The desktop's fixed family is matched without regard to case.
    EXPECT_TRUE(families.contains(QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), Qt::CaseInsensitive));
    // removeDuplicates returns how many it dropped, so 0 means each family is listed once.
    EXPECT_EQ(QStringList(families).removeDuplicates(), 0);
    const QFont code = MobileMarkdownStyling::qtFont(MobileStyleFont{true, 15, QFont::Medium, false});
    EXPECT_EQ(code.families(), families);
    EXPECT_EQ(code.styleHint(), QFont::Monospace);
    EXPECT_EQ(code.pixelSize(), 15);
    EXPECT_EQ(code.weight(), QFont::Medium);
    // A default font is body text and asks for other families.
    EXPECT_NE(MobileMarkdownStyling::qtFont(MobileStyleFont{}).families(), families) << "body text";
}

TEST(MarkdownStyling, EachTokenKindStylesExactlyItsCharacters) {
    // In this block "let" sits at 4 to 6, the string at 12 to 14 and "// c" at 16 to 19; the range
    // covers everything but the last line feed.
    const QString codeBlock = QStringLiteral("```\nlet x = \"s\" // c\n```\n");
    const std::vector<KindCase> cases = {
        {"heading 1", "# Title\n", 0, 7, [](const QTextCharFormat& f) { return sized(f, 31) && bold(f); }},
        {"heading 2", "## Sub\n", 0, 6, [](const QTextCharFormat& f) { return sized(f, 24) && bold(f); }},
        {"heading 3", "### Sub\n", 0, 7, [](const QTextCharFormat& f) { return sized(f, 20) && bold(f); }},
        {"heading 6", "###### Sub\n", 0, 10, [](const QTextCharFormat& f) { return sized(f, 20) && bold(f); }},
        {"italic inside a heading keeps its size", "# A *B* C\n", 4, 3,
         [](const QTextCharFormat& f) { return sized(f, 31) && bold(f) && f.fontItalic(); }},
        {"bold", "a **b** c\n", 2, 5, [](const QTextCharFormat& f) { return bold(f) && sized(f, 17); }},
        {"italic", "a *b* c\n", 2, 3, [](const QTextCharFormat& f) { return f.fontItalic() && !bold(f); }},
        {"code", "a `b` c\n", 2, 3,
         [](const QTextCharFormat& f) { return sized(f, 16) && codeFont(f) && f.background().color() == colors.codeBackground(); }},
        {"strikethrough", "a ~~b~~ c\n", 2, 5, [](const QTextCharFormat& f) { return f.fontStrikeOut(); }},
        {"underline", "a ~b~ c\n", 2, 3, [](const QTextCharFormat& f) { return f.fontUnderline(); }},
        {"highlight", "a ==b== c\n", 2, 5, [](const QTextCharFormat& f) { return f.background().color() == colors.highlight(); }},
        {"web link", "a [s](https://e.com/x) c\n", 2, 20,
         [](const QTextCharFormat& f) { return f.isAnchor() && f.anchorHref() == "https://e.com/x" && f.fontUnderline(); }},
        {"mail link", "a [me](mailto:a@b.c) c\n", 2, 18, [](const QTextCharFormat& f) { return f.anchorHref() == "mailto:a@b.c"; }},
        {"wiki link", "see [[Meeting notes#Agenda]] now\n", 4, 24,
         [](const QTextCharFormat& f) { return f.anchorHref() == "yelk-wiki:Meeting%20notes%23Agenda"; }},
        {"tag", "a #work/meetings b\n", 2, 14, [](const QTextCharFormat& f) { return f.anchorHref() == "yelk-tag:work%2Fmeetings"; }},
        {"task box", "- [ ] open\n", 0, 5,
         [](const QTextCharFormat& f) { return codeFont(f) && f.fontWeight() == QFont::Medium && !f.fontStrikeOut(); }},
        {"done task strikes its whole line", "- [x] done\nnext\n", 0, 11,
         [](const QTextCharFormat& f) { return f.fontStrikeOut() && f.foreground().color() == colors.muted(); }},
        {"quote", "> quoted\n\nafter\n", 0, 8,
         [](const QTextCharFormat& f) { return f.foreground().color() == colors.muted() && f.fontItalic(); }},
        {"footnote", "Note[^1] end\n", 4, 4,
         [](const QTextCharFormat& f) { return sized(f, 15) && f.baselineOffset() > 0 && f.foreground().color() == colors.link(); }},
        {"code block", codeBlock, 0, static_cast<int>(codeBlock.size()) - 1,
         [](const QTextCharFormat& f) { return codeFont(f) && f.background().color() == colors.codeBackground(); }},
        {"keyword in a code block", codeBlock, 4, 3, [](const QTextCharFormat& f) { return f.foreground().color() == colors.syntax(); }},
        {"string in a code block", codeBlock, 12, 3, [](const QTextCharFormat& f) { return f.foreground().color() == colors.syntax(); }},
        {"comment in a code block", codeBlock, 16, 4, [](const QTextCharFormat& f) { return f.foreground().color() == colors.syntax(); }},
        {"keyword in a later code block", "intro\n```\nreturn x\n```\n", 10, 6,
         [](const QTextCharFormat& f) { return f.foreground().color() == colors.syntax(); }},
        {"table", "| a | b |\n|---|---|\n| 1 | 2 |\n", 0, 29,
         [](const QTextCharFormat& f) { return codeFont(f) && sized(f, 15) && f.background().color() == colors.codeBackground(); }},
    };
    // Each case gets its own document, with the caret past the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Styled styled(c.text);
        ASSERT_TRUE(styled.applied);
        for (int i = c.start; i < c.start + c.length; ++i) {
            // A line feed becomes a paragraph break with no fragment of its own, so its format is
            // not checked.
            if (c.text[i] == u'\n') continue;
            EXPECT_TRUE(c.format(styled.at(i))) << "inside at " << i;
        }
        if (c.start > 0) {
            EXPECT_FALSE(c.format(styled.at(c.start - 1))) << "before";
        }
        const int after = c.start + c.length;
        if (after < c.text.size() && c.text[after] != u'\n') {
            EXPECT_FALSE(c.format(styled.at(after))) << "after";
        }
    }
}

TEST(MarkdownStyling, LinksWithoutAnAllowedSchemeOnlyKeepTheirText) {
    for (const QString& text : {QStringLiteral("a [f](ftp://x.org/f) b\n"), QStringLiteral("a [f](notes.txt) b\n")}) {
        SCOPED_TRACE(text.toStdString());
        Styled styled(text);
        // The trailing line feed is left out; every other character is plain text colour with no
        // anchor.
        for (int i = 0; i < text.size() - 1; ++i) {
            EXPECT_FALSE(styled.at(i).isAnchor());
            EXPECT_EQ(styled.foreground(i), colors.text());
        }
    }
}

TEST(MarkdownStyling, HeadingsSpaceTheirParagraphs) {
    Styled styled(QStringLiteral("# One\n## Two\nbody\n"));
    // Offsets 0, 6 and 13 fall in "# One", "## Two" and "body".
    EXPECT_EQ(styled.blockAt(0).topMargin(), 0);
    EXPECT_EQ(styled.blockAt(0).bottomMargin(), 12);
    EXPECT_EQ(styled.blockAt(6).topMargin(), 18);
    EXPECT_EQ(styled.blockAt(6).bottomMargin(), 12);
    EXPECT_EQ(styled.blockAt(13).topMargin(), 0);
    EXPECT_EQ(styled.blockAt(13).bottomMargin(), 8);
    // Body paragraphs add 5 of spacing to the line's height rather than scaling it.
    EXPECT_EQ(styled.blockAt(13).lineHeight(), 5);
    EXPECT_EQ(styled.blockAt(13).lineHeightType(), QTextBlockFormat::LineDistanceHeight);
}

TEST(MarkdownStyling, TextSizeIsClampedAndCodeNeverGoesBelowTwelve) {
    // Sizes are clamped to 13..30: 40 gives 30, 10 gives 13, 17 stays.
    EXPECT_EQ(MobileMarkdownStyling::baseSize(40), 30);
    EXPECT_EQ(MobileMarkdownStyling::baseSize(10), 13);
    EXPECT_EQ(MobileMarkdownStyling::baseSize(17), 17);

    auto options = Styled::caretAtEnd();
    // With text at 13, code stays at 12 while the body keeps 13.
    options.fontSize = 13;
    Styled small(QStringLiteral("a `b` c\n"), options);
    EXPECT_TRUE(sized(small.at(3), 12));
    EXPECT_TRUE(sized(small.at(0), 13));
}

TEST(MarkdownStyling, TheTextColumnIsCentredAndAtMostSevenHundredTwentyWide) {
    const std::vector<std::pair<double, QMarginsF>> cases = {
        {390, {22, 24, 22, 64}}, {764, {22, 24, 22, 64}}, {1000, {140, 24, 140, 64}}, {30, {22, 24, 22, 64}},
    };
    for (const auto& [width, expected] : cases) EXPECT_EQ(MobileMarkdownStyling::insets(width), expected) << width;
    // A zero or negative width gives no insets at all.
    EXPECT_FALSE(MobileMarkdownStyling::insets(0));
    EXPECT_FALSE(MobileMarkdownStyling::insets(-5));
}

struct SyntaxCase {
    const char* name;
    QString text;
    TextRange selection;
    bool screenReader;
    // The position whose foreground colour is checked.
    int marker;
    QColor expected;
};

TEST(MarkdownStyling, SyntaxIsMutedOnTheCaretsLineAndPaintedAwayElsewhere) {
    const QString heading = QStringLiteral("## Heading\nbody\n");
    const QString highlight = QStringLiteral("a ==m== b\nbody\n");
    const QString spanning = QStringLiteral("**two\nlines**\nbody\n");
    const std::vector<SyntaxCase> cases = {
        {"caret on the heading", heading, {3, 0}, false, 0, colors.muted()},
        {"caret on the heading, the space after the marks", heading, {3, 0}, false, 2, colors.muted()},
        {"caret at the heading's line end", heading, {10, 0}, false, 1, colors.muted()},
        {"caret on another line", heading, {12, 0}, false, 0, colors.editorBackground()},
        {"caret on another line, the space after the marks", heading, {12, 0}, false, 2, colors.editorBackground()},
        {"a selection anywhere", heading, {12, 2}, false, 0, colors.muted()},
        {"a screen reader", heading, {12, 0}, true, 0, colors.muted()},
        {"hidden over a highlight takes its colour", highlight, {12, 0}, false, 2, colors.highlight()},
        {"caret inside a token spanning lines", spanning, {7, 0}, false, 0, colors.muted()},
        {"caret after a token spanning lines", spanning, {16, 0}, false, 0, colors.editorBackground()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Styled::caretAtEnd();
        options.selection = c.selection;
        options.screenReaderRunning = c.screenReader;
        Styled styled(c.text, options);
        EXPECT_EQ(styled.foreground(c.marker), c.expected);
    }
}

TEST(MarkdownStyling, MovingTheCaretRestylesOnlyTheSyntaxThatChanges) {
    Styled styled(QStringLiteral("## Heading\nbody **b**\n"));
    // With the caret past the text, both the heading marks at 0 and the bold marks at 16 are
    // hidden.
    EXPECT_EQ(styled.foreground(0), colors.editorBackground());
    EXPECT_EQ(styled.foreground(16), colors.editorBackground());

    // The caret on the heading shows its marks and leaves the heading size in place.
    styled.options.selection = {4, 0};
    styled.restyle();
    EXPECT_EQ(styled.foreground(0), colors.muted());
    EXPECT_EQ(styled.foreground(16), colors.editorBackground());
    EXPECT_TRUE(sized(styled.at(4), 24));

    // The caret in "body **b**" hides the heading marks and shows the bold ones around the "b" at
    // 18.
    styled.options.selection = {12, 0};
    styled.restyle();
    EXPECT_EQ(styled.foreground(0), colors.editorBackground());
    EXPECT_EQ(styled.foreground(16), colors.muted());
    EXPECT_TRUE(bold(styled.at(18)));

    // Restyling what is already in place changes nothing in the document.
    QSignalSpy changes(&styled.document, &QTextDocument::contentsChange);
    styled.restyle();
    // Format writes also fire contentsChange, so a count of 0 means nothing was written.
    EXPECT_EQ(changes.count(), 0);
}

struct EditCase {
    const char* name;
    QString before;
    int caretBefore;
    struct Edit {
        int position;
        int removed;
        QString inserted;
    };
    std::vector<Edit> edits;
    int caretAfter;
};

// Each restyle writes only what changed since the last one; the document
// ends up exactly as a restyle of the whole text leaves it.
TEST(MarkdownStyling, ARestyleAfterEditsLeavesWhatAWholeRestyleLeaves) {
    // Default options, not caretAtEnd, so the caret is on a line of the text before and after each
    // edit.
    const std::vector<EditCase> cases = {
        {"a letter typed in a paragraph", "# Title\n\nsome **bold** text\n\nmore\n", 12, {{25, 0, "x"}}, 26},
        {"a fence that makes the rest code", "start\n\n**a** and **b**\n\nend `x`\n", 7, {{7, 0, "```\n"}}, 11},
        {"a heading split in two", "# Head line\nbody\n", 6, {{6, 0, "\n"}}, 7},
        {"a heading joined with the next line", "# Head\nbody **b**\n", 6, {{6, 1, ""}}, 6},
        {"a letter deleted and typed again", "a **b** c\nnext\n", 14, {{4, 1, ""}, {4, 0, "b"}}, 5},
        {"the caret moving to another line", "## One\ntwo **b**\n~three~\n", 2, {}, 20},
        {"a line put before everything", "# Title\nbody `c`\n", 0, {{0, 0, "new\n"}}, 4},
        {"a Windows line end typed", "# Title\nbody **b**\n", 12, {{12, 0, "\r\n"}}, 14},
        {"the whole text replaced", "# One\n", 3, {{0, 6, "**two**\n"}}, 2},
        {"everything deleted", "# One\n**b**", 3, {{0, 11, ""}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MobileStylingOptions options;
        options.selection = {c.caretBefore, 0};
        Styled edited(c.before, options);
        // Every edit lands before a single restyle, so that restyle must cover all of them at
        // once.
        for (const auto& e : c.edits) edited.edit(e.position, e.removed, e.inserted);
        edited.options.selection = {c.caretAfter, 0};
        edited.restyle();
        ASSERT_TRUE(edited.applied);
        // A fresh document styled from the final text and options is the reference.
        Styled whole(edited.text, edited.options);
        ASSERT_EQ(edited.document.toRawText(), whole.document.toRawText());
        for (int i = 0; i < edited.text.size(); ++i) {
            EXPECT_EQ(edited.at(i), whole.at(i)) << "at " << i;
            EXPECT_EQ(edited.blockAt(i), whole.blockAt(i)) << "at " << i;
        }
    }
}

TEST(MarkdownStyling, AKeystrokeRewritesOnlyTheLineItChanged) {
    QString text;
    // 200 styled lines, so a whole restyle would write far more than the changed line.
    for (int i = 0; i < 200; ++i) text += QStringLiteral("line %1 with **bold** and `code` words\n").arg(i);
    const int line = static_cast<int>(text.indexOf(QStringLiteral("line 100 ")));
    const int lineEnd = static_cast<int>(text.indexOf(u'\n', line));
    const int typed = line + 9;
    MobileStylingOptions options;
    options.selection = {typed, 0};
    Styled styled(text, options);
    styled.edit(typed, 0, QStringLiteral("x"));
    styled.options.selection = {typed + 1, 0};
    // The spy starts after the edit, so it records only the restyle's writes.
    QSignalSpy changes(&styled.document, &QTextDocument::contentsChange);
    styled.restyle();
    for (const auto& change : changes) {
        const int position = change.at(0).toInt();
        EXPECT_GE(position, line);
        // The typed x moves the line's break from lineEnd to lineEnd + 1, so a write may reach
        // lineEnd + 2, the end of that break.
        EXPECT_LE(position + change.at(2).toInt(), lineEnd + 2) << "within the line and its break";
    }
}

TEST(MarkdownStyling, SourceModeShowsPlainMonospacedText) {
    auto options = Styled::caretAtEnd();
    options.sourceMode = true;
    // A preview is offered for every image, yet source mode must show none.
    options.preview = [](const QString&) { return MobileInlineImage(QImage(10, 10, QImage::Format_RGB32), {}, {}, {}); };
    const QString text = QStringLiteral("# Title\n**b** [[w]] #tag\n![](yelk-asset://A)\n");
    Styled styled(text, options);
    // The whole text is one character run in source mode.
    ASSERT_EQ(styled.styled.characters.size(), 1u);
    EXPECT_TRUE(styled.styled.previews.empty());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') continue;
        const auto format = styled.at(i);
        EXPECT_TRUE(codeFont(format));
        EXPECT_TRUE(sized(format, 16));
        EXPECT_FALSE(format.isAnchor());
        EXPECT_EQ(format.foreground().color(), colors.text());
    }
    // Headings get no margin in source mode.
    EXPECT_EQ(styled.blockAt(0).topMargin(), 0);
}

TEST(MarkdownStyling, ApplyingNeverTouchesTheTextUndoOrModifiedFlag) {
    // The editor keeps its own undo stack; a document that still records
    // steps stops doing so, and styling adds none.
    QTextDocument document;
    QTextCursor(&document).insertText(QStringLiteral("# Title\nbody"));
    // The document starts unmodified, with an undo step from the insert.
    document.setModified(false);
    ASSERT_TRUE(document.isUndoAvailable());
    const QString text = QStringLiteral("# Title\nbody");
    const auto styled = MobileMarkdownStyling::style(text, MarkdownEngine::tokens(text.toStdString()), {});
    ASSERT_TRUE(MobileMarkdownStyling::apply(document, text, styled));
    EXPECT_FALSE(document.isUndoRedoEnabled());
    EXPECT_FALSE(document.isUndoAvailable());
    EXPECT_FALSE(document.isModified());
    // Blocks are separated by U+2029 in raw text; the text itself is left as it was.
    EXPECT_EQ(document.toRawText(), QStringLiteral("# Title\u2029body"));
}

TEST(MarkdownStyling, ApplyingRefusesADocumentHoldingAnotherText) {
    QTextDocument document;
    QTextCursor(&document).insertText(QStringLiteral("**a**"));
    const QString text = QStringLiteral("**ab**");
    const auto styled = MobileMarkdownStyling::style(text, MarkdownEngine::tokens(text.toStdString()), {});
    // "**a**" is not "**ab**", so apply refuses and writes no bold.
    EXPECT_FALSE(MobileMarkdownStyling::apply(document, text, styled));
    EXPECT_FALSE(document.begin().begin().fragment().charFormat().fontWeight() == QFont::Bold);
}

TEST(MarkdownStyling, CarriageReturnLineFeedsStyleTheRightCharacters) {
    // The text view shows a carriage return as a stand-in of its own, so
    // every position of the text is the same in the document.
    const QString text = QStringLiteral("a\r\nb\r\n**c**\r\nd\u2028e ==f==");
    Styled styled(text);
    ASSERT_TRUE(styled.applied);
    // "c" is at 8; c - 4 is the carriage return at 4.
    const int c = static_cast<int>(text.indexOf(u'c'));
    const int f = static_cast<int>(text.indexOf(u'f'));
    EXPECT_EQ(styled.at(c).fontWeight(), QFont::Bold);
    EXPECT_NE(styled.at(c - 4).fontWeight(), QFont::Bold);
    // f - 4 is the "e" two units before the highlight's opening marks.
    EXPECT_EQ(styled.at(f).background().color(), colors.highlight());  // after the line separator
    EXPECT_NE(styled.at(f - 4).background().color(), colors.highlight());
}

struct EncodingCase {
    QString raw;
    QString encoded;
};

TEST(MarkdownStyling, WikiAndTagTargetsArePercentEncoded) {
    const std::vector<EncodingCase> cases = {
        {"Meeting notes#Agenda", "Meeting%20notes%23Agenda"},
        {"work/meetings", "work%2Fmeetings"},
        {"a|b", "a%7Cb"},
        {"keep-this.one_too~", "keep-this.one_too~"},
        {QStringLiteral("Café 日本"), QStringLiteral("Café%20日本")},
        {QStringLiteral("e\u0301"), QStringLiteral("e\u0301")},  // a combining mark stays
        {QStringLiteral("😀"), "%F0%9F%98%80"},
        {"100%", "100%25"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MobileMarkdownStyling::percentEncoded(c.raw), c.encoded) << c.raw.toStdString();
    }
    // The wiki and tag links put their scheme before the encoded target.
    EXPECT_EQ(MobileMarkdownStyling::wikiLink("A b"), QStringLiteral("yelk-wiki:A%20b"));
    EXPECT_EQ(MobileMarkdownStyling::tagLink(QStringLiteral("ü/x")), QStringLiteral("yelk-tag:ü%2Fx"));
}

TEST(MarkdownStyling, OnlyWebMailAndAttachmentLinksLeaveTheText) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://example.com/a?b=c", true}, {"HTTP://EXAMPLE.COM", true},
        {"mailto:someone@example.com", true}, {"yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"ftp://example.com", false},       {"notes.txt", false},
        {"javascript:alert(1)", false},      {"file:///etc/passwd", false},
        {"", false},                         {"https://exa mple.com", false},
    };
    for (const auto& [destination, allowed] : cases) {
        const auto link = MobileMarkdownStyling::outgoingLink(destination);
        EXPECT_EQ(link.has_value(), allowed) << destination.toStdString();
        if (link) {
            EXPECT_EQ(*link, destination);
        }
    }
}

TEST(MarkdownStyling, OutOfRangeTokensAndMarkersAreSkippedOneByOne) {
    const QString text = QStringLiteral("abc **d**\n");
    auto tokens = MarkdownEngine::tokens(text.toStdString());
    // Bold from -1 starts before the text, so position 0 stays normal weight.
    tokens.insert(tokens.begin(), MarkdownToken{{-1, 3}, MarkdownToken::Kind::bold(), {}});
    // 8 + 40 runs past the ten units of the text, so nothing turns italic.
    tokens.push_back(MarkdownToken{{8, 40}, MarkdownToken::Kind::italic(), {}});
    tokens.push_back(MarkdownToken{{0, 0}, MarkdownToken::Kind::code(), {}});
    // The strike itself fits, but its markers do not: one starts at -2, one is empty and one runs
    // to 11; each is skipped, so position 2 keeps the text colour.
    tokens.push_back(MarkdownToken{{0, 3}, MarkdownToken::Kind::strike(), {{-2, 1}, {2, 0}, {2, 9}}});
    const auto styled = MobileMarkdownStyling::style(text, tokens, Styled::caretAtEnd());
    EXPECT_EQ(styled.characterAt(0).font.weight, QFont::Normal);
    EXPECT_FALSE(styled.characterAt(8).font.italic);
    EXPECT_TRUE(styled.characterAt(0).strikethrough);
    EXPECT_EQ(styled.characterAt(2).foreground, colors.text());
    // The engine's own bold over "**d**" still applies at 6, the "d".
    EXPECT_EQ(styled.characterAt(6).font.weight, QFont::Bold);
}

TEST(MarkdownStyling, ColoursFollowTheTheme) {
    auto options = Styled::caretAtEnd();
    options.theme = YelkTheme::midnight;
    Styled styled(QStringLiteral("## H\nplain ==x==\n"), options);
    const YelkColors dark(YelkTheme::midnight);
    // 6 is inside "plain", and 0 is a hidden heading mark painted in the dark editor background.
    EXPECT_EQ(styled.foreground(6), dark.text());
    EXPECT_EQ(styled.foreground(0), dark.editorBackground());
    // 13 is the "x" inside the highlight marks.
    EXPECT_EQ(styled.at(13).background().color(), dark.highlight());
    EXPECT_EQ(styled.styled.background, dark.editorBackground());
}

}  // namespace
}  // namespace yelk
