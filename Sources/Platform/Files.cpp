#include "Platform/Files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Progress.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk::files {

namespace {

std::mutex hookMutex;
std::shared_ptr<AccessHook> currentHook;
const fs::path noPath;

void checkpoint(const Access& access) {
    std::shared_ptr<AccessHook> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = currentHook;
    }
    if (hook && *hook) (*hook)(access);
}

/// Before an operation on `item`, which errors name `shown`; `fd` is the open
/// file it acts on, if any.
void checkpoint(Operation operation, const fs::path& shown, const fs::path& item, int fd = -1) {
    checkpoint(Access{operation, shown, item, noPath, fd});
}

void checkpoint(Operation operation, const fs::path& path) { checkpoint(operation, path, path); }

/// Before `source` is moved to `target` (or exchanged with it).
void checkpointRename(const fs::path& source, const fs::path& target, bool exchange = false) {
    checkpoint(Access{Operation::rename, target, target, source, -1, exchange});
}

/// Deletes the file `path` through the seam, ignoring every failure: the
/// clean-up after an error that is the one to report.
void unlinkQuietly(const fs::path& path) noexcept {
    try {
        checkpoint(Operation::remove, path);
        ::unlink(path.c_str());
    } catch (...) {
    }
}

/// Moves `from` back to `to` through the seam, ignoring every failure: undoing
/// a step of an operation that is failing with an error of its own.
void renameQuietly(const fs::path& from, const fs::path& to, bool exchange = false) noexcept {
    try {
        checkpointRename(from, to, exchange);
        if (exchange) {
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
        } else {
            ::rename(from.c_str(), to.c_str());
        }
    } catch (...) {
    }
}

/// Makes the folder `path` through the seam; false when mkdir(2) fails (errno says why).
bool makeFolder(const fs::path& path, unsigned mode) {
    checkpoint(Operation::mkdir, path);
    return ::mkdir(path.c_str(), mode) == 0;
}

/// Makes the folder `path` and flushes the folder that holds it; false when
/// mkdir(2) fails (errno says why). When the flush fails, the new folder is
/// removed again and the error thrown.
bool makeFolderDurably(const fs::path& path, unsigned mode) {
    if (!makeFolder(path, mode)) return false;
    try {
        syncFolder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    } catch (...) {
        try {
            checkpoint(Operation::remove, path);
            ::rmdir(path.c_str());
        } catch (...) {
        }
        throw;
    }
    return true;
}

bool unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

void removeBeneath(int dirfd, const char* name, const fs::path& shown);

/// Deletes the old item a replacement swapped out, once the new one is in
/// place for good. The replacement is done by then, so a failure here is no
/// failure of it: what is left is a leftover under a fresh name.
void removeSwappedOut(const fs::path& old) noexcept {
    try {
        removeBeneath(AT_FDCWD, old.c_str(), old);
    } catch (...) {
    }
}

/// Throws the failure of `what` ("Couldn't read") on `path` with the
/// system's `code`, its reason in the system's words, or in the user's when
/// `change` and the code is one the user can act on (a full disk, say).
[[noreturn]] void failWith(const std::string& what, const fs::path& path, int code, bool change) {
    throw FileError::of(what, path, code, change);
}

/// A change (a write, a new item, a removal, a move) that failed.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int code = errno) {
    failWith(what, path, code, true);
}

/// A read, an opening for reading or a look at an item that failed: a
/// permission refused here is no read-only folder.
[[noreturn]] void failReading(const std::string& what, const fs::path& path, int code = errno) {
    failWith(what, path, code, false);
}

// "1,000,000" for 1000000.
std::string groupedDigits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
        grouped += digits[at];
    }
    return grouped;
}

[[noreturn]] void failTooLarge(const fs::path& path, std::uint64_t maxBytes) {
    throw FileError("Refused \"" + path.filename().string() + "\": the file is larger than " +
                    groupedDigits(maxBytes) + " bytes.");
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t size, const fs::path& path,
              const fs::path& item) {
    std::size_t done = 0;
    while (done < size) {
        checkpoint(Operation::write, path, item, fd);
        auto n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Couldn't write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

void syncDescriptor(int fd, const fs::path& path, const fs::path& item) {
    checkpoint(Operation::fsync, path, item, fd);
    if (::fsync(fd) != 0) fail("Couldn't save", path);
}

constexpr std::size_t copyBufferSize = 1 << 20;

// Reads up to `size` bytes, told to the thread's progress meter; 0 only at the end of the file.
std::size_t readSome(int fd, std::uint8_t* buffer, std::size_t size, const fs::path& shown) {
    while (true) {
        auto n = ::read(fd, buffer, size);
        if (n >= 0) {
            progress::read(static_cast<std::uint64_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) failReading("Couldn't read", shown);
    }
}

// Feeds everything `in` holds to `onChunk`, a buffer at a time.
void forEachChunk(int in, const fs::path& shown, const std::function<void(const std::uint8_t*, std::size_t)>& onChunk) {
    std::vector<std::uint8_t> buffer(copyBufferSize);
    while (auto n = readSome(in, buffer.data(), buffer.size(), shown)) onChunk(buffer.data(), n);
}

// Creates `to` (0600, never through a link) with `flags` added, lets `fill`
// write it, then fsyncs and closes it (or starts its writeback and leaves
// the fsync to `later`); on any failure the file is removed.
void writeNewFile(const fs::path& to, int flags, const std::function<void(int)>& fill,
                  PendingFlushes* later = nullptr, bool flush = true) {
    checkpoint(Operation::create, to);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0600));
    if (out.get() < 0) fail("Couldn't create", to);
    try {
        fill(out.get());
        if (!flush) {
            // A scratch file: nothing waits for the disk.
        } else if (later) {
            // Only a head start for the disk; the fsync in flush() is what counts.
            ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            later->add(to);
        } else {
            syncDescriptor(out.get(), to, to);
        }
        if (::close(out.release()) != 0) fail("Couldn't save", to);
    } catch (...) {
        out.reset();
        unlinkQuietly(to);
        throw;
    }
}

// Copies everything `in` holds into the new file `to` (see writeNewFile).
void copyDescriptor(int in, const fs::path& shown, const fs::path& to, int flags,
                    const std::function<void(const std::uint8_t*, std::size_t)>& onChunk,
                    PendingFlushes* later = nullptr) {
    writeNewFile(
        to, flags,
        [&](int out) {
            forEachChunk(in, shown, [&](const std::uint8_t* bytes, std::size_t count) {
                if (onChunk) onChunk(bytes, count);
                writeAll(out, bytes, count, to, to);
            });
        },
        later);
}

void renameItem(const fs::path& from, const fs::path& to) {
    checkpointRename(from, to);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("Couldn't move into place", to);
}

fs::path parentOf(const fs::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Opens a regular file read-only without following a final link and without
// blocking on a FIFO, then checks what was opened.
int openRegular(int dirfd, const char* name, const fs::path& shown, std::uint64_t maxBytes, std::uint64_t* size) {
    Descriptor fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ELOOP) fail("Refused the symbolic link", shown, 0);
        failReading("Couldn't open", shown);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) failReading("Couldn't read", shown);
    if (!S_ISREG(st.st_mode)) fail("Refused an item that is not a regular file:", shown, 0);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) failTooLarge(shown, maxBytes);
    // Reads from here on should block normally.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return fd.release();
}

Data readDescriptor(int fd, std::uint64_t expected, std::uint64_t maxBytes, const fs::path& shown) {
    Data bytes;
    bytes.reserve(static_cast<std::size_t>(expected));
    std::uint8_t buffer[1 << 16];
    while (auto n = readSome(fd, buffer, sizeof buffer, shown)) {
        if (bytes.size() + n > maxBytes) failTooLarge(shown, maxBytes);
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

constexpr std::string_view temporaryMark = ".tmp-";
/// What the name of an old item a replacement moves aside has after its own.
constexpr std::string_view asideMark = ".old-";
constexpr std::size_t uuidTextSize = 36;

/// Places an advisory lock on `fd`, retrying when a signal interrupts it;
/// returns whether it holds the lock.
bool lockDescriptor(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

/// Creates a fresh temporary beside `path` for an atomic write and locks it,
/// so no clean-up takes it for abandoned; returns its descriptor.
int createTemporary(const fs::path& path, unsigned mode, fs::path& temporary) {
    while (true) {
        temporary = parentOf(path) / ("." + path.filename().string() + std::string(temporaryMark) + Uuid::random().string());
        checkpoint(Operation::create, path, temporary);
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() < 0) fail("Couldn't create", path);
        // A file system without these locks leaves the temporary unlocked,
        // and then no clean-up can lock it to remove it either.
        lockDescriptor(fd.get(), LOCK_EX);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            int code = errno;
            unlinkQuietly(temporary);
            fail("Couldn't create", path, code);
        }
        // Removed by a clean-up before the lock was in place: start afresh.
        if (st.st_nlink > 0) return fd.release();
    }
}

void removeBeneath(int dirfd, const char* name, const fs::path& shown) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        fail("Couldn't remove", shown);
    }
    if (S_ISDIR(st.st_mode)) {
        int child = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) fail("Couldn't remove", shown);
        // Closed however the walk ends: a child that cannot be removed throws.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(child), ::closedir);
        if (!dir) {
            ::close(child);
            fail("Couldn't remove", shown);
        }
        std::vector<std::string> names;
        while (auto* entry = ::readdir(dir.get())) {
            std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.push_back(entryName);
        }
        for (const auto& entryName : names) removeBeneath(::dirfd(dir.get()), entryName.c_str(), shown / entryName);
        dir.reset();
        checkpoint(Operation::remove, shown);
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) fail("Couldn't remove", shown);
    } else {
        checkpoint(Operation::remove, shown);
        if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) fail("Couldn't remove", shown);
    }
}

}  // namespace

FileError FileError::of(const std::string& verb, const fs::path& path, int code, bool change) {
    std::string message = verb + " \"" + shownName(path) + "\"";
    const auto failure = change ? platform::storageFailureOfChange(code) : std::nullopt;
    if (failure) {
        message += ": " + platform::describe(*failure);
    } else if (code != 0) {
        message += ": " + std::string(std::strerror(code));
    }
    message += ".";
    FileError error(message, code);
    error.verb_ = verb;
    error.path_ = path;
    error.change_ = change;
    return error;
}

FileError FileError::about(const fs::path& shown) const {
    if (path_.empty()) return *this;
    return of(verb_, shown, code_, change_);
}

void throwNamingAs(const FileError& error, const fs::path& temporary, const fs::path& shown) {
    const fs::path& named = error.path();
    const auto [end, _] = std::mismatch(temporary.begin(), temporary.end(), named.begin(), named.end());
    if (!named.empty() && end == temporary.end()) throw error.about(shown);
    throw error;
}

std::string shownName(const fs::path& path) {
    const std::string name = path.filename().string();
    // "." + the target's name + ".tmp-" or ".old-" + a fresh UUID.
    const std::size_t tail = temporaryMark.size() + uuidTextSize;
    if (name.size() >= 2 + tail && name.front() == '.' && isSingleFileName(name)) {
        const std::string_view end = std::string_view(name).substr(name.size() - tail);
        if (isFreshName(end, temporaryMark) || isFreshName(end, asideMark)) {
            return name.substr(1, name.size() - 1 - tail);
        }
    }
    return name;
}

void Descriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void setFaultHook(FaultHook hook) {
    if (!hook) return setAccessHook({});
    setAccessHook([hook = std::move(hook)](const Access& access) { hook(access.operation, access.path); });
}

void setAccessHook(AccessHook hook) {
    std::lock_guard lock(hookMutex);
    currentHook = hook ? std::make_shared<AccessHook>(std::move(hook)) : nullptr;
}

namespace {

Properties propertiesOf(const struct stat& st) {
    Properties p;
    if (S_ISREG(st.st_mode)) p.kind = Kind::regular;
    else if (S_ISDIR(st.st_mode)) p.kind = Kind::folder;
    else if (S_ISLNK(st.st_mode)) p.kind = Kind::symbolicLink;
    p.size = static_cast<std::uint64_t>(st.st_size);
    p.device = static_cast<std::uint64_t>(st.st_dev);
    p.inode = static_cast<std::uint64_t>(st.st_ino);
    p.owner = static_cast<std::uint32_t>(st.st_uid);
    p.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return p;
}

}  // namespace

std::optional<Properties> properties(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        failReading("Couldn't inspect", path);
    }
    return propertiesOf(st);
}

Properties existingProperties(const fs::path& path) {
    auto found = properties(path);
    if (!found) failReading("Couldn't find", path, ENOENT);
    return *found;
}

bool itemExists(const fs::path& path) { return properties(path).has_value(); }

bool isFolder(const fs::path& path) {
    auto p = properties(path);
    return p && p->kind == Kind::folder;
}

fs::path followLinks(const fs::path& path) {
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
    fs::path real = absolute.root_path();
    auto part = absolute.begin();
    for (++part; part != absolute.end(); ++part) {
        const std::string name = part->string();
        if (name.empty() || name == ".") continue;
        // `real` holds no link, so its parent is what ".." reaches.
        if (name == "..") {
            real = real.parent_path();
            continue;
        }
        const fs::path next = real / name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT) break;
            if (errno == ENOTDIR) fail("Refused an item that is not a folder:", real, 0);
            failReading("Couldn't open the folder", next);
        }
        if (!S_ISLNK(st.st_mode)) {
            real = next;
            continue;
        }
        std::unique_ptr<char, decltype(&std::free)> target(::realpath(next.c_str(), nullptr), &std::free);
        if (!target) {
            if (errno != ENOENT) failReading("Couldn't open the folder", next);
            std::error_code unread;
            const fs::path leadsTo = fs::read_symlink(next, unread);
            throw FileError("Couldn't open the folder \"" + name + "\": it is a link to \"" + leadsTo.string() +
                                "\", which is missing.",
                            ENOENT);
        }
        real = target.get();
    }
    // What does not exist yet holds no link: the rest as given.
    for (; part != absolute.end(); ++part) {
        if (!part->empty()) real /= *part;
    }
    return real.lexically_normal();
}

void buildFolderInPlace(const fs::path& destination, const std::string& prefix,
                        const std::function<void(const fs::path& staging)>& build, unsigned mode) {
    buildFolderInPlace(destination, parentOf(destination), prefix, build, mode);
}

void buildFolderInPlace(const fs::path& destination, const fs::path& stagingParent, const std::string& prefix,
                        const std::function<void(const fs::path& staging)>& build, unsigned mode) {
    // Failures tell of the destination: the staging folder is no item the user knows.
    std::optional<HeldStagingFolder> held;
    try {
        held.emplace(stagingParent, prefix, mode);
    } catch (const FileError& error) {
        throw error.about(destination);
    }
    const fs::path& staging = held->path();
    try {
        namingAs(staging, destination, [&] {
            build(staging);
            replaceItem(destination, staging);
        });
    } catch (...) {
        try {
            removeRecursively(staging);
        } catch (...) {
            // The failure of the build is the one to report.
        }
        throw;
    }
}

void syncFolder(const fs::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) failReading("Couldn't open the folder", folder);
    syncDescriptor(fd.get(), folder, folder);
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path, unsigned mode) : path_(path) {
    fd_ = createTemporary(path_, mode, temporary_);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) unlinkQuietly(temporary_);
}

void AtomicFileWriter::write(const std::uint8_t* bytes, std::size_t count) {
    if (fd_ < 0) fail("Couldn't write", path_, EBADF);
    writeAll(fd_, bytes, count, path_, temporary_);
}

void AtomicFileWriter::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    if (fd_ < 0) fail("Couldn't write", path_, EBADF);
    std::size_t done = 0;
    while (done < count) {
        checkpoint(Operation::write, path_);
        auto n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Couldn't write", path_);
        }
        done += static_cast<std::size_t>(n);
    }
}

Descriptor AtomicFileWriter::finishWriting() {
    if (fd_ < 0) fail("Couldn't save", path_, EBADF);
    syncDescriptor(fd_, path_, temporary_);
    // The lock stays on a second descriptor until the temporary is in place;
    // the first is closed before, since closing may report a failed write.
    Descriptor held(::dup(fd_));
    if (::close(std::exchange(fd_, -1)) != 0) fail("Couldn't save", path_);
    return held;
}

void AtomicFileWriter::commit() {
    const Descriptor held = finishWriting();
    // When this fails, the temporary holds the new bytes again and is
    // deleted with the writer; `path_` is as it was.
    replaceItem(path_, temporary_);
    committed_ = true;
}

void writeNewFile(const fs::path& path, const Data& bytes, PendingFlushes* later) {
    writeNewFile(path, O_EXCL, [&](int out) { writeAll(out, bytes.data(), bytes.size(), path, path); }, later);
}

namespace {

// A new file whose bytes `produce` hands over in pieces, flushed (now or by
// `later`) when `durable`.
void writeInPieces(const fs::path& path, const std::function<void(const ChunkWriter& write)>& produce,
                   PendingFlushes* later, bool durable) {
    writeNewFile(
        path, O_EXCL,
        [&](int out) {
            produce([&](const std::uint8_t* bytes, std::size_t count) { writeAll(out, bytes, count, path, path); });
        },
        later, durable);
}

}  // namespace

void writeScratchFile(const fs::path& path, const std::function<void(const ChunkWriter& write)>& fill) {
    writeInPieces(path, fill, nullptr, false);
}

void writeScratchFile(const fs::path& path, const Data& bytes) {
    writeScratchFile(path, [&](const ChunkWriter& write) { write(bytes.data(), bytes.size()); });
}

void writeNewFile(const fs::path& path, const std::function<void(const ChunkWriter& write)>& produce,
                  PendingFlushes* later) {
    writeInPieces(path, produce, later, true);
}

void PendingFlushes::flush() {
    std::size_t flushed = 0;
    try {
        for (; flushed < files_.size(); ++flushed) {
            const fs::path& file = files_[flushed];
            Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0) fail("Couldn't save", file);
            syncDescriptor(fd.get(), file, file);
        }
    } catch (...) {
        // The files flushed before the failure are not flushed again.
        files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(flushed));
        throw;
    }
    files_.clear();
}

void writeAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
    AtomicFileWriter writer(path, mode);
    writer.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    writer.commit();
}

void writeAtomically(const fs::path& path, const Data& bytes, unsigned mode) {
    writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

fs::path temporaryBeside(const fs::path& path) {
    return parentOf(path) / ("." + path.filename().string() + std::string(temporaryMark) + Uuid::random().string());
}

namespace {

/// Puts `replacement` at `target` in one step and returns where the item it
/// replaced now is (empty when there was none): `replacement`'s name after an
/// exchange; without one, a name beside `target` (`asideName`'s) that the
/// item moves to first. A file is instead simply moved over the old one,
/// which is then gone, unless `keepFile`. When it throws, `target` and
/// `replacement` are as they were.
fs::path swapIn(const fs::path& target, const fs::path& replacement, bool keepFile,
                const std::function<fs::path()>& asideName) {
    if (!itemExists(replacement)) failReading("Couldn't find", replacement, ENOENT);
    if (!itemExists(target)) {
        renameItem(replacement, target);
        try {
            syncFolder(parentOf(target));
        } catch (...) {
            // Reported as a failure, so it must not stay done.
            renameQuietly(target, replacement);
            throw;
        }
        return {};
    }
    // The hook may refuse the exchange as a file system without one does.
    int refused = 0;
    try {
        checkpointRename(replacement, target, true);
        if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) refused = errno;
    } catch (const FileError& error) {
        if (!unsupported(error.code())) throw;
        refused = error.code();
    }
    if (refused == 0) {
        try {
            syncFolder(parentOf(target));
            if (parentOf(replacement) != parentOf(target)) syncFolder(parentOf(replacement));
        } catch (...) {
            // Reported as a failure, so the old item goes back in place.
            renameQuietly(replacement, target, true);
            throw;
        }
        return replacement;
    }
    if (!unsupported(refused)) fail("Couldn't replace", target, refused);
    // A file system without an exchange: a file still moves in one step; a
    // folder, or a file to keep, is moved aside first, so some item is always
    // in place or recoverable beside it.
    if (!keepFile && !isFolder(target)) {
        renameItem(replacement, target);
        syncFolder(parentOf(target));
        return {};
    }
    const fs::path aside = asideName();
    renameItem(target, aside);
    try {
        renameItem(replacement, target);
    } catch (...) {
        renameQuietly(aside, target);
        throw;
    }
    try {
        syncFolder(parentOf(target));
    } catch (...) {
        renameQuietly(target, replacement);
        renameQuietly(aside, target);
        throw;
    }
    return aside;
}

}  // namespace

void replaceItem(const fs::path& target, const fs::path& replacement) {
    auto old = swapIn(target, replacement, false, [&] {
        return parentOf(target) / ("." + target.filename().string() + std::string(asideMark) + Uuid::random().string());
    });
    if (!old.empty()) removeSwappedOut(old);
}

ReplacedFile AtomicFileWriter::commitKeepingPrevious() {
    const Descriptor held = finishWriting();
    // The previous file waits under a temporary's name, locked like one so
    // that no clean-up takes it for abandoned meanwhile.
    Descriptor previousLock(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (previousLock.get() >= 0) lockDescriptor(previousLock.get(), LOCK_EX | LOCK_NB);
    auto previous = swapIn(path_, temporary_, true, [&] { return temporaryBeside(path_); });
    committed_ = true;
    if (previous.empty()) previousLock.reset();
    return ReplacedFile(path_, std::move(previous), previousLock.release());
}

ReplacedFile::ReplacedFile(fs::path target, fs::path previous, int lock)
    : target_(std::move(target)), previous_(std::move(previous)), lock_(lock) {}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : target_(std::move(other.target_)),
      previous_(std::move(other.previous_)),
      lock_(std::exchange(other.lock_, -1)),
      settled_(std::exchange(other.settled_, true)) {}

ReplacedFile::~ReplacedFile() { undo(); }

void ReplacedFile::keep() noexcept {
    if (settled_) return;
    if (!previous_.empty()) removeSwappedOut(previous_);
    settle();
}

void ReplacedFile::undo() noexcept {
    if (settled_) return;
    if (previous_.empty()) {
        unlinkQuietly(target_);
    } else {
        renameQuietly(previous_, target_);
    }
    try {
        syncFolder(parentOf(target_));
    } catch (...) {
        // Undone already; the flush only hurries it to the disk.
    }
    settle();
}

void ReplacedFile::settle() noexcept {
    settled_ = true;
    if (lock_ >= 0) ::close(std::exchange(lock_, -1));
}

namespace {

/// Opens the regular file `path` for reading, following links, and gives its size.
Descriptor openFollowing(const fs::path& path, std::uint64_t maxBytes, std::uint64_t& size) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) failReading("Couldn't open", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) failReading("Couldn't read", path);
    if (!S_ISREG(st.st_mode)) fail("Refused an item that is not a regular file:", path, 0);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) failTooLarge(path, maxBytes);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

}  // namespace

Data readFile(const fs::path& path, std::uint64_t maxBytes) {
    std::uint64_t size = 0;
    Descriptor fd = openFollowing(path, maxBytes, size);
    return readDescriptor(fd.get(), size, maxBytes, path);
}

void readFileInChunks(const fs::path& path, const std::function<void(std::uint64_t size)>& opened,
                      const std::function<void(const std::uint8_t*, std::size_t)>& onChunk) {
    std::uint64_t size = 0;
    Descriptor fd = openFollowing(path, UINT64_MAX, size);
    if (opened) opened(size);
    std::uint64_t total = 0;
    forEachChunk(fd.get(), path, [&](const std::uint8_t* bytes, std::size_t count) {
        total += count;
        if (total > size) failReading("Couldn't read", path, EIO);
        onChunk(bytes, count);
    });
    if (total != size) failReading("Couldn't read", path, EIO);
}

int openChecked(const fs::path& path, std::uint64_t maxBytes, std::uint64_t* size) {
    return openRegular(AT_FDCWD, path.c_str(), path, maxBytes, size);
}

Data readChecked(const fs::path& path, std::uint64_t maxBytes) {
    std::uint64_t size = 0;
    Descriptor fd(openChecked(path, maxBytes, &size));
    return readDescriptor(fd.get(), size, maxBytes, path);
}

int openCheckedBeneath(const fs::path& folder, const fs::path& relative, std::uint64_t maxBytes, std::uint64_t* size) {
    if (relative.empty() || relative.is_absolute()) fail("Refused the path", relative, 0);
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        auto name = part.string();
        if (name.empty()) continue;
        if (!isSingleFileName(name)) fail("Refused the path", relative, 0);
        parts.push_back(name);
    }
    if (parts.empty()) fail("Refused the path", relative, 0);
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) failReading("Couldn't open the folder", folder);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR) fail("Refused an item that is not a folder:", relative, 0);
            failReading("Couldn't open", relative);
        }
        dir.reset(next);
    }
    return openRegular(dir.get(), parts.back().c_str(), relative, maxBytes, size);
}

std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count, const fs::path& shown) {
    std::size_t done = 0;
    while (done < count) {
        const auto n = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            failReading("Couldn't read", shown);
        }
        if (n == 0) break;
        progress::read(static_cast<std::uint64_t>(n));
        done += static_cast<std::size_t>(n);
    }
    return done;
}

DataRange dataRangeAt(int fd, std::uint64_t offset, std::uint64_t size) {
    if (offset >= size) return {size, size};
    const off_t start = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (start < 0) {
        // No data after `offset` (ENXIO), or no answer: all data then.
        return errno == ENXIO ? DataRange{size, size} : DataRange{offset, size};
    }
    const off_t end = ::lseek(fd, start, SEEK_HOLE);
    const auto clamp = [&](off_t at) { return std::min<std::uint64_t>(static_cast<std::uint64_t>(at), size); };
    return {clamp(start), end < 0 ? size : std::max(clamp(end), clamp(start))};
}

Data readCheckedBeneath(const fs::path& folder, const fs::path& relative, std::uint64_t maxBytes) {
    std::uint64_t size = 0;
    Descriptor fd(openCheckedBeneath(folder, relative, maxBytes, &size));
    return readDescriptor(fd.get(), size, maxBytes, relative);
}

void copyFile(const fs::path& from, const fs::path& to,
              const std::function<void(const std::uint8_t*, std::size_t)>& onChunk, PendingFlushes* later) {
    Descriptor in(openChecked(from, UINT64_MAX));
    copyDescriptor(in.get(), from, to, O_TRUNC, onChunk, later);
}

void copyOpenFile(int from, const fs::path& shown, const fs::path& to,
                  const std::function<void(const std::uint8_t*, std::size_t)>& onChunk) {
    copyDescriptor(from, shown, to, O_TRUNC, onChunk);
}

void readChunksBeneath(const fs::path& folder, const fs::path& relative,
                       const std::function<void(const std::uint8_t*, std::size_t)>& onChunk, std::uint64_t maxBytes) {
    Descriptor in(openCheckedBeneath(folder, relative, maxBytes));
    forEachChunk(in.get(), relative, onChunk);
}

void copyFileBeneath(const fs::path& folder, const fs::path& relative, const fs::path& to,
                     const std::function<void(const std::uint8_t*, std::size_t)>& onChunk, PendingFlushes* later) {
    Descriptor in(openCheckedBeneath(folder, relative, UINT64_MAX));
    copyDescriptor(in.get(), relative, to, O_EXCL, onChunk, later);
}

namespace {

/// Moves an item to `to`, which must not exist, in one step, without flushing.
void moveUnflushed(const fs::path& from, const fs::path& to) {
    checkpointRename(from, to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail("Couldn't move", from);
        if (itemExists(to)) fail("Couldn't move", from, EEXIST);
        renameItem(from, to);
    }
}

/// Flushes the folders an item moved between.
void syncMoved(const fs::path& from, const fs::path& to) {
    syncFolder(parentOf(to));
    if (parentOf(from) != parentOf(to)) syncFolder(parentOf(from));
}

}  // namespace

void moveItemBack(const fs::path& from, const fs::path& to) {
    moveUnflushed(from, to);
    try {
        syncMoved(from, to);
    } catch (...) {
        // Back in place all the same; a later flush of the folders keeps it there.
    }
}

void moveItem(const fs::path& from, const fs::path& to) {
    moveUnflushed(from, to);
    try {
        syncMoved(from, to);
    } catch (...) {
        // Reported as a failure, so it must not stay done.
        renameQuietly(to, from);
        throw;
    }
}

bool copyCheckedFile(const fs::path& from, const Properties& expected, const fs::path& to) {
    Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) {
        if (errno == ELOOP) return false;
        failReading("Couldn't open", from);
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) failReading("Couldn't read", from);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != expected.device ||
        static_cast<std::uint64_t>(st.st_ino) != expected.inode ||
        static_cast<std::uint64_t>(st.st_size) != expected.size)
        return false;
    int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

    writeNewFile(to, O_EXCL, [&](int out) {
        auto length = static_cast<off_t>(expected.size);
        std::vector<std::uint8_t> buffer(copyBufferSize);
        off_t offset = 0;
        // Copies the data segments only; what lies between them stays a hole.
        while (offset < length) {
            off_t data = ::lseek(in.get(), offset, SEEK_DATA);
            off_t hole = length;
            if (data < 0) {
                if (errno == ENXIO) break;  // nothing but a hole up to the end
                if (errno != EINVAL && errno != EOPNOTSUPP) failReading("Couldn't read", from);
                data = offset;  // no hole support: all of it is data
            } else {
                off_t end = ::lseek(in.get(), data, SEEK_HOLE);
                if (end > data) hole = std::min(end, length);
            }
            if (data >= length) break;
            if (::lseek(in.get(), data, SEEK_SET) < 0) failReading("Couldn't read", from);
            if (::lseek(out, data, SEEK_SET) < 0) fail("Couldn't write", to);
            for (offset = data; offset < hole;) {
                auto wanted = static_cast<std::size_t>(std::min<off_t>(hole - offset, copyBufferSize));
                auto n = readSome(in.get(), buffer.data(), wanted, from);
                if (n == 0) {
                    length = offset;  // the file shrank while it was copied
                    break;
                }
                writeAll(out, buffer.data(), n, to, to);
                offset += static_cast<off_t>(n);
            }
            offset = std::max(offset, hole);
        }
        if (::fstat(in.get(), &st) == 0) length = std::min<off_t>(length, st.st_size);
        checkpoint(Operation::truncate, to, to, out);
        if (::ftruncate(out, length) != 0) fail("Couldn't write", to);
    });
    return true;
}

namespace {

/// The devices whose file system has said it cannot clone files: a backup
/// shares thousands of files, and each refused clone costs a file made and
/// removed again.
class CloneRefusals {
public:
    bool refused(dev_t device) {
        std::lock_guard lock(mutex_);
        return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
    }
    void add(dev_t device) {
        std::lock_guard lock(mutex_);
        if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) devices_.push_back(device);
    }
    /// Whether the file system of `folder` is known to refuse clones. The
    /// device of the last few folders asked about is remembered: the files
    /// of a package are shared into a few folders in turn.
    bool refusedIn(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        if (devices_.empty()) return false;
        auto known = std::find_if(folders_.begin(), folders_.end(),
                                  [&](const auto& f) { return f.first.native() == folder.native(); });
        if (known == folders_.end()) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) != 0) return false;
            if (folders_.size() == 4) folders_.erase(folders_.begin());
            folders_.emplace_back(folder, st.st_dev);
            known = std::prev(folders_.end());
        }
        return std::find(devices_.begin(), devices_.end(), known->second) != devices_.end();
    }

private:
    std::mutex mutex_;
    std::vector<dev_t> devices_;
    std::vector<std::pair<fs::path, dev_t>> folders_;
};

CloneRefusals& cloneRefusals() {
    static CloneRefusals refusals;
    return refusals;
}

/// shareFile from `fromName` in the folder `fromFolder` to `toName` in
/// `toFolder` (each an open folder, or AT_FDCWD with a whole path), `to`
/// naming the new file for errors and the seam; linking at once when
/// `linkOnly` (the file system is known to have no clones).
std::optional<Properties> shareFileAt(int fromFolder, const char* fromName, int toFolder, const char* toName,
                                      const fs::path& to, bool linkOnly,
                                      const std::function<bool(const Properties&)>& accept) {
    if (linkOnly) {
        // Linked by name, then the file linked is looked at (a link to a
        // link, or to a file not accepted, is undone).
        checkpoint(Operation::create, to);
        if (::linkat(fromFolder, fromName, toFolder, toName, 0) != 0) return std::nullopt;
        struct stat linked {};
        if (::fstatat(toFolder, toName, &linked, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(linked.st_mode) ||
            (accept && !accept(propertiesOf(linked)))) {
            unlinkQuietly(to);
            return std::nullopt;
        }
        return propertiesOf(linked);
    }
    Descriptor in(::openat(fromFolder, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const Properties source = propertiesOf(st);
    if (accept && !accept(source)) return std::nullopt;
    if (!cloneRefusals().refused(st.st_dev)) {
        checkpoint(Operation::create, to);
        Descriptor out(::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out.get() < 0) fail("Couldn't create", to);
        try {
            checkpoint(Operation::write, to, to, out.get());
            if (::ioctl(out.get(), FICLONE, in.get()) == 0) {
                syncDescriptor(out.get(), to, to);
                struct stat clone {};
                if (::fstat(out.get(), &clone) != 0) failReading("Couldn't inspect", to);
                if (::close(out.release()) != 0) fail("Couldn't save", to);
                return propertiesOf(clone);
            }
            // The file system has no clones at all (not a refusal of this pair).
            if (errno == EOPNOTSUPP || errno == ENOTTY) cloneRefusals().add(st.st_dev);
        } catch (...) {
            out.reset();
            unlinkQuietly(to);
            throw;
        }
        out.reset();
        unlinkQuietly(to);
    }
    // Links the file opened above, whatever now stands at `from`.
    checkpoint(Operation::create, to);
    const std::string opened = "/proc/self/fd/" + std::to_string(in.get());
    if (::linkat(AT_FDCWD, opened.c_str(), toFolder, toName, AT_SYMLINK_FOLLOW) != 0) return std::nullopt;
    return source;  // the very file, under a second name
}

}  // namespace

bool shareFile(const fs::path& from, const fs::path& to) { return shareFile(from, to, nullptr).has_value(); }

std::optional<Properties> shareFile(const fs::path& from, const fs::path& to,
                                    const std::function<bool(const Properties&)>& accept) {
    return shareFileAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), to, cloneRefusals().refusedIn(parentOf(to)),
                       accept);
}

OpenFolder::OpenFolder(const fs::path& path) : path_(path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd_.get() < 0) failReading("Couldn't open the folder", path);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) failReading("Couldn't inspect", path);
    device_ = static_cast<std::uint64_t>(st.st_dev);
}

std::optional<Properties> OpenFolder::properties(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        failReading("Couldn't inspect", path_ / name);
    }
    return propertiesOf(st);
}

std::optional<Properties> shareFile(const OpenFolder& from, const std::string& name, const OpenFolder& to,
                                    const std::string& newName, const std::function<bool(const Properties&)>& accept) {
    const fs::path made = to.path() / newName;
    return shareFileAt(from.descriptor(), name.c_str(), to.descriptor(), newName.c_str(), made,
                       cloneRefusals().refused(static_cast<dev_t>(to.device())), accept);
}

void removeRecursively(const fs::path& path) {
    removeBeneath(AT_FDCWD, path.c_str(), path);
}

void removeItem(const fs::path& path) {
    checkpoint(Operation::remove, path);
    if (::remove(path.c_str()) != 0 && errno != ENOENT) fail("Couldn't remove", path);
}

void removeItemsQuietly(const std::vector<fs::path>& paths) noexcept {
    for (const auto& path : paths) {
        try {
            removeItem(path);
        } catch (...) {
        }
    }
}

void createFolders(const fs::path& path, unsigned mode) {
    if (path.empty() || isFolder(path)) return;
    auto parent = path.parent_path();
    if (!parent.empty() && parent != path) createFolders(parent, mode);
    if (!makeFolderDurably(path, mode) && errno != EEXIST) fail("Couldn't create the folder", path);
    if (!isFolder(path)) fail("Refused an item that is not a folder:", path, 0);
}

void createFolderUnflushed(const fs::path& path, unsigned mode) {
    if (!makeFolder(path, mode)) fail("Couldn't create the folder", path);
}

void createParentFolders(const fs::path& item, unsigned mode) {
    const fs::path parent = parentOf(item);
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    if (parent.has_relative_path() && parent != item) createParentFolders(parent, mode);
    if (!makeFolderDurably(parent, mode) && errno != EEXIST) fail("Couldn't create the folder", parent);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fail("Refused an item that is not a folder:", parent, 0);
    }
}


void setMode(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), mode) != 0) fail("Couldn't protect", path);
}

namespace {

/// claimFolder without the refusal: whether the folder at `path` is now a
/// real folder of this user's with `mode`. Failing to make it throws.
bool claimsFolder(const fs::path& path, unsigned mode) {
    if (!makeFolderDurably(path, mode) && errno != EEXIST) fail("Couldn't create the folder", path);
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    if ((status.st_mode & 07777) != mode && ::fchmod(folder.get(), mode) != 0) fail("Couldn't protect", path);
    return true;
}

[[noreturn]] void refuseForeignFolder(const fs::path& path) {
    throw FileError("Refused " + path.string() + ": it is not a folder of this user's.");
}

}  // namespace

void claimFolder(const fs::path& path, unsigned mode) {
    if (!claimsFolder(path, mode)) refuseForeignFolder(path);
}

fs::path ownFolder(const fs::path& preferred, unsigned mode) {
    for (const fs::path& folder : ownFolders(preferred)) {
        if (claimsFolder(folder, mode)) return folder;
    }
    if (claimsFolder(preferred, mode)) return preferred;
    const fs::path fresh = preferred.string() + "-" + Uuid::random().string();
    if (!claimsFolder(fresh, mode)) refuseForeignFolder(fresh);
    return fresh;
}

std::vector<fs::path> ownFolders(const fs::path& preferred) {
    std::vector<std::string> names;
    const std::string name = preferred.filename().string();
    try {
        names = contents(parentOf(preferred));
    } catch (const FileError&) {
        names = {name};
    }
    std::vector<fs::path> folders;
    for (const std::string& item : names) {
        if (item != name && !isFreshName(item, name + "-")) continue;
        const fs::path folder = preferred.parent_path() / item;
        const auto found = properties(folder);
        if (found && found->kind == Kind::folder && found->owner == ::geteuid()) folders.push_back(folder);
    }
    // Sorted by name, so `preferred` comes before the fresh names made beside it.
    return folders;
}

std::vector<std::string> contents(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) failReading("Couldn't list the folder", folder);
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool isSingleFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool isFreshName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() != prefix.size() + uuidTextSize + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string id(name.substr(prefix.size(), uuidTextSize));
    auto parsed = Uuid::parse(id);
    return parsed && parsed->string() == id;
}

bool isWriteTemporary(std::string_view name) {
    const std::size_t tail = temporaryMark.size() + uuidTextSize;
    // "." + a target name of at least one character + the tail.
    if (name.size() < 2 + tail || name.front() != '.') return false;
    return isSingleFileName(name) && isFreshName(name.substr(name.size() - tail), temporaryMark);
}

bool removeAbandonedTemporary(const fs::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return false;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    // A writer holds its temporary locked until it is in place.
    if (!lockDescriptor(fd.get(), LOCK_EX | LOCK_NB)) return false;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return false;
    checkpoint(Operation::remove, path);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        fail("Couldn't remove", path);
    }
    return true;
}

LockFile::LockFile(const fs::path& path) : path_(path) {
    if (!itemExists(path)) checkpoint(Operation::create, path);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    // A folder that cannot be written to may still hold the file.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS)) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd_ < 0) fail("Couldn't open the lock file", path);
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LockFile::tryExclusive() {
    if (lockDescriptor(fd_, LOCK_EX | LOCK_NB)) return true;
    if (errno != EWOULDBLOCK) fail("Couldn't lock", path_);
    return false;
}

bool LockFile::tryShared() {
    if (lockDescriptor(fd_, LOCK_SH | LOCK_NB)) return true;
    if (errno != EWOULDBLOCK) fail("Couldn't lock", path_);
    return false;
}

std::pair<std::uint64_t, std::uint64_t> LockFile::identity() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) failReading("Couldn't read the lock file", path_);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void LockFile::share() {
    if (!lockDescriptor(fd_, LOCK_SH)) fail("Couldn't lock", path_);
}

fs::path makeStagingFolder(const fs::path& parent, const std::string& prefix, unsigned mode) {
    auto path = parent / (prefix + Uuid::random().string());
    if (!makeFolder(path, mode)) fail("Couldn't create the folder", path);
    return path;
}

HeldStagingFolder::HeldStagingFolder(const fs::path& parent, const std::string& prefix, unsigned mode) {
    while (true) {
        path_ = makeStagingFolder(parent, prefix, mode);
        Descriptor fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Gone already: a clean-up took it before it was held.
        if (fd.get() < 0 && errno == ENOENT) continue;
        if (fd.get() < 0) failReading("Couldn't open the folder", path_);
        // A file system without these locks leaves the folder unheld, and
        // then no clean-up can lock it to remove it either.
        lockDescriptor(fd.get(), LOCK_EX);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) failReading("Couldn't open the folder", path_);
        // Removed by a clean-up before the lock was in place: start afresh.
        if (st.st_nlink == 0) continue;
        lock_.reset(fd.release());
        return;
    }
}

void removeAbandonedStagingFolders(const fs::path& folder, std::string_view prefix) noexcept {
    const fs::path parent = folder.empty() ? fs::path(".") : folder;
    try {
        for (const auto& name : contents(parent)) {
            if (!isFreshName(name, prefix)) continue;
            const fs::path path = parent / name;
            try {
                // Only a folder itself: a link or a file of such a name fails to open.
                Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (fd.get() < 0) continue;
                // A writer holds its staging folder locked until it is done with it.
                if (!lockDescriptor(fd.get(), LOCK_EX | LOCK_NB)) continue;
                struct stat opened {};
                struct stat named {};
                if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
                    named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
                    continue;
                }
                removeRecursively(path);
            } catch (...) {
                // Removed by a later call.
            }
        }
    } catch (...) {
        // The folder cannot be read now; a later call looks again.
    }
}

}  // namespace yelk::files
