#include "YelkCore/Store/SearchIndexPages.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace yelk {

using db::args;
using db::Connection;

namespace {

/// Reads FTS5's varints (SQLite's own: big-endian groups of seven bits, the
/// ninth byte whole) from a block.
class Reader {
public:
    explicit Reader(const Data& bytes, std::size_t at = 0, std::size_t end = SIZE_MAX)
        : bytes_(bytes), at_(at), end_(std::min(end, bytes.size())) {}

    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int n = 0; n < 9 && at_ < end_; ++n) {
            const std::uint8_t byte = bytes_[at_++];
            if (n == 8) return (value << 8) | byte;
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80)) return value;
        }
        return std::nullopt;
    }

    /// The next `count` bytes, or nothing when fewer are left.
    std::optional<Data> bytes(std::uint64_t count) {
        if (count > end_ - at_) return std::nullopt;
        Data out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
        at_ += static_cast<std::size_t>(count);
        return out;
    }

    bool skip(std::size_t count) { return bytes(count).has_value(); }
    std::size_t at() const { return at_; }
    std::size_t end() const { return end_; }

private:
    const Data& bytes_;
    std::size_t at_;
    std::size_t end_;
};

struct Segment {
    std::uint64_t id = 0;
    std::uint64_t firstPage = 0;
    std::uint64_t lastPage = 0;
};

struct Level {
    std::uint64_t merging = 0;
    std::vector<Segment> segments;
};

/// The levels the structure record (row 10 of the data table) names; nothing
/// when it does not read, which FTS5's own check tells.
std::optional<std::vector<Level>> levelsOf(const Data& record) {
    Reader read(record, 4);
    // A record that also keeps each segment's origin and deleted entries.
    const bool second = record.size() >= 8 && record[4] == 0xff && record[5] == 0 && record[6] == 0 && record[7] == 1;
    if (second) read.skip(4);
    const auto levels = read.varint();
    const auto segments = read.varint();
    const auto writes = read.varint();
    if (!levels || !segments || !writes || *levels > record.size()) return std::nullopt;
    std::vector<Level> out(static_cast<std::size_t>(*levels));
    for (auto& level : out) {
        const auto merging = read.varint();
        const auto count = read.varint();
        if (!merging || !count || *count > record.size()) return std::nullopt;
        level.merging = *merging;
        for (std::uint64_t n = 0; n < *count; ++n) {
            const auto id = read.varint();
            const auto first = read.varint();
            const auto last = read.varint();
            if (!id || !first || !last) return std::nullopt;
            for (int extra = 0; second && extra < 5; ++extra) {
                if (!read.varint()) return std::nullopt;
            }
            level.segments.push_back({*id, *first, *last});
        }
    }
    return out;
}

/// The leaf `page` of the segment `segment`, as its row id in the data table names it.
std::optional<Data> leaf(Connection& db, std::uint64_t segment, std::uint64_t page) {
    const auto row = db.row("SELECT block FROM search_data WHERE id = ?",
                            args(static_cast<std::int64_t>((segment << 37) + page)));
    if (!row || row->isNull("block")) return std::nullopt;
    return row->data("block");
}

/// The first term of `segment`, which its first leaf begins with.
std::optional<Data> firstTerm(Connection& db, const Segment& segment) {
    const auto block = leaf(db, segment.id, segment.firstPage);
    const auto terms = block ? searchLeafTerms(*block) : std::nullopt;
    if (!terms || terms->empty()) return std::nullopt;
    return terms->front();
}

/// The last term of `segment`: the last of the last leaf on which one begins.
std::optional<Data> lastTerm(Connection& db, const Segment& segment) {
    for (std::uint64_t page = segment.lastPage; page >= segment.firstPage && page > 0; --page) {
        const auto block = leaf(db, segment.id, page);
        const auto terms = block ? searchLeafTerms(*block) : std::nullopt;
        if (!terms) return std::nullopt;
        if (!terms->empty()) return terms->back();
    }
    return std::nullopt;
}

}  // namespace

// A leaf starts with two 16-bit numbers, the second the offset of its
// footer, which holds the offsets of the terms that begin on the page (the
// first whole, the others as steps). The first term is stored whole (its
// length, its bytes), each other as the length it shares with the one
// before, then the length and bytes of the rest.
std::optional<std::vector<Data>> searchLeafTerms(const Data& block, std::size_t most) {
    if (block.size() < 4) return std::nullopt;
    const std::size_t footer = (std::size_t{block[2]} << 8) | block[3];
    if (footer < 4 || footer > block.size()) return std::nullopt;
    std::vector<Data> out;
    Reader offsets(block, footer);
    std::uint64_t offset = 0;
    while (offsets.at() < offsets.end() && out.size() < most) {
        const auto step = offsets.varint();
        if (!step) return std::nullopt;
        offset += *step;
        if (offset < 4 || offset >= footer) return std::nullopt;
        Reader term(block, static_cast<std::size_t>(offset), footer);
        const auto shared = out.empty() ? std::optional<std::uint64_t>(0) : term.varint();
        const auto length = term.varint();
        if (!shared || !length || (!out.empty() && *shared > out.back().size())) return std::nullopt;
        const auto rest = term.bytes(*length);
        if (!rest) return std::nullopt;
        Data whole = out.empty() ? Data() : out.back();
        whole.resize(static_cast<std::size_t>(*shared));
        whole.insert(whole.end(), rest->begin(), rest->end());
        out.push_back(std::move(whole));
    }
    return out;
}

bool searchMergeImpossible(Connection& db) {
    const auto record = db.row("SELECT block FROM search_data WHERE id = 10");
    if (!record || record->isNull("block")) return false;
    const auto levels = levelsOf(record->data("block"));
    if (!levels) return false;
    for (std::size_t n = 0; n < levels->size(); ++n) {
        const Level& level = (*levels)[n];
        if (level.merging == 0) continue;
        // A merge writes into the newest segment of the level above.
        if (level.merging > level.segments.size() || n + 1 >= levels->size() || (*levels)[n + 1].segments.empty()) {
            return true;
        }
        const auto written = lastTerm(db, (*levels)[n + 1].segments.back());
        if (!written) continue;
        for (std::size_t s = 0; s < level.merging; ++s) {
            const auto left = firstTerm(db, level.segments[s]);
            if (left && !(*written < *left)) return true;
        }
    }
    return false;
}

}  // namespace yelk
