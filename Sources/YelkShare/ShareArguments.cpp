/*
 * Turns the share program's argument list into a ShareArguments value, and separately reads
 * standard input as one item. parse walks the arguments in order and hands each non-option word to
 * item, which sorts it into a link or a file by its scheme. --stdin records only the position
 * standard input takes among the items. readStandardInput picks a text limit or a byte limit from
 * the MIME type and reads at most one byte past it.
 */
#include "ShareArguments.hpp"

#include <unistd.h>

#include <QString>
#include <QUrl>
#include <cerrno>
#include <filesystem>
#include <regex>

#include "Platform/Files.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

namespace yelk {

namespace {

namespace fs = std::filesystem;

bool hasScheme(const std::string& argument) {
    static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
    return std::regex_search(argument, scheme);
}

bool isPlainText(const std::string& mimeType) {
    // No type at all means plain text.
    if (mimeType.empty()) return true;
    // Only the part before any ';' parameters counts, with trailing spaces dropped and case
    // folded: "Text/Plain ; charset=utf-8" becomes "text/plain".
    auto essence = mimeType.substr(0, mimeType.find(';'));
    while (!essence.empty() && essence.back() == ' ') essence.pop_back();
    for (auto& c : essence) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return essence == "text/plain";
}

/// Reads up to `limit` + 1 bytes; true when there was more than `limit`.
bool readAtMost(int fd, std::uint64_t limit, Data& bytes) {
    bytes.clear();
    std::uint8_t buffer[65536];
    // The loop stops once limit + 1 bytes are held, which is enough to prove the input was longer.
    while (bytes.size() <= limit) {
        // With limit 10 and 4 bytes held, at most 7 more are asked for, so no more than one byte
        // past the limit is ever taken from fd.
        auto wanted = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
        auto count = ::read(fd, buffer, wanted);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw files::FileError("Couldn't read standard input.", errno);
        // End of input at or below the limit means everything was read.
        if (count == 0) return false;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    // The extra byte only proves there was more; it is cut off so the result holds exactly limit
    // bytes.
    bytes.resize(limit);
    return true;
}

}  // namespace

const char* ShareArguments::usage() {
    return "Usage: yelk-share [--post] [--text TEXT] [--stdin[=MIME-TYPE]] [--] [ITEM...]\n"
           "Saves text, links and files to Yelk's inbox; Yelk takes them in the next time it is opened.\n"
           "\n"
           "  --post             save at once, without the compose window\n"
           "  --text TEXT        the text to save (the compose field's text)\n"
           "  --stdin[=TYPE]     read standard input as one more item: text, or bytes of the MIME type\n"
           "  ITEM               a link with a scheme (https://...), a file: URL or a path to a file\n"
           "\n"
           "Exit status: 0 saved, 1 cancelled, 2 failed.\n";
}

bool ShareArguments::validMimeType(std::string_view type) {
    // The whole string must be type/subtype made of token characters, optionally followed by
    // spaces, a ';' and any parameters.
    static const std::regex form(R"(^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*( *;.*)?$)");
    return std::regex_match(type.begin(), type.end(), form);
}

ShareItem ShareArguments::item(const std::string& argument) {
    if (argument.empty()) throw ShareUsageError("An empty argument names nothing to share.");
    // Without a scheme the argument is a path, made absolute against the working folder and
    // normalised, so "a/../b.txt" becomes <cwd>/b.txt.
    if (!hasScheme(argument)) return ShareItem::file(fs::absolute(argument).lexically_normal());
    const QUrl url(QString::fromStdString(argument), QUrl::StrictMode);
    // Any scheme other than file, in any letter case, keeps the argument's own text as the link.
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return ShareItem::url(argument);
    if (!url.isValid() || !url.isLocalFile() || (!url.host().isEmpty() && url.host() != QLatin1String("localhost")))
        throw ShareUsageError("Only files on this computer can be shared: " + argument);
    // The path alone: "localhost" names this computer as an empty host does.
    return ShareItem::file(fs::path(url.path(QUrl::FullyDecoded).toStdString()).lexically_normal());
}

ShareArguments ShareArguments::parse(const std::vector<std::string>& arguments) {
    ShareArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // An argument is an item after "--", when it is empty (so item refuses it), when it has no
        // leading '-', or when it is a bare "-".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            // A bare "-" before "--" is refused rather than becoming a file named "-"; after "--"
            // it is taken as a path.
            if (argument == "-" && !optionsEnded) throw ShareUsageError("Use --stdin to share standard input.");
            parsed.items.push_back(item(argument));
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--post") {
            parsed.post = true;
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--text") {
            if (i + 1 == arguments.size()) throw ShareUsageError("--text needs the text to save.");
            // The value is the next argument whatever it looks like, so "--text --post" saves the
            // text "--post".
            parsed.text = arguments[++i];
        } else if (argument.starts_with("--text=")) {
            parsed.text = argument.substr(7);
        } else if (argument == "--stdin" || argument.starts_with("--stdin=")) {
            if (parsed.standardInputPosition) throw ShareUsageError("Standard input can be shared only once.");
            // "--stdin=" is 8 characters; a bare --stdin leaves the type empty, which means plain
            // text.
            parsed.standardInputType = argument == "--stdin" ? "" : argument.substr(8);
            if (argument != "--stdin" && !validMimeType(parsed.standardInputType))
                throw ShareUsageError("Not a MIME type: " + parsed.standardInputType);
            // The index is the count of items so far: in "a --stdin b", standard input goes at 1,
            // between a and b.
            parsed.standardInputPosition = parsed.items.size();
        } else {
            throw ShareUsageError("Unknown option " + argument + ".");
        }
    }
    return parsed;
}

ShareItem readStandardInput(int fd, const std::string& mimeType) {
    Data bytes;
    if (isPlainText(mimeType)) {
        // Text is capped by the inbox's text limit and other bytes by its file limit; `more`
        // reports input beyond that cap.
        bool more = readAtMost(fd, CaptureInbox::maxTextBytes, bytes);
        return ShareItem::plainText(std::string(bytes.begin(), bytes.end()), more);
    }
    bool more = readAtMost(fd, CaptureInbox::maxFileBytes, bytes);
    return ShareItem::data(std::move(bytes), mimeType, more);
}

}  // namespace yelk
