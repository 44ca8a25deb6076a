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
    return "?";
}

std::string describe(const MarkdownToken& token) {
    return describe(token.kind) + " " + std::to_string(token.range.location) + "+" + std::to_string(token.range.length);
}

std::vector<std::string> describeTokens(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& token : MarkdownEngine::tokens(text)) out.push_back(describe(token));
    return out;
}

std::string textOf(const std::string& text, TextRange range) {
    return text::utf8(text::substring(text::utf16(text), range));
}

}  // namespace yelk::markdown_test

namespace yelk {

void PrintTo(const TextRange& range, std::ostream* out) { *out << "{" << range.location << ", " << range.length << "}"; }

void PrintTo(const MarkdownToken& token, std::ostream* out) { *out << markdown_test::describe(token); }

void PrintTo(const MarkdownTextEdit& edit, std::ostream* out) {
    *out << "{";
    PrintTo(edit.range, out);
    *out << " \"" << edit.replacement << "\" ";
    PrintTo(edit.selection, out);
    *out << "}";
}

}  // namespace yelk
