#pragma once
// One thing handed to the share program: a link, a file, a text or bytes of a
// given type (the last two from standard input).

#include <cstdint>
#include <filesystem>
#include <string>

#include "Platform/Types.hpp"

namespace yelk {

struct ShareItem {
    enum class Kind {
        url,   // a link with a scheme other than "file:"; `value` is its text
        file,  // a file to copy; `path` is absolute
        text,  // plain text; `value` holds it
        data,  // bytes of the MIME type `mimeType`; `bytes` holds them
    };

    Kind kind = Kind::text;
    std::string value;
    std::filesystem::path path;
    Data bytes;
    std::string mimeType;
    /// The source held more than the limit of its kind; what it held beyond that was not read.
    bool truncated = false;

    static ShareItem url(std::string text) { return {Kind::url, std::move(text), {}, {}, {}, false}; }
    static ShareItem file(std::filesystem::path path) { return {Kind::file, {}, std::move(path), {}, {}, false}; }
    static ShareItem plainText(std::string text, bool truncated = false) {
        return {Kind::text, std::move(text), {}, {}, "text/plain", truncated};
    }
    static ShareItem data(Data bytes, std::string mimeType, bool truncated = false) {
        return {Kind::data, {}, {}, std::move(bytes), std::move(mimeType), truncated};
    }

    /// A line naming the item for the compose window: the link, the file's
    /// name, the start of the text, or the type of the bytes.
    std::string label() const;

    friend bool operator==(const ShareItem&, const ShareItem&) = default;
};

}  // namespace yelk
