#pragma once
// Live styling of a note's Markdown: from the text, its tokens, the caret and
// the appearance to the attributes of every character (`style`), and from
// those attributes to the formats of the QTextDocument an editor shows
// (`apply`). The text itself is never changed; only formats are.
//
// The pass in short: every character starts with the base appearance; each
// token adds its attributes over its range in token order (a later token wins
// for the same attribute; bold and italic add to the font already there, so
// bold inside a heading keeps the heading's size); syntax characters are muted
// on the caret's line and painted in the background colour elsewhere; wiki
// links and tags carry "yelk-wiki:" / "yelk-tag:" links with a percent-encoded
// target; image attachments get room above their line for a preview.
//
// How an editor styles its text: off the GUI thread,
//   styled = style(text, tokens, options)   options: theme, source mode, text
//       size, the selection, whether a screen reader runs (QAccessible::isActive),
//       the previews at hand (a copy of a MobileInlinePreviewCache's), the
//       view's width and `insets(width)`
// then on the GUI thread, under the guard that keeps its own changes from
// being reported as edits,
//   apply(document, text, styled, previous, unchanged)   writes only what
//       differs from the styling written before (`previous`), in the parts of
//       the text that stayed as they were (`unchanged`), and all the rest
//   typing format = charFormat(styled.base), background = styled.background
//   previews.layout(styled.previews, ...)   MobileInlinePreviews
// `MobileRestyleScheduler` decides when this runs and supplies the tokens.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <functional>
#include <optional>
#include <vector>

#include "Editor/MobileInlineImage.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "Appearance/YelkTheme.hpp"

class QTextDocument;

namespace yelk {

/// The font of a run of text, in logical pixels (the points of the layout).
struct MobileStyleFont {
    bool monospaced = false;
    double size = 17;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
    friend bool operator==(const MobileStyleFont&, const MobileStyleFont&) = default;
};

/// The attributes of one run of characters.
struct MobileCharStyle {
    MobileStyleFont font;
    QColor foreground;
    /// No colour: the editor's background shows.
    QColor background;
    bool underline = false;
    bool strikethrough = false;
    /// The link the run carries ("" for none), as written into the text view.
    QString link;
    /// Raised above the baseline by this many pixels (footnotes).
    double baselineOffset = 0;
    /// Slanted text (quotes); drawn with the oblique style of the font.
    double obliqueness = 0;
    friend bool operator==(const MobileCharStyle&, const MobileCharStyle&) = default;
};

/// The spacing of one paragraph, in logical pixels.
struct MobileParagraphStyle {
    double lineSpacing = 5;
    double paragraphSpacing = 8;
    double paragraphSpacingBefore = 0;
    friend bool operator==(const MobileParagraphStyle&, const MobileParagraphStyle&) = default;
};

/// `length` UTF-16 units from `start` share one style.
template <class Style>
struct MobileStyleRun {
    int start = 0;
    int length = 0;
    Style style;
    int end() const { return start + length; }
};

/// One image preview the editor places above the line of its reference.
struct MobilePreviewRecord {
    /// The image token's range.
    TextRange range;
    MobileInlineImage image;
    /// Width and height in logical pixels.
    QSizeF size;
    /// The image source ("yelk-asset://...") the view opens when tapped.
    QString target;
};

/// Everything one restyle takes besides the text and its tokens.
struct MobileStylingOptions {
    YelkTheme theme;
    /// Plain monospaced text: no token styling and no previews.
    bool sourceMode = false;
    /// The text size chosen in Settings, clamped to 13...30.
    double fontSize = 17;
    /// The selected range in UTF-16 units (clamped to the text).
    TextRange selection{0, 0};
    /// A screen reader is running: syntax is never hidden.
    bool screenReaderRunning = false;
    /// The preview of an image source (already cached by the caller), or
    /// nothing; absent turns previews off.
    std::function<std::optional<MobileInlineImage>(const QString& source)> preview;
    /// The width of the text view and its left and right text insets.
    double viewWidth = 0;
    double leftInset = 22;
    double rightInset = 22;
};

/// The attributes of a whole text: runs that cover it without gaps, in order.
struct MobileStyledText {
    std::vector<MobileStyleRun<MobileCharStyle>> characters;
    std::vector<MobileStyleRun<MobileParagraphStyle>> paragraphs;
    std::vector<MobilePreviewRecord> previews;
    /// The image attachments whose preview the pass was not given, which the
    /// editor asks for before it styles again.
    std::vector<QString> previewsToFetch;
    /// The base attributes: what typed text gets.
    MobileCharStyle base;
    /// The editor's background colour.
    QColor background;

    /// The character style at UTF-16 offset `position` (the base style outside the text).
    const MobileCharStyle& characterAt(int position) const;
    /// The paragraph style at UTF-16 offset `position` (the base style outside the text).
    MobileParagraphStyle paragraphAt(int position) const;
};

/// What of a text stayed as it was since its styling was last written into a
/// document: its first `prefix` and its last `suffix` UTF-16 units, which
/// kept their formats there.
struct MobileUnchangedText {
    qsizetype prefix = 0;
    qsizetype suffix = 0;
};

/// Follows the changes of a text after its styling was written, as the
/// document reports them, to tell which ends of it kept their formats.
class MobileTextChanges {
public:
    /// The styling of a text of `length` units was just written: all of it is as styled.
    void reset(qsizetype length);
    /// `removed` units at `position` were replaced by `added` units.
    void changed(qsizetype position, qsizetype removed, qsizetype added);
    /// What stayed as styled; nothing at all before the first `reset`.
    MobileUnchangedText unchanged() const;

private:
    qsizetype length_ = 0;
    MobileUnchangedText unchanged_;
};

struct MobileMarkdownStyling {
    /// `fontSize` clamped to 13...30 pixels.
    static double baseSize(double fontSize);
    /// The text insets of a text view `width` wide: 24 at the top, 64 at the
    /// bottom, and a text column of at most 720 centred with at least 22 on
    /// each side; nothing for a width of 0 or less.
    static std::optional<QMarginsF> insets(double width);

    /// The attributes of every character of `text` for `tokens` (ordered by
    /// location, as the Markdown engine gives them). Tokens and marker ranges
    /// outside the text, or empty, are skipped; so are links that do not
    /// form a URL with an allowed scheme.
    static MobileStyledText style(const QString& text, const std::vector<MarkdownToken>& tokens,
                                  const MobileStylingOptions& options);

    /// "yelk-wiki:" + the percent-encoded wiki target; nothing when no URL forms.
    static std::optional<QString> wikiLink(const QString& target);
    /// "yelk-tag:" + the percent-encoded tag name; nothing when no URL forms.
    static std::optional<QString> tagLink(const QString& name);
    /// `text` with every character other than Unicode letters, digits, marks
    /// and "-", ".", "_", "~" replaced by the percent-escapes of its UTF-8 bytes.
    static QString percentEncoded(const QString& text);
    /// The destination as written when it is a URL with the scheme http,
    /// https, mailto or yelk-asset (any letter case); nothing otherwise.
    static std::optional<QString> outgoingLink(const QString& destination);

    /// The Qt font of `font`: the app's font, or for monospaced runs the code
    /// font (`YelkFonts::code()`).
    static QFont qtFont(const MobileStyleFont& font);
    /// The character format of `style`; links become anchors with the link as href.
    static QTextCharFormat charFormat(const MobileCharStyle& style);

    /// Writes `styled` into `document`, which must show `text` as the editor
    /// does: one document position per UTF-16 unit, a paragraph break for
    /// each line feed; returns false and changes nothing when its length
    /// differs. With `previous`, the styling last written into it, only what
    /// differs from it is written in the parts of the text that stayed as
    /// they were since (`unchanged`), and all of the rest; without, the whole
    /// text. Nearby changes are written together, each group in one edit
    /// block, so the layout and the text item redo only the lines they touch.
    /// Nothing enters the document's undo history (a document that still
    /// records undo steps is switched to not recording them) and its
    /// modified flag stays.
    static bool apply(QTextDocument& document, const QString& text, const MobileStyledText& styled,
                      const MobileStyledText* previous = nullptr, MobileUnchangedText unchanged = {});
};

}  // namespace yelk
