#include "PowerLoss.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace yelk::crash {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t sectorSize = 512;

/// `path` without "." or ".." parts or a trailing separator, so that the
/// folders entries wait for compare equal to the folders flushed.
fs::path normal(const fs::path& path) {
    auto out = path.lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

fs::path parentOf(const fs::path& path) { return normal(path).parent_path(); }

bool isWithin(const fs::path& path, const fs::path& folder) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

/// `path` with its leading `from` replaced by `to`.
fs::path rebased(const fs::path& path, const fs::path& from, const fs::path& to) {
    return to / path.lexically_relative(from);
}

std::string readAll(int fd) {
    std::string out;
    char buffer[1 << 16];
    for (off_t at = 0;; ) {
        auto n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (!bytes.empty()) [[maybe_unused]] auto n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
}

}  // namespace

void PowerLoss::reset() {
    for (auto& [key, dirty] : dirty_) ::close(dirty.fd);
    dirty_.clear();
    entries_.clear();
}

PowerLoss::Dirty* PowerLoss::dirtyFor(int fd, const fs::path& path, struct stat& st) {
    if ((fd >= 0 ? ::fstat(fd, &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Key key{st.st_dev, st.st_ino};
    if (auto it = dirty_.find(key); it != dirty_.end()) return &it->second;
    // A descriptor of the engine's own may be open for writing only.
    std::string opened = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : path.string();
    int held = ::open(opened.c_str(), O_RDWR | O_CLOEXEC);
    if (held < 0) return nullptr;
    auto& dirty = dirty_[key];
    dirty.fd = held;
    dirty.durableSize = st.st_size;
    return &dirty;
}

void PowerLoss::beforeWrite(int fd, const fs::path& path, std::int64_t offset, std::int64_t length) {
    struct stat st {};
    Dirty* dirty = dirtyFor(fd, path, st);
    if (!dirty) return;
    std::int64_t start = length < 0 ? 0 : offset;
    std::int64_t end = length < 0 ? dirty->durableSize : std::min(offset + length, dirty->durableSize);
    for (std::int64_t sector = start / sectorSize; sector * sectorSize < end; ++sector) {
        if (dirty->sectors.count(sector)) continue;
        std::string old(static_cast<std::size_t>(sectorSize), '\0');
        auto n = ::pread(dirty->fd, old.data(), old.size(), sector * sectorSize);
        old.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        // Bytes past the flushed size are no part of what the disk holds.
        old.resize(static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(old.size()),
                                                                    dirty->durableSize - sector * sectorSize)));
        dirty->sectors.emplace(sector, std::move(old));
    }
}

void PowerLoss::beforeSync(int fd, const fs::path& path) {
    struct stat st {};
    if ((fd >= 0 ? ::fstat(fd, &st) : ::lstat(path.c_str(), &st)) != 0) return;
    if (S_ISDIR(st.st_mode)) return folderSynced(path);
    auto it = dirty_.find(Key{st.st_dev, st.st_ino});
    if (it == dirty_.end()) return;
    ::close(it->second.fd);
    dirty_.erase(it);
}

void PowerLoss::beforeCreate(const fs::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return;
    entries_.push_back(Entry{folder ? EntryKind::mkdir : EntryKind::create, normal(path), {}, std::nullopt, false,
                             {parentOf(path)}});
}

std::optional<std::string> PowerLoss::flushedContent(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string bytes = readAll(fd);
    if (::fstat(fd, &st) == 0) {
        if (auto it = dirty_.find(Key{st.st_dev, st.st_ino}); it != dirty_.end()) {
            bytes.resize(static_cast<std::size_t>(it->second.durableSize));
            for (const auto& [sector, old] : it->second.sectors) {
                bytes.replace(static_cast<std::size_t>(sector * sectorSize), old.size(), old);
            }
        }
    }
    ::close(fd);
    return bytes;
}

void PowerLoss::beforeRemove(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    Entry entry{EntryKind::remove, normal(path), {}, std::nullopt, S_ISDIR(st.st_mode), {parentOf(path)}};
    if (entry.replacedFolder) {
        // Only an empty folder can be deleted: once its deletion lasts, so
        // does every change that emptied it. Entries waiting for a flush of
        // the folder (or of one inside it) now wait for its parent's, as the
        // deletion does; else a cut would bring them back in whatever takes
        // the folder's name later.
        for (auto& earlier : entries_) {
            std::set<fs::path> pending;
            for (const auto& folder : earlier.pending) pending.insert(isWithin(folder, entry.path) ? parentOf(path) : folder);
            earlier.pending = std::move(pending);
        }
    } else {
        entry.replaced = flushedContent(path);
    }
    entries_.push_back(std::move(entry));
}

void PowerLoss::beforeRename(const fs::path& source, const fs::path& target, bool exchange) {
    auto from = normal(source), to = normal(target);
    // A move lasts once the folder it moved into is flushed (the journal of
    // the file system holds the whole move); an exchange touches both.
    Entry entry{exchange ? EntryKind::exchange : EntryKind::rename, to, from, std::nullopt, false, {parentOf(to)}};
    if (exchange) entry.pending.insert(parentOf(from));
    struct stat st {};
    if (!exchange && ::lstat(to.c_str(), &st) == 0) {
        entry.replacedFolder = S_ISDIR(st.st_mode);
        if (!entry.replacedFolder) entry.replaced = flushedContent(to);
    }
    // Entries still waiting for a folder inside the moved one now wait for
    // it under its new name.
    for (auto& earlier : entries_) {
        std::set<fs::path> pending;
        for (const auto& folder : earlier.pending) {
            if (isWithin(folder, from)) pending.insert(rebased(folder, from, to));
            else if (exchange && isWithin(folder, to)) pending.insert(rebased(folder, to, from));
            else pending.insert(folder);
        }
        earlier.pending = std::move(pending);
    }
    entries_.push_back(std::move(entry));
}

void PowerLoss::folderSynced(const fs::path& folder) {
    auto synced = normal(folder);
    for (auto& entry : entries_) entry.pending.erase(synced);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.pending.empty(); }),
                   entries_.end());
}

void PowerLoss::cut(std::mt19937_64& random, bool tear) {
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
    for (auto& [key, dirty] : dirty_) {
        struct stat st {};
        std::int64_t current = ::fstat(dirty.fd, &st) == 0 ? st.st_size : dirty.durableSize;
        std::int64_t size = tear && coin() ? current : dirty.durableSize;
        if (tear) {
            // Sectors written past the flushed end reached the disk or not.
            for (std::int64_t at = dirty.durableSize / sectorSize * sectorSize; at < size; at += sectorSize) {
                if (at < dirty.durableSize || coin()) continue;
                std::string zeros(static_cast<std::size_t>(std::min(sectorSize, size - at)), '\0');
                [[maybe_unused]] auto n = ::pwrite(dirty.fd, zeros.data(), zeros.size(), at);
            }
        }
        if (size < current) [[maybe_unused]] auto r = ::ftruncate(dirty.fd, size);
        for (const auto& [sector, old] : dirty.sectors) {
            if (tear && coin()) continue;  // this sector's new bytes reached the disk
            if (sector * sectorSize >= size) continue;
            [[maybe_unused]] auto n = ::pwrite(dirty.fd, old.data(), old.size(), sector * sectorSize);
        }
        if (size > current) [[maybe_unused]] auto r = ::ftruncate(dirty.fd, size);
        ::close(dirty.fd);
    }
    dirty_.clear();

    std::error_code ignored;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const auto& entry = *it;
        switch (entry.kind) {
            case EntryKind::create: ::unlink(entry.path.c_str()); break;
            case EntryKind::mkdir: fs::remove_all(entry.path, ignored); break;
            case EntryKind::exchange:
                ::renameat2(AT_FDCWD, entry.source.c_str(), AT_FDCWD, entry.path.c_str(), RENAME_EXCHANGE);
                break;
            case EntryKind::rename: ::rename(entry.path.c_str(), entry.source.c_str()); [[fallthrough]];
            case EntryKind::remove:
                if (entry.replacedFolder) ::mkdir(entry.path.c_str(), 0700);
                else if (entry.replaced) writeFile(entry.path, *entry.replaced);
                break;
        }
    }
    entries_.clear();
}

}  // namespace yelk::crash
