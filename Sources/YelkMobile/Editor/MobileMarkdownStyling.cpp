/*
 * Turns a list of Markdown tokens into runs of character and paragraph styles, then writes those
 * runs into a QTextDocument. Styler makes one pass over the tokens, layering each token's changes
 * onto RunMaps keyed by start position. Outside source mode it paints syntax markers muted near
 * the caret and in the background colour elsewhere, and it opens space above lines that hold an
 * image attachment preview. apply then compares the new styling with the previous one, using the
 * unchanged prefix and suffix that MobileTextChanges tracks. It writes only the stretches that
 * differ there plus the whole changed middle, grouping nearby writes into edit blocks and leaving
 * the modified flag as it found it.
 */
#include "Editor/MobileMarkdownStyling.hpp"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "Appearance/YelkColors.hpp"
#include "Appearance/YelkFonts.hpp"

namespace yelk {

namespace {

using Case = MarkdownToken::Kind::Case;

// A view over the QString's UTF-16 units without copying; it is valid only while `text` lives
// unchanged.
std::u16string_view units(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString qstring(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Terminators are LF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isLineTerminator(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x0085) || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// The range of the lines that `range` touches, their terminators included
// (CR LF counts as one terminator).
TextRange lineRange(const QString& text, TextRange range) {
    // For example, in "ab\ncd" the empty range {4,0} walks back to 3 and forward to 5, giving
    // {3,2}; the range {0,3} ends on the '\n' and gives {0,3} without spreading into the next
    // line.
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t start = std::clamp<std::int64_t>(range.location, 0, length);
    while (start > 0 && !isLineTerminator(text[start - 1])) --start;
    // A non-empty range is measured from its last unit, an empty one from its location.
    std::int64_t end = std::clamp<std::int64_t>(range.length > 0 ? range.end() - 1 : range.location, start, length);
    // An end that already sits after a terminator ends the range there.
    if (range.length > 0 && end < length && isLineTerminator(text[end])) {
        // CR LF is stepped over as two units, any other terminator as one.
        end += text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n' ? 2 : 1;
        return {start, end - start};
    }
    while (end < length && !isLineTerminator(text[end])) ++end;
    if (end < length) end += text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n' ? 2 : 1;
    return {start, end - start};
}

bool validRange(TextRange range, std::int64_t length) {
    // Empty ranges count as invalid, so zero-length tokens and markers are skipped.
    return range.location >= 0 && range.length > 0 && range.end() <= length;
}

std::int64_t overlap(TextRange a, TextRange b) {
    // For example, {0,5} and {3,4} share units 3 and 4, giving min(5,7) - max(0,3) = 2; disjoint
    // ranges give 0.
    return std::max<std::int64_t>(0, std::min(a.end(), b.end()) - std::max(a.location, b.location));
}

// Attributes over a text as runs keyed by where they start; each run lasts
// until the next key.
template <class Style>
class RunMap {
public:
    // An empty text holds no run at all.
    RunMap(int length, const Style& base) : length_(length) {
        if (length > 0) runs_.emplace(0, base);
    }

    /// Calls `change` on the style of every unit in [start, end).
    template <class Change>
    void update(std::int64_t start, std::int64_t end, Change change) {
        start = std::max<std::int64_t>(start, 0);
        end = std::min<std::int64_t>(end, length_);
        if (start >= end) return;
        // Both edges become run starts, so `change` touches exactly [start, end). For example,
        // with length 10 and a single run at 0, update(3,6) splits at 6 and then at 3, and changes
        // only the run at 3.
        split(static_cast<int>(end));
        for (auto it = split(static_cast<int>(start)); it != runs_.end() && it->first < end; ++it) change(it->second);
    }

    const Style& at(std::int64_t position) const {
        // This is the last run starting at or before `position`, which relies on a run at 0,
        // present for any non-empty text.
        auto it = runs_.upper_bound(static_cast<int>(position));
        return std::prev(it)->second;
    }

    /// The runs in order, neighbours with equal styles joined.
    std::vector<MobileStyleRun<Style>> runs() const {
        std::vector<MobileStyleRun<Style>> out;
        for (auto it = runs_.begin(); it != runs_.end(); ++it) {
            // The last run extends to the text's length.
            const int end = std::next(it) == runs_.end() ? length_ : std::next(it)->first;
            // Adjacent runs left equal by separate updates come out as one run.
            if (!out.empty() && out.back().style == it->second) {
                out.back().length = end - out.back().start;
            } else {
                out.push_back({it->first, end - it->first, it->second});
            }
        }
        return out;
    }

private:
    typename std::map<int, Style>::iterator split(int position) {
        // No run may start at the text's end, so splitting there yields end().
        if (position >= length_) return runs_.end();
        auto it = std::prev(runs_.upper_bound(position));
        if (it->first == position) return it;
        // The new run starts with a copy of the style of the run it cuts.
        return runs_.emplace_hint(std::next(it), position, it->second);
    }

    int length_;
    std::map<int, Style> runs_;
};

const std::optional<regex::Pattern>& headingMarks() {
    // Matches one to six '#' followed by whitespace.
    static const auto pattern = regex::Pattern::compile(u"^#{1,6}\\s+");
    return pattern;
}

const std::optional<regex::Pattern>& codeKeywords() {
    // Matches whole-word keywords, double-quoted strings within a line and "//" comments, each
    // painted in the syntax colour; the boundedTime option is passed to the regex engine.
    static const auto pattern = regex::Pattern::compile(
        u"\\b(let|var|func|if|else|return|class|struct|import|print|true|false|nil|def|const|function)\\b"
        u"|\\\"[^\\\"\\n]*\\\"|//[^\\n]*",
        {.boundedTime = true});
    return pattern;
}

MobileCharStyle baseStyle(bool sourceMode, double size, const QColor& text) {
    MobileCharStyle style;
    style.font = {sourceMode, size, QFont::Normal, false};
    style.foreground = text;
    return style;
}

// Everything one pass over the tokens shares.
class Styler {
public:
    Styler(const QString& text, const MobileStylingOptions& options)
        : text_(text),
          length_(text.size()),
          options_(options),
          colors_(options.theme),
          pt_(MobileMarkdownStyling::baseSize(options.fontSize) - (options.sourceMode ? 1 : 0)),
          base_(baseStyle(options.sourceMode, pt_, colors_.text())),
          characters_(static_cast<int>(length_), base_),
          paragraphs_(static_cast<int>(length_), MobileParagraphStyle{}) {
        // The selection is clamped into the text, so its length never runs past the end.
        caret_.location = std::clamp<std::int64_t>(options.selection.location, 0, length_);
        caret_.length = std::clamp<std::int64_t>(options.selection.length, 0, length_ - caret_.location);
        caretLine_ = lineRange(text_, {caret_.location, 0});
    }

    MobileStyledText run(const std::vector<MarkdownToken>& tokens) {
        // In source mode no token is applied and every character keeps the base style.
        if (!options_.sourceMode) {
            for (const auto& token : tokens) {
                if (!validRange(token.range, length_)) continue;
                // Adding the token's style before hiding its syntax lets hiddenColour see the
                // background this token and earlier ones set.
                add(token);
                hideSyntax(token);
            }
            // Previews are reserved only when the options carry a provider.
            if (options_.preview && !tokens.empty()) reservePreviews(tokens);
        }
        MobileStyledText out;
        out.characters = characters_.runs();
        out.paragraphs = paragraphs_.runs();
        out.previews = std::move(previews_);
        out.previewsToFetch = std::move(previewsToFetch_);
        out.base = base_;
        out.background = colors_.editorBackground();
        return out;
    }

private:
    void add(const MarkdownToken& token) {
        const auto start = token.range.location;
        const auto end = token.range.end();
        auto chars = [&](auto change) { characters_.update(start, end, change); };
        const auto& kind = token.kind;
        switch (kind.kindCase()) {
            case Case::heading: {
                // Level 1 adds 14 points, level 2 adds 7, deeper levels add 3; with pt_ 17 that
                // gives 31, 24 and 20.
                const double size = pt_ + (kind.level() == 1 ? 14 : kind.level() == 2 ? 7 : 3);
                chars([&](MobileCharStyle& s) { s.font = {false, size, QFont::Bold, false}; });
                paragraphs_.update(start, end, [&](MobileParagraphStyle& p) {
                    // The paragraph style is reset first, so a heading replaces any spacing set by
                    // an earlier token.
                    p = MobileParagraphStyle{};
                    p.paragraphSpacingBefore = kind.level() == 1 ? 0 : 18;
                    p.paragraphSpacing = 12;
                });
                break;
            }
            case Case::link:
            case Case::image:
                // outgoingLink keeps only http, https, mailto and yelk-asset destinations.
                link(token, MobileMarkdownStyling::outgoingLink(qstring(kind.text())));
                break;
            case Case::tag: link(token, MobileMarkdownStyling::tagLink(qstring(kind.text()))); break;
            case Case::wiki: link(token, MobileMarkdownStyling::wikiLink(qstring(kind.text()))); break;
            case Case::task: {
                chars([&](MobileCharStyle& s) {
                    s.font = {true, pt_, QFont::Medium, false};
                    s.foreground = colors_.link();
                });
                // A done task strikes and mutes its whole line, terminator included, not just the
                // token.
                if (kind.isDone()) {
                    const auto line = lineRange(text_, token.range);
                    characters_.update(line.location, line.end(), [&](MobileCharStyle& s) {
                        s.strikethrough = true;
                        s.foreground = colors_.muted();
                    });
                }
                break;
            }
            case Case::bold: chars([](MobileCharStyle& s) { s.font.weight = QFont::Bold; }); break;
            case Case::italic: chars([](MobileCharStyle& s) { s.font.italic = true; }); break;
            case Case::strike: chars([](MobileCharStyle& s) { s.strikethrough = true; }); break;
            case Case::underline: chars([](MobileCharStyle& s) { s.underline = true; }); break;
            case Case::highlight: chars([&](MobileCharStyle& s) { s.background = colors_.highlight(); }); break;
            case Case::code:
            case Case::codeBlock:
                chars([&](MobileCharStyle& s) {
                    s.font = {true, std::max(pt_ - 1, 12.0), QFont::Normal, false};
                    s.background = colors_.codeBackground();
                    s.foreground = colors_.link();
                });
                // Keywords are coloured after the code style so the syntax colour wins over the
                // link colour.
                if (kind.is(Case::codeBlock)) colourKeywords(token.range);
                break;
            case Case::quote:
                chars([&](MobileCharStyle& s) {
                    s.foreground = colors_.muted();
                    s.obliqueness = 0.1;
                });
                break;
            case Case::table:
                chars([&](MobileCharStyle& s) {
                    s.font = {true, std::max(pt_ - 2, 12.0), QFont::Normal, false};
                    s.background = colors_.codeBackground();
                });
                break;
            case Case::footnote:
                chars([&](MobileCharStyle& s) {
                    s.foreground = colors_.link();
                    s.baselineOffset = 3;
                    s.font = {false, std::max(pt_ - 2, 12.0), QFont::Normal, false};
                });
                break;
        }
    }

    // A link is drawn in the link colour and underlined, as the text view
    // draws every link; a token whose link forms no URL stays as it is.
    void link(const MarkdownToken& token, const std::optional<QString>& url) {
        if (!url) return;
        characters_.update(token.range.location, token.range.end(), [&](MobileCharStyle& s) {
            s.link = *url;
            s.foreground = colors_.link();
            s.underline = true;
        });
    }

    void colourKeywords(TextRange range) {
        const auto& pattern = codeKeywords();
        if (!pattern) return;
        // Only matches inside the token's range are coloured.
        for (const auto& match : pattern->matches(units(text_), range)) {
            characters_.update(match.range.location, match.range.end(),
                               [&](MobileCharStyle& s) { s.foreground = colors_.syntax(); });
        }
    }

    bool showsSyntax(TextRange tokenRange) const {
        // Markers show when the caret's line overlaps the token, when the caret is inside it, when
        // there is any selection, or while a screen reader runs.
        return overlap(caretLine_, tokenRange) > 0 || tokenRange.contains(caret_.location) || caret_.length > 0 ||
               options_.screenReaderRunning;
    }

    void hideSyntax(const MarkdownToken& token) {
        // A heading's '#' marks are added only when the match starts exactly at the token.
        std::vector<TextRange> syntax = token.markerRanges;
        if (token.kind.is(Case::heading) && headingMarks()) {
            if (auto match = headingMarks()->firstMatch(units(text_), token.range)) {
                if (match->range.location == token.range.location) syntax.push_back(match->range);
            }
        }
        const bool visible = showsSyntax(token.range);
        for (const auto& marker : syntax) {
            if (!validRange(marker, length_)) continue;
            // Hidden markers stay in the text and are only painted in the colour behind them.
            const QColor colour = visible ? colors_.muted() : hiddenColour(marker.location);
            characters_.update(marker.location, marker.end(), [&](MobileCharStyle& s) { s.foreground = colour; });
        }
    }

    // The colour that hides the character at `position`: the background
    // drawn behind it, or the editor's.
    QColor hiddenColour(std::int64_t position) const {
        const QColor behind = characters_.at(position).background;
        return behind.isValid() ? behind : colors_.editorBackground();
    }

    // Opens a gap above the line of the first usable image attachment of
    // each line, in which the editor draws its preview.
    void reservePreviews(const std::vector<MarkdownToken>& tokens) {
        static const QString assetPrefix = QStringLiteral("yelk-asset://");
        // The width left between the insets, at least 1.
        const double available = std::max(options_.viewWidth - options_.leftInset - options_.rightInset, 1.0);
        std::vector<std::int64_t> linesWithPreview;
        for (const auto& token : tokens) {
            if (!token.kind.is(Case::image) || !validRange(token.range, length_)) continue;
            const QString source = qstring(token.kind.text());
            if (!source.startsWith(assetPrefix)) continue;
            auto preview = options_.preview(source);
            // A preview the provider lacks is listed for fetching, and no space is reserved for it
            // yet.
            if (!preview) {
                previewsToFetch_.push_back(source);
                continue;
            }
            if (preview->image().width() <= 0 || preview->image().height() <= 0) continue;
            const auto line = lineRange(text_, token.range);
            // Only the first previewable image of a line gets space; later ones on that line are
            // skipped.
            if (std::find(linesWithPreview.begin(), linesWithPreview.end(), line.location) != linesWithPreview.end()) {
                continue;
            }
            auto size = preview->fittedSize(available);
            if (!size) continue;
            paragraphs_.update(line.location, line.end(), [&](MobileParagraphStyle& p) {
                p = MobileParagraphStyle{};
                // The gap above the line is the fitted height plus
                // MobileInlineImage::spacingBelow.
                p.paragraphSpacingBefore = size->height() + MobileInlineImage::spacingBelow;
            });
            // The reference text is hidden only when the caret is off its line, nothing is
            // selected and no screen reader runs; otherwise it stays an ordinary link.
            if (overlap(caretLine_, token.range) == 0 && caret_.length == 0 && !options_.screenReaderRunning) {
                // Painted in whatever background lies behind the reference
                // (a table row or a highlight), as hidden syntax is.
                const QColor hidden = hiddenColour(token.range.location);
                characters_.update(token.range.location, token.range.end(), [&](MobileCharStyle& s) {
                    s.link.clear();
                    s.underline = false;
                    s.foreground = hidden;
                    s.font = {false, 12, QFont::Normal, false};
                });
            }
            linesWithPreview.push_back(line.location);
            previews_.push_back({token.range, std::move(*preview), *size, source});
        }
    }

    const QString& text_;
    const std::int64_t length_;
    const MobileStylingOptions& options_;
    const YelkColors colors_;
    const double pt_;
    const MobileCharStyle base_;
    TextRange caret_;
    TextRange caretLine_;
    RunMap<MobileCharStyle> characters_;
    RunMap<MobileParagraphStyle> paragraphs_;
    std::vector<MobilePreviewRecord> previews_;
    std::vector<QString> previewsToFetch_;
};

template <class Style>
const Style* styleAt(const std::vector<MobileStyleRun<Style>>& runs, int position) {
    // Finds the last run starting at or before `position` by binary search; it returns null before
    // the first run or past that run's end.
    auto it = std::upper_bound(runs.begin(), runs.end(), position,
                               [](int p, const MobileStyleRun<Style>& run) { return p < run.start; });
    if (it == runs.begin()) return nullptr;
    --it;
    return position < it->end() ? &it->style : nullptr;
}

}  // namespace

const MobileCharStyle& MobileStyledText::characterAt(int position) const {
    const auto* style = styleAt(characters, position);
    return style ? *style : base;
}

MobileParagraphStyle MobileStyledText::paragraphAt(int position) const {
    const auto* style = styleAt(paragraphs, position);
    return style ? *style : MobileParagraphStyle{};
}

double MobileMarkdownStyling::baseSize(double fontSize) {
    // Non-finite sizes fall back to 17; otherwise the size is clamped, so 40 gives 30.
    if (!std::isfinite(fontSize)) return 17;
    return std::clamp(fontSize, 13.0, 30.0);
}

std::optional<QMarginsF> MobileMarkdownStyling::insets(double width) {
    if (!(width > 0)) return std::nullopt;
    // For example, width 375 gives text width 331 and sides of 22; width 1000 caps the text at
    // 720, giving sides of 140; width 30 gives text width 0 and sides raised to 22.
    const double textWidth = width - 44 < 0 ? 0 : std::min(width - 44, 720.0);
    const double side = std::max((width - textWidth) / 2, 22.0);
    return QMarginsF(side, 24, side, 64);
}

MobileStyledText MobileMarkdownStyling::style(const QString& text, const std::vector<MarkdownToken>& tokens,
                                              const MobileStylingOptions& options) {
    return Styler(text, options).run(tokens);
}

QString MobileMarkdownStyling::percentEncoded(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Code points are taken from the UTF-8 form of the text.
    const auto utf8 = text.toStdString();
    for (char32_t c : text::codePoints(utf8)) {
        if (c == U'-' || c == U'.' || c == U'_' || c == U'~' || text::isAlphanumeric(c)) {
            out.append(QString::fromUcs4(&c, 1));
            continue;
        }
        std::string bytes;
        text::appendUtf8(bytes, c);
        // Every UTF-8 byte of any other code point becomes %XX in upper-case hex, so a space
        // becomes %20.
        for (unsigned char byte : bytes) out += QStringLiteral("%%1").arg(byte, 2, 16, QChar(u'0')).toUpper();
    }
    return out;
}

namespace {
std::optional<QString> customLink(const QString& scheme, const QString& payload) {
    const QString link = scheme + MobileMarkdownStyling::percentEncoded(payload);
    // A link that QUrl rejects in strict mode makes no link at all.
    if (!QUrl(link, QUrl::StrictMode).isValid()) return std::nullopt;
    return link;
}
}  // namespace

std::optional<QString> MobileMarkdownStyling::wikiLink(const QString& target) {
    return customLink(QStringLiteral("yelk-wiki:"), target);
}

std::optional<QString> MobileMarkdownStyling::tagLink(const QString& name) {
    return customLink(QStringLiteral("yelk-tag:"), name);
}

std::optional<QString> MobileMarkdownStyling::outgoingLink(const QString& destination) {
    const QUrl url(destination, QUrl::StrictMode);
    if (destination.isEmpty() || !url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The scheme is compared in lower case, while the destination is returned as written.
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"yelk-asset") return destination;
    return std::nullopt;
}

QFont MobileMarkdownStyling::qtFont(const MobileStyleFont& style) {
    QFont font = style.monospaced ? YelkFonts::code() : QGuiApplication::font();
    // Sizes are rounded to whole pixels, at least 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.size))));
    font.setWeight(style.weight);
    font.setItalic(style.italic);
    return font;
}

QTextCharFormat MobileMarkdownStyling::charFormat(const MobileCharStyle& style) {
    QTextCharFormat format;
    QFont font = qtFont(style.font);
    // Obliqueness only slants text that is not already italic.
    if (style.obliqueness > 0 && !style.font.italic) font.setStyle(QFont::StyleOblique);
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(style.foreground);
    if (style.background.isValid()) format.setBackground(style.background);
    if (style.underline) format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    if (style.strikethrough) format.setFontStrikeOut(true);
    if (!style.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(style.link);
    }
    if (style.baselineOffset != 0 && style.font.size > 0) {
        // The offset is given as a percentage of the font size; for example 3 at size 15 gives 20.
        format.setBaselineOffset(style.baselineOffset / style.font.size * 100);
    }
    return format;
}

void MobileTextChanges::reset(qsizetype length) {
    length_ = length;
    // A prefix and suffix each spanning the whole text mean nothing has changed yet.
    unchanged_ = {length, length};
}

void MobileTextChanges::changed(qsizetype position, qsizetype removed, qsizetype added) {
    // For example, length 10 followed by changed(4, 2, 3) gives length 11, prefix 4 and suffix
    // 11-4-3 = 4, the original units 6..9; later changes can only shrink both.
    length_ = std::max<qsizetype>(length_ - removed + added, 0);
    unchanged_.prefix = std::clamp<qsizetype>(position, 0, unchanged_.prefix);
    // What follows the change kept its units, now counted from the new end.
    unchanged_.suffix = std::clamp<qsizetype>(length_ - position - added, 0, unchanged_.suffix);
}

MobileUnchangedText MobileTextChanges::unchanged() const { return unchanged_; }

namespace {

// Calls `differs(from, to, style)` for each stretch of [from, to) where the
// style of `next` differs from that of `previous` `shift` units further on,
// with the style of `next` there. Both lists cover their texts without gaps.
template <class Style, class Differs>
void compareRuns(const std::vector<MobileStyleRun<Style>>& next, const std::vector<MobileStyleRun<Style>>& previous,
                 int from, int to, int shift, Differs differs) {
    // Finds the first run whose end lies past `position`, which is the run containing it.
    const auto containing = [](const std::vector<MobileStyleRun<Style>>& runs, int position) {
        return std::upper_bound(runs.begin(), runs.end(), position,
                                [](int p, const MobileStyleRun<Style>& run) { return p < run.end(); });
    };
    auto a = containing(next, from);
    auto b = containing(previous, from + shift);
    for (int position = from; position < to && a != next.end() && b != previous.end();) {
        // Each step ends at the nearer end of the two current runs, or at `to`.
        const int end = std::min({a->end(), b->end() - shift, to});
        if (!(a->style == b->style)) differs(position, end, a->style);
        position = end;
        if (position >= a->end()) ++a;
        if (position >= b->end() - shift) ++b;
    }
}

// The starts of the lines of `text` in [from, to].
void lineStarts(const QString& text, qsizetype from, qsizetype to, std::vector<int>& out) {
    to = std::min(to, text.size());
    // `from` itself counts when it is 0 or follows a '\n'.
    for (qsizetype i = std::max<qsizetype>(from, 0); i <= to; ++i) {
        if (i == 0 || text[i - 1] == u'\n') out.push_back(static_cast<int>(i));
    }
}

// Which character runs and paragraphs of `next` to write into a document
// that holds the formats of `previous` in the unchanged parts of the text.
struct Changes {
    std::vector<MobileStyleRun<MobileCharStyle>> characters;
    std::vector<int> paragraphs;
};

Changes changesFrom(const QString& text, const MobileStyledText& next, const MobileStyledText& previous,
                    qsizetype previousLength, MobileUnchangedText unchanged) {
    const int length = static_cast<int>(text.size());
    // The prefix is clamped to both lengths and the suffix to what remains, so the two never
    // overlap.
    const int prefix = static_cast<int>(std::clamp<qsizetype>(unchanged.prefix, 0, std::min<qsizetype>(length, previousLength)));
    const int suffix = static_cast<int>(
        std::clamp<qsizetype>(unchanged.suffix, 0, std::min<qsizetype>(length, previousLength) - prefix));
    const int middleEnd = length - suffix;
    // A suffix position p in the new text sits at p + shift in the previous one; for example,
    // going from 10 units to 11 gives shift -1.
    const int shift = static_cast<int>(previousLength - length);
    Changes out;
    const auto addCharacters = [&](int from, int to, const MobileCharStyle& style) {
        if (!out.characters.empty() && out.characters.back().end() == from && out.characters.back().style == style) {
            out.characters.back().length = to - out.characters.back().start;
        } else {
            out.characters.push_back({from, to - from, style});
        }
    };
    // Within the prefix only stretches that differ are written; the middle is written whole; the
    // suffix is compared against the previous runs shifted by `shift`.
    compareRuns(next.characters, previous.characters, 0, prefix, 0, addCharacters);
    for (const auto& run : next.characters) {
        const int from = std::max(run.start, prefix);
        const int to = std::min(run.end(), middleEnd);
        if (from < to) addCharacters(from, to, run.style);
    }
    compareRuns(next.characters, previous.characters, middleEnd, length, shift, addCharacters);

    // A line's paragraph format follows the style at its start. Every line
    // that the changed middle touches is written, since a split or joined
    // line takes its format from a neighbour.
    const auto addParagraphs = [&](int from, int to, const MobileParagraphStyle&) {
        // to - 1 because lineStarts includes its upper bound.
        lineStarts(text, from, to - 1, out.paragraphs);
    };
    compareRuns(next.paragraphs, previous.paragraphs, 0, prefix, 0, addParagraphs);
    // Starts from the start of the line holding the prefix's end.
    qsizetype middleLine = prefix;
    while (middleLine > 0 && text[middleLine - 1] != u'\n') --middleLine;
    lineStarts(text, middleLine, middleEnd, out.paragraphs);
    compareRuns(next.paragraphs, previous.paragraphs, middleEnd, length, shift, addParagraphs);
    // The three passes can add the same line start, so the list is sorted and deduplicated.
    std::sort(out.paragraphs.begin(), out.paragraphs.end());
    out.paragraphs.erase(std::unique(out.paragraphs.begin(), out.paragraphs.end()), out.paragraphs.end());
    return out;
}

// The styling a document holds once the base formats are written over all of it.
MobileStyledText baseOnly(const MobileStyledText& styled, int length) {
    MobileStyledText base;
    base.base = styled.base;
    if (length > 0) {
        base.characters.push_back({0, length, styled.base});
        base.paragraphs.push_back({0, length, MobileParagraphStyle{}});
    }
    return base;
}

QTextBlockFormat paragraphFormat(QTextBlockFormat format, const MobileParagraphStyle& paragraph) {
    format.setLineHeight(paragraph.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(paragraph.paragraphSpacingBefore);
    format.setBottomMargin(paragraph.paragraphSpacing);
    return format;
}

// Styles as keys, by value.
struct StyleHash {
    std::size_t operator()(const MobileCharStyle* s) const {
        return qHashMulti(0, s->font.monospaced, s->font.size, int(s->font.weight), s->font.italic, s->foreground.rgba(),
                          s->background.isValid() ? s->background.rgba() : 0u, s->underline, s->strikethrough,
                          s->link, s->baselineOffset, s->obliqueness);
    }
};
struct StyleEqual {
    bool operator()(const MobileCharStyle* a, const MobileCharStyle* b) const { return *a == *b; }
};

// Changes closer than this are written in one edit block.
constexpr int nearby = 400;

}  // namespace

bool MobileMarkdownStyling::apply(QTextDocument& document, const QString& text, const MobileStyledText& styled,
                                  const MobileStyledText* previous, MobileUnchangedText unchanged) {
    const int length = static_cast<int>(text.size());
    // characterCount includes the document's final paragraph separator; if it does not match the
    // text, nothing is written and false is returned.
    if (document.characterCount() - 1 != length) return false;
    // A text that changed from end to end is written whole, the base first.
    const bool whole = !previous || (unchanged.prefix <= 0 && unchanged.suffix <= 0);
    const MobileStyledText blank = whole ? baseOnly(styled, length) : MobileStyledText{};
    const Changes changes = whole ? changesFrom(text, styled, blank, length, {length, 0})
                                  : changesFrom(text, styled, *previous, previous->characters.empty()
                                                                             ? 0
                                                                             : previous->characters.back().end(),
                                                unchanged);

    // Formatting writes stay out of the undo stack; undo is not turned back on here.
    if (document.isUndoRedoEnabled()) document.setUndoRedoEnabled(false);
    // The modified flag is restored at the end, so styling never marks the document as modified.
    const bool modified = document.isModified();
    // One format for each distinct style, made once.
    std::unordered_map<const MobileCharStyle*, QTextCharFormat, StyleHash, StyleEqual> formats;
    auto formatOf = [&](const MobileCharStyle& style) -> const QTextCharFormat& {
        auto found = formats.find(&style);
        if (found == formats.end()) found = formats.emplace(&style, charFormat(style)).first;
        return found->second;
    };

    QTextCursor cursor(&document);
    int groupEnd = -1;
    // Writes come in increasing position order; a write starting more than `nearby` units past the
    // open group's end closes that edit block and opens another. For example, a group ending at
    // 100 followed by a run at 600 starts a new block.
    const auto group = [&](int from, int to) {
        if (groupEnd >= 0 && from - groupEnd > nearby) {
            cursor.endEditBlock();
            groupEnd = -1;
        }
        if (groupEnd < 0) cursor.beginEditBlock();
        groupEnd = std::max(groupEnd, to);
    };
    if (whole) {
        group(0, length);
        // The whole text gets the base format, and every block gets the default paragraph spacing
        // on top of the first block's other format properties.
        cursor.select(QTextCursor::Document);
        cursor.setCharFormat(formatOf(styled.base));
        cursor.setBlockFormat(paragraphFormat(document.begin().blockFormat(), MobileParagraphStyle{}));
        groupEnd = length;
    }
    auto paragraph = changes.paragraphs.begin();
    const auto writeParagraphsBefore = [&](int position) {
        // A block whose format already matches is not written.
        for (; paragraph != changes.paragraphs.end() && *paragraph < position; ++paragraph) {
            const QTextBlock block = document.findBlock(*paragraph);
            const QTextBlockFormat format = paragraphFormat(block.blockFormat(), styled.paragraphAt(*paragraph));
            if (format == block.blockFormat()) continue;
            group(block.position(), block.position() + block.length());
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
    };
    for (const auto& run : changes.characters) {
        // Paragraphs starting at or before this run are written first, keeping every write in
        // position order for grouping.
        writeParagraphsBefore(run.start + 1);
        group(run.start, run.end());
        cursor.setPosition(run.start);
        cursor.setPosition(run.end(), QTextCursor::KeepAnchor);
        cursor.setCharFormat(formatOf(run.style));
    }
    // Writes the paragraphs that start after the last run.
    writeParagraphsBefore(length + 1);
    // Closes the last open edit block.
    if (groupEnd >= 0) cursor.endEditBlock();
    document.setModified(modified);
    return true;
}

}  // namespace yelk
