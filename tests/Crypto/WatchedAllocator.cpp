// The replacement of the global operator new and delete for the key-wiping
// tests. Every form of operator new ends in the one below (malloc) and every
// form of operator delete in the ones below (free). They stay in this unit of
// their own (never batched with other sources), so the compiler sees them as
// the program's allocator, not as a free() of memory from operator new in the
// code that allocates.

#include "WatchedAllocator.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace yelk::testing {
namespace {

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

}  // namespace

void watchBlock(const void* bytes, std::size_t count) {
    watchedSize = count;
    watchedOutcome = Freed::notYet;
    watchedBlock = bytes;
}

Freed watchedBlockOutcome() { return watchedOutcome.load(); }

}  // namespace yelk::testing

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    yelk::testing::inspectBeforeFreeing(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    yelk::testing::inspectBeforeFreeing(block);
    std::free(block);
}
