#pragma once
// Helpers for the Markdown tests: tokens written out compactly, so a table of
// cases can say what it expects in one line.

#include <ostream>
#include <string>
#include <vector>

#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk::markdown_test {

/// The case name of a token kind with its payload, e.g. "heading(2)",
/// "tag(work)", "task(done)", "bold".
std::string describe(const MarkdownToken::Kind& kind);

/// A token as "kind location+length", e.g. "bold 0+5".
std::string describe(const MarkdownToken& token);

/// Every token of `text`, described.
std::vector<std::string> describeTokens(const std::string& text);

/// The UTF-16 units of `range` in `text`, as UTF-8.
std::string textOf(const std::string& text, TextRange range);

/// Notes of every kind the engine meets: headings, tags (nested, multi-word,
/// canonically equivalent), wiki references, code, tasks, tables, quotes,
/// CR LF, emoji, broken UTF-8, blank and empty text.
const std::vector<std::string>& variedNotes();

}  // namespace yelk::markdown_test

namespace yelk {
void PrintTo(const TextRange& range, std::ostream* out);
void PrintTo(const MarkdownToken& token, std::ostream* out);
void PrintTo(const MarkdownTextEdit& edit, std::ostream* out);
}  // namespace yelk
