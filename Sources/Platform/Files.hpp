#pragma once
// Files and folders. Every write, fsync, rename, creation, removal and
// truncation of the engine goes through here, so tests can count them, fail
// them or stop the process at any of them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::files {

namespace fs = std::filesystem;

/// A file operation that failed. `what()` is a sentence naming the file and
/// the reason: for a change that failed for a reason the user can act on (a
/// full disk, a read-only folder: see StorageFailure) in words, else in the
/// system's. `code()` is the errno value when the system gave one.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    /// The failure of `verb` ("Couldn't write") on the item `path` with the
    /// system's `code`, worded as every failure of this layer is: the item by
    /// shownName, the reason in the user's words when `change` and the code
    /// is one the user can act on, else in the system's.
    static FileError of(const std::string& verb, const fs::path& path, int code, bool change = true);
    int code() const { return code_; }
    /// The item the failure names; empty when it was made from a message alone.
    const fs::path& path() const { return path_; }
    /// The same failure told of `shown` instead of the item it named (of
    /// which the user knows nothing, such as a staging folder); unchanged
    /// when it names no item.
    FileError about(const fs::path& shown) const;

private:
    int code_;
    std::string verb_;
    fs::path path_;
    bool change_ = false;
};

/// The name errors give the item `path`: its own, or for the temporary of an
/// atomic write (isWriteTemporary) and the old item a replacement moved aside,
/// the name of the item it stands for, which is the one the user knows.
std::string shownName(const fs::path& path);

/// Throws `error` about `shown` when it names `temporary` or an item inside
/// it, else as it is.
[[noreturn]] void throwNamingAs(const FileError& error, const fs::path& temporary, const fs::path& shown);

/// Runs `body` and returns what it returns; a FileError it throws about
/// `temporary` or an item inside it (a staging copy the user never sees) is
/// thrown about `shown` instead (the file or folder the user chose).
template <class Body>
decltype(auto) namingAs(const fs::path& temporary, const fs::path& shown, Body&& body) {
    try {
        return body();
    } catch (const FileError& error) {
        throwNamingAs(error, temporary, shown);
    }
}

/// Closes a file descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    int get() const { return fd_; }
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor held and holds `fd` instead.
    void reset(int fd = -1);

private:
    int fd_;
};

/// Permission bits for files and folders made to be shared, such as exports:
/// everyone may read (and write), less what the process's umask takes away.
/// The library's own files are owner-only (0600, folders 0700).
constexpr unsigned sharedFileMode = 0666;
constexpr unsigned sharedFolderMode = 0777;

enum class Kind { regular, folder, symbolicLink, other };

struct Properties {
    Kind kind = Kind::other;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    double modified = 0;  // seconds since 1970
    std::uint32_t owner = 0;  // the owner's user id
};

/// Properties of the item itself (links are not followed); nothing when absent.
std::optional<Properties> properties(const fs::path& path);
/// The same for an item that must exist: an absent one is a FileError too.
Properties existingProperties(const fs::path& path);
bool itemExists(const fs::path& path);  // an item of any kind, links included
bool isFolder(const fs::path& path);  // a real folder, not a link to one

/// The path of a folder named from outside the app (an environment
/// variable, the user's choice) with the links on its way followed, as
/// people link a data folder kept on another disk: the real path of its
/// longest part that exists, then the rest as given. The app's own items
/// inside are then made and opened without following links. A link whose
/// target is missing, a link that loops and an item on the way that is no
/// folder are a FileError naming it.
fs::path followLinks(const fs::path& path);

/// Writes `bytes` so that readers see the old content or the new, never a
/// mix: a temporary file in the same folder, fsync, rename, fsync the folder.
void writeAtomically(const fs::path& path, const Data& bytes, unsigned mode = 0600);
void writeAtomically(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

/// Files written without waiting for the disk, flushed together later: each
/// file's writeback starts as it is written, and flush() then waits for them
/// all (an fsync each), which costs far less than flushing every file before
/// writing the next. Whatever needs the files on disk (putting their folder
/// in place, say) comes after flush().
class PendingFlushes {
public:
    /// Counts `path`, written just now, among the files to flush.
    void add(const fs::path& path) { files_.push_back(path); }
    /// Flushes every file added since the last call, in order, each through the seam.
    void flush();

private:
    std::vector<fs::path> files_;
};

/// Writes `bytes` to the new file `path` (never through a link; refused when
/// it exists) and fsyncs it, or leaves that to `later`; on any failure the
/// file is removed. For files inside a folder that is put in place as a
/// whole afterwards.
void writeNewFile(const fs::path& path, const Data& bytes, PendingFlushes* later = nullptr);
/// Appends bytes to a file being written.
using ChunkWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
/// The same with the bytes in pieces: `produce` hands each piece, in order,
/// to the writer it is given.
void writeNewFile(const fs::path& path, const std::function<void(const ChunkWriter& write)>& produce,
                  PendingFlushes* later = nullptr);

/// Writes the new file `path` (never through a link; refused when it exists)
/// that nothing needs after a crash: a download that the next fetch brings
/// again, an upload's payload that is built again. `fill` gives its bytes to
/// the writer it is handed. Nothing is flushed, so a crash may leave the file
/// torn or take it away; whoever finds it then removes it. On any failure the
/// file is removed.
void writeScratchFile(const fs::path& path, const std::function<void(const ChunkWriter& write)>& fill);
void writeScratchFile(const fs::path& path, const Data& bytes);

class ReplacedFile;

/// Writes a file as a stream and puts it in place in one step: the bytes go to
/// a temporary file beside `path`, and commit() fsyncs it and puts it in
/// place of `path` (replaceItem). Dropped without commit(), or when commit()
/// throws, the temporary is deleted and `path` is left as it was. The writer
/// holds an advisory lock on its temporary until then, so that
/// removeAbandonedTemporary leaves it alone.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const fs::path& path, unsigned mode = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    /// Appends `count` bytes to the temporary file.
    void write(const std::uint8_t* bytes, std::size_t count);
    /// Overwrites `count` bytes at `offset` of what was written so far.
    void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
    /// The temporary file, for a writer that fills it by its name instead
    /// (a database built in it), with its own descriptor closed by then.
    const fs::path& temporaryPath() const { return temporary_; }
    /// Flushes the temporary file and moves it into place; at most once.
    void commit();
    /// The same, keeping the file it replaces until the change is kept or
    /// undone (ReplacedFile).
    ReplacedFile commitKeepingPrevious();

private:
    /// Flushes and closes the temporary; the descriptor returned holds its lock.
    Descriptor finishWriting();

    fs::path path_;
    fs::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

/// The file an AtomicFileWriter's commit replaced, kept beside the new one
/// (under a write temporary's name, locked as one) until the change is kept
/// or undone: for a file that must change together with something else, such
/// as a database's commit. Dropped while neither, the change is undone.
class ReplacedFile {
public:
    ReplacedFile(ReplacedFile&& other) noexcept;
    ReplacedFile& operator=(ReplacedFile&&) = delete;
    ~ReplacedFile();

    /// Deletes the previous file. Failing that, it stays behind as an
    /// abandoned temporary, which the next clean-up removes.
    void keep() noexcept;
    /// Puts the previous file back in place of the new one (a rename, which
    /// needs no space on the disk), or removes the new one when there was
    /// none before.
    void undo() noexcept;

private:
    friend class AtomicFileWriter;
    ReplacedFile(fs::path target, fs::path previous, int lock);
    void settle() noexcept;

    fs::path target_;
    fs::path previous_;  // empty when there was none
    int lock_ = -1;
    bool settled_ = false;
};

/// Puts `replacement` at `target` in one step. An existing target (a folder
/// too) is swapped out and then removed; readers see one or the other. When
/// it throws, `target` and `replacement` are as they were. Once the new item
/// is in place for good, failing to remove the old one is no failure of the
/// replacement: the old item then stays under the replacement's name (or a
/// fresh name beside `target`).
void replaceItem(const fs::path& target, const fs::path& replacement);

/// Reads a file whole, following links (files the user picked). A file of
/// more than `maxBytes` is refused before it is read.
Data readFile(const fs::path& path, std::uint64_t maxBytes = UINT64_MAX);

/// Reads a file as readFile does (following links, regular files only), a
/// piece at a time, never holding it whole: `opened` learns its size first,
/// then `onChunk` sees every piece in order. A file whose length changes
/// while it is read fails with FileError.
void readFileInChunks(const fs::path& path, const std::function<void(std::uint64_t size)>& opened,
                      const std::function<void(const std::uint8_t*, std::size_t)>& onChunk);

/// Reads a file from outside the trust boundary: refuses links, FIFOs,
/// devices and folders without blocking, and anything over `maxBytes`.
Data readChecked(const fs::path& path, std::uint64_t maxBytes);
/// The same for `relative` inside `folder`: every component is opened without
/// following links, so nothing outside `folder` can be reached. `relative`
/// must not be absolute or hold "..".
Data readCheckedBeneath(const fs::path& folder, const fs::path& relative, std::uint64_t maxBytes);

/// Opens a regular file for reading the same checked way and returns its
/// descriptor (the caller closes it) and size.
int openChecked(const fs::path& path, std::uint64_t maxBytes, std::uint64_t* size = nullptr);
int openCheckedBeneath(const fs::path& folder, const fs::path& relative, std::uint64_t maxBytes,
                       std::uint64_t* size = nullptr);
/// Reads up to `count` bytes at `offset` of a file opened for reading (by
/// openChecked, say) into `into`, without moving its position; fewer only at
/// the end of the file. `shown` names it in errors.
std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count, const fs::path& shown);
/// Where the data of a file opened for reading lies around `offset`: the
/// first byte at or after it that is not in a hole of a sparse file, and
/// where that data ends (the next hole). Where the file system cannot tell,
/// the file is all data: {offset, size}. A start of `size` means no data.
struct DataRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
DataRange dataRangeAt(int fd, std::uint64_t offset, std::uint64_t size);

/// Copies a regular file as a stream (never whole in memory), refusing links.
/// The copy is fsynced, or its flush left to `later`. `onChunk` sees every
/// chunk written, for checksums.
void copyFile(const fs::path& from, const fs::path& to,
              const std::function<void(const std::uint8_t*, std::size_t)>& onChunk = {},
              PendingFlushes* later = nullptr);
/// The same for a file already open for reading (opened by openChecked or
/// openCheckedBeneath, say), from where it stands; `shown` names it in errors.
/// On any failure the copy is removed.
void copyOpenFile(int from, const fs::path& shown, const fs::path& to,
                  const std::function<void(const std::uint8_t*, std::size_t)>& onChunk = {});

/// Copies a regular file from outside the trust boundary to a new file `to`,
/// after `expected` (its properties, read before) was checked by the caller.
/// The file is opened without following a link and must still be that very
/// file (same device, inode and size); at most that size is copied, holes of a
/// sparse file stay holes, and the copy is fsynced. Returns false, creating
/// nothing, when the item changed since it was checked; other failures throw.
bool copyCheckedFile(const fs::path& from, const Properties& expected, const fs::path& to);

/// Feeds the bytes of the checked file `relative` inside `folder` (opened as
/// openCheckedBeneath opens it, refused over `maxBytes`) to `onChunk`, a
/// piece at a time.
void readChunksBeneath(const fs::path& folder, const fs::path& relative,
                       const std::function<void(const std::uint8_t*, std::size_t)>& onChunk,
                       std::uint64_t maxBytes = UINT64_MAX);
/// Copies the checked file `relative` inside `folder` to a new file `to` as a
/// stream; `onChunk` sees every chunk written. The copy is fsynced (or its
/// flush left to `later`); on any failure it is removed.
void copyFileBeneath(const fs::path& folder, const fs::path& relative, const fs::path& to,
                     const std::function<void(const std::uint8_t*, std::size_t)>& onChunk = {},
                     PendingFlushes* later = nullptr);

/// Makes the new file `to` hold what the regular file `from` holds without
/// copying its bytes: a clone sharing its storage where the file system
/// offers one (FICLONE, flushed), else a hard link, which suits only files
/// that nothing changes in place. Returns false, creating nothing, when
/// neither can be made (another file system, say); `from` is never followed
/// through a link.
bool shareFile(const fs::path& from, const fs::path& to);
/// shareFile, only when `accept` (if given) takes the properties of the
/// regular file opened at `from`: the properties of the new file `to`, or
/// nothing, creating nothing, when it was not shared.
std::optional<Properties> shareFile(const fs::path& from, const fs::path& to,
                                    const std::function<bool(const Properties&)>& accept);

/// A folder held open, so that the items inside it are reached by name
/// without the folder's path being looked up again each time.
class OpenFolder {
public:
    /// Opens the real folder `path` (not a link to one); throws FileError.
    explicit OpenFolder(const fs::path& path);
    const fs::path& path() const { return path_; }
    int descriptor() const { return fd_.get(); }
    std::uint64_t device() const { return device_; }
    /// Properties of the item `name` inside (a link not followed); nothing when absent.
    std::optional<Properties> properties(const std::string& name) const;

private:
    fs::path path_;
    Descriptor fd_;
    std::uint64_t device_ = 0;
};

/// shareFile from the file `name` in `from` to the new file `newName` in `to`.
std::optional<Properties> shareFile(const OpenFolder& from, const std::string& name, const OpenFolder& to,
                                    const std::string& newName, const std::function<bool(const Properties&)>& accept);

/// Moves an item to `to`, which must not exist, in one step, and flushes both
/// folders. When it throws, the item is where it was.
void moveItem(const fs::path& from, const fs::path& to);

/// Moves an item back to `to` (which must not exist) from where a change
/// that is being undone put it: in one step, then both folders are flushed,
/// but a failing flush (a full disk) does not undo the move, which is what
/// the undoing needs; throws only when the item could not be moved.
void moveItemBack(const fs::path& from, const fs::path& to);

/// Deletes a file or a folder tree without following any link inside it.
/// An absent item is not an error.
void removeRecursively(const fs::path& path);
/// Deletes one file or empty folder; an absent item is not an error.
void removeItem(const fs::path& path);
/// Deletes each file or empty folder of `paths`, ignoring every failure: the
/// clean-up after a change that failed, whose own error is the one to report.
void removeItemsQuietly(const std::vector<fs::path>& paths) noexcept;

/// Creates a folder and its parents; an existing folder is fine. The folder
/// that holds each one made is flushed, so a power cut cannot take it away.
void createFolders(const fs::path& path, unsigned mode = 0700);
/// Creates the folder `path` in an existing folder without flushing that
/// folder: for a folder inside one that is flushed as a whole later (a
/// staging folder, before it is put in place).
void createFolderUnflushed(const fs::path& path, unsigned mode = 0700);
/// Creates the folders missing above `item` (its parent and theirs) with
/// `mode`, flushed as createFolders flushes them, so that `item` can be made;
/// existing folders, and links to folders, are fine.
void createParentFolders(const fs::path& item, unsigned mode);
/// Sets an item's permission bits.
void setMode(const fs::path& path, unsigned mode);

/// Makes the folder `path` this user's alone, with `mode`: made when missing
/// (never through a link), or the folder there taken when it is a real folder
/// of this user's, its mode set to `mode`. Refuses anything else there (a
/// link, a file, someone else's folder) with a FileError. The folder that
/// holds it must exist.
void claimFolder(const fs::path& path, unsigned mode = 0700);
/// A folder of this user's alone at `preferred`, as claimFolder makes it;
/// when that name is taken by anything else (in a folder every user may
/// write to, someone may have been first), a folder of this user's that an
/// earlier call made beside it, else a new one named `preferred` + "-" + a
/// fresh UUID. Throws when none can be made.
fs::path ownFolder(const fs::path& preferred, unsigned mode = 0700);
/// The folders ownFolder may have given for `preferred` that are real folders
/// of this user's, `preferred` first; creates nothing. A parent that cannot
/// be read leaves only `preferred` to look at.
std::vector<fs::path> ownFolders(const fs::path& preferred);

/// Names of the items in a folder ("." and ".." left out), sorted.
std::vector<std::string> contents(const fs::path& folder);

/// A single, non-empty file name: no "/" or "\", not "." or "..", no NUL.
bool isSingleFileName(std::string_view name);

/// Creates `parent`/`prefix` + a fresh UUID with `mode` and returns its path;
/// `parent` must exist.
fs::path makeStagingFolder(const fs::path& parent, const std::string& prefix, unsigned mode = 0700);

/// A staging folder as makeStagingFolder makes it, held by its maker: it
/// stays locked (an advisory lock on the folder) until the holder is
/// dropped, or the process ends, so that removeAbandonedStagingFolders
/// leaves it alone meanwhile.
class HeldStagingFolder {
public:
    HeldStagingFolder(const fs::path& parent, const std::string& prefix, unsigned mode = 0700);
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    Descriptor lock_;
};

/// Deletes every folder directly inside `folder` named `prefix` + a fresh
/// UUID that no process holds (HeldStagingFolder): what writes stopped for
/// good left behind. Anything else of such a name (a file, a link) is left
/// alone; so is what cannot be removed now, which a later call removes.
void removeAbandonedStagingFolders(const fs::path& folder, std::string_view prefix) noexcept;

/// Whether `name` is `prefix` + a UUID in the upper-case text form of
/// Uuid::string() + `suffix`: a name made fresh for an item of one's own.
bool isFreshName(std::string_view name, std::string_view prefix, std::string_view suffix = {});
/// Whether `name` is that of the temporary an atomic write (writeAtomically,
/// AtomicFileWriter) keeps beside its target until it is put in place:
/// "." + the target's name + ".tmp-" + a fresh UUID.
bool isWriteTemporary(std::string_view name);
/// A fresh name beside `path` of the kind isWriteTemporary tells, for an
/// item made elsewhere than by an atomic write and then moved to `path` in
/// one step (so that a crash leaves no half item under `path`'s name).
fs::path temporaryBeside(const fs::path& path);
/// Deletes the temporary of an atomic write whose writer stopped before
/// putting it in place; returns whether it did. One that a writer still
/// holds, anything that is not a regular file (a link, say) and an absent
/// item are left alone.
bool removeAbandonedTemporary(const fs::path& path);

/// An advisory lock on a file that stays open while the lock is held: shared
/// by everyone who uses what it guards, exclusive for one who must know that
/// nobody else does. It leaves the file's content alone and is separate from
/// SQLite's own locks; closing it (or the end of the process) releases it.
class LockFile {
public:
    /// Opens the lock file `path`, creating it (0600) when missing; holds no
    /// lock yet. Throws FileError when it can be neither created nor opened.
    explicit LockFile(const fs::path& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    /// Takes the lock exclusively when nobody else holds it, without
    /// waiting; returns whether it did. Meant for a holder that holds nothing
    /// yet: a refused upgrade of a shared lock leaves it released, as flock(2)
    /// converts locks.
    bool tryExclusive();
    /// Takes the lock shared when nobody else holds it exclusively, without
    /// waiting; returns whether it did.
    bool tryShared();
    /// Holds the lock shared, waiting while someone else holds it
    /// exclusively; an exclusive lock of this holder becomes shared.
    void share();
    /// The lock file's device and inode: one pair per file, however its
    /// path is written.
    std::pair<std::uint64_t, std::uint64_t> identity() const;

private:
    fs::path path_;
    int fd_ = -1;
};

/// Builds a folder and puts it at `destination` in one step (replaceItem):
/// `build` fills a fresh staging folder (made with `mode`, held as
/// HeldStagingFolder holds one) beside `destination` named `prefix` + a
/// UUID. On any failure the staging folder is removed and `destination` is
/// left as it was.
void buildFolderInPlace(const fs::path& destination, const std::string& prefix,
                        const std::function<void(const fs::path& staging)>& build, unsigned mode = 0700);
/// The same with the staging folder made inside `stagingParent` (on the same
/// file system as `destination`).
void buildFolderInPlace(const fs::path& destination, const fs::path& stagingParent, const std::string& prefix,
                        const std::function<void(const fs::path& staging)>& build, unsigned mode = 0700);

/// Flushes a folder's entries to disk.
void syncFolder(const fs::path& folder);

// --- The seam for tests -------------------------------------------------------

/// What the engine does to files and folders: every one of these goes through
/// the hook below before it happens.
enum class Operation {
    write,     // bytes written to an open file
    fsync,     // a file or a folder flushed to disk
    rename,    // an item moved or exchanged with another
    create,    // a new file made (its entry in its folder)
    remove,    // a file or an empty folder deleted
    mkdir,     // a folder made
    truncate,  // an open file's size set
};

/// The operation the hook is called for. `path` is the item as errors name
/// it (the target of an atomic write, say); `item` is the item acted on (the
/// temporary being written), `source` the item a rename moves (empty
/// otherwise), `descriptor` the open file written, flushed or truncated (-1
/// for operations on names), and `exchange` is set when the rename swaps two
/// items.
struct Access {
    Operation operation;
    const fs::path& path;
    const fs::path& item;
    const fs::path& source;
    int descriptor = -1;
    bool exchange = false;
};

/// Called before every operation above. It may throw (a fault) or end the
/// process. One hook for the whole process; empty to remove it. For an
/// exchange, a FileError with EINVAL, ENOSYS or EOPNOTSUPP from the hook is
/// taken as a file system without the exchange, whose fallback then runs.
using FaultHook = std::function<void(Operation, const fs::path&)>;
void setFaultHook(FaultHook hook);
/// Sets the same hook, told everything `Access` holds.
using AccessHook = std::function<void(const Access&)>;
void setAccessHook(AccessHook hook);

}  // namespace yelk::files
