// Writing backup packages and testing them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "BackupFixture.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The refusal a backup gets while the store is inside withLibraryRestore.
constexpr const char* restoringBackup = "Yelk is restoring this library. Try the backup again when restoration finishes.";

/// Flips the first byte of a file.
void flipFirstByte(const fs::path& file) {
    Data bytes = files::readFile(file);
    // ASSERT_FALSE only returns from this helper, so an empty file stops the flip but not the
    // calling test.
    ASSERT_FALSE(bytes.empty());
    // Changing one bit keeps the file's size while changing its SHA-256, so only a checksum test
    // can notice.
    bytes[0] ^= 0x01;
    files::writeAtomically(file, bytes);
}

/// Makes a manifest of exactly `size` bytes: the package's own, padded with
/// spaces after the JSON.
void padManifest(const fs::path& package, std::size_t size) {
    std::string text = json::dump(BackupTest::manifestOf(package));
    // The manifest must be shorter than size, or resize would cut the JSON instead of padding it.
    ASSERT_LT(text.size(), size);
    // Spaces after the JSON leave it valid JSON, and rewriteManifest writes a matching digest, so
    // the size is the only thing wrong.
    text.resize(size, ' ');
    BackupTest::rewriteManifest(package, text);
}

/// Names the receipt's file `relativePath` in the manifest (its checksum
/// entry too) and moves the file where that name leads from "Attachments",
/// so that nothing but the name itself is wrong.
void renameReceipt(const fs::path& package, const BackupTest& test, const std::string& relativePath,
                   const fs::path& file) {
    const std::string old = test.receipt.relativePath;
    fs::create_directories(file.parent_path());
    // The file itself moves to where the new name points, so the package still holds the receipt's
    // bytes under that name.
    fs::rename(package / "Attachments" / old, file);
    BackupTest::editManifest(package, [&](Json& m) {
        for (auto& a : m["snapshot"]["attachments"]) {
            if (a["id"] == test.receipt.id.string()) a["relativePath"] = relativePath;
        }
        // The checksum is carried over to the new name, so the checksum test passes and the path
        // check is the one that refuses.
        m["checksums"][relativePath] = m["checksums"][old];
        m["checksums"].erase(old);
    });
}

std::vector<std::string> stagingFolders(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : files::contents(folder)) {
        // The same prefix the writer's staging folders use, as the stopped write in
        // TheNextWriteRemovesTheStagingFolderOfAStoppedWrite shows.
        if (name.rfind(".yelk-backup-", 0) == 0) out.push_back(name);
    }
    return out;
}

TEST_F(BackupTest, AnEmptyLibraryGivesAPackageWithEmptyListsThatPasses) {
    auto package = writePackage();
    // Even an empty library gives the Attachments folder and the digest file.
    EXPECT_EQ(files::contents(package), (std::vector<std::string>{"Attachments", "manifest.json", "manifest.sha256"}));
    EXPECT_TRUE(files::contents(package / "Attachments").empty());

    // Sorted keys and no white space, so the same library always gives the same bytes.
    const std::string manifest = testing::readText(package / "manifest.json");
    // The package's own version is 2 while the snapshot inside it has version 1.
    EXPECT_EQ(manifest,
              R"({"checksums":{},"historyAssetIDs":[],"snapshot":{"attachments":[],"history":[],"links":[],)"
              R"("notes":[],"tags":[],"version":1},"version":2})");
    auto snapshot = service.validateBackup(package);
    EXPECT_TRUE(snapshot.notes.empty());
    EXPECT_EQ(snapshot.historyAssets, std::vector<NoteHistoryAsset>{});
    // A successful write leaves no staging folder beside the package.
    EXPECT_TRUE(stagingFolders(folder.path()).empty());
}

TEST_F(BackupTest, APackageHoldsEveryRecordAndFileAndReadsBackAsTheLibrary) {
    fillLibrary();
    auto library = store.snapshot();
    // These guard that the round trip below covers history files and the workflow document, not
    // just empty lists.
    ASSERT_FALSE(library.historyAssets->empty());
    ASSERT_TRUE(library.workflow.has_value());

    auto package = writePackage();
    // Reading the package back must give a snapshot equal to the store's, history files included.
    EXPECT_EQ(service.validateBackup(package), library);

    Json manifest = manifestOf(package);
    EXPECT_EQ(manifest["version"], 2);
    // In a version 2 package the history files are not in the snapshot: their ids are listed in
    // historyAssetIDs and each file sits at HistoryAssets/<id>.
    EXPECT_FALSE(manifest["snapshot"].contains("historyAssets"));
    std::vector<std::string> ids;
    for (const auto& asset : *library.historyAssets) {
        ids.push_back(asset.id);
        EXPECT_EQ(files::readFile(package / "HistoryAssets" / asset.id), asset.data);
    }
    // The id list keeps the library's own order of history files.
    EXPECT_EQ(manifest["historyAssetIDs"], Json(ids));
    // The sealed scan is checked as stored, so the package carries its sealed bytes and their
    // checksum, not the text it was made from.
    for (const auto& attachment : {receipt, sealedScan}) {
        Data stored = files::readFile(store.assetURL(attachment));
        EXPECT_EQ(files::readFile(package / "Attachments" / attachment.relativePath), stored);
        EXPECT_EQ(manifest["checksums"][attachment.relativePath], crypto::hexString(crypto::sha256(stored)));
    }

    // Nothing changed, so a second package has the same manifest.
    auto second = writePackage("Second.yelkbackup");
    EXPECT_EQ(testing::readText(second / "manifest.json"), testing::readText(package / "manifest.json"));
}

TEST_F(BackupTest, TheManifestIsTheCompactJsonOfTheLibraryWithSortedKeys) {
    fillLibrary();
    auto package = writePackage();
    // The text the whole library gives when each record is written by its toJson().
    Json snapshot = store.snapshot().toJson();
    Json ids = Json::array();
    for (const auto& asset : snapshot["historyAssets"]) ids.push_back(asset["id"]);
    snapshot.erase("historyAssets");
    // Checksums are taken from the package itself;
    // APackageHoldsEveryRecordAndFileAndReadsBackAsTheLibrary tests their values.
    const Json expected{{"checksums", manifestOf(package)["checksums"]},
                        {"historyAssetIDs", ids},
                        {"snapshot", snapshot},
                        {"version", 2}};
    // Without these guards, an empty id list or history would let the comparison pass on a library
    // that lacks those records.
    ASSERT_FALSE(ids.empty());
    ASSERT_FALSE(snapshot["history"].empty());
    EXPECT_EQ(testing::readText(package / "manifest.json"), json::dump(expected));
}

TEST_F(BackupTest, WritingOverAPackageReplacesItAndAFailureLeavesItAndNoStagingFolder) {
    fillLibrary();
    auto package = writePackage();
    writeText(package / "extra.txt", "from before");
    saved("# Newer note");
    writePackage();
    // The extra file being gone shows the old package was replaced as a whole rather than merged
    // into.
    EXPECT_FALSE(files::itemExists(package / "extra.txt"));
    // Four notes from fillLibrary, the deleted one included, plus the newer note gives 5.
    EXPECT_EQ(service.validateBackup(package).notes.size(), 5u);

    // A file the library names is gone: the backup fails and the package stays.
    const auto before = testing::readText(package / "manifest.json");
    // With the receipt's stored file removed, the copy fails with an error that is not a
    // YelkError, hence the "other: " start.
    fs::remove(store.assetURL(receipt));
    EXPECT_THAT(outcomeOf([&] { writePackage(); }), ::testing::StartsWith("other: "));
    EXPECT_EQ(testing::readText(package / "manifest.json"), before);
    EXPECT_TRUE(stagingFolders(folder.path()).empty());

    // So does a refusal during a restore.
    writeText(store.assetURL(receipt), "receipt total fourty-two");
    // The backup is tried from inside withLibraryRestore, where it must be refused with
    // restoringBackup and change nothing.
    store.withLibraryRestore([&] { EXPECT_EQ(outcomeOf([&] { writePackage(); }), restoringBackup); });
    EXPECT_EQ(testing::readText(package / "manifest.json"), before);
    EXPECT_TRUE(stagingFolders(folder.path()).empty());
}

// A write stopped for good (a crash, a kill) leaves its staging folder, a
// copy of the package's files, beside the destination, outside the library:
// the next write there removes it, but not the one a running write holds.
TEST_F(BackupTest, TheNextWriteRemovesTheStagingFolderOfAStoppedWrite) {
    fillLibrary();
    auto package = writePackage();
    // makeStagingFolder stands for a write that stopped: a staging folder nothing holds, filled
    // with a full package copy.
    auto stopped = files::makeStagingFolder(folder.path(), ".yelk-backup-");
    fs::copy(package, stopped, fs::copy_options::recursive);
    // A HeldStagingFolder stands for a write still running, so the next write must leave it in
    // place.
    files::HeldStagingFolder running(folder.path(), ".yelk-backup-");
    writePackage();
    // Only the held folder remains after the write.
    EXPECT_EQ(stagingFolders(folder.path()), std::vector<std::string>{running.path().filename().string()});
    EXPECT_EQ(service.validateBackup(package).notes.size(), 4u);
}

// Missing parent folders of the destination are made first, owner-only like
// the package; an existing parent reached through a link is fine.
TEST_F(BackupTest, APackageIsWrittenIntoFoldersThatDoNotExistYet) {
    fillLibrary();
    fs::create_directories(folder / "Real");
    // Linked points at Real, so "Linked/New" has to be made inside Real through the link.
    fs::create_directory_symlink(folder / "Real", folder / "Linked");
    for (const char* name : {"Backups/2026/December/Library.yelkbackup", "Linked/Library.yelkbackup",
                             "Linked/New/Library.yelkbackup"}) {
        auto package = writePackage(name);
        // Each package is written and reads back with the 4 notes of fillLibrary, wherever its
        // folders had to be made.
        EXPECT_EQ(service.validateBackup(package).notes.size(), 4u) << name;
        EXPECT_TRUE(stagingFolders(package.parent_path()).empty()) << name;
    }
    // Each folder the writes made is checked for owner-only permissions, including Real/New, made
    // through the link.
    for (const char* made : {"Backups", "Backups/2026", "Backups/2026/December", "Real/New"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder.path() / made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
}

TEST_F(BackupTest, ALibraryTooLargeForOnePackageIsRefusedBeforeAnyFileIsCopied) {
    fillLibrary();
    auto package = writePackage();
    const auto before = testing::readText(package / "manifest.json");
    // Packages of this service take a manifest a little larger than this
    // library's; JSON writes each control character as six bytes ("\u0001"),
    // so this note alone makes it too large.
    const ImportExportService limited(clock, before.size() + 1000);
    saved("# Huge\n" + std::string(1000, '\x01'));
    int copies = 0;
    // The hook counts file operations on paths inside a staging folder's Attachments, so any copy
    // started before the refusal shows up.
    files::setFaultHook([&](files::Operation, const fs::path& path) {
        if (path.string().find(".yelk-backup-") != std::string::npos && path.parent_path().filename() == "Attachments") {
            ++copies;
        }
    });
    try {
        limited.backup(store, package);
        // Reaching this line means the limited service wrote a package it should have refused.
        ADD_FAILURE() << "the backup was written";
    } catch (const YelkError& error) {
        EXPECT_EQ(error.kind(), YelkError::Kind::unavailable);
        EXPECT_STREQ(error.what(),
                     "Yelk couldn’t write this backup: the library is too large for one backup package.");
    }
    // The hook is cleared before the checks and the last backup, so later operations are not
    // counted.
    files::setFaultHook(nullptr);
    EXPECT_EQ(copies, 0) << "no attachment file was copied";
    EXPECT_EQ(testing::readText(package / "manifest.json"), before);
    EXPECT_TRUE(stagingFolders(folder.path()).empty());
    // The fixture's service, with its 100,000,000-byte limit, accepts the same library.
    EXPECT_NO_THROW(service.backup(store, package)) << "the service's own limit takes it";
}

// Reading a package back right after writing it skips only what did not
// change since it was tested: a file changed meanwhile is read and refused.
TEST_F(BackupTest, ReadingAPackageBackAfterWritingItStillFindsAFileChangedSince) {
    fillLibrary();
    ImportExportService::PackageMemory memory;
    const auto package = folder.path() / "Remembered.yelkbackup";
    // Passing memory lets the backup record what it wrote and tested, which checkBackup can then
    // use.
    service.backup(store, package, memory);
    EXPECT_EQ(memory.package, package);
    EXPECT_NO_THROW(service.checkBackup(package, &memory));
    flipFirstByte(package / "Attachments" / receipt.relativePath);
    // Even with memory passed, the changed receipt file is read again and refused.
    EXPECT_EQ(outcomeOf([&] { service.checkBackup(package, &memory); }), "attachment checksum does not match");
}

TEST_F(BackupTest, AFailureWritingAnyFileLeavesNoStagingFolder) {
    fillLibrary();
    // Each run fails the failAt-th file operation inside a staging folder; failAt grows until a
    // run has fewer operations than that and succeeds, so each operation of a write is made to
    // fail once.
    for (int failAt = 1;; ++failAt) {
        int seen = 0;
        files::setFaultHook([&](files::Operation, const fs::path& path) {
            // seen is reset for every run, so the count of staging operations starts again at zero
            // each time.
            if (path.string().find(".yelk-backup-") != std::string::npos && ++seen == failAt) {
                throw files::FileError("injected failure");
            }
        });
        auto outcome = outcomeOf([&] { writePackage("Fault.yelkbackup"); });
        files::setFaultHook(nullptr);
        // Whether the run failed or not, no staging folder may be left behind.
        EXPECT_TRUE(stagingFolders(folder.path()).empty()) << failAt;
        if (outcome == "(none)") break;
        // FileError is not a YelkError, so outcomeOf gives it the "other: " form.
        EXPECT_EQ(outcome, "other: injected failure") << failAt;
        // A failed write leaves no package, since a package only exists once a run succeeds and
        // the loop stops at the first one that does.
        EXPECT_FALSE(files::itemExists(folder.path() / "Fault.yelkbackup")) << failAt;
    }
    // The one run that succeeded wrote a package that passes.
    EXPECT_NO_THROW(service.validateBackup(folder.path() / "Fault.yelkbackup"));
}

TEST_F(BackupTest, ADamagedNoteRowIsLeftOutOfTheBackupAndNamed) {
    fillLibrary();
    // The probe writes bytes into Beta's stored payload that cannot be decoded as a note.
    NoteRepositoryProbe::execute(store, "UPDATE notes SET payload = CAST('nonsense' AS BLOB) WHERE id = ?",
                                 db::args(beta.id.string()));
    const fs::path package = folder.path() / "Library.yelkbackup";
    ImportExportService::BackupReport report;
    // The damaged row does not fail the backup; it is reported instead.
    EXPECT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
    // The left-out note is named by its title, as it was before the damage.
    EXPECT_EQ(report.leftOutNotes, std::vector<std::string>{"Beta"});
    EXPECT_EQ(report.message().rfind("Yelk left the note “Beta” out of this backup because its stored text is damaged", 0),
              0u)
        << report.message();
    const auto kept = service.validateBackup(package);
    EXPECT_TRUE(std::none_of(kept.notes.begin(), kept.notes.end(), [&](const Note& n) { return n.id == beta.id; }));
    EXPECT_TRUE(std::any_of(kept.notes.begin(), kept.notes.end(), [&](const Note& n) { return n.id == alpha.id; }));
    EXPECT_TRUE(stagingFolders(folder.path()).empty());
}

// --- Testing packages ---------------------------------------------------------------

TEST_F(BackupTest, RecordsOfSeveralMegabytesAreTestedInTheirOrderAndADamagedOneLateAmongThemIsNamed) {
    // Notes of 100 KB each: their list is tested a piece at a time.
    std::vector<Note> notes;
    // Forty notes of 100,000 letters each give about 4 MB of note text in one manifest, each note
    // with its own letter from 'a' + i % 26.
    for (int i = 0; i < 40; ++i) {
        notes.push_back(saved("# Long " + std::to_string(i) + "\n" + std::string(100'000, 'a' + i % 26)));
    }
    const fs::path package = writePackage();
    std::vector<std::string> packaged;
    for (const auto& note : service.validateBackup(package).notes) packaged.push_back(note.id.string());
    std::vector<std::string> stored;
    for (const auto& note : store.allNotes(true)) stored.push_back(note.id.string());
    // Both lists are sorted, so only which notes are present is compared, not their order.
    std::sort(packaged.begin(), packaged.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(packaged, stored);

    // A damaged one late among them is found and named, and left out.
    const Note& late = notes[37];
    NoteRepositoryProbe::execute(store, "UPDATE notes SET payload = CAST('nonsense' AS BLOB) WHERE id = ?",
                                 db::args(late.id.string()));
    ImportExportService::BackupReport report;
    EXPECT_EQ(outcomeOf([&] { report = service.backup(store, folder.path() / "Damaged.yelkbackup"); }), "(none)");
    // The left-out note is named by its heading, "Long 37".
    EXPECT_EQ(report.leftOutNotes, std::vector<std::string>{"Long 37"});
    packaged.clear();
    for (const auto& note : service.validateBackup(folder.path() / "Damaged.yelkbackup").notes) {
        packaged.push_back(note.id.string());
    }
    std::sort(packaged.begin(), packaged.end());
    // The expected list is the stored notes minus the damaged one.
    std::erase(stored, late.id.string());
    EXPECT_EQ(packaged, stored);
    EXPECT_TRUE(stagingFolders(folder.path()).empty());
}

/// Replaces the first `from` in the package's manifest with `to`, leaving
/// its digest as written.
void replaceInManifest(const fs::path& package, const std::string& from, const std::string& to) {
    // The text must contain from, or the replace below would act on npos.
    auto text = testing::readText(package / "manifest.json");
    ASSERT_NE(text.find(from), std::string::npos);
    // writeText leaves the digest file as it was, so the change is caught as a manifest changed
    // after writing.
    writeText(package / "manifest.json", text.replace(text.find(from), from.size(), to));
}

// The refusal when the manifest no longer matches its digest file.
constexpr const char* changedNotes = "its notes were changed or damaged after it was written.";
// The refusal when the manifest matches its digest but cannot be decoded, as the pairs of
// truncation cases in damages show.
constexpr const char* unreadableNotes = "it is damaged: the notes in “manifest.json” cannot be read.";

/// A damaged package, and what testing it gives.
struct Damage {
    const char* name;
    std::function<void(const fs::path& package, BackupTest& test)> damage;
    // StartsWith compares only this prefix, so entries naming a file give just the message's start
    // before the file name.
    const char* outcome;  // the start of the refusal's message after "This backup cannot be restored: ", or "(none)"
};

// Each entry damages a fresh copy of the same good package; the two padded manifests show the
// fixture's 100,000,000-byte limit refuses a manifest of exactly that size and accepts one a byte
// smaller.
const Damage damages[] = {
    {"an extra file", [](const fs::path& p, BackupTest&) { writeText(p / "Attachments" / "stray.bin", "x"); },
     "(none)"},
    {"a flipped byte in an attachment",
     [](const fs::path& p, BackupTest& t) { flipFirstByte(p / "Attachments" / t.receipt.relativePath); },
     "attachment checksum does not match"},
    {"a flipped byte in a history file",
     [](const fs::path& p, BackupTest&) {
         // The first listed history id names a file in HistoryAssets, since the package was
         // written from fillLibrary's library.
         flipFirstByte(p / "HistoryAssets" / BackupTest::manifestOf(p)["historyAssetIDs"][0].get<std::string>());
     },
     "history attachment checksum does not match"},
    {"a truncated manifest",
     [](const fs::path& p, BackupTest&) {
         auto text = testing::readText(p / "manifest.json");
         // rewriteManifest writes a digest of the cut text, so the digest matches and decoding is
         // what fails.
         BackupTest::rewriteManifest(p, text.substr(0, text.size() / 2));
     },
     unreadableNotes},
    {"a manifest truncated after it was written",
     [](const fs::path& p, BackupTest&) {
         auto text = testing::readText(p / "manifest.json");
         // Cut without a new digest, the same truncation is caught as a changed manifest instead.
         writeText(p / "manifest.json", text.substr(0, text.size() / 2));
     },
     changedNotes},
    {"a changed letter in a note's text", [](const fs::path& p, BackupTest&) { replaceInManifest(p, "The plan", "She plan"); },
     changedNotes},
    {"a manifest that is not JSON", [](const fs::path& p, BackupTest&) { BackupTest::rewriteManifest(p, "Notes: none"); },
     unreadableNotes},
    {"a closing brace missing amid the manifest",
     [](const fs::path& p, BackupTest&) {
         auto text = testing::readText(p / "manifest.json");
         // Removing the first closing brace, with a matching digest, breaks the JSON's structure
         // somewhere inside the manifest.
         BackupTest::rewriteManifest(p, text.erase(text.find('}'), 1));
     },
     unreadableNotes},
    {"a broken character in a note's text",
     [](const fs::path& p, BackupTest&) {
         auto text = testing::readText(p / "manifest.json");
         // The first three bytes of "The plan" become bytes that are not valid UTF-8, with the
         // digest kept matching.
         BackupTest::rewriteManifest(p, text.replace(text.find("The plan"), 3, "\xff\xfe!"));
     },
     unreadableNotes},
    {"the list of notes missing",
     [](const fs::path& p, BackupTest&) { BackupTest::editManifest(p, [](Json& m) { m["snapshot"].erase("notes"); }); },
     unreadableNotes},
    {"a version whose id is no UUID",
     [](const fs::path& p, BackupTest&) { BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["history"][0]["id"] = "x"; }); },
     unreadableNotes},
    {"a digest file that holds no digest", [](const fs::path& p, BackupTest&) { writeText(p / "manifest.sha256", ""); },
     "it is damaged: “manifest.sha256” does not hold a digest."},
    {"no digest file, as written before packages carried one",
     [](const fs::path& p, BackupTest&) { fs::remove(p / "manifest.sha256"); }, "(none)"},
    {"a manifest of 100,000,000 bytes", [](const fs::path& p, BackupTest&) { padManifest(p, 100'000'000); },
     "manifest is too large"},
    {"a manifest of 99,999,999 bytes", [](const fs::path& p, BackupTest&) { padManifest(p, 99'999'999); },
     "(none)"},
    {"an attachment that is a symbolic link",
     [](const fs::path& p, BackupTest& t) {
         auto file = p / "Attachments" / t.receipt.relativePath;
         // The receipt's bytes stay in the package, reached only through the link.
         fs::rename(file, p / "moved");
         fs::create_symlink(p / "moved", file);
     },
     "symbolic links are not supported"},
    {"Attachments a symbolic link",
     [](const fs::path& p, BackupTest&) {
         // The whole Attachments folder becomes a link to a real folder holding the same files.
         fs::rename(p / "Attachments", p / "Elsewhere");
         fs::create_directory_symlink(p / "Elsewhere", p / "Attachments");
     },
     "symbolic links are not supported"},
    {"the manifest a symbolic link",
     [](const fs::path& p, BackupTest&) {
         // The manifest's bytes are unchanged and only reached through a link.
         fs::rename(p / "manifest.json", p / "real.json");
         fs::create_symlink(p / "real.json", p / "manifest.json");
     },
     "symbolic links are not supported"},
    {"a FIFO in place of an attachment",
     [](const fs::path& p, BackupTest& t) {
         auto file = p / "Attachments" / t.receipt.relativePath;
         fs::remove(file);
         // A FIFO at the file's path; mkfifo must succeed or the entry would test nothing.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
     },
     "it is damaged: “Attachments/"},
    {"a folder in place of an attachment",
     [](const fs::path& p, BackupTest& t) {
         auto file = p / "Attachments" / t.receipt.relativePath;
         fs::remove(file);
         // A directory where the receipt file should be.
         fs::create_directory(file);
     },
     "it is damaged: “Attachments/"},
    {"a history file over 1,000,000,000 bytes",
     [](const fs::path& p, BackupTest&) {
         auto file = p / "HistoryAssets" / BackupTest::manifestOf(p)["historyAssetIDs"][0].get<std::string>();
         // A size over the history file limit, with no real bytes written.
         fs::resize_file(file, 1'000'000'001);  // sparse: takes no room on the disk
     },
     "it is damaged: “HistoryAssets/"},
    {"a history file that is a symbolic link",
     [](const fs::path& p, BackupTest&) {
         auto file = p / "HistoryAssets" / BackupTest::manifestOf(p)["historyAssetIDs"][0].get<std::string>();
         // The history file is moved out and linked back under its id.
         fs::rename(file, p / "moved");
         fs::create_symlink(p / "moved", file);
     },
     "symbolic links are not supported"},
    {"no Attachments folder", [](const fs::path& p, BackupTest&) { fs::remove_all(p / "Attachments"); },
     "it is incomplete: the folder “Attachments” is missing."},
    {"an empty file in place of Attachments",
     [](const fs::path& p, BackupTest&) {
         fs::remove_all(p / "Attachments");
         // A plain file with the folder's name, so it exists but is not a folder.
         writeText(p / "Attachments", "");
     },
     "it is damaged: “Attachments” is not a folder."},
    {"no manifest", [](const fs::path& p, BackupTest&) { fs::remove(p / "manifest.json"); },
     "it is incomplete: the file “manifest.json” is missing."},
    {"a missing attachment file",
     [](const fs::path& p, BackupTest& t) { fs::remove(p / "Attachments" / t.receipt.relativePath); },
     "it is incomplete: the file “Attachments/"},
    {"a missing history file",
     [](const fs::path& p, BackupTest&) {
         // The id stays in historyAssetIDs while its file is gone.
         fs::remove(p / "HistoryAssets" / BackupTest::manifestOf(p)["historyAssetIDs"][0].get<std::string>());
     },
     "it is incomplete: the file “HistoryAssets/"},
    {"no HistoryAssets folder", [](const fs::path& p, BackupTest&) { fs::remove_all(p / "HistoryAssets"); },
     "it is incomplete: the folder “HistoryAssets” is missing."},
    {"an empty file in place of the package",
     [](const fs::path& p, BackupTest&) {
         fs::remove_all(p);
         // The package path becomes an empty file instead of a folder.
         writeText(p, "");
     },
     "it is not a backup package."},
    {"a folder of other files",
     [](const fs::path& p, BackupTest&) {
         fs::remove_all(p);
         // A folder at the package path with none of the package's own items.
         fs::create_directory(p);
         writeText(p / "notes.txt", "Some notes");
     },
     "it is not a backup package."},
    {"nothing at all", [](const fs::path& p, BackupTest&) { fs::remove_all(p); }, "it could not be found."},
    {"an unknown package version", [](const fs::path& p, BackupTest&) {
         // A package version higher than the 2 the writer uses.
         BackupTest::editManifest(p, [](Json& m) { m["version"] = 3; });
     },
     "unsupported version"},
    {"an unknown snapshot version", [](const fs::path& p, BackupTest&) {
         // A snapshot version higher than the 1 the writer uses.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["version"] = 2; });
     },
     "unsupported version"},
    {"history files inside a version 2 snapshot",
     [](const fs::path& p, BackupTest&) {
         // A version 2 package must keep history files out of the snapshot, even an empty list of
         // them.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["historyAssets"] = Json::array(); });
     },
     "invalid history asset list"},
    {"a history id in upper case",
     [](const fs::path& p, BackupTest&) {
         BackupTest::editManifest(p, [&](Json& m) {
             std::string id = m["historyAssetIDs"][0];
             // The same id in upper case, which the history id list refuses.
             for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             m["historyAssetIDs"][0] = id;
         });
     },
     "invalid history asset list"},
    {"a history id of 63 digits",
     [](const fs::path& p, BackupTest&) {
         // An id of 63 letters in place of the first listed one.
         BackupTest::editManifest(p, [](Json& m) { m["historyAssetIDs"][0] = std::string(63, 'a'); });
     },
     "invalid history asset list"},
    {"a history id listed twice",
     [](const fs::path& p, BackupTest&) {
         // The first id added a second time.
         BackupTest::editManifest(p, [](Json& m) { m["historyAssetIDs"].push_back(m["historyAssetIDs"][0]); });
     },
     "invalid history asset list"},
    {"no history id list",
     [](const fs::path& p, BackupTest&) { BackupTest::editManifest(p, [](Json& m) { m.erase("historyAssetIDs"); }); },
     "invalid history relationships"},
    {"a HistoryAssets folder that is a symbolic link",
     [](const fs::path& p, BackupTest&) {
         // The folder is moved and a link put in its place, as with Attachments above.
         fs::rename(p / "HistoryAssets", p / "Elsewhere");
         fs::create_directory_symlink(p / "Elsewhere", p / "HistoryAssets");
     },
     "symbolic links are not supported"},
    {"duplicate notes",
     [](const fs::path& p, BackupTest&) {
         // The first note added a second time.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["notes"].push_back(m["snapshot"]["notes"][0]); });
     },
     "duplicate notes"},
    {"duplicate attachments",
     [](const fs::path& p, BackupTest&) {
         BackupTest::editManifest(p, [](Json& m) {
             // The first attachment record added a second time, id included.
             m["snapshot"]["attachments"].push_back(m["snapshot"]["attachments"][0]);
         });
     },
     "duplicate attachments"},
    {"two attachments sharing a file",
     [](const fs::path& p, BackupTest&) {
         BackupTest::editManifest(p, [](Json& m) {
             Json copy = m["snapshot"]["attachments"][0];
             // A new id but the same file path, so only the shared file makes them duplicates.
             copy["id"] = Uuid::random().string();
             m["snapshot"]["attachments"].push_back(copy);
         });
     },
     "duplicate attachments"},
    {"a protected note with Markdown",
     [](const fs::path& p, BackupTest& t) {
         BackupTest::editManifest(p, [&](Json& m) {
             for (auto& note : m["snapshot"]["notes"]) {
                 // The protected note gains plain Markdown besides its sealed text.
                 if (note["id"] == t.secret.id.string()) note["markdown"] = "# Secret\nHidden words";
             }
         });
     },
     "invalid protected note"},
    {"an attachment of a note the package lacks",
     [](const fs::path& p, BackupTest&) {
         // The attachment names a note id that no note in the package has.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["attachments"][0]["noteID"] = Uuid::random().string(); });
     },
     "invalid attachment path"},
    {"an attachment path that leaves Attachments",
     [](const fs::path& p, BackupTest& t) { renameReceipt(p, t, "../receipt", p / "receipt"); },
     "invalid attachment path"},
    {"an attachment path into a subfolder",
     [](const fs::path& p, BackupTest& t) { renameReceipt(p, t, "sub/receipt", p / "Attachments" / "sub" / "receipt"); },
     "invalid attachment path"},
    {"an attachment path with a backslash",
     [](const fs::path& p, BackupTest& t) { renameReceipt(p, t, "sub\\receipt", p / "Attachments" / "sub\\receipt"); },
     "invalid attachment path"},
    {"an absolute attachment path",
     [](const fs::path& p, BackupTest& t) { renameReceipt(p, t, (p / "receipt").string(), p / "receipt"); },
     "invalid attachment path"},
    {"an attachment named ..",
     [](const fs::path& p, BackupTest& t) {
         // The manifest names the receipt "..", while its file stays at its own name inside
         // Attachments.
         renameReceipt(p, t, "..", p / "Attachments" / t.receipt.relativePath);
     },
     "invalid attachment path"},
    {"a sealed attachment in the clear",
     [](const fs::path& p, BackupTest& t) {
         BackupTest::editManifest(p, [&](Json& m) {
             for (auto& a : m["snapshot"]["attachments"]) {
                 // The scan's record claims it is not encrypted, while its note is protected.
                 if (a["id"] == t.sealedScan.id.string()) a["isEncrypted"] = false;
             }
         });
     },
     "attachment protection does not match its note"},
    {"a protected attachment with text",
     [](const fs::path& p, BackupTest& t) {
         BackupTest::editManifest(p, [&](Json& m) {
             for (auto& a : m["snapshot"]["attachments"]) {
                 // A sealed attachment's record gains plain extracted text.
                 if (a["id"] == t.sealedScan.id.string()) a["extractedText"] = "secret scan words";
             }
         });
     },
     "protected attachment contains plaintext"},
    {"a checksum missing",
     [](const fs::path& p, BackupTest& t) {
         // With the receipt's checksum entry gone, the package is refused as if the checksum did
         // not match.
         BackupTest::editManifest(p, [&](Json& m) { m["checksums"].erase(t.receipt.relativePath); });
     },
     "attachment checksum does not match"},
    {"a duplicate tag preference",
     [](const fs::path& p, BackupTest&) {
         // The first tag preference added a second time.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["tags"].push_back(m["snapshot"]["tags"][0]); });
     },
     "invalid relationships"},
    {"a dangling link",
     [](const fs::path& p, BackupTest&) {
         // The first link points at a note id that is not in the package.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["links"][0]["targetID"] = Uuid::random().string(); });
     },
     "invalid relationships"},
    {"a history file no version names",
     [](const fs::path& p, BackupTest&) {
         Data extra{'x'};
         // The file is named by its own digest and listed, so only the lack of a version naming it
         // is wrong.
         std::string id = NoteRepository::historyDigest(extra);
         files::writeAtomically(p / "HistoryAssets" / id, extra);
         BackupTest::editManifest(p, [&](Json& m) { m["historyAssetIDs"].push_back(id); });
     },
     "unreferenced history attachments"},
    // Every record decodes before the files and relationships are tested.
    {"a version that does not decode besides a changed attachment",
     [](const fs::path& p, BackupTest& t) {
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["history"][0]["reason"] = "mystery"; });
         // Alone, the flipped byte would give the attachment checksum refusal; here the version
         // that fails to decode is what is reported.
         flipFirstByte(p / "Attachments" / t.receipt.relativePath);
     },
     unreadableNotes},
    {"invalid navigation settings",
     [](const fs::path& p, BackupTest&) {
         // A workflow version the snapshot does not accept.
         BackupTest::editManifest(p, [](Json& m) { m["snapshot"]["workflow"]["version"] = 2; });
     },
     "invalid library navigation settings"},
};

TEST_F(BackupTest, DamagedPackagesAreRefusedAndTheLibraryStaysAsItWas) {
    fillLibrary();
    const auto good = writePackage("Good.yelkbackup");
    const auto before = libraryFingerprint();
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const auto package = folder.path() / "Damaged.yelkbackup";
        // Any damaged copy from the previous entry is removed before the good package is copied
        // again.
        fs::remove_all(package);
        fs::copy(good, package, fs::copy_options::recursive);
        damage.damage(package, *this);
        auto tested = outcomeOf([&] { service.validateBackup(package); });
        EXPECT_THAT(tested, ::testing::StartsWith(damage.outcome));
        // An accepted package is neither restored nor tested further, since a restore would change
        // the library.
        if (std::string(damage.outcome) == "(none)") continue;
        // A refusal of the package, in words, never a file's or a parser's error.
        try {
            service.validateBackup(package);
        } catch (const YelkError& refusal) {
            // The refusal must be of kind invalidArchive.
            EXPECT_EQ(refusal.kind(), YelkError::Kind::invalidArchive);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a refusal: " << other.what();
        }
        // Restoring the same package gives the same refusal as testing it.
        EXPECT_EQ(outcomeOf([&] { service.restore(store, package); }), tested);
        // A refused restore leaves the library database, the workflow document, every attachment
        // file and the root's items as they were.
        EXPECT_EQ(libraryFingerprint(), before);
    }
    // No refused restore made a safety backup folder in the library root.
    EXPECT_FALSE(files::itemExists(store.root() / "SafetyBackups"));
}

TEST_F(BackupTest, AVersionOnePackageCarriesItsHistoryFilesInline) {
    fillLibrary();
    auto library = store.snapshot();
    auto package = writePackage();
    // A version 1 package has no HistoryAssets folder; its history files are written inline in the
    // snapshot.
    fs::remove_all(package / "HistoryAssets");
    editManifest(package, [&](Json& m) {
        m["version"] = 1;
        m["snapshot"]["historyAssets"] = encodedList(*library.historyAssets);
        // In a version 1 package the id list is not read, so even an id with no file does not
        // refuse it.
        m["historyAssetIDs"] = Json::array({"ignored"});
    });
    EXPECT_EQ(service.validateBackup(package), library);
}

}  // namespace
}  // namespace yelk::testing

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

/// The library's snapshot without the versions `left` names and without
/// the history files only they name.
NoteRepository::Snapshot withoutVersions(NoteRepository::Snapshot snapshot,
                                         const std::vector<ImportExportService::LeftOutVersion>& left) {
    // The snapshot is taken by value, so the caller's copy keeps every version.
    auto leftOut = [&](const NoteVersion& version) {
        return std::any_of(left.begin(), left.end(), [&](const auto& l) { return l.id == version.id; });
    };
    std::erase_if(*snapshot.history, leftOut);
    std::set<std::string> named;
    for (const auto& version : *snapshot.history) {
        for (const auto& entry : version.attachments) named.insert(entry.contentID);
    }
    // A history file stays only when a kept version still names it, so a file shared with a kept
    // version survives.
    std::erase_if(*snapshot.historyAssets, [&](const NoteHistoryAsset& asset) { return !named.count(asset.id); });
    return snapshot;
}

// A stored history file whose bytes no longer match their digest is the
// library's own damage: the backup leaves out the versions naming it, and
// every other record and file goes in as always.
TEST_F(BackupTest, ADamagedHistoryFileOfTheLibraryLeavesOutOnlyTheVersionsNamingIt) {
    fillLibrary();
    auto library = store.snapshot();
    // fillLibrary gives exactly one history file, the receipt's, named by the two later versions
    // of Alpha.
    ASSERT_EQ(library.historyAssets->size(), 1u);
    std::vector<NoteVersion> naming;
    for (const auto& version : *library.history) {
        if (!version.attachments.empty()) naming.push_back(version);
    }
    ASSERT_EQ(naming.size(), 2u);
    // Every stored history file gets bytes that no longer match its digest.
    NoteRepositoryProbe::execute(store, "UPDATE historyAssets SET payload=X'00112233'");

    const fs::path package = folder.path() / "Library.yelkbackup";
    ImportExportService::BackupReport report;
    ASSERT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
    const std::vector<ImportExportService::LeftOutVersion> expected{
        {naming[0].id, "Alpha", naming[0].recordedAt}, {naming[1].id, "Alpha", naming[1].recordedAt}};
    EXPECT_EQ(report.leftOutVersions, expected);
    EXPECT_EQ(report.message(),
              "Yelk left 2 earlier versions out of this backup because this library’s own stored copies of them "
              "are damaged: “Alpha” from " +
                  platform::mediumDateShortTime(naming[0].recordedAt) + "; “Alpha” from " +
                  platform::mediumDateShortTime(naming[1].recordedAt) + ". Everything else was backed up.");
    EXPECT_EQ(service.validateBackup(package), withoutVersions(library, expected));
    // With both naming versions left out, no history file is left to carry.
    EXPECT_EQ(manifestOf(package)["historyAssetIDs"], json::Json::array());
    EXPECT_TRUE(files::contents(package / "HistoryAssets").empty());
    EXPECT_TRUE(stagingFolders(folder.path()).empty());

    // The damage stays the library's: a package of it keeps being written
    // without those versions, by the writer that shares the previous package.
    ImportExportService::PackageMemory memory;
    // Each write with the shared memory must still find the damage and leave out the same
    // versions.
    EXPECT_EQ(service.backup(store, folder.path() / "First.yelkbackup", memory).leftOutVersions, expected);
    EXPECT_EQ(service.backup(store, folder.path() / "Second.yelkbackup", memory).leftOutVersions, expected);
    EXPECT_EQ(service.validateBackup(folder.path() / "Second.yelkbackup"), withoutVersions(library, expected));
}

// A history file that only left-out versions name stays out with them; one
// that a kept version also names stays in.
TEST_F(BackupTest, HistoryFilesOnlyLeftOutVersionsNameStayOutOfThePackage) {
    Note note = saved("# Files");
    fs::create_directories(folder.path() / "Picked");
    AttachmentService attachments;
    auto attach = [&](const std::string& name, const std::string& text) {
        writeText(folder.path() / "Picked" / name, text);
        attachments.insert(folder.path() / "Picked" / name, note.id, store, std::nullopt);
        // Returns the digest these bytes get as a history file id, so the test can name each file.
        return NoteRepository::historyDigest(Data(text.begin(), text.end()));
    };
    // Versions: none, [kept], [kept, damaged], then [kept, damaged, only].
    const std::string kept = attach("kept.txt", "kept by an earlier version");
    const std::string damaged = attach("damaged.txt", "damaged later");
    const std::string only = attach("only.txt", "named only with the damaged file");
    // Stepping past the grouping time makes the edit its own version.
    clock->advance(301);
    Note edited = *store.note(note.id);
    edited.markdown += "\nMore";
    store.save(edited, true);
    // Only the damaged file's stored bytes change, so it alone fails its digest.
    NoteRepositoryProbe::execute(store, "UPDATE historyAssets SET payload=X'00' WHERE id=?", db::args(damaged));

    const fs::path package = folder.path() / "Library.yelkbackup";
    const auto report = service.backup(store, package);
    // The two versions naming the damaged file are left out.
    EXPECT_EQ(report.leftOutVersions.size(), 2u);
    const auto restored = service.validateBackup(package);
    EXPECT_EQ(restored, withoutVersions(store.snapshot(), report.leftOutVersions));
    // The version naming nothing and the one naming only the kept file remain.
    EXPECT_EQ(restored.history->size(), 2u);
    ASSERT_EQ(restored.historyAssets->size(), 1u);
    EXPECT_EQ(restored.historyAssets->front().id, kept);
    // The file only the left-out versions name stays out with them, and the kept file stays in.
    EXPECT_EQ(files::contents(package / "HistoryAssets"), std::vector<std::string>{kept});
    (void)only;
}

/// The newest version of `note` in the library's history.
NoteVersion newestVersionOf(NoteRepository& store, const Note& note) {
    // at(0) takes the first entry of noteHistory, which this helper treats as the newest.
    return *store.noteVersion(store.noteHistory(note.id).at(0).id);
}

// A version whose stored record no longer decodes is the library's own
// damage too: every backup leaves it out, names it by its note's title and
// its date, and writes everything else; the history files only it names
// stay out with it.
TEST_F(BackupTest, AVersionRecordThatDoesNotDecodeIsLeftOutOfEveryBackupAndNamed) {
    fillLibrary();
    const auto library = store.snapshot();
    // SQL that keeps only the first 150 characters of the stored payload, so the record no longer
    // decodes.
    const std::string cutShort = "substr(payload, 1, 150)";
    // SQL that sets the record's id to "x", which is not a UUID.
    const std::string notAUuid = "json_set(CAST(payload AS TEXT), '$.id', 'x')";
    // The two newest versions of Alpha both name the receipt's kept file.
    const NoteVersion newest = newestVersionOf(store, alpha);
    // The version before the newest, which also names the receipt's kept file.
    const NoteVersion older = *store.noteVersion(store.noteHistory(alpha.id).at(1).id);
    ASSERT_EQ(older.attachments.size(), 1u);
    ImportExportService::PackageMemory memory;
    // Three passes: each damage alone in the newest version, then the id damage in both versions,
    // so no version naming the kept file remains.
    for (const auto& [damage, left] :
         std::vector<std::pair<std::string, std::vector<NoteVersion>>>{{cutShort, {newest}},
                                                                       {notAUuid, {newest}},
                                                                       {notAUuid, {newest, older}}}) {
        SCOPED_TRACE(damage + " in " + std::to_string(left.size()) + " versions");
        // Each pass damages the versions it lists and puts their rows back at its end.
        for (const auto& version : left) NoteRepositoryProbe::damageVersion(store, version.id, damage);
        const fs::path package = folder.path() / "Damaged.yelkbackup";
        ImportExportService::BackupReport report;
        ASSERT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
        std::vector<ImportExportService::LeftOutVersion> expected;
        for (const auto& version : left) {
            // The expected date is taken from the report itself, at the index about to be filled,
            // since an undecodable record's time comes from its row.
            expected.push_back({version.id, "Alpha", report.leftOutVersions.at(expected.size()).recordedAt});
            // That date must still lie within 1e-3 of the version's own recorded time.
            EXPECT_NEAR(report.leftOutVersions[expected.size() - 1].recordedAt->sinceReference,
                        version.recordedAt.sinceReference, 1e-3);
        }
        EXPECT_EQ(report.leftOutVersions, expected);
        EXPECT_EQ(service.validateBackup(package), withoutVersions(library, expected));
        // The writer that shares the previous package's files, again and
        // again from an unchanged library, says so every time.
        for (const char* name : {"First.yelkbackup", "Second.yelkbackup"}) {
            EXPECT_EQ(service.backup(store, folder.path() / name, memory).leftOutVersions, expected) << name;
            EXPECT_EQ(service.validateBackup(folder.path() / name), withoutVersions(library, expected)) << name;
        }
        for (const auto& version : left) {
            // Writing back each version's encoded record undoes the damage before the next pass.
            NoteRepositoryProbe::execute(store, "UPDATE noteHistory SET payload = ? WHERE id = ?",
                                         db::args(encodedRecord(version), version.id.string()));
        }
    }
    // After the last pass, which left out both versions naming the kept file, the package lists no
    // history file.
    EXPECT_EQ(manifestOf(folder.path() / "Damaged.yelkbackup")["historyAssetIDs"], Json::array());

    // Both kinds of damage at once, also in a package of the unchanged library.
    NoteRepositoryProbe::damageVersion(store, newest.id, cutShort);
    NoteRepositoryProbe::execute(store, "UPDATE historyAssets SET payload=X'00112233'");
    for (const char* name : {"Both.yelkbackup", "BothAgain.yelkbackup"}) {
        const auto report = service.backup(store, folder.path() / name, memory);
        ASSERT_EQ(report.leftOutVersions.size(), 2u) << name;
        EXPECT_EQ(report.leftOutVersions[0].id, newest.id) << name;
        // The undecodable version is reported before the one left out for its history file.
        EXPECT_EQ(report.leftOutVersions[1].id, older.id) << name;
        EXPECT_EQ(service.validateBackup(folder.path() / name).history->size(), library.history->size() - 2) << name;
    }
    EXPECT_TRUE(stagingFolders(folder.path()).empty());
}

TEST(BackupReport, NamesEachVersionLeftOutUpToThreeAndCountsTheRest) {
    const Date at{700000000};
    const auto date = platform::mediumDateShortTime(at);
    ImportExportService::BackupReport report;
    // A report with nothing left out gives empty messages.
    EXPECT_EQ(report.message(), "");
    EXPECT_EQ(report.restoreMessage(), "");
    // An empty title is named "Untitled" in the message.
    report.leftOutVersions = {{Uuid::random(), "", at}};
    EXPECT_EQ(report.message(), "Yelk left one earlier version out of this backup because this library’s own stored "
                                "copy of it is damaged: “Untitled” from " + date + ". Everything else was backed up.");
    EXPECT_EQ(report.restoreMessage(),
              "The backup was restored, and it was fine. Yelk left one earlier version out of the safety backup made "
              "before restoring because this library’s own stored copy of it was damaged: “Untitled” from " +
                  date + ". Everything else is in the safety backup.");
    report.leftOutVersions = {{Uuid::random(), "A", at}, {Uuid::random(), "B", at}, {Uuid::random(), "C", at},
                              {Uuid::random(), "D", at}, {Uuid::random(), "E", at}};
    // Five left out: the first three are named and the other two counted as "and 2 more".
    EXPECT_EQ(report.message(), "Yelk left 5 earlier versions out of this backup because this library’s own stored "
                                "copies of them are damaged: “A” from " + date + "; “B” from " + date + "; “C” from " +
                                    date + "; and 2 more. Everything else was backed up.");
    // A version whose record cannot be read is told by what its row and its note still tell.
    report.leftOutVersions = {{Uuid::random(), "A", std::nullopt},
                              {std::nullopt, std::nullopt, at},
                              {std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(report.message(), "Yelk left 3 earlier versions out of this backup because this library’s own stored "
                                "copies of them are damaged: “A” (its date could not be read); a version from " +
                                    date + " of a note whose title could not be read; a version of a note that "
                                           "could not be read. Everything else was backed up.");
}

}  // namespace
}  // namespace yelk::testing
