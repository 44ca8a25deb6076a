// What the header's judge puts right and what it leaves: a header of the
// store's own kind (4096-byte pages, the write-ahead log) with one field
// astray is put right; a header overwritten, a later format, another page
// size SQLite reads, and a size in pages SQLite does not count are left.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/DatabaseHeader.hpp"

namespace yelk::testing {
namespace {

constexpr std::uint64_t pages = 300;
constexpr std::uint64_t fileSize = pages * 4096;

/// A header as SQLite writes it for the store's library of `pages` pages.
db::Header storeHeader() {
    db::Header header{};
    const std::string magic = "SQLite format 3";
    std::copy(magic.begin(), magic.end(), header.begin());
    header[16] = 0x10;  // 4096
    header[18] = header[19] = 2;
    header[21] = 64, header[22] = 32, header[23] = 32;
    header[27] = header[95] = 7;  // the change counters agree
    header[30] = static_cast<std::uint8_t>(pages >> 8), header[31] = static_cast<std::uint8_t>(pages);
    header[47] = 4;
    header[59] = 1;
    return header;
}

TEST(DatabaseHeader, OneFieldAstrayIsPutRightAndTheRestIsLeft) {
    struct Case {
        std::string what;
        std::function<void(db::Header&)> change;
        bool putRight;
        bool logHoldsPages = false;
    };
    const std::vector<Case> cases{
        {"whole", [](db::Header&) {}, false},
        {"the magic", [](db::Header& h) { h[3] ^= 0x08; }, true},
        {"a page size SQLite does not read", [](db::Header& h) { h[17] ^= 0x01; }, true},
        {"another page size SQLite reads",
         [](db::Header& h) {
             h[16] = 0x20;  // 8192, and as many pages of it as the file holds
             h[30] = 0, h[31] = static_cast<std::uint8_t>(pages / 2);
         },
         false},
        {"the write version", [](db::Header& h) { h[18] ^= 0x01; }, true},
        {"the read version, the write version written", [](db::Header& h) { h[19] ^= 0x40; }, true},
        {"both versions above 2: a later format", [](db::Header& h) { h[18] = h[19] = 3; }, false},
        {"the reserved bytes", [](db::Header& h) { h[20] ^= 0x10; }, true},
        {"a payload fraction", [](db::Header& h) { h[22] ^= 0x02; }, true},
        {"the size in pages", [](db::Header& h) { h[29] ^= 0x01; }, true},
        {"the size in pages, beside a log with pages", [](db::Header& h) { h[29] ^= 0x01; }, false, true},
        {"the size in pages, the counters apart", [](db::Header& h) { h[29] ^= 0x01, h[95] ^= 0x01; }, false},
        {"the schema format", [](db::Header& h) { h[44] ^= 0x80; }, true},
        {"the auto-vacuum root", [](db::Header& h) { h[55] ^= 0x01; }, true},
        {"the text encoding", [](db::Header& h) { h[59] ^= 0x02; }, true},
        {"the incremental vacuum", [](db::Header& h) { h[67] ^= 0x01; }, true},
        {"two fields: overwritten", [](db::Header& h) { h[3] ^= 0x08, h[20] ^= 0x10; }, false},
        {"zeroed", [](db::Header& h) { h.fill(0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db::Header found = storeHeader();
        c.change(found);
        const auto mended = db::mendedHeader(found, fileSize, c.logHoldsPages);
        ASSERT_EQ(mended.has_value(), c.putRight);
        if (mended) {
            EXPECT_EQ(*mended, storeHeader());
        }
    }
}

}  // namespace
}  // namespace yelk::testing
