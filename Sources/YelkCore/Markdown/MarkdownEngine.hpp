#pragma once
// The Markdown engine: pure functions that derive a note's styling tokens,
// title, tags, headings, wiki references and plain text from its Markdown,
// and rename a tag inside it. Every function may run on any thread at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk {

/// One styled span of note text.
struct MarkdownToken {
    /// What the span is, with its payload.
    class Kind {
    public:
        enum class Case {
            heading,
            link,
            image,
            tag,
            wiki,
            task,
            bold,
            italic,
            strike,
            underline,
            highlight,
            code,
            codeBlock,
            quote,
            table,
            footnote,
        };

        /// A heading of `level` 1 to 6.
        static Kind heading(int level) { return Kind(Case::heading, level, {}, false); }
        /// A link to `destination` (empty when it has none).
        static Kind link(std::string destination) { return Kind(Case::link, 0, std::move(destination), false); }
        /// An image of `source` (empty when it has none).
        static Kind image(std::string source) { return Kind(Case::image, 0, std::move(source), false); }
        /// A tag named `name`, without its "#".
        static Kind tag(std::string name) { return Kind(Case::tag, 0, std::move(name), false); }
        /// A wiki reference to `target`, exactly as written between the brackets.
        static Kind wiki(std::string target) { return Kind(Case::wiki, 0, std::move(target), false); }
        /// A task box, ticked when `isDone`.
        static Kind task(bool isDone) { return Kind(Case::task, 0, {}, isDone); }
        static Kind bold() { return Kind(Case::bold); }
        static Kind italic() { return Kind(Case::italic); }
        static Kind strike() { return Kind(Case::strike); }
        static Kind underline() { return Kind(Case::underline); }
        static Kind highlight() { return Kind(Case::highlight); }
        static Kind code() { return Kind(Case::code); }
        static Kind codeBlock() { return Kind(Case::codeBlock); }
        static Kind quote() { return Kind(Case::quote); }
        static Kind table() { return Kind(Case::table); }
        static Kind footnote() { return Kind(Case::footnote); }

        /// Which of the sixteen cases this is.
        Case kindCase() const { return case_; }
        bool is(Case c) const { return case_ == c; }
        /// A heading's level; 0 for every other case.
        int level() const { return level_; }
        /// The text payload: a link's destination, an image's source, a tag's
        /// name or a wiki target; empty for every other case.
        const std::string& text() const { return text_; }
        /// Whether a task's box is ticked; false for every other case.
        bool isDone() const { return done_; }

        /// Equal when case and payload are equal.
        friend bool operator==(const Kind&, const Kind&) = default;

    private:
        explicit Kind(Case c, int level = 0, std::string text = {}, bool done = false)
            : case_(c), level_(level), text_(std::move(text)), done_(done) {}

        Case case_;
        int level_;
        std::string text_;
        bool done_;
    };

    /// The whole span, in UTF-16 units.
    TextRange range;
    Kind kind;
    /// The syntax characters at the span's ends (emphasis marks, fences,
    /// brackets); empty for most kinds.
    std::vector<TextRange> markerRanges;

    friend bool operator==(const MarkdownToken&, const MarkdownToken&) = default;
};

/// One heading of a note.
struct MarkdownHeading {
    std::string title;
    int level = 0;
    /// The whole heading, in UTF-16 units.
    TextRange range;

    /// Identifies the heading within its note: where it starts.
    std::int64_t id() const { return range.location; }
    friend bool operator==(const MarkdownHeading&, const MarkdownHeading&) = default;
};

/// One [[wiki]] reference of a note.
struct WikiReference {
    /// The target up to its first "#".
    std::string title;
    /// What follows the first "#", when there is one (possibly empty).
    std::optional<std::string> heading;
    /// The whole "[[...]]", in UTF-16 units.
    TextRange range;

    friend bool operator==(const WikiReference&, const WikiReference&) = default;
};

/// What the store derives from a note's text when it saves the note: each
/// field equals what the single-purpose function of the same name gives.
struct MarkdownAnalysis {
    std::string title;
    std::vector<std::string> tags;
    std::vector<WikiReference> wikiReferences;

    friend bool operator==(const MarkdownAnalysis&, const MarkdownAnalysis&) = default;
};

/// The note text analyses. Stateless; every function is pure and never fails.
struct MarkdownEngine {
    /// Every styling token of `text`, ordered by where it starts; tokens that
    /// start at the same place keep the order in which they were found.
    static std::vector<MarkdownToken> tokens(const std::string& text);

    /// The lines of `text`, without their ends: a line ends at a line feed or
    /// at a carriage return with the line feed after it (text written on
    /// Windows); a carriage return alone ends none. Empty lines are kept: n
    /// line ends give n + 1 lines.
    static std::vector<std::string_view> lines(std::string_view text);

    /// The most characters a title keeps.
    static constexpr std::int64_t titleCharacters = 180;
    /// The note title: the first non-blank line without its heading mark, at
    /// most titleCharacters characters; "Untitled" when there is none. A
    /// longer line that ends in the words of a note that came back
    /// (cameBackWords) keeps them whole: the text before them is cut instead.
    static std::string title(const std::string& text);
    /// How the title of a draft kept outside the library ends once the draft
    /// came back as a note of its own: these words, the time it was kept as
    /// "2024-05-01 09:30:00", and ")".
    static constexpr std::string_view keptDraftWords = " (unsaved changes of ";
    /// How the title of a note's copy out of a damaged library ends.
    static constexpr std::string_view damagedCopyWords = " (from the damaged library)";
    /// How the title of a note whose stored record no longer decodes ends
    /// once its text came back as a note of its own.
    static constexpr std::string_view recoveredWords = " (recovered)";
    /// How the title of a note ends that came back out of a damaged library
    /// from the newest version its history kept, its own record lost.
    static constexpr std::string_view lastVersionWords = " (from its last version)";
    /// Where the words that tell a note that came back from its original
    /// begin at the end of `title`: a kept draft's words with their time, a
    /// damaged library copy's, a recovered note's or one back from its last
    /// version; nothing when it ends in
    /// none of them.
    static std::optional<std::size_t> cameBackWords(std::string_view title);
    /// The line the title comes from: the first non-blank line of `text`, as
    /// its first byte and its length in bytes (without its line break);
    /// nothing when every line is blank.
    static std::optional<std::pair<std::size_t, std::size_t>> titleLine(const std::string& text);

    /// The tag names, each once (canonically equivalent names count as one),
    /// sorted by the code points of their composed forms.
    static std::vector<std::string> tags(const std::string& text);

    /// The text without the Markdown syntax that previews and text exports drop.
    static std::string plainText(const std::string& text);

    /// One heading per heading token, in token order.
    static std::vector<MarkdownHeading> headings(const std::string& text);

    /// One reference per wiki token, in token order.
    static std::vector<WikiReference> wikiReferences(const std::string& text);

    /// The title, tags and wiki references of `text`, from one tokenisation.
    static MarkdownAnalysis analysis(const std::string& text);

    /// `text` with the tag `oldName` and every tag below it ("oldName/...")
    /// renamed to `newName`, or deleted when `newName` is absent.
    static std::string replacingTag(const std::string& text, const std::string& oldName,
                                    const std::optional<std::string>& newName);
};

}  // namespace yelk
