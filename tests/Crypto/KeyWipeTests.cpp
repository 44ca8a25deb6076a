// Key memory is wiped before it is freed. This program replaces the global
// operator new and delete (plain malloc and free), so a test can name one
// block and look at its bytes at the moment it is freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Crypto.hpp"

namespace {

enum class Freed { notYet, wiped, holdingData };

void PrintTo(Freed freed, std::ostream* out) {
    *out << (freed == Freed::notYet ? "not freed yet" : freed == Freed::wiped ? "freed wiped" : "freed holding its data");
}

/// The block being watched, its size, and what it held when it was freed.
std::atomic<const void*> watchedBlock{nullptr};
std::size_t watchedSize = 0;
std::atomic<Freed> watchedOutcome{Freed::notYet};

void inspectBeforeFreeing(void* block) noexcept {
    if (!block || block != watchedBlock.load()) return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    const bool zero = std::all_of(bytes, bytes + watchedSize, [](unsigned char b) { return b == 0; });
    watchedOutcome = zero ? Freed::wiped : Freed::holdingData;
    watchedBlock = nullptr;
}

/// Watches the block at `bytes` (its first `count` bytes) until it is freed.
void watch(const void* bytes, std::size_t count) {
    watchedSize = count;
    watchedOutcome = Freed::notYet;
    watchedBlock = bytes;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    inspectBeforeFreeing(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspectBeforeFreeing(block);
    std::free(block);
}

namespace {

using namespace yelk;

const Data keyBytes(32, 0xA5);

/// What the watched block held when `release` freed it.
Freed outcomeOfReleasing(const void* block, std::size_t size, const std::function<void()>& release) {
    watch(block, size);
    release();
    return watchedOutcome.load();
}

TEST(KeyWipe, TheWatchSeesAnOrdinaryBufferFreedWithItsData) {
    auto* plain = new std::vector<std::uint8_t>(keyBytes);
    EXPECT_EQ(outcomeOfReleasing(plain->data(), plain->size(), [&] { delete plain; }), Freed::holdingData);
}

TEST(KeyWipe, EveryKindOfKeyIsWipedWhenReleased) {
    const SymmetricKey wrapping(keyBytes.data(), keyBytes.size());
    const Data box = crypto::seal(keyBytes, wrapping);
    const std::vector<std::pair<std::string, std::function<SymmetricKey()>>> makers = {
        {"copied from bytes", [] { return SymmetricKey(keyBytes.data(), keyBytes.size()); }},
        {"random", [] { return SymmetricKey::random(); }},
        {"derived from a password", [] { return crypto::pbkdf2HmacSha256("password", Data(16, 1), 1000, 32); }},
        {"opened from a box", [&] { return crypto::openKey(box, wrapping); }},
        {"copied from another key", [&] { return SymmetricKey(wrapping); }},
    };
    for (const auto& [name, make] : makers) {
        auto* key = new SymmetricKey(make());
        EXPECT_EQ(outcomeOfReleasing(key->data(), key->size(), [&] { delete key; }), Freed::wiped) << name;
    }
}

TEST(KeyWipe, SecretBytesWipeTheBufferTheyOutgrowAndTheOneTheyAreAssignedOver) {
    crypto::SecretBytes growing(keyBytes.begin(), keyBytes.end());
    growing.shrink_to_fit();
    EXPECT_EQ(outcomeOfReleasing(growing.data(), growing.size(),
                                 [&] { growing.resize(growing.capacity() + 1, 0x5A); }),
              Freed::wiped);

    SymmetricKey replaced(keyBytes.data(), keyBytes.size());
    const Data longer(64, 0x3C);
    EXPECT_EQ(outcomeOfReleasing(replaced.data(), replaced.size(),
                                 [&] { replaced = SymmetricKey(longer.data(), longer.size()); }),
              Freed::wiped);
}

}  // namespace
