#include "YelkCore/Store/LibraryOpenLock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Files.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

struct LibraryOpenLock::Folder {
    std::unique_ptr<files::LockFile> file;
    std::pair<std::uint64_t, std::uint64_t> identity;
    /// Holders that keep the lock exclusive.
    std::size_t exclusiveHolders = 0;
    /// The first holder has not settled yet: the others wait.
    bool opening = true;
};

namespace {

/// The lock files this process holds, by device and inode.
struct OpenLibraryLocks {
    std::mutex mutex;
    /// Told whenever a first holder settles or gives up.
    std::condition_variable settled;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<LibraryOpenLock::Folder>> folders;

    static OpenLibraryLocks& process() {
        // Never destroyed: a store may still close while the process ends.
        static auto* const locks = new OpenLibraryLocks();
        return *locks;
    }
};

/// How often a shared holder looks again while another program has the library exclusively.
constexpr std::chrono::milliseconds sharedRetryPause{20};

}  // namespace

LibraryOpenLock::LibraryOpenLock(const std::filesystem::path& path, Access access) : access_(access) {
    auto file = std::make_unique<files::LockFile>(path);
    const auto identity = file->identity();
    auto& locks = OpenLibraryLocks::process();
    std::unique_lock guard(locks.mutex);
    for (;;) {
        const auto found = locks.folders.find(identity);
        const auto held = found == locks.folders.end() ? nullptr : found->second.lock();
        if (!held) break;
        if (held->opening) {
            locks.settled.wait(guard);
            continue;
        }
        // Another store of this process has it: this one joins its lock.
        if (access == Access::exclusive && held->exclusiveHolders == 0 && !held->file->tryExclusive()) {
            // A refused change of a shared lock leaves it released.
            held->file->share();
            throw YelkError::unavailable(inUseMessage);
        }
        if (access == Access::exclusive) ++held->exclusiveHolders;
        folder_ = held;
        return;
    }
    // The first holder of this process: the others wait until it settles.
    folder_ = std::make_shared<Folder>();
    folder_->file = std::move(file);
    folder_->identity = identity;
    folder_->exclusiveHolders = access == Access::exclusive ? 1 : 0;
    std::erase_if(locks.folders, [](const auto& entry) { return entry.second.expired(); });
    locks.folders[identity] = folder_;
    guard.unlock();
    try {
        alone_ = folder_->file->tryExclusive();
        if (!alone_) {
            if (access == Access::exclusive) throw YelkError::unavailable(inUseMessage);
            // Another program has the library: it may be opening it alone for a moment.
            const auto deadline = std::chrono::steady_clock::now() + sharedPatience;
            while (!folder_->file->tryShared()) {
                if (std::chrono::steady_clock::now() >= deadline) throw YelkError::unavailable(inUseMessage);
                std::this_thread::sleep_for(sharedRetryPause);
            }
            settle();
        }
    } catch (...) {
        guard.lock();
        locks.folders.erase(identity);
        folder_.reset();
        locks.settled.notify_all();
        throw;
    }
}

LibraryOpenLock::~LibraryOpenLock() {
    auto& locks = OpenLibraryLocks::process();
    const std::lock_guard guard(locks.mutex);
    if (folder_->opening) {
        folder_->opening = false;
        locks.settled.notify_all();
    }
    if (access_ == Access::exclusive) --folder_->exclusiveHolders;
    // The holders left share it (also after a first holder that never settled).
    if (folder_->exclusiveHolders == 0 && folder_.use_count() > 1) {
        try {
            folder_->file->share();
        } catch (const std::exception&) {
            // The other holders keep the lock as it is.
        }
    }
    // The descriptor closes, and the lock goes, before another holder may come.
    if (folder_.use_count() == 1) locks.folders.erase(folder_->identity);
    folder_.reset();
}

void LibraryOpenLock::settle() {
    auto& locks = OpenLibraryLocks::process();
    const std::lock_guard guard(locks.mutex);
    if (!folder_->opening) return;
    folder_->opening = false;
    locks.settled.notify_all();
    if (folder_->exclusiveHolders == 0) folder_->file->share();
}

}  // namespace yelk
