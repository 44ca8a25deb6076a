#pragma once
// Damage to a closed SQLite file as disks and crashes leave it: one page of
// one table (or index) overwritten, the header zeroed, the file cut short.
// Pages are found by the table they belong to through SQLite's own page
// statistics, read on a copy of the file, so the file itself is touched only
// by the damage.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace yelk::testing {

class DamagedDatabase {
public:
    explicit DamagedDatabase(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& path() const { return file_; }

    /// The file's page size, from its header.
    std::uint32_t pageSize() const;
    /// The root page of the table or index `name`, from the schema.
    std::uint32_t rootPage(const std::string& name) const;
    /// The pages of the b-tree of `name` of `kind` ("leaf", "internal" or
    /// "overflow"; empty: every kind), in the order the tree holds them.
    std::vector<std::uint32_t> pages(const std::string& name, const std::string& kind = {}) const;

    /// Overwrites page `page` (1 is the first) with `fill`, or with random
    /// bytes when `fill` is negative, flushing the file.
    void overwritePage(std::uint32_t page, int fill = -1) const;
    /// Overwrites a leaf page of `name` in the middle of its tree; its number.
    std::uint32_t damageLeaf(const std::string& name) const;
    /// Overwrites the root page of `name`; its number.
    std::uint32_t damageRoot(const std::string& name) const;
    /// Zeroes the first 100 bytes, the file's header.
    void zeroHeader() const;
    /// Flips bit `bit` (0 the lowest) of the byte `at` bytes into the one
    /// place where `bytes` lie on the pages of the b-tree `name` (overflow
    /// pages included), as a disk that flips one bit leaves a record; the
    /// byte's offset in the file. Throws unless `bytes` lie there exactly once.
    std::uint64_t flipBit(const std::string& name, const std::string& bytes, std::size_t at, int bit) const;
    /// Cuts the file to `fraction` of its length (whole pages).
    void cut(double fraction) const;
    /// Flips bit `bit` (0 is the lowest) of the pointer to the next page of
    /// the first overflow page of `name` that has a next one, as one bit
    /// gone wrong on the disk leaves a chain; the page's number.
    std::uint32_t flipOverflowChainBit(const std::string& name, int bit) const;
    /// The first trunk page of the file's free list (the pages nothing uses,
    /// kept for later writes); 0 when the free list is empty.
    std::uint32_t freeListTrunk() const;
    /// Overwrites the first trunk page of the file's free list (the pages
    /// nothing uses, kept for later writes); its number. Throws when the
    /// free list is empty.
    std::uint32_t damageFreeListTrunk() const;
    /// Flips bit `bit` (0 the lowest) of the byte at `offset` of the file.
    void flipBitAt(std::uint64_t offset, int bit) const;
    /// Flips bit `bit` of the byte that gives the header size of the first
    /// record on a leaf page in the middle of the b-tree `name`, as one bit
    /// gone wrong leaves a record whose columns no longer read; its offset.
    std::uint64_t flipRecordHeaderBit(const std::string& name, int bit) const;
    /// Flips bit `bit` of the count of leaf pages on the first trunk page of
    /// the file's free list; the trunk's number. Throws when the free list is empty.
    std::uint32_t flipFreeListLeafCountBit(int bit) const;
    /// One child pointer of an interior page: where its four bytes lie in
    /// the file, and the page it names.
    struct ChildPointer {
        std::uint64_t offset = 0;
        std::uint32_t child = 0;
    };
    /// The child pointers of every interior page of the b-tree `name`, the
    /// right-most one of each page included.
    std::vector<ChildPointer> childPointers(const std::string& name) const;
    /// Makes the child pointer at `offset` name page `page` (one bit flipped
    /// when the two differ in one bit).
    void pointChildAt(std::uint64_t offset, std::uint32_t page) const;
    /// Commits `sql` into the file's write-ahead log and stops there, as a
    /// process stopped between a commit and its fold leaves it: the log
    /// holds the commit, the file itself does not.
    void commitToLogOnly(const std::string& sql) const;

private:
    std::filesystem::path file_;
};

/// The pages of one table's b-tree.
struct TablePages {
    std::uint32_t root = 0;
    /// Its leaf pages, in key order (the root alone when it is a leaf).
    std::vector<std::uint32_t> leaves;
    /// How many rows each leaf holds, in the same order.
    std::vector<std::size_t> rowsOnLeaf;
};

/// The root and leaf pages of the table `table` of the database at `path`.
TablePages pagesOfTable(const std::filesystem::path& path, const std::string& table);
/// The page size the header of the database `path` gives.
std::uint32_t pageSizeOf(const std::filesystem::path& path);
/// Overwrites page `pageNumber` (1 is the first) with bytes that are no page.
void damagePage(const std::filesystem::path& path, std::uint32_t pageNumber);
/// Zeroes the file's 100-byte header.
void zeroHeader(const std::filesystem::path& path);
/// Cuts the file to half its size.
void cutInHalf(const std::filesystem::path& path);

}  // namespace yelk::testing
