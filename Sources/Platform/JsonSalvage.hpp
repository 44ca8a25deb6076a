#pragma once
// Reading what a damaged JSON record still holds. A record that one bit
// flipped on a disk no longer parses, or no longer decodes: a byte of its
// text is ill-formed UTF-8 or a raw control character, a letter became a
// quote or a backslash, a key lost a letter, a number or a literal a digit.
// The salvage reads such a record as far as it can, value by value, and
// leaves out only the values the damage took. Nothing it returns is decoded
// strictly: callers read each value with its type checked, as json::Reader
// does, and treat a value left out as unknown.

#include <string_view>
#include <vector>

#include "Platform/Json.hpp"
#include "Platform/Types.hpp"

namespace yelk::json {

/// The values the JSON object in `bytes` still holds, read leniently:
/// - ill-formed UTF-8 becomes U+FFFD, and so does a raw control character,
///   an escape that is none (a backslash and what follows it, a malformed
///   \u escape) or a lone surrogate inside a text;
/// - a quote ends a text only where something that can follow one comes
///   next (a comma and the next key, a closing bracket), so a quote the
///   damage made inside a text stays in it; a text whose closing quote the
///   damage took ends before the next known key;
/// - a number or literal that does not read is left out, or read as the
///   text it became; any other value that is not whole is left out; the
///   reading goes on at the next of `keys` (the
///   record's known keys, found as a quoted key and a colon, its opening
///   quote perhaps damaged too);
/// - an unknown key that is one character away from exactly one of `keys`
///   missing from its object counts as that key.
/// Nested objects and arrays are read as wholes: one that does not read is
/// left out. Returns an object (empty when nothing reads).
Json salvageObject(ByteView bytes, const std::vector<std::string_view>& keys);

}  // namespace yelk::json
