// The key-wiping tests' view of the program's allocator: WatchedAllocator.cpp
// replaces the global operator new and delete of this test program (plain
// malloc and free), so a test can name one block and see its bytes at the
// moment it is freed.

#pragma once

#include <cstddef>
#include <ostream>

namespace yelk::testing {

enum class Freed { notYet, wiped, holdingData };

inline void PrintTo(Freed freed, std::ostream* out) {
    *out << (freed == Freed::notYet ? "not freed yet" : freed == Freed::wiped ? "freed wiped" : "freed holding its data");
}

/// Watches the block at `bytes` (its first `count` bytes) until it is freed.
void watchBlock(const void* bytes, std::size_t count);

/// What the watched block held when it was freed.
Freed watchedBlockOutcome();

}  // namespace yelk::testing
