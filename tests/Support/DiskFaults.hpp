#pragma once
// SQLite's files on a disk that fails as disks do. A VFS over the system's
// own is made the default for the connections opened from then on (once per
// process; it passes everything through while no fault is set), and the
// faults set here reach every file SQLite opens through it: no space for
// writes (for every file, or for the temporary files SQLite keeps in the
// folder for them), and pages of a file that will not read, as a sector the
// disk can't read gives them (EIO), for good or for a number of reads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace yelk::testing {

class DiskFaults {
public:
    /// Where writes find no space.
    enum class Space { free, fullForTemporaryFiles, full };

    /// Connections SQLite opens from now on go through the faults; none is set.
    DiskFaults();
    /// Takes every fault away.
    ~DiskFaults();
    DiskFaults(const DiskFaults&) = delete;
    DiskFaults& operator=(const DiskFaults&) = delete;

    void setSpace(Space space);
    /// Whether a page that will not read reads again once it is written.
    enum class Remapping { writtenReads, neverReads };
    /// Reads of the pages `pages` (1 is the first) of the database `file`
    /// fail with an I/O error; the next `failures` reads of them only, or
    /// every one when negative, until the page is written anew (a disk puts
    /// a sector written again where it reads), or for good on a disk that
    /// does not (`neverReads`). Replaces what was unreadable before.
    void makeUnreadable(const std::filesystem::path& file, std::vector<std::uint32_t> pages, int failures = -1,
                        Remapping remapping = Remapping::writtenReads);
    /// How many reads failed so far.
    int failedReads() const;
    /// Runs `opening` with the path of each database file SQLite opens from
    /// now on, just before it opens it (none: nothing runs).
    void whenOpening(std::function<void(const std::filesystem::path& file)> opening);
};

}  // namespace yelk::testing
