// A library whose file is damaged short of the notes: the library opens, the
// notice names what can't be read, and saving, new notes and the other
// operations that do not need the damaged records all work.

#include <QCoreApplication>

#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

class LibraryDamage : public uitest::LibraryFixture {
protected:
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

}  // namespace
}  // namespace yelk
