// A note whose stored text holds one ill-formed byte (one bit a disk flipped,
// which the database's own checks cannot see): the other notes are listed and
// work, the note's text comes back as a note of its own, the notice names
// both by their titles, and no message shows what the note holds.

#include <algorithm>

#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Undecodable : public uitest::LibraryFixture {
protected:
    static Strings titles(const std::vector<Note>& notes) {
        Strings out;
        for (const auto& note : notes) out.push_back(note.title);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Undecodable, AnIllFormedByteInANoteLeavesTheOthersListedAndTheNoticeNamesIt) {
    fs::path package;
    {
        const auto library = openEmpty();
        add(*library, "# Groceries\n\nmilk quietbasket bread #home");
        add(*library, "# Harbour\n\nboats #home");
        add(*library, "# Diary\n\ntoday");
        package = backup(*library);
    }
    // The high bit of the "q": a lead byte followed by plain letters.
    testing::DamagedDatabase(data() / "Lib" / "Local" / "Library.sqlite").flipBit("notes", "quietbasket", 0, 7);

    const auto library = openEmpty();
    ASSERT_TRUE(library->hasLibrary()) << library->errorMessage().toStdString();
    library->refresh();
    // Its text comes back as a note of its own, beside the record, which stays out.
    const Strings listed{"Diary", "Groceries (recovered)", "Harbour"};
    EXPECT_EQ(titles(library->allNotes()), listed);
    EXPECT_EQ(titles(library->notes()), listed);
    EXPECT_EQ(library->tags(), QStringList{QStringLiteral("home")});
    EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
    EXPECT_TRUE(library->recordsDamaged());
    const auto recovered = std::find_if(library->allNotes().begin(), library->allNotes().end(),
                                        [](const Note& note) { return note.title == "Groceries (recovered)"; });
    ASSERT_NE(recovered, library->allNotes().end());
    EXPECT_EQ(recovered->markdown, "# Groceries (recovered)\n\nmilk \uFFFDuietbasket bread #home");
    const std::string notice = library->notice().toStdString();
    EXPECT_NE(notice.find("Part of your library\u2019s file is damaged. The stored note \u201CGroceries\u201D can\u2019t "
                          "be read as it was, so its text is back as a note of its own, \u201CGroceries (recovered)\u201D. "
                          "Everything else works."),
              std::string::npos)
        << notice;
    EXPECT_EQ(notice.find("basket"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("restore"), std::string::npos) << notice;
    // Told once and brought back once, however often the lists are read again.
    library->refresh();
    library->refresh();
    EXPECT_EQ(library->notice().count(QStringLiteral("Groceries (recovered)")), 1) << notice;
    EXPECT_EQ(titles(library->allNotes()), listed);
    // The other notes still save.
    EXPECT_NO_THROW(add(*library, "# Written after"));

    // The way back: the backup comes in, the damaged library is set aside whole.
    restore(*library, package);
    settleWorkers();
    ASSERT_TRUE(library->hasLibrary());
    library->refresh();
    EXPECT_FALSE(library->recordsDamaged());
    // The note comes back whole from the backup.
    const Strings restored = titles(library->allNotes());
    for (const char* title : {"Diary", "Groceries", "Harbour"}) {
        EXPECT_NE(std::find(restored.begin(), restored.end(), title), restored.end()) << title;
    }
    EXPECT_EQ(library->repository()->undecodableRecords().size(), 0u);
}

// The notice tells of an undecodable note once: not at every start, also
// once the note its text came back as is trashed; a note found undecodable
// later is told of, alone.
TEST_F(Undecodable, AnUndecodableNoteIsToldOnceAcrossStartsAndALaterOneAlone) {
    {
        const auto library = openEmpty();
        add(*library, "# Groceries\n\nmilk quietbasket bread");
        add(*library, "# Harbour\n\nseawardboats");
        add(*library, "# Diary\n\ntoday");
    }
    const testing::DamagedDatabase file(data() / "Lib" / "Local" / "Library.sqlite");
    file.flipBit("notes", "quietbasket", 0, 7);
    {
        const auto library = openEmpty();
        library->refresh();
        ASSERT_TRUE(library->notice().contains(QStringLiteral("\u201CGroceries (recovered)\u201D")))
            << library->notice().toStdString();
        library->dismissNotice();
        const auto recovered = std::find_if(library->allNotes().begin(), library->allNotes().end(),
                                            [](const Note& note) { return note.title == "Groceries (recovered)"; });
        ASSERT_NE(recovered, library->allNotes().end());
        library->toggleNoteFlag(recovered->id, MobileLibrary::NoteFlag::trashed);
        EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const auto library = openEmpty();
        library->refresh();
        settleWorkers();
        EXPECT_TRUE(library->notice().isEmpty()) << library->notice().toStdString();
        EXPECT_TRUE(library->recordsDamaged()) << "a restore still sets the library aside whole";
    }
    file.flipBit("notes", "seawardboats", 0, 7);
    const auto library = openEmpty();
    library->refresh();
    const std::string notice = library->notice().toStdString();
    EXPECT_NE(notice.find("The stored note \u201CHarbour\u201D can\u2019t be read as it was"), std::string::npos)
        << notice;
    EXPECT_EQ(notice.find("Groceries"), std::string::npos) << notice;
}

TEST(UndecodableNotice, NamesNotesByTitleAndOtherRecordsByKind) {
    const std::vector<std::pair<std::vector<UndecodableRecord>, std::string>> cases = {
        {{{"notes", "A", "Plan"}}, "Yelk can\u2019t read the note \u201CPlan\u201D, so it is left out"},
        {{{"notes", "A", ""}}, "Yelk can\u2019t read an untitled note, so it is left out"},
        {{{"notes", "A", "Plan"}, {"notes", "B", "Trip"}, {"notes", "C", ""}},
         "Yelk can\u2019t read the notes \u201CPlan\u201D and \u201CTrip\u201D and an untitled note, so they are left out"},
        {{{"tagPreferences", "T", ""}, {"links", "L", ""}},
         "Yelk can\u2019t read part of the links between notes and the tag settings, so they are left out"},
    };
    for (const auto& [records, words] : cases) {
        const std::string notice = MobileLibrary::undecodableRecordsNotice(records, QStringLiteral("Dec 16, 2026 at 4:16 AM")).toStdString();
        EXPECT_NE(notice.find(words), std::string::npos) << notice;
        EXPECT_NE(notice.find("restore a backup (the newest automatic one is from Dec 16, 2026 at 4:16 AM) with Restore "
                              "library backup in Settings"),
                  std::string::npos)
            << notice;
    }
    // A note whose text is back is named with what it came back as, and needs no backup.
    const std::vector<std::pair<std::vector<UndecodableRecord>, std::string>> back = {
        {{{"notes", "A", "Plan", "Plan (recovered)"}},
         "Part of your library\u2019s file is damaged. The stored note \u201CPlan\u201D can\u2019t be read as it was, "
         "so its text is back as a note of its own, \u201CPlan (recovered)\u201D. Everything else works."},
        {{{"notes", "A", "Plan", "Plan (recovered)"}, {"notes", "B", "Trip", "Trip (recovered)"}},
         "The stored notes \u201CPlan\u201D and \u201CTrip\u201D can\u2019t be read as they were, so their text is "
         "back as notes of their own, \u201CPlan (recovered)\u201D and \u201CTrip (recovered)\u201D."},
    };
    for (const auto& [records, words] : back) {
        const std::string notice = MobileLibrary::undecodableRecordsNotice(records, QStringLiteral("Dec 16, 2026 at 4:16 AM")).toStdString();
        EXPECT_NE(notice.find(words), std::string::npos) << notice;
        EXPECT_EQ(notice.find("restore"), std::string::npos) << notice;
    }
    // Beside a note that is lost, the advice is for that one alone.
    const std::string mixed = MobileLibrary::undecodableRecordsNotice(
        {{"notes", "A", "Plan", "Plan (recovered)"}, {"notes", "B", "Trip"}}, QString()).toStdString();
    EXPECT_NE(mixed.find("Yelk can\u2019t read the note \u201CTrip\u201D, so it is left out of your lists."),
              std::string::npos)
        << mixed;
    EXPECT_NE(mixed.find("restore a backup with Restore library backup"), std::string::npos) << mixed;
    EXPECT_NE(mixed.find("its text is back as a note of its own, \u201CPlan (recovered)\u201D."), std::string::npos) << mixed;
}

}  // namespace
}  // namespace yelk
