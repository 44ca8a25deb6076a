#pragma once
// Where the caret goes when the open note or its text changes under the
// user, decided here alone:
// - a note that opens takes the keyboard at its reading position: the one
//   remembered for it, else the end of its text (where a capture's words or
//   a note read for the first time go on); a new note has its title selected;
// - a text replaced in place (a version restored, a synced change, the text
//   given back by an unlock) keeps the caret at the same place in the words;
// - an inserted block leaves the caret below it, in a paragraph of its own (the
//   block's edit says where: see `MarkdownTableDraft::edit`).
// The note screen applies the first at every opening and unlock, the
// editor's coordinator the second whenever it installs a changed text.

#include <QString>
#include <optional>

#include "YelkCore/Markdown/MarkdownEditing.hpp"

namespace yelk::MobileCaretPlacement {

/// The caret of a note that opens with `length` UTF-16 units of text: its
/// remembered offset, clamped to the text, else the end of the text.
std::int64_t opening(std::optional<std::int64_t> remembered, std::int64_t length);

/// `selection` in `before`, carried to the same place in the words of
/// `after`: unchanged in the words before the change, moved with the words
/// after it; one that lay between words in the replaced ones goes beside
/// the same words on its line where the new text still holds them, else (and
/// inside a replaced word) at the end of the new words (the change taken to
/// whole words, so that it never lands inside one).
TextRange kept(const QString& before, const QString& after, TextRange selection);

}  // namespace yelk::MobileCaretPlacement
