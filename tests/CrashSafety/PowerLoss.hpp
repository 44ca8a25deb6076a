#pragma once
// What a power cut would leave of the files a process changed: it follows
// every change the engine makes (through SQLite and through the file seam)
// and knows which of them reached the disk for good, a file's bytes once the
// file was flushed, a folder's entries (a file made, moved or deleted) once
// the folder was. At the cut it undoes the rest on the real files: unflushed
// bytes are dropped or torn sector by sector, unflushed entries come undone,
// newest first.
//
// Its own reads and writes go around the file seam, so they are neither
// counted nor failed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace yelk::crash {

class PowerLoss {
public:
    /// Forgets everything followed: what is on disk now counts as flushed.
    void reset();

    /// Before bytes [offset, offset + length) of the open file `fd` (or, when
    /// `fd` is -1, of the file `path`) change; `length` -1 means the whole file
    /// may change (a stream written from where it stands).
    void beforeWrite(int fd, const std::filesystem::path& path, std::int64_t offset, std::int64_t length);
    /// Before a file is flushed (its bytes), or a folder (its entries).
    void beforeSync(int fd, const std::filesystem::path& path);
    /// Before a file or folder is made at `path`.
    void beforeCreate(const std::filesystem::path& path, bool folder);
    /// Before the file or empty folder at `path` is deleted.
    void beforeRemove(const std::filesystem::path& path);
    /// Before `source` is moved to `target` (or exchanged with it).
    void beforeRename(const std::filesystem::path& source, const std::filesystem::path& target, bool exchange);
    /// The folder's entries reached the disk (SQLite flushes a journal's folder itself).
    void folderSynced(const std::filesystem::path& folder);

    /// Undoes on disk what had not reached it. `tear` keeps a random part of
    /// the unflushed bytes, sector by sector, instead of dropping them all.
    void cut(std::mt19937_64& random, bool tear);

private:
    using Key = std::pair<dev_t, ino_t>;
    struct Dirty {
        int fd = -1;                                    // the file, held open for the cut
        std::int64_t durableSize = 0;                   // its size when last flushed
        std::map<std::int64_t, std::string> sectors;    // flushed bytes of sectors changed since
    };
    enum class EntryKind { create, mkdir, remove, rename, exchange };
    struct Entry {
        EntryKind kind;
        std::filesystem::path path;    // the item made, deleted or moved to
        std::filesystem::path source;  // for a move: where it came from
        std::optional<std::string> replaced;  // a file deleted or moved over: its flushed bytes
        bool replacedFolder = false;          // an empty folder deleted or moved over
        std::set<std::filesystem::path> pending;  // folders whose flush makes it last
    };

    Dirty* dirtyFor(int fd, const std::filesystem::path& path, struct stat& st);
    /// The flushed bytes of the file at `path`, as a cut would bring it back.
    std::optional<std::string> flushedContent(const std::filesystem::path& path);

    std::map<Key, Dirty> dirty_;
    std::vector<Entry> entries_;
};

}  // namespace yelk::crash
