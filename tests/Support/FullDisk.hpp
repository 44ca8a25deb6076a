#pragma once
// A disk without free space, as the engine meets it through its two ways to
// the disk: the platform's file seam refuses every new file, folder and
// written byte with ENOSPC (worded as the seam words such a failure), and
// SQLite's files opened meanwhile refuse every write with SQLITE_FULL.
// Renames and removals still work: they need no space.

#include <filesystem>
#include <functional>

#include "Platform/Files.hpp"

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
};

}  // namespace yelk::testing
