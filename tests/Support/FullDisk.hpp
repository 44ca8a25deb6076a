#pragma once
// A disk without free space, as the engine meets it through its two ways to
// the disk: the platform's file seam refuses every new file, folder and
// written byte with ENOSPC (worded as the seam words such a failure), and
// SQLite's files opened meanwhile refuse every write with SQLITE_FULL
// (DiskFaults).
// Renames and removals still work: they need no space.

#include <filesystem>
#include <functional>
#include <vector>

#include "Platform/Files.hpp"
#include "Support/DiskFaults.hpp"

namespace yelk::testing {

class FullDisk {
public:
    /// Connections SQLite opens from now on go through the disk; it is not
    /// full until fill().
    FullDisk();
    /// Gives the space back and takes the seam's hook away.
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    /// From now on nothing that needs space is written.
    void fill();
    /// The same from just after the first operation of the file seam that
    /// `last` takes (which still finds room).
    void fillAfter(std::function<bool(const files::Access&)> last);
    /// Space again.
    void free();

    /// A moment at which the disk fills while a folder is built: the disk
    /// is full from the start, or fills once the folder (then a file in it)
    /// is made; `verb` is what the failure then says of the folder.
    struct FolderMoment {
        const char* name;
        std::function<bool(const files::Access&)> last;
        const char* verb;
    };
    static const std::vector<FolderMoment>& folderMoments();
    /// Fills the disk at `moment`.
    void fillAt(const FolderMoment& moment);

private:
    /// SQLite's side of the disk.
    DiskFaults sqliteDisk_;
};

}  // namespace yelk::testing
