// The progress meter of a thread: every byte the file and cryptography
// layers read there is counted, on that thread only.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

class CountingMeter final : public progress::Meter {
public:
    void read(std::uint64_t bytes) noexcept override { total += bytes; }
    std::atomic<std::uint64_t> total{0};
};

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        // Larger than one read buffer, so several chunks are counted.
        files::writeAtomically(plain, std::string(3 * 1024 * 1024 + 17, 'y'));
        crypto::sealFile(plain, sealed, key);
    }
    TemporaryFolder folder;
    fs::path plain = folder / "plain";
    fs::path sealed = folder / "sealed";
    SymmetricKey key = SymmetricKey::random();
};

TEST_F(Progress, EveryByteReadOnAMeteredThreadIsCounted) {
    struct Case {
        const char* name;
        fs::path source;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"readFile", plain, [&] { files::readFile(plain); }},
        {"copyFile", plain, [&] { files::copyFile(plain, folder / "copy"); }},
        {"sha256", plain, [&] { crypto::sha256(plain); }},
        {"sealFile", plain, [&] { crypto::sealFile(plain, folder / "resealed", key); }},
        {"openFile", sealed, [&] { crypto::openFile(sealed, folder / "opened", key); }},
    };
    for (const auto& [name, source, read] : cases) {
        CountingMeter meter;
        {
            const progress::Scope scope(&meter);
            read();
        }
        EXPECT_EQ(meter.total, fs::file_size(source)) << name;
        // Outside the scope nothing is counted.
        read();
        EXPECT_EQ(meter.total, fs::file_size(source)) << name;
    }
}

TEST_F(Progress, OnlyTheMeteredThreadCountsAndAnInnerScopeGivesTheOuterMeterBack) {
    CountingMeter outer;
    CountingMeter inner;
    const progress::Scope scope(&outer);
    std::thread([&] { files::readFile(plain); }).join();
    EXPECT_EQ(outer.total, 0u);
    {
        const progress::Scope nested(&inner);
        EXPECT_EQ(progress::current(), &inner);
        files::readFile(plain);
    }
    EXPECT_EQ(progress::current(), &outer);
    files::readFile(plain);
    EXPECT_EQ(inner.total, fs::file_size(plain));
    EXPECT_EQ(outer.total, fs::file_size(plain));
}

/// What a whole made of parts is told: the totals it expects and what it has counted.
class WholeMeter final : public progress::Meter {
public:
    void expect(std::uint64_t total) noexcept override { expected.push_back(total); }
    void read(std::uint64_t bytes) noexcept override { counted += bytes; }
    std::vector<std::uint64_t> expected;
    std::uint64_t counted = 0;
};

// Each part counts towards the whole scaled to its size, never past it; a
// part whose work measures itself is scaled to that measure from then on,
// keeping what it gave; ending a part gives what it lacks, once.
TEST(ProgressParts, EachPartCountsItsShareAndTheWholeReachesItsTotal) {
    WholeMeter whole;
    progress::Parts parts(&whole, {100, 50, 1000});
    EXPECT_EQ(whole.expected, std::vector<std::uint64_t>{1150});

    parts.part(0)->read(40);
    EXPECT_EQ(whole.counted, 40u);
    parts.part(0)->read(500);  // more than its size: capped
    EXPECT_EQ(whole.counted, 100u);
    parts.end(0);
    EXPECT_EQ(whole.counted, 100u);

    // Counted in units of its own: 4 units for the rest of its 50.
    parts.part(1)->read(10);
    parts.part(1)->expect(4);
    EXPECT_EQ(whole.counted, 110u);
    parts.part(1)->read(1);
    EXPECT_EQ(whole.counted, 120u);
    parts.part(1)->read(3);
    EXPECT_EQ(whole.counted, 150u);

    // A part that counts less than its size is filled when it ends, once.
    {
        const progress::Scope metered(parts.part(2));
        progress::read(300);
    }
    EXPECT_EQ(whole.counted, 450u);
    parts.end(2);
    parts.end(2);
    parts.part(2)->read(5);
    EXPECT_EQ(whole.counted, 1150u);
    EXPECT_EQ(whole.expected.size(), 1u);

    // Without a whole nothing is counted, and nothing fails.
    progress::Parts unmeasured(nullptr, {10});
    unmeasured.part(0)->read(5);
    unmeasured.end(0);
}

}  // namespace
}  // namespace yelk
