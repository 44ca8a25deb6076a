// Key memory is wiped before it is freed. The program's allocator
// (WatchedAllocator.cpp) lets a test name one block and look at its bytes at
// the moment it is freed.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Crypto/WatchedAllocator.hpp"
#include "Platform/Crypto.hpp"

namespace {

using namespace yelk;
using yelk::testing::Freed;

// 32 bytes, the size SymmetricKey::random() gives, used as the key material in every test here.
const Data keyBytes(32, 0xA5);

/// What the watched block held when `release` freed it.
Freed outcomeOfReleasing(const void* block, std::size_t size, const std::function<void()>& release) {
    // The watch is set before `release` runs and read after it, so it sees the block at the moment
    // it is freed.
    yelk::testing::watchBlock(block, size);
    release();
    return yelk::testing::watchedBlockOutcome();
}

// A control: a plain vector is freed still holding its bytes, which shows the watch can tell that
// apart from a wiped block.
TEST(KeyWipe, TheWatchSeesAnOrdinaryBufferFreedWithItsData) {
    auto* plain = new std::vector<std::uint8_t>(keyBytes);
    EXPECT_EQ(outcomeOfReleasing(plain->data(), plain->size(), [&] { delete plain; }), Freed::holdingData);
}

TEST(KeyWipe, EveryKindOfKeyIsWipedWhenReleased) {
    const SymmetricKey wrapping(keyBytes.data(), keyBytes.size());
    // The box seals keyBytes under `wrapping`, so openKey gives back a key with the same bytes.
    const Data box = crypto::seal(keyBytes, wrapping);
    // Each maker builds a key by a different path, and every path must give a key that wipes its
    // buffer.
    const std::vector<std::pair<std::string, std::function<SymmetricKey()>>> makers = {
        {"copied from bytes", [] { return SymmetricKey(keyBytes.data(), keyBytes.size()); }},
        {"random", [] { return SymmetricKey::random(); }},
        {"derived from a password", [] { return crypto::pbkdf2HmacSha256("password", Data(16, 1), 1000, 32); }},
        {"opened from a box", [&] { return crypto::openKey(box, wrapping); }},
        {"copied from another key", [&] { return SymmetricKey(wrapping); }},
    };
    for (const auto& [name, make] : makers) {
        // The key is placed on the heap so the test itself decides when it is freed; the watched
        // block is the buffer data() points to.
        auto* key = new SymmetricKey(make());
        EXPECT_EQ(outcomeOfReleasing(key->data(), key->size(), [&] { delete key; }), Freed::wiped) << name;
    }
}

TEST(KeyWipe, SecretBytesWipeTheBufferTheyOutgrowAndTheOneTheyAreAssignedOver) {
    crypto::SecretBytes growing(keyBytes.begin(), keyBytes.end());
    // shrink_to_fit asks for capacity to equal size, so a resize to capacity + 1 needs a new
    // buffer and frees the old one.
    growing.shrink_to_fit();
    EXPECT_EQ(outcomeOfReleasing(growing.data(), growing.size(),
                                 [&] { growing.resize(growing.capacity() + 1, 0x5A); }),
              Freed::wiped);

    SymmetricKey replaced(keyBytes.data(), keyBytes.size());
    const Data longer(64, 0x3C);
    // The watched block is the 32-byte buffer `replaced` held before the 64-byte key was assigned
    // over it.
    EXPECT_EQ(outcomeOfReleasing(replaced.data(), replaced.size(),
                                 [&] { replaced = SymmetricKey(longer.data(), longer.size()); }),
              Freed::wiped);
}

}  // namespace
