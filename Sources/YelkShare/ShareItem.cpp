/*
 * Builds the one-line label the compose window shows for each shared item, chosen by the item's
 * kind.
 */
#include "ShareItem.hpp"

#include "Platform/Text.hpp"

namespace yelk {

namespace {

constexpr std::int64_t labelCharacters = 80;

}  // namespace

std::string ShareItem::label() const {
    switch (kind) {
        case Kind::url: return value;
        case Kind::file: return path.filename().string();
        case Kind::text: {
            auto trimmed = text::trimmingWhiteSpaceAndLineBreaks(text::sanitizedUtf8(value));
            auto line = trimmed.substr(0, trimmed.find('\n'));
            auto shown = text::characterPrefix(line, labelCharacters, SIZE_MAX);
            // Only the first line of the trimmed text, cut to 80 characters, is shown. An ellipsis
            // marks any text left out, whether a later line or the rest of a long one.
            return shown.size() < trimmed.size() ? shown + "…" : shown;
        }
        case Kind::data: return "Shared " + mimeType;
    }
    return {};
}

}  // namespace yelk
