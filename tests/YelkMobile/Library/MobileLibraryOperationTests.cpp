// The controller's library operations on libraries of realistic size: they
// run on its worker while the window's thread turns, one at a time, with a
// progress that only grows and reaches its end once; a result that arrives
// after another library was opened or the note was locked is dropped.

#include <QSignalSpy>
#include <fstream>

#include "Store/Probe.hpp"
#include "Support/PeakMemory.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkMobile/OperationWatch.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::OperationWatch;
using uitest::runOffTheWindowsThread;

// Runs MobileLibrary's background operations (restore, attachment insert, protect and unprotect,
// backup, export, import) over thousands of notes and multi-megabyte files, using
// runOffTheWindowsThread and OperationWatch, which holds a worker at its first file access.
// ProgressTrail records each progress value emitted while it lives and names the first rule the
// sequence breaks. The Operations fixture writes notes straight into the store and builds large
// picked files and bundles. Its changedMeanwhile() changes the library while a worker is held and
// returns the message the operation ended with. megabyte is 1,048,576 bytes, the block size
// bigFile writes.
constexpr std::uint64_t megabyte = 1024 * 1024;

/// The progress values a controller shows, in order, while the trail lives.
class ProgressTrail {
public:
    // Reads progress() at every progressChanged. The library is the context object, so Qt ends the
    // connection if the library is destroyed first.
    explicit ProgressTrail(MobileLibrary& library)
        : connection_(QObject::connect(&library, &MobileLibrary::progressChanged, &library,
                                       [this, &library] { values.push_back(library.progress()); })) {}
    // Disconnecting on destruction keeps later emissions from reaching a destroyed trail.
    ~ProgressTrail() { QObject::disconnect(connection_); }
    /// Which rule the values of one operation break; empty when they keep
    /// them all: from its start on it only grows and, when it has a measure,
    /// reaches the end exactly once.
    std::string fault(bool measured = true) const {
        // last starts at -1, below any progress value, so the first value never counts as a fall.
        // Example: 0, 0.5, 1 gives ""; 0.5, 0.4 gives "it fell from…".
        double last = -1;
        int ends = 0;
        for (const double value : values) {
            if (value < last) return "it fell from " + std::to_string(last) + " to " + std::to_string(value);
            if (value > 1) return "it went past the end: " + std::to_string(value);
            // Only an exact 1 counts as reaching the end. Two 1s in a row pass the falling check
            // but fail the count.
            if (value == 1) ++ends;
            last = value;
        }
        if (measured && ends != 1) return "it reached the end " + std::to_string(ends) + " times";
        // For unmeasured work, any emitted value is a fault, because last stays -1 only when
        // nothing was emitted.
        if (!measured && last != -1) return "work without a measure showed " + std::to_string(last);
        return "";
    }
    std::vector<double> values;

private:
    QMetaObject::Connection connection_;
};

class Operations : public uitest::ProtectedNoteFixture {
protected:
    /// `count` short notes written straight into the store.
    static void addNotes(MobileLibrary& library, std::size_t count) {
        std::vector<Note> notes;
        for (std::size_t i = 0; i < count; ++i) {
            // Dates rise by one second per note from 700000000, so no two notes share a date.
            notes.emplace_back(Uuid::random(), "# Note " + std::to_string(i) + "\n\nSome words of note " +
                                                   std::to_string(i) + " #work",
                               Date{700000000.0 + static_cast<double>(i)});
        }
        // writeAll goes straight to the store, so refresh() is needed before the library's lists
        // show the notes.
        NoteRepositoryProbe::writeAll(*library.repository(), notes, false);
        library.refresh();
    }
    /// A picked file of `bytes` bytes that differ from block to block.
    fs::path bigFile(const std::string& name, std::uint64_t bytes) {
        const auto path = data() / "picked" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        std::string block(megabyte, '\0');
        // Each block has one byte in every 4096 set to round + i/4096, so blocks differ. The last
        // write is cut to what remains: 2.5 MB gives two full blocks and one half block.
        for (std::uint64_t written = 0, round = 0; written < bytes; written += block.size(), ++round) {
            for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(round + i / 4096);
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - written)));
        }
        return path;
    }
    /// A picked TextBundle titled `title`, whose asset becomes an attachment.
    fs::path pickedBundle(const std::string& title) {
        const fs::path bundle = data() / "picked" / (title + ".textbundle");
        files::createFolders(bundle / "assets");
        files::writeAtomically(bundle / "text.md", "# " + title + "\n\n![map](assets/map.bin)");
        files::writeAtomically(bundle / "info.json", std::string_view("{\"version\": 2}"));
        // The 4 MB asset goes through bigFile's picked/map.bin, and overwrite_existing lets the
        // call repeat over an earlier bundle of the same title.
        fs::copy_file(bigFile("map.bin", 4 * megabyte), bundle / "assets" / "map.bin",
                      fs::copy_options::overwrite_existing);
        return bundle;
    }
    /// A library of `notes` notes, `files` of them with an attachment of
    /// `fileBytes`, and a backup package of it.
    fs::path backedUpLibrary(MobileLibrary& library, std::size_t notes, std::size_t files, std::uint64_t fileBytes) {
        addNotes(library, notes);
        const auto source = bigFile("part.bin", fileBytes);
        const auto listed = library.allNotes();
        for (std::size_t i = 0; i < files; ++i) {
            // The same source file is attached to the first `files` notes. files must not exceed
            // notes, or listed[i] reads past the end.
            AttachmentService().insert(source, listed[i].id, *library.repository(), std::nullopt);
        }
        return backup(library);
    }

    /// Starts `operation`, runs `meanwhile` on the window's thread while its
    /// worker is held at its first file access, and returns what it ended with.
    std::string changedMeanwhile(const std::function<void(MobileLibrary::Completion)>& operation,
                                 const std::function<void()>& meanwhile) {
        // The watch exists before the operation starts, so it can hold the worker at its first
        // file access.
        OperationWatch watch;
        // Empty until the completion runs. A null exception_ptr inside it means the operation
        // finished without error.
        std::optional<std::exception_ptr> outcome;
        operation([&](std::exception_ptr error) { outcome = error; });
        EXPECT_TRUE(watch.waitUntilHeld());
        meanwhile();
        watch.release();
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        // No error gives an empty string. Otherwise messageOf turns the exception into its
        // user-facing text, such as attachmentDroppedMessage.
        return outcome && *outcome ? MobileOperations::messageOf(*outcome).toStdString() : std::string();
    }
    /// Opens a note of its own and returns it.
    Note openNew(MobileLibrary& library, const std::string& markdown) {
        const Note note = add(library, markdown);
        EXPECT_TRUE(library.select(note.id));
        return note;
    }
    /// An unlocked protected note, open.
    Note openUnlocked(MobileLibrary& library, const std::string& markdown) {
        const Note note = protect(library, add(library, markdown));
        EXPECT_TRUE(library.select(note.id));
        // Unlocks through await, so the returned note is open and readable.
        await(library, [&](auto done) { library.unlock(QString::fromUtf8(password), false, std::move(done)); });
        EXPECT_FALSE(library.isLocked());
        return note;
    }
};

TEST_F(Operations, ARestoreOfALargeLibraryRunsOffTheWindowsThreadWithAGrowingProgress) {
    const auto library = openEmpty();
    // 2000 notes with 20 attachments of 10 MB each, backed up before one more note is written.
    const fs::path package = backedUpLibrary(*library, 2000, 20, 10 * megabyte);
    const Note open = openNew(*library, "# Written after the backup");
    ProgressTrail trail(*library);

    EXPECT_EQ(runOffTheWindowsThread(*library,
                                      [&](auto done) {
                                          library->restore(package, std::move(done));
                                          // Right after the call, the busy state names the
                                          // restore, blocks the window and names no note.
                                          EXPECT_EQ(library->busyLabel(), MobileLibrary::restoringLabel);
                                          EXPECT_TRUE(library->busyBlocksWindow());
                                          EXPECT_EQ(library->busyNoteID(), "");
                                      }),
              "");
    EXPECT_EQ(trail.fault(), "");
    EXPECT_FALSE(library->selectedID());
    // Reads as isDeleted being true: the note the package lacks is removed by the restore.
    EXPECT_FALSE(library->repository()->note(open.id)->isDeleted == false) << "the note the backup lacks is gone";
    EXPECT_EQ(library->repository()->attachments(std::nullopt).size(), 20u);
}

TEST_F(Operations, ALargeAttachmentIsCopiedOffTheWindowsThreadWithAGrowingProgress) {
    const auto library = openEmpty();
    addNotes(*library, 2000);
    const Note note = openNew(*library, "# Scans");
    // A 200 MB file. Unlike a restore, the busy state names the open note and does not block the
    // window.
    const auto file = bigFile("Scan.bin", 200 * megabyte);
    ProgressTrail trail(*library);
    std::optional<Attachment> added;

    EXPECT_EQ(runOffTheWindowsThread(*library,
                                      [&](auto done) {
                                          library->insertAttachment(file, [&, done](std::exception_ptr error,
                                                                                    std::optional<Attachment> value) {
                                              added = std::move(value);
                                              done(error);
                                          });
                                          EXPECT_EQ(library->busyLabel(), MobileLibrary::attachingLabel);
                                          EXPECT_EQ(library->busyNoteID().toStdString(), note.id.string());
                                          EXPECT_FALSE(library->busyBlocksWindow());
                                      }),
              "");
    ASSERT_TRUE(added);
    EXPECT_EQ(fs::file_size(library->repository()->assetURL(*added)), 200 * megabyte);
    EXPECT_EQ(trail.fault(), "");
}

TEST_F(Operations, SealingTheFilesOfAProtectionAndOpeningThemAgainRunOffTheWindowsThread) {
    const auto library = openEmpty();
    addNotes(*library, 2000);
    const Note note = openNew(*library, "# Diary\n\nwith a scan");
    // The 20 MB attachment is added without a key, so it starts unsealed, and protecting must seal
    // it on the worker.
    AttachmentService().insert(bigFile("Scan.bin", 20 * megabyte), note.id, *library->repository(), std::nullopt);
    ASSERT_TRUE(library->select(note.id));

    EXPECT_EQ(runOffTheWindowsThread(*library,
                                      [&](auto done) {
                                          library->protect(QString::fromUtf8(password), false, std::move(done));
                                          EXPECT_EQ(library->busyLabel(), MobileLibrary::protectingLabel);
                                      }),
              "");
    EXPECT_TRUE(library->repository()->attachments(note.id).front().isEncrypted);
    await(*library, [&](auto done) { library->unlock(QString::fromUtf8(password), false, std::move(done)); });
    // After unlocking, removing protection unseals the attachment and keeps the draft's text.
    EXPECT_EQ(runOffTheWindowsThread(*library, [&](auto done) { library->removeProtection(std::move(done)); }), "");
    EXPECT_FALSE(library->repository()->attachments(note.id).front().isEncrypted);
    EXPECT_EQ(library->draft(), "# Diary\n\nwith a scan");
}

TEST_F(Operations, BackupExportAndImportRunOffTheWindowsThread) {
    const auto library = openEmpty();
    addNotes(*library, 2000);
    AttachmentService().insert(bigFile("Scan.bin", 20 * megabyte), library->allNotes().front().id,
                               *library->repository(), std::nullopt);
    openNew(*library, "# Trip\n\nBring a map");
    const fs::path bundle = pickedBundle("Imported");
    struct Case {
        const char* name;
        std::function<void(MobileLibrary::Completion)> operation;
        bool measured;
    };
    // Export has no measure, so its trail must stay empty. Backup and import must reach 1 exactly
    // once.
    const Case cases[] = {
        {"backup",
         [&](auto done) {
             library->backup([done](std::exception_ptr error, auto) { done(error); });
         },
         true},
        {"export",
         [&](auto done) {
             library->exportNote(ImportExportService::Format::textBundle,
                                 [done](std::exception_ptr error, auto) { done(error); });
         },
         false},
        {"import", [&](auto done) { library->importNotes({bundle}, [done] { done(nullptr); }); }, true},
    };
    for (const auto& [name, operation, measured] : cases) {
        // A fresh trail per operation, so each is judged on its own values.
        ProgressTrail trail(*library);
        EXPECT_EQ(runOffTheWindowsThread(*library, operation, measured), "") << name;
        EXPECT_EQ(trail.fault(measured), "") << name;
    }
    // The import selects the note it made, titled after the bundle, whose single asset became its
    // attachment.
    EXPECT_EQ(library->selectedNote()->title, "Imported");
    EXPECT_EQ(library->repository()->attachments(library->selectedNote()->id).size(), 1u);
}

TEST_F(Operations, OneRunsAtATimeAndAnotherIsRefusedWithAClearMessage) {
    const auto library = openEmpty();
    const Note note = openNew(*library, "# Trip");
    const auto file = bigFile("Scan.bin", 2 * megabyte);
    OperationWatch watch;
    std::optional<std::exception_ptr> first;
    // The backup is held at its first file access, so the next two calls find the library busy.
    library->backup([&](std::exception_ptr error, auto) { first = error; });
    ASSERT_TRUE(watch.waitUntilHeld());

    std::string refused;
    // An insert refused while busy reports busyMessage through its completion and attaches
    // nothing.
    library->insertAttachment(file, [&](std::exception_ptr error, auto) {
        refused = MobileOperations::messageOf(error).toStdString();
    });
    EXPECT_EQ(refused, MobileOperations::busyMessage);
    // Cleared, so the next check sees the message the import itself left.
    library->setErrorMessage(QString());
    // An import called without a completion reports busyMessage in errorMessage().
    library->importNotes({file});
    EXPECT_EQ(library->errorMessage().toStdString(), MobileOperations::busyMessage);
    EXPECT_EQ(library->busyLabel(), MobileLibrary::backingUpLabel);
    EXPECT_TRUE(library->repository()->attachments(note.id).empty());

    watch.release();
    ASSERT_TRUE(runUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(*first);
    // Once the backup has ended, the fixture's insertAttachment succeeds on the open note.
    EXPECT_EQ(insertAttachment(*library, file).noteID, note.id) << "the next one runs once the first has ended";
}

// The library's own damaged history is told, not blamed on the backup: a
// backup leaves the version out and says so, and a restore of a good package
// goes ahead and says what its safety backup left out.
TEST_F(Operations, BackupsAndRestoresTellWhatTheyLeftOutOfTheLibrarysDamagedHistory) {
    const auto library = openEmpty();
    openNew(*library, "# Trip");
    insertAttachment(*library, bigFile("First.bin", 1000));
    insertAttachment(*library, bigFile("Second.bin", 2000));
    const fs::path good = backup(*library);
    EXPECT_TRUE(library->errorMessage().isEmpty());
    // Overwrites every stored history payload after the good backup has been taken.
    NoteRepositoryProbe::execute(*library->repository(), "UPDATE historyAssets SET payload=X'00112233'");

    // The backup still completes as a folder, and its message names the left-out version by its
    // note's title.
    EXPECT_TRUE(files::isFolder(backup(*library)));
    EXPECT_EQ(library->errorMessage().toStdString().rfind(
                  "Yelk left one earlier version out of this backup because this library’s own stored copy of it is "
                  "damaged: “Trip” from ",
                  0),
              0u)
        << library->errorMessage().toStdString();
    library->setErrorMessage(QString());

    // Restoring the good package succeeds, and the message tells what the safety backup, taken
    // from the damaged library, left out.
    restore(*library, good);
    EXPECT_EQ(library->errorMessage().toStdString().rfind(
                  "The backup was restored, and it was fine. Yelk left one earlier version out of the safety backup",
                  0),
              0u)
        << library->errorMessage().toStdString();
}

// Each case holds an operation at its first file access, then locks all notes or swaps the
// repository. The completion gets the matching dropped message, and the library is no longer busy
// afterwards.
TEST_F(Operations, AResultArrivingAfterALockOrAnotherLibraryIsDropped) {
    struct Case {
        const char* name;
        /// Starts the operation on `library`.
        std::function<void(MobileLibrary&, MobileLibrary::Completion)> operation;
        /// What happens while its worker is busy.
        std::function<void(MobileLibrary&)> meanwhile;
        std::string message;
    };
    const auto lock = [](MobileLibrary& library) { library.lockAll(); };
    const auto otherLibrary = [this](MobileLibrary& library) {
        MobileLibraryProbe::replaceRepository(library, data() / "Other" / "Local");
    };
    const auto attach = [this](MobileLibrary& library, MobileLibrary::Completion done) {
        library.insertAttachment(bigFile("Scan.bin", 2 * megabyte),
                                 [done](std::exception_ptr error, auto) { done(error); });
    };
    const auto exportText = [](MobileLibrary& library, MobileLibrary::Completion done) {
        library.exportNote(ImportExportService::Format::markdown, [done](std::exception_ptr error, auto) { done(error); });
    };
    const Case cases[] = {
        {"attachment, locked", attach, lock, MobileLibrary::attachmentDroppedMessage},
        {"attachment, other library", attach, otherLibrary, MobileLibrary::attachmentDroppedMessage},
        {"export, locked", exportText, lock, MobileLibrary::exportDroppedMessage},
        {"export, other library", exportText, otherLibrary, MobileLibrary::exportDroppedMessage},
        {"backup, other library",
         [](MobileLibrary& library, MobileLibrary::Completion done) {
             library.backup([done](std::exception_ptr error, auto) { done(error); });
         },
         otherLibrary, MobileLibrary::backupDroppedMessage},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case opens a folder named after it, so cases share no library.
        const auto library = open({}, data() / testCase.name / "Local", false);
        const Note note = openUnlocked(*library, "# Secret\n\nbody");
        EXPECT_EQ(changedMeanwhile([&](auto done) { testCase.operation(*library, std::move(done)); },
                                   [&] { testCase.meanwhile(*library); }),
                  testCase.message);
        EXPECT_FALSE(library->busy());
        // Either an empty draft or the original text is accepted.
        EXPECT_TRUE(library->draft().isEmpty() || library->draft() == "# Secret\n\nbody");
        (void)note;
    }
}

TEST_F(Operations, ARestoreOrImportFinishingInAnotherLibraryLeavesTheOpenOneAlone) {
    struct Case {
        const char* name;
        std::function<void(MobileLibrary&, const fs::path&, MobileLibrary::Completion)> operation;
    };
    const Case cases[] = {
        {"restore",
         [](MobileLibrary& library, const fs::path& package, MobileLibrary::Completion done) {
             library.restore(package, std::move(done));
         }},
        {"import",
         [this](MobileLibrary& library, const fs::path&, MobileLibrary::Completion done) {
             library.importNotes({pickedBundle("In")}, [done] { done(nullptr); });
         }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        const auto library = open({}, data() / name / "Local", false);
        add(*library, "# Backed up");
        const fs::path package = backup(*library);
        // A separate store holding one note, made at the folder the swap will open.
        NoteRepository other(data() / (std::string(name) + "-other") / "Local");
        const Note there = other.save(Note(Uuid::random(), "# Open elsewhere", Date{800000000}), true);

        EXPECT_EQ(changedMeanwhile([&](auto done) { operation(*library, package, std::move(done)); },
                                   [&] {
                                       MobileLibraryProbe::replaceRepository(
                                           *library, data() / (std::string(name) + "-other") / "Local");
                                       // Selecting the other library's note while the work is held
                                       // shows the operation's end must leave this selection
                                       // alone.
                                       ASSERT_TRUE(library->select(there.id));
                                   }),
                  "");
        // The open library keeps its selection; the work was done where it was started.
        EXPECT_EQ(library->selectedID(), there.id);
        EXPECT_EQ(library->draft(), "# Open elsewhere");
    }
}

TEST_F(Operations, RemovingProtectionWhileEveryNoteIsLockedShowsTheNowPlainText) {
    const auto library = openEmpty();
    const Note note = openUnlocked(*library, "# Secret\n\nbody");
    AttachmentService().insert(bigFile("Scan.bin", megabyte), note.id, *library->repository(),
                               keyOf(*library->repository()->note(note.id)));
    // lockAll() while removeProtection is held empties the draft. Once the note is no longer
    // protected, the library shows its text unlocked.
    EXPECT_EQ(changedMeanwhile([&](auto done) { library->removeProtection(std::move(done)); },
                               [&] {
                                   library->lockAll();
                                   EXPECT_EQ(library->draft(), "");
                               }),
              "");
    EXPECT_FALSE(library->repository()->note(note.id)->isProtected());
    EXPECT_FALSE(library->isLocked());
    // An empty draft here would be saved over the text by the next edit.
    EXPECT_EQ(library->draft(), "# Secret\n\nbody");
}

TEST_F(Operations, ManyFilesImportInBatchesWithBoundedMemory) {
    const auto library = openEmpty();
    addNotes(*library, 2000);
    constexpr std::size_t count = 600;
    std::vector<fs::path> picked;
    std::string body;
    // 200 words, with a paragraph break after each twelfth: word indexes 11, 23, 35 and so on end
    // a paragraph.
    for (int word = 0; word < 200; ++word) body += word % 12 == 11 ? "words.\n\n" : "words ";
    for (std::size_t i = 0; i < count; ++i) {
        picked.push_back(data() / "picked" / ("Note " + std::to_string(i) + ".md"));
        fs::create_directories(picked.back().parent_path());
        files::writeAtomically(picked.back(), "# Imported " + std::to_string(i) + "\n\n" + body + " #inbox");
    }
    // A path that was never written, so one file of the import fails and is reported.
    picked.push_back(data() / "picked" / "missing.md");
    ProgressTrail trail(*library);
    const qint64 generation = library->generation();

    const auto growth = testing::peakMemoryGrowth([&] { importNotes(*library, picked); });
    EXPECT_EQ(library->allNotes().size(), 2000 + count);
    // The last file imported is the one left selected.
    EXPECT_EQ(library->selectedNote()->title, "Imported " + std::to_string(count - 1));
    EXPECT_FALSE(library->errorMessage().isEmpty()) << "the missing file is reported";
    EXPECT_EQ(trail.fault(), "");
    // The lists follow once a batch, not once a file.
    EXPECT_LE(library->generation() - generation, static_cast<qint64>(count / MobileLibrary::importBatchSize + 3));
    // peakMemoryGrowth may give no value, and then memory goes unchecked. Otherwise growth must
    // stay under 64 MB and is recorded as a test property.
    if (growth) {
        EXPECT_LT(*growth, static_cast<std::int64_t>(64 * megabyte)) << "peak memory rose by " << *growth;
        RecordProperty("peakMemoryGrowthBytes", static_cast<int>(*growth));
    }
}

}  // namespace
}  // namespace yelk
