/*
 * Imitates a full disk for both the app's file layer and SQLite at once. An access hook on the
 * file layer throws ENOSPC errors, and the DiskFaults member refuses SQLite's writes. The disk
 * fills either at once or just after the first file access that a given test matches, and from
 * then on only operations that need space fail. The member object's constructor and destructor set
 * the hook up and take it away again.
 */
#include "Support/FullDisk.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "Platform/Files.hpp"

namespace yelk::testing {

namespace {

std::atomic<bool> diskFull{false};
std::mutex lastMutex;
std::function<bool(const files::Access&)> lastRoom;

/// What the seam says for each change that needs space.
const char* verbOf(files::Operation operation) {
    // Operations that need no new space get no verb, so they still go through when the disk is
    // full.
    switch (operation) {
        case files::Operation::write:
        case files::Operation::truncate: return "Couldn't write";
        case files::Operation::create: return "Couldn't create";
        case files::Operation::mkdir: return "Couldn't create the folder";
        default: return nullptr;
    }
}

}  // namespace

FullDisk::FullDisk() {
    diskFull.store(false);
    files::setAccessHook([this](const files::Access& access) {
        if (!diskFull.load()) {
            const std::lock_guard lock(lastMutex);
            // The matching access itself succeeds. Only what comes after it finds the disk full,
            // and clearing the test makes this happen once.
            if (lastRoom && lastRoom(access)) {
                lastRoom = nullptr;
                diskFull.store(true);
                sqliteDisk_.setSpace(DiskFaults::Space::full);
            }
            return;
        }
        // The thrown message starts with the same verb the file layer uses, which lets tests
        // compare the text.
        if (const char* verb = verbOf(access.operation)) throw files::FileError::of(verb, access.path, ENOSPC);
    });
}

FullDisk::~FullDisk() {
    // The hook is removed first, so no access arrives while the state is being reset.
    files::setAccessHook({});
    {
        const std::lock_guard lock(lastMutex);
        lastRoom = nullptr;
    }
    diskFull.store(false);
    sqliteDisk_.setSpace(DiskFaults::Space::free);
}

void FullDisk::fill() {
    diskFull.store(true);
    sqliteDisk_.setSpace(DiskFaults::Space::full);
}

void FullDisk::fillAfter(std::function<bool(const files::Access&)> last) {
    const std::lock_guard lock(lastMutex);
    lastRoom = std::move(last);
}

const std::vector<FullDisk::FolderMoment>& FullDisk::folderMoments() {
    // Each moment lets one more step of making a folder succeed: nothing, then the folder, then
    // the file inside it. The failure the moment expects is the next step after that.
    static const std::vector<FolderMoment> moments{
        {"from the start", nullptr, "Couldn't create the folder"},
        {"for a file inside", [](const files::Access& access) { return access.operation == files::Operation::mkdir; },
         "Couldn't create"},
        {"for bytes of a file inside",
         [](const files::Access& access) { return access.operation == files::Operation::create; }, "Couldn't write"},
    };
    return moments;
}

void FullDisk::fillAt(const FolderMoment& moment) {
    if (moment.last) {
        fillAfter(moment.last);
    } else {
        fill();
    }
}

void FullDisk::free() {
    {
        const std::lock_guard lock(lastMutex);
        lastRoom = nullptr;
    }
    diskFull.store(false);
    sqliteDisk_.setSpace(DiskFaults::Space::free);
}

}  // namespace yelk::testing
