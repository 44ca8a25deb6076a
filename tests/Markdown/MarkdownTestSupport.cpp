/*
 * Turns Markdown engine tokens into short strings and builds one shared set of sample notes for
 * the Markdown tests. describe names a kind with its payload and then a whole token with its
 * range, and describeTokens runs it over every token the engine finds in a text. textOf cuts a
 * UTF-16 range out of UTF-8 text. The PrintTo overloads let googletest print ranges, tokens and
 * edits in the same compact form when an expectation fails.
 */
#include "MarkdownTestSupport.hpp"

namespace yelk::markdown_test {

std::string describe(const MarkdownToken::Kind& kind) {
    using Case = MarkdownToken::Kind::Case;
    switch (kind.kindCase()) {
        case Case::heading: return "heading(" + std::to_string(kind.level()) + ")";
        case Case::link: return "link(" + kind.text() + ")";
        case Case::image: return "image(" + kind.text() + ")";
        case Case::tag: return "tag(" + kind.text() + ")";
        case Case::wiki: return "wiki(" + kind.text() + ")";
        case Case::task: return kind.isDone() ? "task(done)" : "task(open)";
        case Case::bold: return "bold";
        case Case::italic: return "italic";
        case Case::strike: return "strike";
        case Case::underline: return "underline";
        case Case::highlight: return "highlight";
        case Case::code: return "code";
        case Case::codeBlock: return "codeBlock";
        case Case::quote: return "quote";
        case Case::table: return "table";
        case Case::footnote: return "footnote";
    }
    // Reached only when kindCase returns a value that none of the cases above names.
    return "?";
}

std::string describe(const MarkdownToken& token) {
    // Location and length are in UTF-16 units, so a bold token over the first five units of a note
    // prints as "bold 0+5".
    return describe(token.kind) + " " + std::to_string(token.range.location) + "+" + std::to_string(token.range.length);
}

std::vector<std::string> describeTokens(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& token : MarkdownEngine::tokens(text)) out.push_back(describe(token));
    return out;
}

std::string textOf(const std::string& text, TextRange range) {
    // The whole text goes to UTF-16 first, because the range counts UTF-16 units; the cut piece is
    // turned back into UTF-8.
    return text::utf8(text::substring(text::utf16(text), range));
}

const std::vector<std::string>& variedNotes() {
    // The lambda runs once, on the first call, and the static keeps its result for the whole
    // program, so every caller gets the same vector.
    static const std::vector<std::string> notes = [] {
        std::vector<std::string> notes{
            "",
            "   \n\t\n",
            "hello",
            "# Plan\n\nSee [[Budget#2024]] and [[ Team ]], #work/meetings #idea #work.",
            "  ## Plan  \nbody #b #a #b",
            "Title\n===\n\n**b** *i* ~~s~~ ~u~ ==h== `#code` [l](/docs/#frag) ![i](p)",
            "#my idea# and #Work #work #caf\xC3\xA9 #cafe\xCC\x81 #\xE2\x84\xAB #\xC3\x85",
            "```\n#fenced [[Not a link]]\n```\n\n    #indented code\n\n[[Real]] \\[[escaped]]",
            "- [ ] open\n- [x] done\n* [X] Done\n1. [ ] numbered\n> - [ ] quoted\n\n  \n- [ ] after blanks",
            "| a | b |\n|:--|--:|\n| [[In table]] | #t |\n\n> quote #q\n> [[Quoted#Part#Two]]",
            "[^1] and [^note]: text\n\n[[A#]] [[#B]] [[\xC3\xA9]]",
            "line one\r\nline two #crlf\r\n[[Crlf]]\r\n",
            "\xF0\x9F\x98\x80 #\xF0\x9F\x98\x80 #t\xC3\xA9 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 [[\xF0\x9F\x98\x80]]",
            "\xFF **b** #x\xFE [[y\xC0]]",
            "# \nbody #after",
            "####### x #seven",
            "#/ #// #x/ a#b \\#c #123",
            std::string(200, 'x') + " #long",
        };
        // A longer note made of all of them.
        std::string all;
        // A blank line follows each note so that the last line of one cannot join the first line
        // of the next; the combined note is pushed last, making 19 notes, and it holds only the 18
        // listed above.
        for (const auto& note : notes) all += note + "\n\n";
        notes.push_back(all);
        return notes;
    }();
    return notes;
}

}  // namespace yelk::markdown_test

namespace yelk {

// Written as "{location, length}", e.g. "{3, 0}" for an empty range at unit 3.
void PrintTo(const TextRange& range, std::ostream* out) { *out << "{" << range.location << ", " << range.length << "}"; }

void PrintTo(const MarkdownToken& token, std::ostream* out) { *out << markdown_test::describe(token); }

// An edit prints as its range, the quoted replacement and the selection, e.g. {{3, 0} "x" {4, 0}}.
void PrintTo(const MarkdownTextEdit& edit, std::ostream* out) {
    *out << "{";
    PrintTo(edit.range, out);
    *out << " \"" << edit.replacement << "\" ";
    PrintTo(edit.selection, out);
    *out << "}";
}

}  // namespace yelk
