/*
 * Tests the files layer. It covers atomic writes and in-place folder replacement, reads that
 * refuse links and special files, recursive and quiet deletion, staging folders and the names
 * reserved for them, lock files, file sharing, writing a new file in pieces, error wording, and
 * folders claimed for the user alone. setFaultHook and setAccessHook install a callback that can
 * throw FileError when a chosen operation is reached. This lets a test stop a write, sync, rename
 * or remove partway and check what is left on disk. FaultHookReset clears the fault hook at scope
 * end, and each test works in its own TemporaryFolder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/FullDisk.hpp"
#include "Support/OrdinaryPermissions.hpp"
#include "Support/TemporaryFolder.hpp"

using namespace yelk;
using yelk::testing::readText;
using yelk::testing::TemporaryFolder;
using yelk::testing::writeText;

namespace {
// Clears the fault hook on scope exit, including when an assertion ends the test early, so an
// injected fault cannot reach a later test.
struct FaultHookReset {
    ~FaultHookReset() { files::setFaultHook({}); }
};
}  // namespace

TEST(Files, AtomicWriteReplacesContent) {
    TemporaryFolder folder;
    auto path = folder / "doc.json";
    // The second write goes over an existing file, and afterwards the folder must hold no
    // temporary from either write.
    files::writeAtomically(path, std::string_view("first"));
    files::writeAtomically(path, std::string_view("second"));
    EXPECT_EQ(readText(path), "second");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"doc.json"});
}

TEST(Files, AtomicWriteInterruptedBeforeRenameLeavesOldFile) {
    TemporaryFolder folder;
    auto path = folder / "doc.json";
    writeText(path, "old");
    FaultHookReset reset;
    // For each operation in turn the hook throws as soon as that operation is reached. The old
    // text must survive, and the atomic write's temporary must already be gone when the exception
    // arrives.
    for (auto failing : {files::Operation::write, files::Operation::fsync, files::Operation::rename}) {
        // The lambda captures `failing` by reference and is installed again on each pass, so only
        // the current operation fails.
        files::setFaultHook([&](files::Operation op, const files::fs::path&) {
            if (op == failing) throw files::FileError("injected", 5);
        });
        EXPECT_THROW(files::writeAtomically(path, std::string_view("new content")), files::FileError);
        EXPECT_EQ(readText(path), "old");
        EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"doc.json"}) << "temporary file left";
    }
}

TEST(Files, NonEmptyFolderIsReplacedInOneStep) {
    TemporaryFolder folder;
    auto target = folder / "Package";
    files::createFolders(target / "Inner");
    writeText(target / "Inner" / "old.txt", "old");
    auto staging = files::makeStagingFolder(folder.path(), ".stage-");
    writeText(staging / "new.txt", "new");

    // The old tree, nested folder included, is replaced as a whole. The staging folder's name
    // disappears from the parent, leaving only Package.
    files::replaceItem(target, staging);

    EXPECT_EQ(files::contents(target), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(readText(target / "new.txt"), "new");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"Package"});

    // A target that does not exist yet is simply moved into place.
    auto second = files::makeStagingFolder(folder.path(), ".stage-");
    files::replaceItem(folder / "Fresh", second);
    EXPECT_TRUE(files::isFolder(folder / "Fresh"));
}

TEST(Files, ReplacementThatFailsAfterTheMoveIsUndone) {
    // When the folder cannot be synced after the move, the failure is
    // reported; the move must not stay done behind the caller's back.
    TemporaryFolder folder;
    FaultHookReset reset;
    // Every fsync from here on throws, including the one replaceItem makes after moving the
    // staging folder into place.
    files::setFaultHook([&](files::Operation op, const files::fs::path&) {
        if (op == files::Operation::fsync) throw files::FileError("injected", 5);
    });
    auto fresh = files::makeStagingFolder(folder.path(), ".stage-");
    writeText(fresh / "new.txt", "new");
    EXPECT_THROW(files::replaceItem(folder / "Fresh", fresh), files::FileError);
    // The move into place was undone: Fresh does not exist and the staging folder still holds its
    // file.
    EXPECT_FALSE(files::itemExists(folder / "Fresh"));
    EXPECT_EQ(readText(fresh / "new.txt"), "new");

    // Made around the seam: its own flush would meet the injected fault.
    ASSERT_EQ(::mkdir((folder / "Package").c_str(), 0700), 0);
    writeText(folder / "Package" / "old.txt", "old");
    // Replacing an existing folder under the same fault must leave the old package and the staging
    // folder as they were.
    EXPECT_THROW(files::replaceItem(folder / "Package", fresh), files::FileError);
    EXPECT_EQ(files::contents(folder / "Package"), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(files::contents(fresh), std::vector<std::string>{"new.txt"});
}

TEST(Files, CheckedReadRefusesWhatIsNotARegularFileWithoutBlocking) {
    TemporaryFolder folder;
    writeText(folder / "real.txt", "data");
    ASSERT_EQ(::symlink((folder / "real.txt").c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    files::createFolders(folder / "dir");

    // A symbolic link, a FIFO and a folder are all refused. Opening the FIFO must not wait for a
    // writer, or this loop would hang.
    for (const char* name : {"link", "fifo", "dir"}) {
        EXPECT_THROW(files::readChecked(folder / name, 100), files::FileError) << name;
    }
    // A character device such as /dev/zero never ends, so it is refused as not a regular file.
    EXPECT_THROW(files::readChecked("/dev/zero", 100), files::FileError);
    auto bytes = files::readChecked(folder / "real.txt", 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "data");
    // The limit is inclusive: a 4-byte file reads with a limit of 4 and is refused with a limit of
    // 3.
    EXPECT_THROW(files::readChecked(folder / "real.txt", 3), files::FileError);  // over the limit
}

TEST(Files, CheckedReadBeneathAFolderRefusesLinksOnTheWay) {
    TemporaryFolder folder;
    TemporaryFolder outside;
    writeText(outside / "secret.txt", "secret");
    files::createFolders(folder / "Attachments");
    writeText(folder / "Attachments" / "a.txt", "a");
    ASSERT_EQ(::symlink(outside.path().c_str(), (folder / "Linked").c_str()), 0);

    // The relative path is resolved beneath the given folder. A link met on the way, a ".." step
    // and an absolute path are each refused.
    EXPECT_EQ(files::readCheckedBeneath(folder.path(), "Attachments/a.txt", 10).size(), 1u);
    EXPECT_THROW(files::readCheckedBeneath(folder.path(), "Linked/secret.txt", 10), files::FileError);
    EXPECT_THROW(files::readCheckedBeneath(folder.path(), "../x", 10), files::FileError);
    EXPECT_THROW(files::readCheckedBeneath(folder.path(), "/etc/passwd", 10), files::FileError);
}

TEST(Files, RecursiveDeleteNeverFollowsLinks) {
    TemporaryFolder folder;
    TemporaryFolder outside;
    writeText(outside / "keep.txt", "keep");
    files::createFolders(folder / "tree" / "deep");
    writeText(folder / "tree" / "deep" / "x", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (folder / "tree" / "link").c_str()), 0);

    // The tree holds a link to a folder outside it; deleting the tree removes the link itself and
    // leaves the outside folder's file intact.
    files::removeRecursively(folder / "tree");

    EXPECT_FALSE(files::itemExists(folder / "tree"));
    EXPECT_EQ(readText(outside / "keep.txt"), "keep");
    // Removing a path that does not exist is not an error.
    EXPECT_NO_THROW(files::removeRecursively(folder / "absent"));
}

TEST(Files, FailedRecursiveDeleteKeepsNoFolderOpen) {
    TemporaryFolder folder;
    files::createFolders(folder / "tree" / "a" / "b");
    writeText(folder / "tree" / "a" / "b" / "stuck", "x");
    // Counts the entries in /proc/self/fd, that is the process's open descriptors, so a descriptor
    // left open on the error path shows up as a difference.
    auto openDescriptors = [] { return files::contents("/proc/self/fd").size(); };
    FaultHookReset reset;
    // Only the deepest file's removal fails, so the failure is raised after the walk has opened
    // each folder on the way down.
    files::setFaultHook([](files::Operation op, const files::fs::path& path) {
        if (op == files::Operation::remove && path.filename() == "stuck") throw files::FileError("injected", 5);
    });
    const auto before = openDescriptors();

    EXPECT_THROW(files::removeRecursively(folder / "tree"), files::FileError);

    EXPECT_EQ(openDescriptors(), before) << "the folders walked through stay open";
    EXPECT_TRUE(files::itemExists(folder / "tree" / "a" / "b" / "stuck"));
}

TEST(Files, QuietRemovalDeletesWhatItCanAndGoesOn) {
    TemporaryFolder folder;
    writeText(folder / "first", "1");
    files::createFolders(folder / "full");
    writeText(folder / "full" / "inside", "x");
    writeText(folder / "last", "2");

    // Removes each item on its own and carries on past failures without throwing. The missing item
    // is skipped, and the non-empty folder is not emptied.
    files::removeItemsQuietly({folder / "first", folder / "absent", folder / "full", folder / "last"});

    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"full"}) << "a folder with items stays";
    EXPECT_TRUE(files::itemExists(folder / "full" / "inside"));
}

TEST(Files, SingleFileNameRule) {
    // Any single non-empty path component other than "." and ".." is accepted, including "..a" and
    // a name with UTF-8 bytes.
    for (const char* good : {"a", "a.txt", ".hidden", "..a", "n\xC3\xA9"}) EXPECT_TRUE(files::isSingleFileName(good)) << good;
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("a\\b"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(files::isSingleFileName(bad)) << bad;
    }
}

TEST(Files, StagingFolderEndsInAFreshUuid) {
    TemporaryFolder folder;
    auto a = files::makeStagingFolder(folder.path(), ".yelk-backup-");
    auto b = files::makeStagingFolder(folder.path(), ".yelk-backup-");
    EXPECT_NE(a, b);
    auto name = a.filename().string();
    // 36 is the length of a UUID's text with its hyphens, and 13 is the length of ".yelk-backup-",
    // which the next line skips.
    ASSERT_EQ(name.size(), std::string(".yelk-backup-").size() + 36);
    EXPECT_TRUE(Uuid::parse(name.substr(13)));
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The staging folder is made with mode 0700, readable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, OnlyStagingFoldersNoProcessHoldsAreRemovedAsAbandoned) {
    TemporaryFolder folder;
    TemporaryFolder elsewhere;
    const std::string prefix = ".yelk-backup-";
    // Left by a write that stopped: a folder with a copy of a package's files.
    auto abandoned = files::makeStagingFolder(folder.path(), prefix);
    files::createFolders(abandoned / "Attachments");
    writeText(abandoned / "Attachments" / "a.jpeg", "copied");
    // One a running write holds, and what merely has such a name.
    std::optional<files::HeldStagingFolder> running(std::in_place, folder.path(), prefix);
    const auto held = running->path();
    writeText(held / "manifest.json", "being written");
    const std::string fileName = prefix + Uuid::random().string();
    writeText(folder / fileName, "a file");
    const std::string linkName = prefix + Uuid::random().string();
    writeText(elsewhere / "kept.txt", "kept");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (folder / linkName).c_str()), 0);
    files::createFolders(folder / (prefix + "not-a-uuid"));

    files::removeAbandonedStagingFolders(folder.path(), prefix);
    // Only the abandoned folder goes. The held folder, the plain file, the link and the name whose
    // tail is not a UUID all stay. The list is sorted because the comparison expects contents to
    // return names in sorted order.
    std::vector<std::string> expected{prefix + "not-a-uuid", fileName, linkName, held.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files::contents(folder.path()), expected);
    EXPECT_EQ(readText(held / "manifest.json"), "being written");
    // The link's target is untouched, so removal never followed the link with the staging name.
    EXPECT_EQ(readText(elsewhere / "kept.txt"), "kept");

    // Once its holder is gone (the process stopped), the folder is abandoned too.
    running.reset();
    files::removeAbandonedStagingFolders(folder.path(), prefix);
    EXPECT_FALSE(files::itemExists(held));
}

TEST(Files, PropertiesDoNotFollowLinks) {
    TemporaryFolder folder;
    writeText(folder / "f", "12345");
    ASSERT_EQ(::symlink((folder / "f").c_str(), (folder / "l").c_str()), 0);
    // properties() does not follow links: the link reports symbolicLink rather than the regular
    // file it points to, and a missing path yields an empty optional.
    EXPECT_EQ(files::properties(folder / "f")->kind, files::Kind::regular);
    EXPECT_EQ(files::properties(folder / "f")->size, 5u);
    EXPECT_EQ(files::properties(folder / "l")->kind, files::Kind::symbolicLink);
    EXPECT_EQ(files::properties(folder.path())->kind, files::Kind::folder);
    EXPECT_FALSE(files::properties(folder / "none"));
}

TEST(Files, CopyStreamsAndRemovesAPartialCopyOnFailure) {
    TemporaryFolder folder;
    // Three mebibytes of data, copied while the callback adds up the byte counts it is handed,
    // which must total the whole file.
    std::string big(3 << 20, 'x');
    writeText(folder / "src", big);
    std::size_t seen = 0;
    files::copyFile(folder / "src", folder / "dst", [&](const std::uint8_t*, std::size_t n) { seen += n; });
    EXPECT_EQ(readText(folder / "dst"), big);
    EXPECT_EQ(seen, big.size());

    FaultHookReset reset;
    int writes = 0;
    files::setFaultHook([&](files::Operation op, const files::fs::path&) {
        // Only the second write fails, so the destination already holds some bytes when the error
        // comes, and copyFile must delete that partial file.
        if (op == files::Operation::write && ++writes == 2) throw files::FileError("disk full", 28);
    });
    EXPECT_THROW(files::copyFile(folder / "src", folder / "partial"), files::FileError);
    EXPECT_FALSE(files::itemExists(folder / "partial"));
}

TEST(FileNames, FreshNamesAndWriteTemporaries) {
    const std::string id = Uuid::random().string();
    std::string lower = id;
    // Each char is cast to unsigned char before tolower, since passing a negative char value to
    // tolower is undefined.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        bool fresh;       // "Restore-" + a UUID
        bool temporary;   // an atomic write's temporary
    };
    // A fresh name is the exact, case-sensitive prefix followed by an upper-case UUID and nothing
    // more. A write temporary is a dot, a non-empty name, ".tmp-" and an upper-case UUID at the
    // very end. "..tmp-" has an empty name, and ".old-" does not count as a temporary.
    const Case cases[] = {
        {"Restore-" + id, true, false},
        {"Restore-" + lower, false, false},
        {"Restore-" + id + "x", false, false},
        {"Restore-" + id.substr(1), false, false},
        {"restore-" + id, false, false},
        {".Workflow.json.tmp-" + id, false, true},
        {"." + id + ".png.tmp-" + id, false, true},
        {".x.tmp-" + id, false, true},
        {"..tmp-" + id, false, false},
        {"Workflow.json.tmp-" + id, false, false},
        {".Workflow.json.tmp-" + lower, false, false},
        {".Workflow.json.tmp-" + id + ".png", false, false},
        {".Workflow.json.old-" + id, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::isFreshName(c.name, "Restore-"), c.fresh) << c.name;
        EXPECT_EQ(files::isWriteTemporary(c.name), c.temporary) << c.name;
    }
    // The third argument is a required suffix after the UUID, and an empty prefix means the name
    // starts with the UUID.
    EXPECT_TRUE(files::isFreshName(id + ".yelkbackup", "", ".yelkbackup"));
    EXPECT_TRUE(files::isFreshName(id, ""));
}

TEST(LockFile, ExclusiveOnlyForTheOnlyHolder) {
    TemporaryFolder folder;
    auto path = folder / "Library.lock";
    {
        files::LockFile first(path);
        files::LockFile second(path);
        // Exclusive succeeds only while no other LockFile holds the file. Once both holders
        // downgrade to shared, a third cannot take it exclusively.
        EXPECT_TRUE(first.tryExclusive());
        EXPECT_FALSE(second.tryExclusive());
        first.share();
        second.share();
        files::LockFile third(path);
        EXPECT_FALSE(third.tryExclusive());
    }
    // Leaving the block destroys all three holders and releases their locks, so a new holder can
    // again take it exclusively.
    files::LockFile again(path);
    EXPECT_TRUE(again.tryExclusive());
    // Locking leaves the lock file empty: nothing is written into it.
    EXPECT_EQ(readText(path), "");
}

TEST(LockFile, SharedWithoutWaitingAndOneIdentityPerFile) {
    TemporaryFolder folder;
    const auto path = folder / "Library.lock";
    files::LockFile first(path);
    files::LockFile second(folder / "." / "Library.lock");
    // identity() is the same for two spellings of one path, so it depends on the file and not on
    // how its path is written.
    EXPECT_EQ(first.identity(), second.identity()) << "one file, however its path is written";
    EXPECT_TRUE(first.tryExclusive());
    // A shared lock is refused without waiting while another holder keeps it exclusive, and
    // granted once share() has downgraded that lock.
    EXPECT_FALSE(second.tryShared());
    first.share();
    EXPECT_TRUE(second.tryShared());
    files::LockFile other(folder / "Other.lock");
    EXPECT_NE(other.identity(), first.identity());
}

TEST(Files, ReplacementInPlaceIsNotReportedAsFailedWhenTheOldCopyStays) {
    // Removing the swapped-out folder comes after the new one is in place for
    // good; its failure must not tell the caller that nothing was replaced.
    TemporaryFolder folder;
    FaultHookReset reset;
    auto target = folder / "Package";
    files::createFolders(target);
    writeText(target / "old.txt", "old");
    auto staging = files::makeStagingFolder(folder.path(), ".stage-");
    writeText(staging / "new.txt", "new");
    files::setFaultHook([&](files::Operation op, const files::fs::path& path) {
        // Only the removal of the swapped-out folder's file fails, after the new folder is already
        // in the target's place.
        if (op == files::Operation::remove && path.filename() == "old.txt") throw files::FileError("injected", 5);
    });

    EXPECT_NO_THROW(files::replaceItem(target, staging));

    EXPECT_EQ(files::contents(target), std::vector<std::string>{"new.txt"});
    // The old folder ends up at the staging path, so the two folders were swapped rather than the
    // old one being deleted first.
    EXPECT_EQ(readText(staging / "old.txt"), "old") << "the old copy stays under the replacement's name";
}

TEST(Files, AReplacedFileIsKeptOrPutBackEvenOnAFullDisk) {
    // The previous file waits beside the new one until the change is kept or
    // undone; undoing must work on a disk that refuses everything needing
    // space, with or without a file system exchange, and leave no temporary.
    for (bool exchange : {true, false}) {
        for (bool hadPrevious : {true, false}) {
            for (bool keep : {true, false}) {
                SCOPED_TRACE(std::string(exchange ? "exchange" : "no exchange") +
                             (hadPrevious ? ", previous file" : ", no previous file") + (keep ? ", kept" : ", undone"));
                TemporaryFolder folder;
                FaultHookReset reset;
                auto path = folder / "Workflow.json";
                if (hadPrevious) writeText(path, "old");
                bool full = false;
                files::setAccessHook([&](const files::Access& access) {
                    // The access hook makes an exchanging rename fail with EINVAL when `exchange`
                    // is off, so the writer must take its other route.
                    if (access.operation == files::Operation::rename && access.exchange && !exchange)
                        throw files::FileError("no exchange", EINVAL);
                    // Once `full` is set, everything but rename and remove fails with ENOSPC, so
                    // keeping or undoing may only rename or remove.
                    bool needsSpace = access.operation != files::Operation::rename &&
                                      access.operation != files::Operation::remove;
                    if (full && needsSpace) throw files::FileError("disk full", ENOSPC);
                });
                {
                    files::AtomicFileWriter writer(path);
                    writer.write(reinterpret_cast<const std::uint8_t*>("new"), 3);
                    // Puts the new file in place and leaves the previous one as a write temporary
                    // beside it, until keep() or the destruction of the returned handle decides.
                    auto replaced = writer.commitKeepingPrevious();
                    EXPECT_EQ(readText(path), "new");
                    auto names = files::contents(folder.path());
                    ASSERT_EQ(names.size(), hadPrevious ? 2u : 1u);
                    for (const auto& name : names) {
                        if (name == "Workflow.json") continue;
                        EXPECT_TRUE(files::isWriteTemporary(name)) << name;
                        // A temporary that a pending replacement still holds is not taken for
                        // abandoned, so removeAbandonedTemporary returns false and leaves it.
                        EXPECT_FALSE(files::removeAbandonedTemporary(folder / name)) << "held while it waits";
                        EXPECT_EQ(readText(folder / name), "old");
                    }
                    full = true;
                    if (keep) replaced.keep();
                }  // dropped without keep(): undone
                if (keep) {
                    EXPECT_EQ(readText(path), "new");
                    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"Workflow.json"});
                } else if (hadPrevious) {
                    EXPECT_EQ(readText(path), "old");
                    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"Workflow.json"});
                } else {
                    // Undoing a write that had no previous file removes the new file too, leaving
                    // the folder empty.
                    EXPECT_TRUE(files::contents(folder.path()).empty());
                }
            }
        }
    }
}

TEST(Files, SharingMakesTheFileOnlyWhenItIsARegularFileTheCallerAccepts) {
    // Run twice: the first share may learn that the file system has no
    // clones, and the next ones then link at once.
    TemporaryFolder folder;
    writeText(folder / "source.bin", "bytes");
    ASSERT_EQ(::symlink((folder / "source.bin").c_str(), (folder / "link.bin").c_str()), 0);
    files::createFolders(folder / "Out");
    const auto source = files::existingProperties(folder / "source.bin");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto shared = folder / "Out" / ("shared" + std::to_string(round));
        auto made = files::shareFile(folder / "source.bin", shared,
                                     [&](const files::Properties& p) { return p.size == source.size; });
        ASSERT_TRUE(made);
        EXPECT_EQ(readText(shared), "bytes");
        const auto properties = files::existingProperties(shared);
        // The properties returned are those of the file actually made, so its inode matches the
        // one read back from the destination.
        EXPECT_EQ(made->inode, properties.inode);
        EXPECT_EQ(made->size, 5u);

        auto refused = folder / "Out" / "refused";
        // A link source, a callback that refuses, and a missing source each yield nothing, and
        // none of them leaves a file at the destination.
        EXPECT_FALSE(files::shareFile(folder / "link.bin", refused, nullptr)) << "a link is never followed";
        EXPECT_FALSE(files::shareFile(folder / "source.bin", refused, [](const files::Properties&) { return false; }));
        EXPECT_FALSE(files::shareFile(folder / "missing.bin", refused, nullptr));
        EXPECT_FALSE(files::itemExists(refused));
    }
}

// A new file written in pieces holds them in order; it is never written over
// an existing item, and a producer that fails leaves no file behind.
TEST(Files, ANewFileWrittenInPiecesHoldsThemInOrder) {
    TemporaryFolder folder;
    // Builds a producer that hands each piece to the sink in order. An empty piece is passed
    // through as a zero-length call.
    const auto write = [](const std::vector<std::string>& pieces) {
        return [pieces](const auto& sink) {
            for (const auto& piece : pieces) sink(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        };
    };
    files::writeNewFile(folder / "a", write({"one ", "", "two ", "three"}));
    EXPECT_EQ(readText(folder / "a"), "one two three");
    // writeNewFile never writes over an existing item: it throws and the existing content stays.
    EXPECT_THROW(files::writeNewFile(folder / "a", write({"other"})), files::FileError);
    EXPECT_EQ(readText(folder / "a"), "one two three");
    // The producer's own exception reaches the caller unchanged, after the part it already wrote
    // has been removed along with the file.
    EXPECT_THROW(files::writeNewFile(folder / "b",
                                     [](const auto& sink) {
                                         sink(reinterpret_cast<const std::uint8_t*>("part"), 4);
                                         throw std::runtime_error("the source failed");
                                     }),
                 std::runtime_error);
    EXPECT_FALSE(files::itemExists(folder / "b"));
}

TEST(Files, AChangeInAReadOnlyFolderSaysSoAndAReadKeepsTheSystemsWords) {
    TemporaryFolder folder;
    // Mode 0500 lets the folder be listed but not changed, so creating anything inside it fails.
    files::createFolders(folder / "Library", 0500);
    writeText(folder / "secret.txt", "hidden");
    ::chmod((folder / "secret.txt").c_str(), 0);
    const yelk::testing::OrdinaryPermissions ordinary;
    // Returns the FileError's message and code, or a marker pair when nothing threw, so that a
    // missing failure shows up in the assertion message.
    const auto failure = [](const std::function<void()>& operation) -> std::pair<std::string, int> {
        try {
            operation();
        } catch (const files::FileError& error) {
            return {error.what(), error.code()};
        }
        return {"nothing failed", 0};
    };
    const auto [written, writeCode] = failure([&] { files::writeAtomically(folder / "Library" / "a.json", "{}"); });
    EXPECT_EQ(written, "Couldn't create \"a.json\": it or its folder is read-only.");
    // The code carried by the error maps to the readOnly failure kind, matching the wording in the
    // message.
    EXPECT_EQ(platform::storageFailureOfChange(writeCode), platform::StorageFailure::readOnly);
    EXPECT_EQ(failure([&] { files::createFolders(folder / "Library" / "Local"); }).first,
              "Couldn't create the folder \"Local\": it or its folder is read-only.");
    // A read that fails keeps the system's own wording for the error rather than the read-only
    // phrasing used for changes.
    EXPECT_EQ(failure([&] { files::readFile(folder / "secret.txt"); }).first,
              "Couldn't open \"secret.txt\": Permission denied.");
    ::chmod((folder / "Library").c_str(), 0700);
}

TEST(StorageFailure, TheSystemsCodesOfAChangeInWords) {
    struct Case {
        int code;
        std::optional<platform::StorageFailure> failure;
        const char* words;
    } const cases[] = {
        {ENOSPC, platform::StorageFailure::diskFull, "the disk is full"},
        {EDQUOT, platform::StorageFailure::diskFull, "the disk is full"},
        {EROFS, platform::StorageFailure::diskReadOnly, "the disk is read-only"},
        {EACCES, platform::StorageFailure::readOnly, "it or its folder is read-only"},
        {EPERM, platform::StorageFailure::readOnly, "it or its folder is read-only"},
        {EIO, std::nullopt, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.code);
        EXPECT_EQ(platform::storageFailureOfChange(test.code), test.failure);
        if (test.failure) {
            EXPECT_EQ(platform::describe(*test.failure), test.words);
        }
        // SQLite's failures to open or write a file name the system's code beneath.
        EXPECT_EQ(platform::storageFailureOfDatabase(14 /* SQLITE_CANTOPEN */, test.code), test.failure);
    }
}

namespace {

// Uses lstat so a link's own mode is read and not its target's. 07777 keeps the permission bits
// together with the setuid, setgid and sticky bits.
unsigned ownFolderMode(const files::fs::path& item) {
    struct stat status {};
    ::lstat(item.c_str(), &status);
    return status.st_mode & 07777;
}

}  // namespace

TEST(OwnFolders, AFolderOfTheUsersAloneIsMadeWithoutFollowingALinkAndAFreshNameTakesOverATakenOne) {
    // Someone else's folder can only be made by root; without root that case is left out.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const files::fs::path& preferred, const files::fs::path& elsewhere)> place;
        bool takenBySomeoneElse;
    } const cases[] = {
        {"nothing there", [](const auto&, const auto&) {}, false},
        {"a folder of the user's that others may read",
         [](const auto& preferred, const auto&) { files::fs::create_directory(preferred); ::chmod(preferred.c_str(), 0755); },
         false},
        {"a link to a folder", [](const auto& preferred, const auto& elsewhere) { files::fs::create_directory_symlink(elsewhere, preferred); },
         true},
        {"a file", [](const auto& preferred, const auto&) { writeText(preferred, "x"); }, true},
        {"someone else's folder",
         [](const auto& preferred, const auto&) {
             files::fs::create_directory(preferred);
             ::chmod(preferred.c_str(), 0777);
             EXPECT_EQ(::chown(preferred.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "someone else's folder" && !root) continue;
        SCOPED_TRACE(c.name);
        TemporaryFolder shared;
        const auto preferred = shared / "yelk-unsaved-1000";
        const auto elsewhere = shared / "elsewhere";
        files::fs::create_directory(elsewhere);
        c.place(preferred, elsewhere);

        const auto folder = files::ownFolder(preferred);
        if (c.takenBySomeoneElse) {
            // When the preferred path is taken, ownFolder makes the prefix plus an upper-case UUID
            // instead, and claiming the preferred path directly throws.
            EXPECT_TRUE(files::isFreshName(folder.filename().string(), "yelk-unsaved-1000-")) << folder;
            EXPECT_THROW(files::claimFolder(preferred), files::FileError);
        } else {
            EXPECT_EQ(folder, preferred);
        }
        EXPECT_TRUE(files::isFolder(folder));
        EXPECT_EQ(ownFolderMode(folder), 0700u);
        EXPECT_EQ(files::properties(folder)->owner, ::geteuid());
        // The folder behind the link stays empty, so the link was never followed into it.
        EXPECT_TRUE(files::contents(elsewhere).empty());
        // The next call finds the same folder, and so does looking for them.
        EXPECT_EQ(files::ownFolder(preferred), folder);
        EXPECT_EQ(files::ownFolders(preferred), std::vector<files::fs::path>{folder});
    }
}

TEST(OwnFolders, OnlyRealFoldersOfTheUsersCountAsTheirs) {
    TemporaryFolder shared;
    const auto preferred = shared / "yelk-unsaved-1000";
    files::claimFolder(preferred);
    const auto fresh = shared / "yelk-unsaved-1000-E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    files::claimFolder(fresh);
    // The link and the file carry fresh-looking names, and the last folder's tail is not a UUID,
    // so none of the three is listed.
    files::fs::create_directory_symlink(preferred, shared / "yelk-unsaved-1000-0B8E5C36-1F1D-4B4E-9D7A-4D1C2B3A4F50");
    writeText(shared / "yelk-unsaved-1000-2C8E5C36-1F1D-4B4E-9D7A-4D1C2B3A4F50", "x");
    files::fs::create_directory(shared / "yelk-unsaved-1000-old");
    const std::vector<files::fs::path> expected{preferred, fresh};
    EXPECT_EQ(files::ownFolders(preferred), expected);
    // A parent folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(files::ownFolders(shared / "missing" / "yelk-unsaved-1000").empty());
}

namespace fs = std::filesystem;

TEST(Files, ErrorsNameWhatATemporaryStandsFor) {
    const std::string id = "1B4E28BA-2FA1-4D4B-883F-0016D3CCA427";
    struct Case {
        std::string name;
        std::string shown;
    } const cases[] = {
        {".Library.sqlite.tmp-" + id, "Library.sqlite"},       // an atomic write's temporary
        {".Trip.textbundle.old-" + id, "Trip.textbundle"},     // an old item moved aside
        {".Library.sqlite.tmp-" + id.substr(1), ".Library.sqlite.tmp-" + id.substr(1)},  // no fresh name
        {".tmp-" + id, ".tmp-" + id},                          // stands for nothing
        {"Notes.md", "Notes.md"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A temporary or moved-aside name is shown as the item it stands for, without the leading
        // dot, the ".tmp-" or ".old-" tag and the UUID. A name without a full UUID is shown
        // unchanged.
        EXPECT_EQ(files::shownName(fs::path("/a/b") / test.name), test.shown);
    }
}

// A folder built in a staging folder beside it is told as the folder the user
// chose, whichever of its items the disk refuses, and so is a copy written
// through a temporary.
TEST(Files, AFullDiskWhileAFolderIsBuiltNamesTheFolder) {
    TemporaryFolder folder;
    const fs::path destination = folder / "Trip.textbundle";
    for (const auto& moment : yelk::testing::FullDisk::folderMoments()) {
        SCOPED_TRACE(moment.name);
        yelk::testing::FullDisk disk;
        // Makes the disk refuse at the given moment of building the folder, which moves from run
        // to run.
        disk.fillAt(moment);
        std::string failure;
        try {
            files::buildFolderInPlace(destination, ".yelk-export-", [](const fs::path& staging) {
                files::writeNewFile(staging / "text.md", Data{'#', ' ', 'T'});
            });
        } catch (const files::FileError& error) {
            failure = error.what();
        }
        // Whichever step fails, the message uses that moment's verb but names the destination
        // folder, never the staging folder or a temporary.
        EXPECT_EQ(failure, std::string(moment.verb) + " \"Trip.textbundle\": the disk is full.");
        // Nothing is left beside the destination: neither a partial folder nor the staging folder.
        EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{});
    }
}
