#pragma once
// The library's "Library.lock" as this process holds it. A lock of flock(2)
// belongs to one open descriptor, so two descriptors of one process shut each
// other out as two programs would: every store of this process that has the
// same library folder open (however its path is written) shares one
// descriptor and one lock, and the lock tells this process apart from others.

#include <chrono>
#include <filesystem>
#include <memory>

namespace yelk {

class LibraryOpenLock {
public:
    /// How a store shares its library with other programs.
    enum class Access {
        /// Beside the stores of other programs.
        shared,
        /// The library is this process's alone while the store lives (the
        /// app's window): no store of another program opens it, and no
        /// other program takes the lock.
        exclusive,
    };
    /// What a store is refused with while another program has its library.
    static constexpr const char* inUseMessage =
        "The library is open in another Yelk window or program. Close it there, then open it again.";
    /// How long a shared holder waits for another program that has the
    /// library exclusively (one that opens it alone for a moment, say).
    static constexpr std::chrono::milliseconds sharedPatience{10'000};

    /// Holds the lock file `path` for one store. The first holder of this
    /// process that finds no holder in another program either is `alone`
    /// and holds the lock exclusively until `settle`; holders of this process
    /// that come meanwhile wait for that. An exclusive holder is refused with
    /// YelkError::unavailable(inUseMessage) while another program holds the
    /// lock in any way; so is a shared one after `sharedPatience` while
    /// another program holds it exclusively. Throws files::FileError when the
    /// lock file can be neither opened nor locked.
    LibraryOpenLock(const std::filesystem::path& path, Access access);
    /// Gives the hold up: the lock goes with the last holder of this
    /// process, and is shared again once no exclusive holder is left.
    ~LibraryOpenLock();
    LibraryOpenLock(const LibraryOpenLock&) = delete;
    LibraryOpenLock& operator=(const LibraryOpenLock&) = delete;

    /// No other store, in this process or another, had the library open.
    bool alone() const { return alone_; }
    /// What needed the library alone is done: the lock becomes shared
    /// (unless a holder keeps it exclusive) and other holders may come.
    void settle();

    /// This process's hold of one lock file, shared by its holders.
    struct Folder;

private:
    std::shared_ptr<Folder> folder_;
    Access access_;
    bool alone_ = false;
};

}  // namespace yelk
