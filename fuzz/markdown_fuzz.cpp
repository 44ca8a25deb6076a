// Feeds arbitrary text to the Markdown engine and editing: nothing may crash,
// every range must lie inside the text without splitting a surrogate pair, and
// tokens must come sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool inside(yelk::TextRange range, std::int64_t length) {
    return range.location >= 0 && range.length >= 0 && range.end() <= length;
}

// Whether a range of the engine lies inside `units` and ends between characters.
bool whole(yelk::TextRange range, std::u16string_view units) {
    return inside(range, static_cast<std::int64_t>(units.size())) &&
           !yelk::text::splitsSurrogatePair(units, range.location) &&
           !yelk::text::splitsSurrogatePair(units, range.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes place the caret and the selection's length.
    if (size < 2) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto units = yelk::text::utf16(text);
    const auto length = static_cast<std::int64_t>(units.size());
    const yelk::TextRange selection{length == 0 ? 0 : data[0] % (length + 1), data[1] % 4};

    auto tokens = yelk::MarkdownEngine::tokens(text);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        check(whole(tokens[i].range, units));
        if (i > 0) check(tokens[i - 1].range.location <= tokens[i].range.location);
        for (const auto& marker : tokens[i].markerRanges) {
            check(whole(marker, units));
            check(marker.location >= tokens[i].range.location && marker.end() <= tokens[i].range.end());
        }
    }
    for (const auto& heading : yelk::MarkdownEngine::headings(text)) check(whole(heading.range, units));
    for (const auto& reference : yelk::MarkdownEngine::wikiReferences(text)) check(whole(reference.range, units));
    (void)yelk::MarkdownEngine::replacingTag(text, "a", std::string("b c"));
    (void)yelk::MarkdownEngine::replacingTag(text, "a", std::nullopt);

    if (auto edit = yelk::MarkdownEditing::newline(text, selection, std::nullopt)) {
        auto applied = edit->applying(text);
        check(applied.has_value());
        check(inside(edit->selection, yelk::text::utf16Length(*applied)));
    }
    auto draft = yelk::MarkdownEditing::table(text, selection);
    check(!draft.headers.empty() && !draft.rows.empty());
    check(draft.alignments.size() == draft.headers.size());
    for (const auto& row : draft.rows) check(row.size() == draft.headers.size());
    draft.addColumn();
    draft.removeColumn(0);
    draft.addRow();
    draft.removeRow(0);
    auto written = draft.applying(text);
    check(written.has_value());
    return 0;
}
