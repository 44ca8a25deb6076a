#pragma once
// The log: details of a failure that the user sees as a plain sentence, kept
// for whoever looks into it later. Lines go to standard error (which the
// desktop session's journal keeps), one per call; nothing here is shown to
// the user. Callers pass no password or key, and no note text beyond a
// title that names the item.

#include <functional>
#include <string>
#include <string_view>

namespace yelk::platform::log {

/// Writes one line: "yelk: " + `where` + ": " + `text` (line breaks in the
/// text become spaces).
void detail(std::string_view where, std::string_view text);

/// Sends every line to `sink` instead of standard error; empty to restore.
/// For tests.
void setSink(std::function<void(const std::string& line)> sink);

}  // namespace yelk::platform::log
