#include <algorithm>

#include "Platform/MarkdownPositions.hpp"
#include "Platform/Text.hpp"

// The text as cmark reads it, indexed by lines and by UTF-16 offsets, so that
// the byte positions cmark reports become the ranges of the document model.

namespace yelk::platform::markdown_positions {

Source::Source(std::string_view text) {
    bool clean = text.find('\0') == std::string_view::npos && text::isValidUtf8(text);
    if (clean) {
        bytes_ = text;
    } else {
        auto units = text::utf16(text);
        std::replace(units.begin(), units.end(), u'\0', u'\uFFFD');
        owned_ = text::utf8(units);
        bytes_ = owned_;
    }
    indexLines();
    indexUnits();
}

std::string_view Source::lineText(int line) const {
    return bytes_.substr(static_cast<std::size_t>(lineStart(line)),
                         static_cast<std::size_t>(lineEnd(line) - lineStart(line)));
}

int Source::lineOf(std::int64_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<int>(it - starts_.begin());
}

std::int64_t Source::nextLineStart(int line) const {
    return line < lineCount() ? lineStart(line + 1) : static_cast<std::int64_t>(bytes_.size());
}

void Source::indexLines() {
    starts_.push_back(0);
    const auto size = bytes_.size();
    for (std::size_t i = 0; i < size; ++i) {
        char c = bytes_[i];
        if (c != '\n' && c != '\r') continue;
        ends_.push_back(static_cast<std::int64_t>(i));
        if (c == '\r' && i + 1 < size && bytes_[i + 1] == '\n') ++i;
        starts_.push_back(static_cast<std::int64_t>(i + 1));
    }
    ends_.push_back(static_cast<std::int64_t>(size));
}

namespace {

constexpr std::size_t block = 64;

std::size_t sequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

void Source::indexUnits() {
    const auto size = bytes_.size();
    checkpoints_.reserve(size / block + 2);
    std::uint32_t units = 0;
    std::size_t i = 0;
    while (i < size) {
        while (checkpoints_.size() * block <= i) checkpoints_.push_back(Checkpoint{i, units, true});
        auto length = sequenceLength(static_cast<unsigned char>(bytes_[i]));
        if (length > 1) checkpoints_.back().ascii = false;
        units += length == 4 ? 2 : 1;
        i += length;
    }
    while (checkpoints_.size() * block <= size) checkpoints_.push_back(Checkpoint{size, units, true});
}

std::int64_t Source::utf16(std::int64_t offset) const {
    auto byte = static_cast<std::size_t>(offset);
    auto k = byte / block;
    if (k > 0 && checkpoints_[k].byte > byte) --k;
    auto i = checkpoints_[k].byte;
    std::int64_t units = checkpoints_[k].units;
    if (checkpoints_[k].ascii) return units + static_cast<std::int64_t>(byte - i);
    while (i < byte) {
        auto length = sequenceLength(static_cast<unsigned char>(bytes_[i]));
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace yelk::platform::markdown_positions
