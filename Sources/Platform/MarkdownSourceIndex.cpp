#include <algorithm>
#include <cstring>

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
    const bool carriageReturns = bytes_.find('\r') != std::string_view::npos;
    for (std::size_t i = 0; i < size; ++i) {
        if (!carriageReturns) {
            // Line feeds alone: jump from one to the next.
            const void* found = std::memchr(bytes_.data() + i, '\n', size - i);
            if (found == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
        }
        char c = bytes_[i];
        if (c != '\n' && c != '\r') continue;
        ends_.push_back(static_cast<std::int64_t>(i));
        if (c == '\r' && i + 1 < size && bytes_[i + 1] == '\n') ++i;
        starts_.push_back(static_cast<std::int64_t>(i + 1));
    }
    ends_.push_back(static_cast<std::int64_t>(size));
}

namespace {

constexpr std::size_t block = 16;

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The UTF-16 units of the characters that start in `bytes`: one for each lead
// byte, two for a lead of four bytes. Plain counts, which vectorize.
std::uint32_t unitsOf(std::string_view bytes) {
    std::uint32_t units = 0;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        units += static_cast<std::uint32_t>((b & 0xC0) != 0x80) + static_cast<std::uint32_t>(b >= 0xF0);
    }
    return units;
}

// Whether the `block` bytes at `bytes` are all ASCII.
bool isAsciiBlock(const char* bytes) {
    std::uint64_t words[block / 8];
    std::memcpy(words, bytes, block);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    return (any & 0x8080808080808080ull) == 0;
}

bool isAscii(std::string_view bytes) {
    unsigned char any = 0;
    for (const char byte : bytes) any |= static_cast<unsigned char>(byte);
    return any < 0x80;
}

}  // namespace

void Source::indexUnits() {
    const auto size = bytes_.size();
    checkpoints_.reserve(size / block + 2);
    std::uint32_t units = 0;
    std::size_t previous = 0;
    for (std::size_t start = 0; start <= size; start += block) {
        // A block of plain ASCII that starts on a character, as most do, is
        // counted in two words.
        if (start > 0 && previous == start - block && start <= size && isAsciiBlock(bytes_.data() + start - block)) {
            units += block;
            checkpoints_.push_back(Checkpoint{start, units, true});
            previous = start;
            continue;
        }
        // The first character that starts in the block (or the text's end).
        std::size_t at = start;
        while (at < size && isContinuation(bytes_[at])) ++at;
        const auto since = bytes_.substr(previous, at - previous);
        units += unitsOf(since);
        if (!checkpoints_.empty()) checkpoints_.back().ascii = isAscii(since);
        checkpoints_.push_back(Checkpoint{at, units, true});
        previous = at;
    }
    if (previous < size) checkpoints_.back().ascii = isAscii(bytes_.substr(previous));
}

std::int64_t Source::utf16(std::int64_t offset) const {
    auto byte = static_cast<std::size_t>(offset);
    auto k = byte / block;
    if (k > 0 && checkpoints_[k].byte > byte) --k;
    const auto& checkpoint = checkpoints_[k];
    const auto since = byte - checkpoint.byte;
    if (checkpoint.ascii) return checkpoint.units + static_cast<std::int64_t>(since);
    // A byte inside a character counts as the character's end: its lead is counted.
    return checkpoint.units + unitsOf(bytes_.substr(checkpoint.byte, since));
}

}  // namespace yelk::platform::markdown_positions
