// Opening a library removes what interrupted operations of it left, by the
// names the engine gives them, and nothing that another store, another
// process or a writer still in progress holds.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "StoreFixture.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using StringSet = std::set<std::string>;

// A new random id on each call, used to build names in the engine's patterns that no other item
// shares.
std::string fresh() { return Uuid::random().string(); }

// Returns empty text for any bitmap, so inserts here need no real text recognition.
class NoRecognition final : public platform::TextRecognizer {
public:
    std::string recognize(const platform::Bitmap&) override { return ""; }
};

class Leftovers : public StoreTest {
protected:
    // The library folder that store() and each NoteRepository below open.
    fs::path root() { return folder.path() / "Library"; }
    fs::path assets() { return root() / "Attachments"; }

    /// A library with a note and an attachment file its record names.
    void prepare() {
        // kept holds the relative path of the one attachment file whose record is committed.
        auto saved = store().save(note("# Kept\ntext"), true);
        files::createFolders(folder.path() / "Picked");
        writeText(folder.path() / "Picked" / "photo.png", "photo bytes");
        kept = AttachmentService(std::make_shared<NoRecognition>())
                   .insert(folder.path() / "Picked" / "photo.png", saved.id, store())
                   .relativePath;
    }

    /// What interrupted operations leave, each with its relative path.
    StringSet strayItems() {
        StringSet out;
        // A stray folder gets a file inside it, so removing it takes more than deleting an empty
        // folder. Each relative path goes into the returned set for checking later.
        auto add = [&](const fs::path& relative, bool isFolder) {
            auto path = root() / relative;
            files::createFolders(isFolder ? path : path.parent_path());
            writeText(isFolder ? path / "copied.png" : path, "left over");
            out.insert(relative.string());
        };
        // Record never committed: each file marked by its writer before it was written.
        for (const char* extension : {".png", ".sealed"}) {
            const std::string name = fresh() + extension;
            add(fs::path("Attachments") / name, false);
            add(fs::path("Attachments") / (name + NoteRepository::newFileMarkerSuffix), false);
        }
        // Only the marker, as when the writer stopped before writing the file.
        add(fs::path("Attachments") / (fresh() + ".pdf" + NoteRepository::newFileMarkerSuffix), false);  // before the file
        add(fs::path("Attachments") / ("." + fresh() + ".pdf.tmp-" + fresh()), false);  // opened file never in place
        add(".Workflow.json.tmp-" + fresh(), false);
        add("Restore-" + fresh(), true);
        add("PreviousAssets-" + fresh(), true);  // a committed restore's replaced files
        add(fs::path("SafetyBackups") / (".yelk-backup-" + fresh()), true);
        add(fs::path("AutomaticBackups") / (".yelk-backup-" + fresh()), true);
        return out;
    }

    /// Items the engine did not name so, or that are meant to stay.
    StringSet otherItems() {
        StringSet out;
        // Folders here stay empty; each item only has to survive the opening.
        auto add = [&](const fs::path& relative, bool isFolder) {
            auto path = root() / relative;
            files::createFolders(isFolder ? path : path.parent_path());
            if (!isFolder) writeText(path, "someone's");
            out.insert(relative.string());
        };
        add(fs::path("Attachments") / "notes.txt", false);
        // The id is lowercased; the test expects the opening to leave this name alone.
        add(fs::path("Attachments") / (text::lowercased(fresh()) + ".png"), false);
        // A ".tmp" ending without the leading dot or the "-id" part of a write temporary.
        add(fs::path("Attachments") / (fresh() + ".png.tmp"), false);
        add(fs::path("Attachments") / (fresh() + "-copy.png"), false);
        // The Restore- prefix without an id.
        add("Restore-later", true);
        add("Workflow.json.unreadable-" + fresh(), false);
        add(fs::path("SafetyBackups") / ("Before restore-" + fresh() + ".yelkbackup"), true);
        add(fs::path("AutomaticBackups") / ("Yelk-Automatic-" + fresh() + "-2025-03-04T05-06-07Z-" + fresh() + ".yelkbackup"), true);
        // Staging names are left over only inside SafetyBackups and AutomaticBackups, so this one
        // stays.
        add(fs::path("Elsewhere") / (".yelk-backup-" + fresh()), true);
        return out;
    }

    // Returns the items still present under base. Comparing the result with the empty set or with
    // the whole set shows what an opening removed.
    static StringSet existing(const fs::path& base, const StringSet& items) {
        StringSet out;
        for (const auto& item : items) {
            if (files::itemExists(base / item)) out.insert(item);
        }
        return out;
    }

    std::string kept;
};

TEST_F(Leftovers, OpeningRemovesWhatInterruptedOperationsLeftAndNothingElse) {
    prepare();
    // The assertions below rely on reopen leaving the next opening to the store() call at 294, so
    // that opening sees the items made in between.
    reopen();
    auto stray = strayItems();
    auto other = otherItems();
    // A link named like an attachment file is no file of the engine's: it
    // stays, and so does what it points at.
    writeText(folder.path() / "outside.png", "not the library's");
    auto link = assets() / (fresh() + ".png");
    fs::create_symlink(folder.path() / "outside.png", link);

    // A marker left after its file's record committed.
    auto keptMarker = assets() / (kept + NoteRepository::newFileMarkerSuffix);
    writeText(keptMarker, "");

    store();
    EXPECT_EQ(existing(root(), stray), StringSet{});
    EXPECT_EQ(existing(root(), other), other);
    EXPECT_TRUE(files::itemExists(assets() / kept));
    EXPECT_FALSE(files::itemExists(keptMarker));
    EXPECT_TRUE(files::itemExists(link));
    EXPECT_EQ(readText(folder.path() / "outside.png"), "not the library's");
    EXPECT_EQ(store().attachments(std::nullopt).size(), 1u);
    EXPECT_FALSE(files::itemExists(root() / NoteRepository::recoveredAttachmentsFolder));
    // Nothing was moved to a recovered folder, so the count is 0.
    EXPECT_EQ(store().openingReport().keptFiles, 0u);
}

/// The attachment files of a library whose database lost their records, and
/// what opening it kept.
class UnknownFiles : public Leftovers {
protected:
    /// A note with three attachments, inserted after `before` ran.
    void prepareThree(const std::function<void()>& before) {
        // before runs after the note is saved and before any attachment is inserted. A database
        // copied there therefore has the note but none of the three records.
        auto saved = store().save(note("# Trip\ntext"), true);
        before();
        files::createFolders(folder.path() / "Picked");
        auto service = AttachmentService(std::make_shared<NoRecognition>());
        for (const char* name : {"one.png", "two.pdf", "three.txt"}) {
            writeText(folder.path() / "Picked" / name, std::string("bytes of ") + name);
            names.insert(service.insert(folder.path() / "Picked" / name, saved.id, store()).relativePath);
        }
    }
    fs::path database() { return root() / "Library.sqlite"; }
    /// The files in the day's folder of kept files, by name, with their text.
    std::map<std::string, std::string> keptFiles() {
        std::map<std::string, std::string> out;
        const auto& report = store().openingReport();
        // An empty keptFolder means this opening kept nothing.
        if (report.keptFolder.empty()) return out;
        for (const auto& name : files::contents(report.keptFolder)) out[name] = readText(report.keptFolder / name);
        return out;
    }
    StringSet names;
};

TEST_F(UnknownFiles, AFileNoRecordNamesIsKeptWhereTheUserFindsItAndReportedOnce) {
    enum class Loss { emptied, deleted, olderCopy };
    // The records are lost in three ways: the database emptied, deleted, or replaced by the older
    // copy taken inside prepareThree.
    for (Loss loss : {Loss::emptied, Loss::deleted, Loss::olderCopy}) {
        SCOPED_TRACE(static_cast<int>(loss));
        reopen();
        // Each case starts from an empty library folder and a fresh set of names.
        files::removeRecursively(root());
        names.clear();
        const fs::path copy = folder.path() / "Library.sqlite.copy";
        files::removeRecursively(copy);
        prepareThree([&] { fs::copy_file(database(), copy); });
        reopen();
        switch (loss) {
            case Loss::emptied: writeText(database(), ""); break;
            case Loss::deleted: files::removeItem(database()); break;
            case Loss::olderCopy: fs::copy_file(copy, database(), fs::copy_options::overwrite_existing); break;
        }

        const auto report = store().openingReport();
        EXPECT_EQ(report.keptFiles, 3u);
        // The day of the opening: 2023-03-08 in UTC, the day before or after elsewhere.
        EXPECT_EQ(report.keptFolder.parent_path(), root() / "Recovered Attachments");
        EXPECT_TRUE(report.keptFolder.filename().string().starts_with("2023-03-")) << report.keptFolder;
        // Only the older copy still opens as a database, so only it is not reported as missing.
        EXPECT_EQ(report.databaseWasMissing, loss != Loss::olderCopy);
        auto kept = keptFiles();
        ASSERT_EQ(kept.size(), 3u);
        StringSet texts;
        for (const auto& [name, text] : kept) {
            EXPECT_TRUE(names.count(name)) << name;
            // Each kept file was moved out of Attachments, not copied.
            EXPECT_FALSE(files::itemExists(assets() / name)) << name;
            texts.insert(text);
        }
        EXPECT_EQ(texts, (StringSet{"bytes of one.png", "bytes of two.pdf", "bytes of three.txt"}));

        // Said once: the next opening finds nothing new.
        reopen();
        EXPECT_EQ(store().openingReport().keptFiles, 0u);
        EXPECT_FALSE(store().openingReport().databaseWasMissing);
        EXPECT_EQ(files::contents(report.keptFolder).size(), 3u);
    }
}

TEST_F(UnknownFiles, AMissingDatabaseIsReportedOnlyWhereTheFolderHeldALibrary) {
    struct Case {
        const char* what;
        std::function<void()> fill;
        bool reported;
    };
    // Only a folder that held part of a library (an attachment file or a backup) reports a missing
    // database. An empty Attachments folder or a lone write temporary does not count.
    const Case cases[] = {
        {"a new folder", [] {}, false},
        {"an empty Attachments folder", [&] { files::createFolders(assets()); }, false},
        {"an abandoned temporary alone",
         [&] {
             files::createFolders(assets());
             writeText(assets() / ("." + fresh() + ".png.tmp-" + fresh()), "part");
         },
         false},
        {"an attachment file",
         [&] {
             files::createFolders(assets());
             writeText(assets() / (fresh() + ".png"), "photo");
         },
         true},
        {"an automatic backup",
         [&] { files::createFolders(root() / "AutomaticBackups" / "Yelk-Automatic.yelkbackup"); }, true},
        {"a safety backup", [&] { files::createFolders(root() / "SafetyBackups" / "Before restore-x.yelkbackup"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        files::removeRecursively(root());
        files::createFolders(root());
        c.fill();
        EXPECT_EQ(store().openingReport().databaseWasMissing, c.reported);
        // In every case the opening leaves a database behind.
        EXPECT_TRUE(files::itemExists(database()));
    }
}

TEST_F(UnknownFiles, AFileAnInsertStoppedBeforeItsRecordWroteGoesAtTheNextOpening) {
    prepare();
    auto noteID = store().allNotes(false).front().id;
    writeText(folder.path() / "Picked" / "scan.pdf", "scan bytes");
    // The library as a stop between writing the file and saving its record leaves it.
    const fs::path stopped = folder.path() / "Stopped";
    // The first fsync of the assets folder during the insert copies the whole library to Stopped.
    // That copy is the library as a stop after the file and before its record would leave it. The
    // itemExists check makes the copy happen once.
    files::setFaultHook([&](files::Operation operation, const fs::path& path) {
        if (operation != files::Operation::fsync || path != assets() || files::itemExists(stopped)) return;
        fs::copy(root(), stopped, fs::copy_options::recursive);
    });
    auto attachment = AttachmentService(std::make_shared<NoRecognition>())
                          .insert(folder.path() / "Picked" / "scan.pdf", noteID, store());
    files::setFaultHook({});
    ASSERT_TRUE(files::itemExists(stopped / "Attachments" / attachment.relativePath));
    // The marker is gone once the record commits.
    EXPECT_FALSE(files::itemExists(assets() / (attachment.relativePath + NoteRepository::newFileMarkerSuffix)));

    // The copy carries the live library's lock file, which would otherwise stand in the way of
    // opening it.
    files::removeItem(stopped / "Library.lock");
    NoteRepository opened(stopped, clock);
    // The file in the copy has no record and counts as the insert's own leftover. It is deleted,
    // not kept as unknown, so nothing is reported or recovered.
    EXPECT_FALSE(files::itemExists(stopped / "Attachments" / attachment.relativePath));
    EXPECT_EQ(files::contents(stopped / "Attachments"), std::vector<std::string>{kept});
    EXPECT_EQ(opened.openingReport().keptFiles, 0u);
    EXPECT_FALSE(files::itemExists(stopped / "Recovered Attachments"));
}

TEST_F(UnknownFiles, AFailedInsertLeavesNeitherFileNorMarker) {
    prepare();
    writeText(folder.path() / "Picked" / "scan.pdf", "scan bytes");
    auto before = files::contents(assets());
    // The note id is random, so the insert fails, and the Attachments listing must match the one
    // taken before.
    EXPECT_THROW(AttachmentService(std::make_shared<NoRecognition>())
                     .insert(folder.path() / "Picked" / "scan.pdf", Uuid::random(), store()),
                 YelkError);
    EXPECT_EQ(files::contents(assets()), before);
}

TEST_F(Leftovers, WhileAnotherStoreHasTheLibraryOpenOnlyAbandonedTemporariesGo) {
    prepare();
    auto stray = strayItems();
    // While store() still holds the library, opening it again removes only write temporaries.
    NoteRepository other(root(), clock);
    StringSet temporaries;
    for (const auto& item : stray) {
        if (files::isWriteTemporary(fs::path(item).filename().string())) temporaries.insert(item);
    }
    ASSERT_EQ(temporaries.size(), 2u);
    StringSet rest;
    for (const auto& item : stray) {
        if (!temporaries.count(item)) rest.insert(item);
    }
    EXPECT_EQ(existing(root(), stray), rest);
}

TEST_F(Leftovers, WhileAnotherProcessHasTheLibraryOpenItsItemsStay) {
    prepare();
    reopen();
    // ready tells the parent the child has the library open. release tells the child to close it.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's store closes at the end of the inner block. _exit then ends the child without
    // running the parent's copied test teardown.
    if (child == 0) {
        {
            NoteRepository open(root(), clock);
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
        }
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Written by the other process's operations, as far as this one can tell.
    auto written = fs::path("Attachments") / (fresh() + ".png");
    writeText(root() / written, "about to be committed");
    auto staging = fs::path("AutomaticBackups") / (".yelk-backup-" + fresh());
    files::createFolders(root() / staging);

    // This opening runs while the child holds the library, so a file and a staging folder that
    // look uncommitted must stay.
    store();
    EXPECT_TRUE(files::itemExists(root() / written));
    EXPECT_TRUE(files::itemExists(root() / staging));

    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent closes its own copies of all four pipe ends.
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(Leftovers, AFileWrittenBeforeItsRecordCommitsOutlivesAnotherOpening) {
    prepare();
    auto noteID = store().allNotes(false).front().id;
    writeText(folder.path() / "Picked" / "scan.pdf", "scan bytes");
    // Between writing the new file and saving its record, the library is
    // opened once more in this process.
    bool opened = false;
    // During the insert's fsync of the assets folder, a second store opens the library once and
    // closes at once. The new file, whose record is not yet written, must outlive that opening.
    files::setFaultHook([&](files::Operation operation, const fs::path& path) {
        if (opened || operation != files::Operation::fsync || path != assets()) return;
        opened = true;
        NoteRepository other(root(), clock);
    });
    auto attachment = AttachmentService(std::make_shared<NoRecognition>())
                          .insert(folder.path() / "Picked" / "scan.pdf", noteID, store());
    files::setFaultHook({});
    ASSERT_TRUE(opened);
    EXPECT_EQ(readText(store().assetURL(attachment)), "scan bytes");
    reopen();
    // The note now has two attachments: the one from prepare and the scan.
    EXPECT_EQ(store().attachments(noteID).size(), 2u);
    EXPECT_EQ(readText(store().assetURL(attachment)), "scan bytes");
}

TEST_F(Leftovers, ATemporaryStillBeingWrittenIsLeftAlone) {
    prepare();
    reopen();
    // The writer is not committed, so its temporary exists while store() opens the library. The
    // commit afterwards must still succeed with the full text.
    files::AtomicFileWriter writer(root() / "Workflow.json");
    const std::string text = "{\"version\":1}";
    writer.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    store();
    writer.commit();
    EXPECT_EQ(readText(root() / "Workflow.json"), text);
}

TEST_F(Leftovers, ARestoreStoppedBeforeItsCommitIsPutBackBeforeAnythingIsRemoved) {
    prepare();
    const std::string previous = "PreviousAssets-" + fresh();
    // This records a restore in progress that names the folder holding the previous files. The
    // lines below then mimic a stop before its commit: the old Attachments is moved aside, a
    // restored file is put in a new one, and a Restore- folder is left.
    store().recordRestoreInProgress(previous, false);
    fs::rename(assets(), root() / previous);
    files::createFolders(assets());
    writeText(assets() / (fresh() + ".png"), "restored file");
    files::createFolders(root() / ("Restore-" + fresh()));
    reopen();
    store();
    // The opening put the previous Attachments back, so only the kept file is there, and no
    // Restore- or PreviousAssets- folder remains.
    EXPECT_EQ(files::contents(assets()), std::vector<std::string>{kept});
    for (const auto& name : files::contents(root())) {
        EXPECT_FALSE(name.rfind("Restore-", 0) == 0 || name.rfind("PreviousAssets-", 0) == 0) << name;
    }
}

}  // namespace
}  // namespace yelk::testing
