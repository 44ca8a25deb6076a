// A library whose file is damaged short of the notes: the library opens, the
// notice names what can't be read, and saving, new notes and the other
// operations that do not need the damaged records all work.

#include <QCoreApplication>

#include "Platform/Files.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/NoRoomForADamagedCopy.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// With no room beside the library for a copy of the damaged file, a check
// leaves the damaged records as they are instead of mending them in place:
// these tests are of what works beside them.
class LibraryDamage : public uitest::LibraryFixture {
protected:
    const testing::NoRoomForADamagedCopy noRoom_;

    fs::path root() const { return data() / "Lib" / "Local"; }
    testing::DamagedDatabase file() const { return testing::DamagedDatabase(root() / NoteRepository::databaseFileName); }

    /// A library of a note with four attachments, closed; the note.
    Note aNoteWithFourAttachments() {
        Note note;
        {
            auto library = open({}, root(), false);
            note = add(*library, "# Trip\n\nMaps of the trip.");
            EXPECT_TRUE(library->select(note.id));
            for (int i = 0; i < 4; ++i) {
                const fs::path picked = data() / ("map " + std::to_string(i) + ".txt");
                files::writeAtomically(picked, std::string_view("a map"));
                insertAttachment(*library, picked);
            }
        }
        // What the closed controller's work still held of the store is let go.
        settleWorkers();
        return note;
    }
    /// A library made afresh of 30 notes tagged #trip, each but the last
    /// with a version in its history and the first with an attachment,
    /// whose `table`'s root page is then overwritten; closed. Returns the
    /// notes and a version of the fourth.
    std::pair<std::vector<Note>, Uuid> notesDamagedIn(const std::string& table) {
        files::removeRecursively(root());
        std::vector<Note> notes;
        Uuid version;
        {
            auto library = open({}, root(), false);
            std::string filler;
            for (int line = 0; line < 30; ++line) filler += "A line of text that takes room on the page.\n";
            for (int i = 0; i < 30; ++i) {
                Note note = add(*library, "# Note " + std::to_string(i) + "\n\n#trip word" + std::to_string(i) + "\n\n" + filler);
                if (i < 29) {
                    clock_->advance(1000);
                    note.markdown += "\nEdited.";
                    note = library->repository()->save(note, true);
                }
                notes.push_back(note);
            }
            EXPECT_TRUE(library->select(notes[0].id));
            const fs::path picked = data() / "map.txt";
            files::writeAtomically(picked, std::string_view("a map"));
            insertAttachment(*library, picked);
            version = library->repository()->noteHistory(notes[3].id).front().id;
        }
        settleWorkers();
        file().damageRoot(table);
        return {notes, version};
    }
    /// What protecting the open note of `library` failed with; empty when it did not.
    static std::string protecting(MobileLibrary& library) {
        std::exception_ptr failure;
        bool finished = false;
        library.protect(QStringLiteral("a password"), false, [&](std::exception_ptr error) {
            failure = error;
            finished = true;
        });
        EXPECT_TRUE(runUntil([&] { return finished; }));
        return messageOf(failure);
    }
    /// The message `error` carries; empty without one.
    static std::string messageOf(std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return {};
    }
};

// Damage the opening's own reads meet (the sweep of the library folder reads
// the attachment records) leaves the notes writable, as a check finding it does.
TEST_F(LibraryDamage, DamagedAttachmentRecordsMetWhileOpeningLeaveSavingAndNewNotesWorking) {
    const Note note = aNoteWithFourAttachments();
    file().damageRoot("attachments");
    auto library = open({}, root(), false);
    ASSERT_TRUE(library->hasLibrary());
    settleWorkers();
    EXPECT_TRUE(library->recordsDamaged());
    EXPECT_NE(library->notice().indexOf(QStringLiteral("the records of attachments can\u2019t all be read. Your notes work.")),
              -1)
        << library->notice().toStdString();
    EXPECT_FALSE(library->repository()->refusesWrites());

    const auto created = library->create();
    ASSERT_TRUE(created.has_value()) << library->errorMessage().toStdString();
    ASSERT_TRUE(library->select(note.id));
    for (int edit = 1; edit <= 2; ++edit) {
        SCOPED_TRACE(edit);
        settleWorkers();
        const std::string typed = "Typed beside the damage " + std::to_string(edit) + ".";
        library->edit(library->draft() + "\n" + QString::fromStdString(typed));
        EXPECT_TRUE(library->autosave()) << library->saveLabel().toStdString();
        EXPECT_FALSE(library->dirty());
        EXPECT_NE(library->repository()->note(note.id)->markdown.find(typed), std::string::npos);
    }
    settleWorkers();
    EXPECT_FALSE(library->repository()->refusesWrites());
    EXPECT_FALSE(library->damaged());
}

// The list of attachment files removed from their notes, waiting to be
// deleted, is records like the others, and the notice names it so.
TEST_F(LibraryDamage, DamagedRecordsOfRemovedAttachmentsAreNamedAsRecords) {
    aNoteWithFourAttachments();
    file().damageRoot("retiredAssets");
    auto library = open({}, root(), false);
    ASSERT_TRUE(library->hasLibrary()) << library->errorMessage().toStdString();
    settleWorkers();
    EXPECT_TRUE(library->recordsDamaged());
    const QString notice = library->notice();
    EXPECT_NE(notice.indexOf(QStringLiteral("the records of removed attachments can\u2019t all be read. Your notes "
                                            "work.")),
              -1)
        << notice.toStdString();
    EXPECT_EQ(notice.indexOf(QStringLiteral("index")), -1) << notice.toStdString();
}

// Beside damaged records, the operations that do not need them work, and
// one that does says which records are damaged and the way back.
// Free space mended alone is told as what it is: nothing of the library
// was there, and nothing was built from the notes.
TEST(LibraryDamageNotice, FreeSpaceMendedAloneIsToldAsHoldingNothing) {
    const QString alone = MobileLibrary::rebuiltNotice({LibraryIntegrity::freeList});
    EXPECT_EQ(alone, QStringLiteral("Part of your library\u2019s file was damaged: the file\u2019s free space, which "
                                    "holds nothing of your library. Yelk wrote the file afresh without it; nothing "
                                    "was lost."));
    EXPECT_EQ(MobileLibrary::rebuiltNotice({LibraryIntegrity::freeList, "search"}),
              MobileLibrary::rebuiltNotice({"search"}));
}

// A mend tells as not all read only the tables that lost rows, and names the
// newest automatic backup, where it has one, as where those rows may be; a
// table mended whole is told as losing nothing, and no backup is named for it.
TEST(LibraryDamageNotice, AMendTellsLostRowsOnlyWhereRowsWereLostAndNamesTheNewestBackup) {
    const std::filesystem::path copy = "/library/Library (damaged 2026-05-01 10.00).sqlite";
    const QString date = QStringLiteral("1 May 2026 at 10:00");
    const std::string kept =
        " The damaged file is kept whole in the library\u2019s folder as \u201CLibrary (damaged 2026-05-01 "
        "10.00).sqlite\u201D.";
    const std::string inBackup =
        " What couldn\u2019t be read may be in the newest automatic backup, from 1 May 2026 at 10:00: restore it "
        "with Restore library backup in Settings; the damaged library is then set aside whole in its folder.";
    struct Case {
        std::set<std::string> mended, losing;
        QString backup;
        std::string notice;
    };
    for (const auto& [mended, losing, backup, notice] : std::vector<Case>{
             {{"noteHistory"}, {}, date,
              "Part of your library\u2019s file was damaged: the history of notes. Yelk mended it in place; nothing "
              "was lost." + kept},
             {{"noteHistory"}, {"noteHistory"}, date,
              "Part of your library\u2019s file was damaged: the history of notes couldn\u2019t all be read. Yelk "
              "mended it in place from what could be read; your notes work." + kept + inBackup},
             {{"noteHistory"}, {"noteHistory"}, QString(),
              "Part of your library\u2019s file was damaged: the history of notes couldn\u2019t all be read. Yelk "
              "mended it in place from what could be read; your notes work." + kept},
             {{"noteHistory", "tagPreferences"}, {"tagPreferences"}, date,
              "Part of your library\u2019s file was damaged: the tag settings couldn\u2019t all be read. Yelk mended "
              "it in place from what could be read; your notes work. Yelk mended the history of notes in place too; "
              "nothing of it was lost." + kept + inBackup},
         }) {
        SCOPED_TRACE(notice);
        EXPECT_EQ(MobileLibrary::mendedRecordsNotice(mended, losing, copy, {}, backup).toStdString(), notice);
    }
    // The disk named, nothing lost: the page held nothing the table lacks now.
    EXPECT_EQ(MobileLibrary::mendedRecordsNotice({"noteHistory"}, {}, copy, {7}, date).toStdString(),
              "Part of your library\u2019s file was damaged: the disk couldn\u2019t read part of the library\u2019s "
              "file (page 7). Yelk mended the history of notes in place; nothing was lost. The damaged file is kept "
              "in the library\u2019s folder as \u201CLibrary (damaged 2026-05-01 10.00).sqlite\u201D, with the "
              "part the disk couldn\u2019t read left blank.");
}

// Records whose mend the disk's state stopped are told with that state and
// no backup: a restore would lose what the next opening's mend keeps.
TEST(LibraryDamageNotice, RecordsAFullDiskKeptFromBeingMendedNameTheDiskAndNoBackup) {
    const QString stopped = MobileLibrary::damagedRecordsNotice({"noteHistory"}, QStringLiteral("1 May 2026 at 10:00"),
                                                                false, platform::StorageFailure::diskFull);
    EXPECT_EQ(stopped.toStdString(),
              "Part of your library\u2019s file is damaged: the history of notes can\u2019t all be read. Your notes "
              "work. Yelk couldn\u2019t mend it in place because the disk is full; it mends it the next time the "
              "library opens.");
    EXPECT_NE(MobileLibrary::damagedRecordsNotice({"noteHistory"}, QString()).indexOf(QStringLiteral("restore a backup")),
              -1);
}

TEST_F(LibraryDamage, BesideDamagedRecordsOperationsWorkOrNameTheDamagedRecordsAndTheWayBack) {
    const std::string damaged =
        ": part of your library\u2019s file is damaged (%1), and %2. Your notes work. To %3 again, restore a backup "
        "with Restore library backup in Settings; the damaged library is then set aside whole in its folder.";
    const auto said = [&](const char* records, const char* notDone, const char* needs, const char* again) {
        return std::string(notDone) + QString::fromStdString(damaged)
                                          .arg(QString::fromUtf8(records), QString::fromUtf8(needs),
                                               QString::fromUtf8(again))
                                          .toStdString();
    };
    struct Case {
        std::string table;
        std::string protectingSays;
        std::string restoringSays;
        std::string attachingSays;
    };
    const std::vector<Case> cases{
        {"noteHistory",
         said("the history of notes", "The note wasn\u2019t protected", "protecting a note seals its history there",
              "protect notes"),
         said("the history of notes", "The version wasn\u2019t restored", "restoring a version reads there",
              "restore versions"),
         ""},
        {"attachments", "", "",
         said("the records of attachments", "The file wasn\u2019t attached", "attaching writes there", "attach files")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.table);
        const auto [notes, version] = notesDamagedIn(item.table);
        auto library = open({}, root(), false);
        settleWorkers();
        ASSERT_TRUE(library->recordsDamaged());

        EXPECT_EQ(errorOf([&] { library->renameTag("trip", "travel"); }), "");
        settleWorkers();
        EXPECT_NE(library->repository()->note(notes[3].id)->markdown.find("#travel"), std::string::npos);
        EXPECT_FALSE(library->repository()->refusesWrites());

        ASSERT_TRUE(library->select(notes[3].id));
        EXPECT_EQ(errorOf([&] { library->restoreHistory(version); }), item.restoringSays);
        settleWorkers();
        // The version is the text before "Edited." was added.
        EXPECT_EQ(library->repository()->note(notes[3].id)->markdown.find("Edited.") == std::string::npos,
                  item.restoringSays.empty());

        ASSERT_TRUE(library->select(notes[29].id));
        settleWorkers();
        const fs::path picked = data() / "plan.txt";
        files::writeAtomically(picked, std::string_view("a plan"));
        EXPECT_EQ(errorOf([&] { insertAttachment(*library, picked); }), item.attachingSays);
        settleWorkers();
        EXPECT_EQ(protecting(*library), item.protectingSays);
        settleWorkers();
        EXPECT_EQ(library->repository()->note(notes[29].id)->isProtected(), item.protectingSays.empty());
        EXPECT_FALSE(library->damaged());
        library.reset();
        settleWorkers();
    }
}

// Backing up beside damaged attachment records records the backup: its time
// is the last backup's, each time.
TEST_F(LibraryDamage, BackingUpBesideDamagedAttachmentRecordsRecordsEachBackup) {
    aNoteWithFourAttachments();
    file().damageRoot("attachments");
    auto library = open({}, root(), false);
    settleWorkers();
    ASSERT_TRUE(library->recordsDamaged());
    AutomaticBackupService service(*library->repository());
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        clock_->advance(60);
        const Date now = clock_->now();
        EXPECT_EQ(errorOf([&] { service.runNow(now); }), "");
        EXPECT_EQ(service.status().lastBackupAt, std::optional<Date>(now));
        settleWorkers();
    }
}

}  // namespace
}  // namespace yelk
