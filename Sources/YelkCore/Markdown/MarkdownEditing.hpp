#pragma once
// Markdown editing: the text edits behind list continuation on Return and the
// table editor. Pure functions and values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

/// One replacement to apply to the editor's text.
struct MarkdownTextEdit {
    /// The UTF-16 range of the text to replace.
    TextRange range;
    std::string replacement;
    /// The UTF-16 range to select afterwards (a caret when empty).
    TextRange selection;

    /// `text` with `range` replaced; absent when the range does not fit the text.
    std::optional<std::string> applying(const std::string& text) const;

    friend bool operator==(const MarkdownTextEdit&, const MarkdownTextEdit&) = default;
};

/// An editable copy of one pipe table, or of a new table to insert.
/// There is always at least one header and one row, and every row and the
/// alignments have one entry per header; the row and column operations keep it so.
class MarkdownTableDraft {
public:
    enum class Alignment { none, left, center, right };
    /// Every alignment, in order.
    static constexpr std::array<Alignment, 4> allAlignments{Alignment::none, Alignment::left, Alignment::center,
                                                            Alignment::right};
    /// "none", "left", "center" or "right".
    static std::string rawValue(Alignment alignment);
    /// The alignment stored as `rawValue`, if any.
    static std::optional<Alignment> alignment(std::string_view rawValue);
    /// The raw value with its first letter capitalised ("None", "Left", ...).
    static std::string title(Alignment alignment);

    /// Makes a draft with a fresh id, normalising headers, rows and alignments
    /// to the invariant (a missing header becomes "Column 1").
    MarkdownTableDraft(std::string sourceSnapshot, TextRange range, std::vector<std::string> headers,
                       std::vector<std::vector<std::string>> rows, std::vector<Alignment> alignments, bool isInsertion);

    /// Reads the pipe table in `range` of `source`, from its first line that
    /// stands above a delimiter row; the draft's range starts there. Absent
    /// when the range does not fit or holds no such table.
    static std::optional<MarkdownTableDraft> parse(const std::string& source, TextRange range);

    const Uuid& id() const { return id_; }
    /// The whole note text the draft was made from.
    const std::string& sourceSnapshot() const { return sourceSnapshot_; }
    /// The table's text in the snapshot, or where a new table goes.
    TextRange range() const { return range_; }
    bool isInsertion() const { return isInsertion_; }
    /// The leading white space every written line after the first gets (and
    /// the first too, for an insertion): a table in a list item stays in the
    /// item. Empty outside lists.
    const std::string& indentation() const { return indentation_; }

    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::vector<Alignment> alignments;

    /// The table as Markdown: header, delimiter and body lines joined with "\n".
    std::string markdown() const;
    /// The edit that writes the table into `text`; absent when `text` is no
    /// longer the snapshot or the range does not fit it.
    std::optional<MarkdownTextEdit> edit(const std::string& text) const;
    /// `text` with `edit(text)` applied; absent when there is no edit.
    std::optional<std::string> applying(const std::string& text) const;

    /// Appends a row of empty cells.
    void addRow();
    /// Removes the row at `index`, unless it is the last row or no row.
    void removeRow(std::int64_t index);
    /// Appends a column "Column <n>" with empty cells.
    void addColumn();
    /// Removes the column at `index`, unless it is the last column or no column.
    void removeColumn(std::int64_t index);

    friend bool operator==(const MarkdownTableDraft&, const MarkdownTableDraft&) = default;

private:
    /// The edit that inserts `table`, the draft's Markdown, into `units`.
    MarkdownTextEdit insertion(std::u16string_view units, std::string table) const;

    Uuid id_;
    std::string sourceSnapshot_;
    TextRange range_;
    bool isInsertion_ = false;
    std::string indentation_;

    friend struct MarkdownEditing;
};

/// The editing operations. Stateless; every function is pure and never fails.
struct MarkdownEditing {
    /// The edit a Return at `selection` makes in a list item: continue the
    /// item on a new line, or end the list when the item is empty. Absent for
    /// an ordinary line break. `cachedCodeBlocks` are the code-block ranges of
    /// the same text, when the caller knows them.
    static std::optional<MarkdownTextEdit> newline(const std::string& text, TextRange selection,
                                                   const std::optional<std::vector<TextRange>>& cachedCodeBlocks);

    /// The table under the caret as a draft, or a draft for a new two-column
    /// table at the selection when the caret is in no table.
    static MarkdownTableDraft table(const std::string& text, TextRange selection);
};

}  // namespace yelk
