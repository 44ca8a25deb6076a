// Attachment records that neither the notes nor their versions tell again:
// four text files, each named by its own note, with no version holding their
// records. The newest automatic backup kept each record (its id, note, name,
// relative path and its file's digest): a record the file lost, or one whose
// stored bytes no longer decode, is made again from it when the file in
// place is the one the backup kept.

#include <gtest/gtest.h>

#include "DamagedFileFixture.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

class AttachmentRecordsFromBackup : public DamagedFileTest {
protected:
    void fill() override {
        DamagedFileTest::fill();
        for (int i = 0; i < 4; ++i) {
            const std::string name = "Letter " + std::to_string(i) + ".txt";
            Note owner = store().save(note("# Letter " + std::to_string(i) + "\n"), true);
            const auto picked = folder.path() / name;
            files::writeAtomically(picked, "the words of " + name);
            const Attachment attachment = AttachmentService().insert(picked, owner.id, store());
            owner = *store().note(owner.id);
            owner.markdown += "\n" + AttachmentService::markdown(attachment) + "\n";
            store().save(owner, true);
            letters_.push_back(attachment);
            if (keepVersions_) {
                // A version holds the record as it was before its text was read.
                owner = *store().note(owner.id);
                owner.markdown += "\nRead.\n";
                store().save(owner, true);
            }
            if (withText_) {
                // As the text read from a picture is kept.
                letters_.back().extractedText = "words read from " + name;
                store().saveAttachment(letters_.back(), true);
            }
        }
        // No version tells their records, unless kept.
        if (!keepVersions_) {
            NoteRepositoryProbe::execute(store(), "DELETE FROM noteHistory WHERE payload LIKE '%Letter %'");
        }
        const fs::path package = folder.path() / "Library" / NoteRepository::automaticBackupsFolder /
                                 AutomaticBackupService::packageName(Uuid::random(), clock->now(), Uuid::random());
        files::createFolders(package.parent_path());
        ImportExportService().backup(store(), package);
        reopen();
    }

    /// Each letter has its record as before, with its file in place (not
    /// kept aside as a file no record names).
    void expectLettersRecorded() {
        for (const auto& letter : letters_) {
            SCOPED_TRACE(letter.name);
            const auto back = store().attachment(letter.id);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->noteID, letter.noteID);
            EXPECT_EQ(back->name, letter.name);
            EXPECT_EQ(back->relativePath, letter.relativePath);
            EXPECT_EQ(back->contentType, letter.contentType);
            EXPECT_TRUE(files::itemExists(store().assetURL(*back)));
        }
        EXPECT_TRUE(store().undecodableRecords().empty());
    }

    std::vector<Attachment> letters_;
    bool withText_ = false;
    bool keepVersions_ = false;
};

TEST_F(AttachmentRecordsFromBackup, RecordsOfOneTypeLostWithTheirPageComeBackFromTheNewestBackup) {
    fill();
    DamagedDatabase(file()).damageRoot("attachments");
    ASSERT_NO_THROW(store());
    EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"attachments"});
    expectLettersRecorded();
    reopen();
    expectLettersRecorded();
}

TEST_F(AttachmentRecordsFromBackup, ARecordWithOneBadByteIsMadeAgainAtOpening) {
    fill();
    // The quote that opens the file's name in the record.
    DamagedDatabase(file()).flipBit("attachments", "\"" + letters_[2].relativePath + "\"", 0, 0);
    ASSERT_NO_THROW(store());
    expectLettersRecorded();
    reopen();
    expectLettersRecorded();
}

// The text read from each file (which search uses) comes back with its
// record: from the backup's record of the same file, also where a version
// (which keeps no such text) tells the record.
TEST_F(AttachmentRecordsFromBackup, RecordsMadeAgainKeepTheTextReadFromTheirFiles) {
    for (const bool versions : {false, true}) {
        SCOPED_TRACE(versions ? "the versions tell the records" : "only the backup tells them");
        letters_.clear();
        reopen();
        files::removeRecursively(folder.path() / "Library");
        withText_ = true;
        keepVersions_ = versions;
        fill();
        DamagedDatabase(file()).damageRoot("attachments");
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"attachments"});
        expectLettersRecorded();
        for (const auto& letter : letters_) {
            const auto back = store().attachment(letter.id);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->extractedText, letter.extractedText) << letter.name;
        }
    }
}

}  // namespace
}  // namespace yelk::testing
