// The progress meter of a thread: every byte the file and cryptography
// layers read there is counted, on that thread only.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace yelk
