#pragma once
// The share program's command line: what to share and whether to show the
// compose window.
//
//   yelk-share [--post] [--text TEXT] [--stdin[=MIME-TYPE]] [--] [ITEM...]
//
// An ITEM with a URL scheme ("https://...", "mailto:...") is a link; a "file:"
// URL or a path is a file. "--stdin" reads standard input as one more item at
// its place among the items: text, or bytes of the given MIME type.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ShareItem.hpp"

namespace yelk {

/// A command line the program cannot follow; `what()` says why.
class ShareUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ShareArguments {
    bool post = false;  // save at once, without a window
    bool help = false;
    std::string text;   // the text of the compose field
    std::vector<ShareItem> items;
    /// Where standard input goes among `items`, when it was asked for.
    std::optional<std::size_t> standardInputPosition;
    /// The MIME type of standard input; empty for plain text.
    std::string standardInputType;

    /// Reads the arguments after the program's name. Throws ShareUsageError for
    /// an unknown option, a missing value or a malformed MIME type.
    static ShareArguments parse(const std::vector<std::string>& arguments);

    /// The item one command-line argument names: a "file:" URL or a path (made
    /// absolute against the working folder) is a file, anything else with a
    /// URL scheme a link. Throws ShareUsageError for an empty argument or a
    /// "file:" URL of another host.
    static ShareItem item(const std::string& argument);

    /// Whether `type` is a MIME type ("type/subtype", optional parameters).
    static bool validMimeType(std::string_view type);

    /// The help text.
    static const char* usage();
};

/// Reads standard input (the descriptor `fd`) as one item: plain text when
/// `mimeType` is empty or "text/plain" (with any parameters), else bytes of
/// that type. Reads at most one byte more than the item's limit; a longer
/// input is marked truncated. Throws the platform's FileError when reading fails.
ShareItem readStandardInput(int fd, const std::string& mimeType);

}  // namespace yelk
