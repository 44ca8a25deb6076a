#pragma once
// The regular expressions of the Markdown engine and Markdown editing, as ICU
// patterns. Each is compiled once, by the first call that uses it, and kept.

#include <array>
#include <string_view>

namespace yelk::markdown_patterns {

// Text passes over the whole note, with "^" and "$" matching at every line.
inline constexpr std::u16string_view tag = uR"re((?<![\w\\])#([\p{L}\p{N}_\-/]+(?:[ ][\p{L}\p{N}_\-/]+)*#|[\p{L}\p{N}_\-/]+))re";
inline constexpr std::u16string_view wiki = uR"re((?<!\\)\[\[([^\]\n]+)\]\])re";
inline constexpr std::u16string_view highlight = uR"re((?<!\\)==([^\n]+?)==)re";
inline constexpr std::u16string_view underline = uR"re((?<![~\\])~([^~\n]+)~(?!~))re";
inline constexpr std::u16string_view task = uR"re(^\s*[-*+] \[([ xX])\])re";
inline constexpr std::u16string_view footnote = uR"re(\[\^[^\]\n]+\](?::)?)re";

// Title and headings.
inline constexpr std::u16string_view titleHeadingMark = uR"re(^\s*#{1,6}\s+)re";
inline constexpr std::u16string_view headingMarks = uR"re(^#+\s*)re";

// Plain text, in the order they run.
inline constexpr std::u16string_view plainHeadingMarks = uR"re((?m)^#{1,6}\s+)re";
inline constexpr std::u16string_view plainImage = uR"re(!\[([^\]]*)\]\([^)]*\))re";
inline constexpr std::u16string_view plainLink = uR"re(\[([^\]]+)\]\([^)]*\))re";
inline constexpr std::u16string_view plainSyntax = uR"re([*`]|==|~~)re";

// List continuation.
inline constexpr std::u16string_view listItem =
    uR"re(^([ \t]*(?:>[ \t]*)*)([ \t]*)([-+*]|[0-9]{1,9}[.)])([ \t]+)(?:\[([ xX])\]([ \t]+))?)re";
inline constexpr std::u16string_view listMarker = uR"re(^([-+*]|[0-9]{1,9}[.)])([ \t]+))re";

// Table drafts.
inline constexpr std::u16string_view delimiterCell = uR"re(^:?-{1,}:?$)re";

inline constexpr std::array all{tag,        wiki,       highlight,        underline,    task,
                                footnote,   titleHeadingMark, headingMarks, plainHeadingMarks, plainImage,
                                plainLink,  plainSyntax, listItem,        listMarker,   delimiterCell};

}  // namespace yelk::markdown_patterns
