// What a damaged library file gets mended in place, and what sends the user
// to a backup: a rebuild of what the store derives from the notes is one
// transaction, and an opening builds what an earlier rebuild left out; links
// bound by hand outlive a rebuild of the links; a broken overflow chain is
// damage, never a full disk; damage only in the free list is vacuumed away;
// derived damage beside damaged records is rebuilt too. A mend of damaged
// records keeps every row the pages still hold, is one turn no other write
// enters, and leaves no copy behind when it fails; a mend of the attachment
// records gives each file a note names its record again.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "DamagedFileFixture.hpp"
#include "Platform/KeyStore.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk::testing {
namespace {

/// The library of DamagedFileTest with two notes titled "Twin", one whose
/// reference to that title is bound by hand to the second, and a note long
/// enough to need many overflow pages. Closed afterwards.
class DamagedFileRepairTest : public DamagedFileTest {
protected:
    void fill() override {
        DamagedFileTest::fill();
        twinA_ = store().save(note("# Twin\n\nThe first."), true);
        twinB_ = store().save(note("# Twin\n\nThe second."), true);
        linker_ = store().save(note("# Linker\n\nSee [[Twin]]."), true);
        store().bindLink(linker_.id, twinB_.id, "Twin", std::nullopt);
        std::string text = "# Long\n\nlongword\n\n";
        for (int line = 0; line < 600; ++line) text += "Line " + std::to_string(line) + " of a note longer than a page.\n";
        long_ = store().save(note(text), true);
        titles_ = titles();
        links_ = linkRows();
        reopen();
    }
    /// Each link's source and target, but those of the note whose link is bound by hand.
    std::vector<std::string> linkRows() {
        return dump("SELECT sourceID, targetID FROM links WHERE sourceID <> '" + linker_.id.string() +
                    "' ORDER BY sourceID, targetID");
    }
    /// The note the reference bound by hand links to.
    std::optional<Uuid> boundTarget() {
        const auto links = store().links(linker_.id);
        if (links.size() != 1) return std::nullopt;
        return links[0].targetID;
    }

    /// Every note is found by a word of its own, the file is whole, and a
    /// save works and keeps working after the next opening.
    void expectWholeAndWorking() {
        EXPECT_EQ(titles(), titles_);
        for (int i : {0, 57, 119}) {
            const auto found = store().notes(LibraryFilter::all(), "word" + std::to_string(i));
            ASSERT_EQ(found.size(), 1u) << i;
            EXPECT_EQ(found[0].title, "Note " + std::to_string(i));
        }
        EXPECT_EQ(store().notes(LibraryFilter::all(), "longword").size(), 1u);
        EXPECT_FALSE(store().checkIntegrity().damaged());
        EXPECT_FALSE(store().refusesWrites());
        Note edited = *store().note(long_.id);
        edited.markdown += "\nSaved after the repair.";
        EXPECT_NO_THROW(store().save(edited, true));
        EXPECT_NO_THROW(store().save(note("# After the repair [[Note 3]]"), true));
        reopen();
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        EXPECT_FALSE(store().checkIntegrity().damaged());
    }

    /// Every version of the history, by id.
    std::vector<std::string> versions() { return dump("SELECT id FROM noteHistory ORDER BY id"); }
    /// The damaged files kept in the library's folder, by name.
    std::vector<std::string> keptCopies() {
        std::vector<std::string> kept;
        for (const auto& name : files::contents(file().parent_path())) {
            if (name.starts_with("Library (damaged ")) kept.push_back(name);
        }
        std::sort(kept.begin(), kept.end());
        return kept;
    }

    Note twinA_, twinB_, linker_, long_;
};

TEST_F(DamagedFileRepairTest, AnOpeningBuildsWhatARebuildStoppedHalfwayLeftOut) {
    // As an earlier rebuild left the file when stopped between taking the
    // objects out of the schema and making them again.
    for (const std::string name : {"links", "search", "historyReferences", "links_target"}) {
        SCOPED_TRACE(name);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        {
            db::Database stopped(file(), NoteRepositoryProbe::migrations());
            stopped.write([&](db::Connection& db) { LibraryIntegrity::unlink(db, {name}, {}); });
        }
        ASSERT_NO_THROW(store());
        // With the pages the objects used, which nothing uses now.
        EXPECT_EQ(store().openingReport().rebuilt, (std::set<std::string>{name, LibraryIntegrity::freeList}));
        EXPECT_EQ(linkRows(), links_);
        expectWholeAndWorking();
    }
}

TEST_F(DamagedFileRepairTest, ARebuildOfTheLinksKeepsTheLinksBoundByHand) {
    fill();
    ASSERT_EQ(boundTarget(), twinB_.id);
    reopen();
    // A leaf away from the one that holds the link bound by hand.
    DamagedDatabase(file()).damageLeaf("links");
    ASSERT_NO_THROW(store());
    EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{"links"});
    EXPECT_EQ(boundTarget(), twinB_.id);
    EXPECT_EQ(linkRows(), links_);
    expectWholeAndWorking();
}

TEST_F(DamagedFileRepairTest, ABrokenOverflowChainIsDamageNeverAFullDisk) {
    expectEachRefused({
        {"the highest bit of a pointer of the notes", [](const DamagedDatabase& d) { d.flipOverflowChainBit("notes", 31); }},
        {"bit 30 of a pointer of the notes", [](const DamagedDatabase& d) { d.flipOverflowChainBit("notes", 30); }},
    });
}

TEST_F(DamagedFileRepairTest, ABrokenOverflowChainInTheSearchIndexIsBuiltAgain) {
    fill();
    DamagedDatabase(file()).flipOverflowChainBit("search_content", 31);
    ASSERT_NO_THROW(store());
    // The pages of the chain past the broken pointer are used by nothing.
    EXPECT_EQ(store().openingReport().rebuilt, (std::set<std::string>{"search", LibraryIntegrity::freeList}));
    EXPECT_EQ(linkRows(), links_);
    expectWholeAndWorking();
}

// A broken overflow chain of one version of the history: the first start
// keeps the damaged file whole, then mends the history from what reads, the
// version that does not read whole left out and every other one kept; the
// next start finds nothing to tell.
TEST_F(DamagedFileRepairTest, ABrokenOverflowChainOfOneVersionIsMendedOnce) {
    // A pointer to the next page changed; 100 and up: one bit of the last
    // page's pointer, which no chain follows, now pointing astray.
    for (const int bit : {31, 2, 100, 131}) {
        SCOPED_TRACE(bit);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        Note edited = *store().note(long_.id);
        edited.markdown += "\nEdited, so the long text is a version of its own.";
        clock->advance(1000);
        store().save(edited, true);
        const auto before = versions();
        reopen();
        if (bit < 100) {
            DamagedDatabase(file()).flipOverflowChainBit("noteHistory", bit);
        } else {
            const DamagedDatabase d(file());
            std::uint32_t last = 0;
            for (const auto page : d.pages("noteHistory", "overflow")) {
                std::ifstream in(file(), std::ios::binary);
                in.seekg(static_cast<std::streamoff>(std::uint64_t{page - 1} * d.pageSize()));
                char b[4] = {};
                in.read(b, 4);
                if (!b[0] && !b[1] && !b[2] && !b[3]) {
                    last = page;
                    break;
                }
            }
            ASSERT_NE(last, 0u);
            d.flipBitAt(std::uint64_t{last - 1} * d.pageSize() + 3 - (bit - 100) / 8, (bit - 100) % 8);
        }
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"noteHistory"});
        EXPECT_TRUE(store().openingReport().damagedRecords.empty());
        EXPECT_FALSE(store().openingReport().keptCopy.empty());
        EXPECT_EQ(keptCopies().size(), 1u);
        const auto after = versions();
        EXPECT_GE(after.size() + 1, before.size());
        EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
        EXPECT_EQ(titles(), titles_);
        EXPECT_FALSE(store().checkIntegrity(true).damaged());
        EXPECT_FALSE(store().refusesWrites());
        reopen();
        ASSERT_NO_THROW(store());
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        EXPECT_TRUE(store().openingReport().mendedRecords.empty());
        EXPECT_TRUE(store().openingReport().damagedRecords.empty());
        EXPECT_EQ(keptCopies().size(), 1u);
        EXPECT_EQ(versions(), after);
    }
}

// A mend of the history that a full disk stops once the damaged file is
// kept: the opening says the disk stopped it (the copy removed, the history
// left as it was), and the next opening, with room, mends it whole.
TEST_F(DamagedFileRepairTest, AHistoryMendAFullDiskStopsAfterTheCopyIsToldAsTheDiskAndMendedNextTime) {
    fill();
    const auto before = versions();
    reopen();
    ASSERT_FALSE(DamagedDatabase(file()).pages("noteHistory", "internal").empty());
    DamagedDatabase(file()).damageRoot("noteHistory");
    {
        DiskFaults disk;
        disk.setSpace(DiskFaults::Space::full);
        ASSERT_NO_THROW(store());
        const auto& report = store().openingReport();
        EXPECT_EQ(report.damagedRecords, std::set<std::string>{"noteHistory"});
        EXPECT_EQ(report.damagedRecordsStopped, platform::StorageFailure::diskFull);
        EXPECT_TRUE(report.mendedRecords.empty());
        EXPECT_TRUE(keptCopies().empty());
        reopen();
    }
    ASSERT_NO_THROW(store());
    EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_TRUE(store().openingReport().damagedRecords.empty());
    EXPECT_FALSE(store().openingReport().damagedRecordsStopped);
    EXPECT_EQ(keptCopies().size(), 1u);
    EXPECT_EQ(versions(), before);
    EXPECT_FALSE(store().checkIntegrity(true).damaged());
}

TEST_F(DamagedFileRepairTest, AReadThatMeetsABrokenOverflowChainMeetsDamage) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    DamagedDatabase(file()).flipOverflowChainBit("notes", 31);
    // The pages are read afresh, as once they have left the connection's cache.
    NoteRepositoryProbe::reopenDatabase(open, {});
    try {
        open.note(long_.id);
        FAIL() << "read";
    } catch (const std::exception& error) {
        EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
    }
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
    EXPECT_EQ(open.checkIntegrity().damage, LibraryIntegrity::Damage::essential);
}

TEST_F(DamagedFileRepairTest, DamageOnlyInTheFreeListIsVacuumedAway) {
    const std::vector<std::pair<const char*, std::function<void(const DamagedDatabase&)>>> cases = {
        {"its trunk page overwritten", [](const DamagedDatabase& file) { file.damageFreeListTrunk(); }},
        {"one bit of its leaf count", [](const DamagedDatabase& file) { file.flipFreeListLeafCountBit(4); }},
        {"the highest bit of its leaf count's low byte",
         [](const DamagedDatabase& file) { file.flipFreeListLeafCountBit(7); }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        fillWithFreePages();
        damage(DamagedDatabase(file()));
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{LibraryIntegrity::freeList});
        EXPECT_TRUE(store().openingReport().damagedRecords.empty());
        EXPECT_EQ(linkRows(), links_);
        expectWholeAndWorking();
    }
}

// A bit a disk changed in the text of one of the store's own statements (a
// trigger of the history) that still parses fails no save: opening makes the
// statement again as a new library has it, and every write works.
TEST_F(DamagedFileRepairTest, AStatementOfTheSchemaADiskChangedIsMadeAgainAtOpening) {
    const std::string trigger =
        "history_references_insert AFTER INSERT ON noteHistory BEGIN\n"
        "    DELETE FROM historyReferences WHERE versionID = NEW.id;\n"
        "    INSERT INTO historyReferences SELECT NEW.id, json_extract(value,'$";
    // '$' becomes ',': the path no longer reads, the statement still parses.
    fillAndDamage([&](const DamagedDatabase& damaged) { damaged.flipBit("sqlite_schema", trigger, trigger.size() - 1, 3); });
    EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{"history_references_insert"});
    expectEveryWriteWorks(store());
    const auto statement = dump("SELECT sql FROM sqlite_master WHERE name = 'history_references_insert'");
    ASSERT_EQ(statement.size(), 1u);
    EXPECT_EQ(statement.front().find("',.contentID'"), std::string::npos);
    EXPECT_FALSE(store().checkIntegrity(true).damaged());
    reopen();
    EXPECT_TRUE(store().openingReport().rebuilt.empty());
}

TEST_F(DamagedFileRepairTest, AFreeListThatNamesPagesInUseIsVacuumedAway) {
    fillWithFreePages();
    const DamagedDatabase damaged(file());
    std::fstream bytes(file(), std::ios::in | std::ios::out | std::ios::binary);
    const auto numberAt = [&](std::uint64_t at) {
        unsigned char b[4] = {};
        bytes.seekg(static_cast<std::streamoff>(at));
        bytes.read(reinterpret_cast<char*>(b), 4);
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    };
    const std::uint32_t trunk = numberAt(32);
    ASSERT_NE(trunk, 0u);
    const std::uint64_t start = std::uint64_t{trunk - 1} * damaged.pageSize();
    const std::uint32_t count = numberAt(start + 4);
    int bit = 0;
    while (count & (1u << bit)) ++bit;
    // Past its count the trunk still names pages it handed out since, now
    // leaves of the notes: one bit of the count names them again.
    const auto inUse = damaged.pages("notes", "leaf");
    ASSERT_GE(inUse.size(), std::size_t{1} << bit);
    for (std::uint32_t k = 0; k < (1u << bit); ++k) {
        const std::uint32_t page = inUse[k];
        const char number[4] = {static_cast<char>(page >> 24), static_cast<char>(page >> 16),
                                static_cast<char>(page >> 8), static_cast<char>(page)};
        bytes.seekp(static_cast<std::streamoff>(start + 8 + 4 * (count + k)));
        bytes.write(number, 4);
    }
    bytes.close();
    damaged.flipFreeListLeafCountBit(bit);
    ASSERT_NO_THROW(store());
    EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{LibraryIntegrity::freeList});
    EXPECT_TRUE(store().openingReport().damagedRecords.empty());
    EXPECT_EQ(linkRows(), links_);
    expectWholeAndWorking();
}

TEST_F(DamagedFileRepairTest, DerivedDamageBesideDamagedRecordsIsBuiltAgain) {
    fill();
    const DamagedDatabase damaged(file());
    damaged.damageRoot("noteHistory");
    damaged.damageLeaf("search_data");
    ASSERT_NO_THROW(store());
    // With the pages the damaged ones used, which nothing uses now.
    EXPECT_EQ(store().openingReport().rebuilt, (std::set<std::string>{"search", LibraryIntegrity::freeList}));
    EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_TRUE(store().openingReport().damagedRecords.empty());
    EXPECT_EQ(store().notes(LibraryFilter::all(), "word57").size(), 1u);
    EXPECT_FALSE(store().checkIntegrity().damaged());
}

TEST_F(DamagedFileRepairTest, AnIndexOfDamagedRecordsIsBuiltOnceTheRecordsAreMendedInPlace) {
    fill();
    const DamagedDatabase damaged(file());
    damaged.damageRoot("noteHistory");
    damaged.damageRoot("history_note_recorded");
    const std::string before = digest();
    ASSERT_NO_THROW(store());
    const auto& report = store().openingReport();
    EXPECT_EQ(report.mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_TRUE(report.damagedRecords.empty());
    EXPECT_TRUE(report.rebuilt.count("history_note_recorded"));
    // The damaged file is kept whole beside the library, as a restore keeps it.
    ASSERT_FALSE(report.keptCopy.empty());
    EXPECT_EQ(report.keptCopy.parent_path(), file().parent_path());
    EXPECT_EQ(report.keptCopy.filename().string().rfind("Library (damaged ", 0), 0u);
    EXPECT_EQ(crypto::hexString(crypto::sha256(files::readFile(report.keptCopy))), before);
    // The library holds every note the kept file does: none is waiting to be read back.
    const auto readBack = store().metadata(NoteRepository::damagedLibrariesReadBackKey);
    ASSERT_TRUE(readBack.has_value());
    EXPECT_NE(std::string(readBack->begin(), readBack->end()).find(report.keptCopy.filename().string()),
              std::string::npos);
    EXPECT_EQ(titles(), titles_);
    int told = 0;
    store().onDamage([&] { ++told; });
    expectEveryWriteWorks(store());
    EXPECT_FALSE(store().checkIntegrity().damaged());
    EXPECT_EQ(told, 0);
    reopen();
    EXPECT_TRUE(store().openingReport().mendedRecords.empty());
    EXPECT_TRUE(store().openingReport().rebuilt.empty());
}

TEST_F(DamagedFileRepairTest, ARebuildThatCannotReadItsTableIsNeverToldAsNewDamage) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    const DamagedDatabase damaged(file());
    damaged.damageRoot("noteHistory");
    damaged.damageRoot("history_note_recorded");
    damaged.damageRoot("search_data");
    NoteRepositoryProbe::reopenDatabase(open, {});
    // The damaged file cannot be kept beside the library: its records stay
    // as they are, and the index on them is left.
    NoteRepositoryProbe::setFaultHook(open, [](std::string_view step) {
        if (step == "mendRecords") throw std::runtime_error("no room for the copy");
    });
    // Typing a search meets the damaged search index.
    bool met = false;
    for (int i = 10; i < 120 && !met; ++i) {
        try {
            open.notes(LibraryFilter::all(), "word" + std::to_string(i));
        } catch (const std::exception&) {
            met = true;
        }
    }
    ASSERT_TRUE(met);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
    const auto finding = open.checkIntegrity();
    EXPECT_EQ(finding.damage, LibraryIntegrity::Damage::records);
    EXPECT_TRUE(finding.objects.count("history_note_recorded"));
    // Only what was built again is said to be.
    EXPECT_EQ(finding.rebuilt, std::set<std::string>{"search"});
    EXPECT_TRUE(finding.mend.tables.empty());
    // The rebuild's own failure is no new damage: told once, and writes allowed.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(open.refusesWrites());
    for (int i : {57, 77, 119}) EXPECT_EQ(open.notes(LibraryFilter::all(), "word" + std::to_string(i)).size(), 1u);
    EXPECT_EQ(told, 1);
    EXPECT_NO_THROW(open.save(note("# Typed beside the damaged history"), true));
    // The next check, with room for the copy, mends the records and builds the index.
    NoteRepositoryProbe::setFaultHook(open, {});
    const auto mended = open.checkIntegrity();
    EXPECT_FALSE(mended.damaged());
    EXPECT_EQ(mended.mend.tables, std::set<std::string>{"noteHistory"});
    EXPECT_TRUE(mended.rebuilt.count("history_note_recorded"));
    expectEveryWriteWorks(open);
}

/// The library of DamagedFileTest, whose four attachments no note's text
/// names, with notes that name a file of their own: a text file a later
/// version holds, a picture and a PDF that no version holds, and a protected
/// note's sealed file that a version holds. Closed afterwards.
class LostAttachmentRecordsTest : public DamagedFileTest {
protected:
    void fill() override {
        DamagedFileTest::fill();
        AttachmentService attaching;
        const auto attach = [&](const std::string& name, const Note& owner, const std::optional<SymmetricKey>& key) {
            const auto picked = folder.path() / name;
            files::writeAtomically(picked, "the bytes of " + name);
            return attaching.insert(picked, owner.id, store(), key);
        };
        const auto linked = [&](Note owner, const Attachment& attachment) {
            owner = *store().note(owner.id);
            owner.markdown += "\n" + AttachmentService::markdown(attachment) + "\n";
            return store().save(owner, true);
        };
        Note receiptNote = store().save(note("# Receipt\n"), true);
        named_.push_back(attach("receipt.txt", receiptNote, std::nullopt));
        receiptNote = linked(receiptNote, named_.back());
        clock->advance(301);
        receiptNote.markdown += "\nEdited later.";
        store().save(receiptNote, true);
        for (const char* name : {"Photo of us.png", "Manual [draft].pdf"}) {
            const Note owner = store().save(note(std::string("# ") + name + "\n"), true);
            named_.push_back(attach(name, owner, std::nullopt));
            linked(owner, named_.back());
        }
        EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
        auto protection = encryption.protect("# Secret\nHidden words", "a long password");
        Note secret(Uuid::random(), "", clock->now());
        secret.encryption = protection.envelope;
        secret = store().save(encryption.updating(secret, "# Secret\nHidden words", protection.key), true);
        secretKey_ = protection.key;
        named_.push_back(attach("scan.txt", secret, secretKey_));
        clock->advance(301);
        store().save(encryption.updating(*store().note(secret.id), "# Secret\nHidden words, more", *secretKey_), true);
        for (const auto& attachment : named_) bytes_[attachment.id] = files::readFile(store().assetURL(attachment));
        for (const auto& attachment : store().attachments(std::nullopt)) {
            if (!bytes_.count(attachment.id)) unnamed_.insert(attachment.relativePath);
        }
        reopen();
    }

    /// Each file a note names has its record as before and its file in
    /// "Attachments" as it was; the sealed one opens with its note's key.
    void expectNamedFilesRecorded() {
        for (const auto& attachment : named_) {
            SCOPED_TRACE(attachment.name);
            const auto back = store().attachment(attachment.id);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->noteID, attachment.noteID);
            EXPECT_EQ(back->name, attachment.name);
            EXPECT_EQ(back->relativePath, attachment.relativePath);
            EXPECT_EQ(back->contentType, attachment.contentType);
            EXPECT_EQ(back->isEncrypted, attachment.isEncrypted);
            EXPECT_EQ(files::readFile(store().assetURL(*back)), bytes_[attachment.id]);
        }
        EXPECT_EQ(AttachmentService::data(*store().attachment(named_.back().id), store(), secretKey_),
                  files::readFile(folder.path() / "scan.txt"));
    }

    std::vector<Attachment> named_;
    std::map<Uuid, Data> bytes_;
    std::set<std::string> unnamed_;
    std::optional<SymmetricKey> secretKey_;
};

TEST_F(LostAttachmentRecordsTest, AMendGivesEachFileANoteNamesItsRecordAgainAndKeepsTheRestAside) {
    fill();
    DamagedDatabase(file()).damageRoot("attachments");
    ASSERT_NO_THROW(store());
    const auto report = store().openingReport();
    EXPECT_EQ(report.mendedRecords, std::set<std::string>{"attachments"});
    expectNamedFilesRecorded();
    // Only the files no note names are kept aside, as of unknown origin.
    EXPECT_EQ(report.keptFiles, unnamed_.size());
    ASSERT_FALSE(report.keptFolder.empty());
    std::set<std::string> kept;
    for (const auto& name : files::contents(report.keptFolder)) kept.insert(name);
    EXPECT_EQ(kept, unnamed_);
    expectEveryWriteWorks(store());
    EXPECT_FALSE(store().checkIntegrity().damaged());
    reopen();
    EXPECT_EQ(store().openingReport().keptFiles, 0u);
    expectNamedFilesRecorded();
}

TEST_F(LostAttachmentRecordsTest, AMendWhileTheLibraryIsOpenGivesEachFileANoteNamesItsRecordAgain) {
    fill();
    NoteRepositoryProbe::reopenDatabase(store(), [&] { DamagedDatabase(file()).damageRoot("attachments"); });
    EXPECT_EQ(store().checkIntegrity(true).mend.tables, std::set<std::string>{"attachments"});
    expectNamedFilesRecorded();
    // The files no note names stay where they are until the next opening keeps them aside.
    for (const auto& name : unnamed_) EXPECT_TRUE(files::itemExists(store().assetsURL() / name)) << name;
    reopen();
    EXPECT_EQ(store().openingReport().keptFiles, unnamed_.size());
    expectNamedFilesRecorded();
}

// A mend keeps every version the history's pages still hold: a root lost,
// overwritten or one the disk will not read, leaves its leaves, read from the
// kept file directly (a version deleted stays deleted), and the mend tells
// nothing lost; a leaf the disk will not read costs its own versions alone,
// told as lost, and is blank in the kept file and named.
TEST_F(DamagedFileRepairTest, AMendKeepsEveryVersionTheHistorysPagesStillHold) {
    struct Case {
        std::string what;
        bool unreadable;
        bool leaf;
    };
    for (const auto& [what, unreadable, leaf] : std::vector<Case>{{"the root overwritten", false, false},
                                                                  {"the root unreadable", true, false},
                                                                  {"a leaf unreadable", true, true}}) {
        SCOPED_TRACE(what);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        // A version deleted stays deleted, though its bytes stay on its page.
        NoteRepositoryProbe::execute(store(),
                                     "DELETE FROM noteHistory WHERE rowid = (SELECT max(rowid) FROM noteHistory)");
        const auto before = versions();
        reopen();
        const DamagedDatabase damaged(file());
        const auto tree = pagesOfTable(file(), "noteHistory");
        ASSERT_GT(tree.leaves.size(), 2u);
        ASSERT_NE(tree.leaves.front(), tree.root);
        const std::uint32_t page = leaf ? tree.leaves.at(2) : tree.root;
        const std::size_t lost = leaf ? tree.rowsOnLeaf.at(2) : 0;
        std::optional<DiskFaults> disk;
        if (unreadable) {
            disk.emplace();
            disk->makeUnreadable(file(), {page});
        } else {
            damaged.overwritePage(page);
        }
        ASSERT_NO_THROW(store());
        const auto report = store().openingReport();
        EXPECT_EQ(report.mendedRecords, std::set<std::string>{"noteHistory"});
        // Told as losing rows only where a leaf's rows are gone.
        EXPECT_EQ(report.mendedRecordsLosingRows,
                  leaf ? std::set<std::string>{"noteHistory"} : std::set<std::string>{});
        EXPECT_TRUE(report.damagedRecords.empty());
        EXPECT_EQ(report.keptCopyUnreadable,
                  unreadable ? std::vector<std::uint32_t>{page} : std::vector<std::uint32_t>{});
        const auto after = versions();
        EXPECT_EQ(after.size(), before.size() - lost);
        EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
        ASSERT_FALSE(report.keptCopy.empty());
        const Data kept = files::readFile(report.keptCopy);
        ASSERT_EQ(kept.size() % damaged.pageSize(), 0u);
        const auto keptPage = kept.begin() + static_cast<std::ptrdiff_t>(std::size_t{page - 1} * damaged.pageSize());
        EXPECT_EQ(std::all_of(keptPage, keptPage + damaged.pageSize(), [](std::uint8_t byte) { return byte == 0; }),
                  unreadable);
        EXPECT_EQ(titles(), titles_);
        EXPECT_FALSE(store().checkIntegrity().damaged());
        reopen();
        EXPECT_TRUE(store().openingReport().mendedRecords.empty());
        EXPECT_EQ(versions(), after);
        EXPECT_FALSE(store().refusesWrites());
    }
}

// A version saved while a mend runs is kept: the mend reads the damaged
// table and writes it again in one turn that no other write enters, and the
// save waits for it.
TEST_F(DamagedFileRepairTest, AVersionSavedWhileTheHistoryIsMendedIsKept) {
    fill();
    auto& open = store();
    DamagedDatabase(file()).damageLeaf("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    bool saved = false;
    std::string failure;
    NoteRepositoryProbe::database(open).whenWaiting([&] {
        const std::lock_guard guard(lock);
        waiting = true;
        changed.notify_all();
    });
    std::thread saving;
    // Between the reading of the damaged history and its rewriting.
    NoteRepositoryProbe::setFaultHook(open, [&](std::string_view step) {
        if (step != "rewriteRecords" || saving.joinable()) return;
        saving = std::thread([&] {
            try {
                Note edited = *open.note(long_.id);
                edited.markdown += "\nTyped while the history is mended.";
                open.save(edited, true);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            const std::lock_guard guard(lock);
            saved = true;
            changed.notify_all();
        });
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return waiting || saved; });
    });
    const auto finding = open.checkIntegrity();
    ASSERT_TRUE(saving.joinable());
    saving.join();
    NoteRepositoryProbe::setFaultHook(open, {});
    NoteRepositoryProbe::database(open).whenWaiting({});
    EXPECT_EQ(failure, "");
    EXPECT_EQ(finding.mend.tables, std::set<std::string>{"noteHistory"});
    EXPECT_EQ(open.noteHistory(long_.id).size(), 1u);
    EXPECT_NE(open.note(long_.id)->markdown.find("Typed while the history is mended."), std::string::npos);
    EXPECT_FALSE(open.checkIntegrity().damaged());
}

// A mend that fails after the damaged file was kept (a full disk stops the
// rewriting) removes its copy: none is left that nothing names, each check
// again makes none, and the one that mends keeps one.
TEST_F(DamagedFileRepairTest, AMendThatFailsRemovesItsCopy) {
    fill();
    DiskFaults disk;
    auto& open = store();
    DamagedDatabase(file()).damageRoot("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    disk.setSpace(DiskFaults::Space::full);
    for (int check = 0; check < 2; ++check) {
        const auto finding = open.checkIntegrity();
        EXPECT_EQ(finding.stopped, platform::StorageFailure::diskFull);
        EXPECT_TRUE(finding.mend.tables.empty());
        EXPECT_TRUE(finding.mend.keptCopy.empty());
        EXPECT_EQ(keptCopies(), std::vector<std::string>{});
    }
    disk.setSpace(DiskFaults::Space::free);
    const auto mended = open.checkIntegrity();
    EXPECT_EQ(mended.mend.tables, std::set<std::string>{"noteHistory"});
    EXPECT_EQ(keptCopies(), std::vector<std::string>{mended.mend.keptCopy.filename().string()});
    EXPECT_FALSE(open.checkIntegrity().damaged());
}

/// A library of 45 short notes whose search index takes one flipped bit at a time.
class SearchIndexFlipTest : public DamagedFileTest {
protected:
    void fill() override {
        store().inOneTransaction([&] {
            for (int i = 0; i < 45; ++i) {
                store().save(note("# Note " + std::to_string(i) + "\n\nword" + std::to_string(i) +
                                  (i % 3 == 0 ? " thoughts" : "") + " and a line of text #tag" + std::to_string(i % 4)),
                             true);
            }
        });
        reopen();
    }
};

TEST_F(SearchIndexFlipTest, NoFlipInTheSearchIndexStopsANewNoteOrLeavesSearchesWrong) {
    fill();
    const Data whole = files::readFile(file());
    const DamagedDatabase damaged(file());
    std::vector<std::uint32_t> pages;
    for (const char* tree : {"search_data", "search_idx", "search_content", "search_docsize", "search_config"}) {
        for (const auto page : damaged.pages(tree)) pages.push_back(page);
    }
    ASSERT_FALSE(pages.empty());
    std::mt19937 random(20261216);
    for (int flip = 0; flip < 200; ++flip) {
        reopen();
        files::writeAtomically(file(), whole);
        const std::uint32_t page = pages[random() % pages.size()];
        const std::uint64_t at = std::uint64_t{page - 1} * damaged.pageSize() + random() % damaged.pageSize();
        const int bit = static_cast<int>(random() % 8);
        SCOPED_TRACE("page " + std::to_string(page) + ", byte " + std::to_string(at) + ", bit " + std::to_string(bit));
        damaged.flipBitAt(at, bit);
        ASSERT_NO_THROW(store());
        EXPECT_NO_THROW(store().save(note("# Fresh\n\nfreshword"), true));
        EXPECT_EQ(store().notes(LibraryFilter::all(), "freshword").size(), 1u);
        for (int i : {12, 27, 44}) {
            const auto found = store().notes(LibraryFilter::all(), "word" + std::to_string(i));
            ASSERT_EQ(found.size(), 1u) << i;
            EXPECT_EQ(found[0].title, "Note " + std::to_string(i));
        }
        EXPECT_EQ(store().notes(LibraryFilter::all(), "thoughts").size(), 15u);
        EXPECT_FALSE(store().refusesWrites());
    }
}

}  // namespace
}  // namespace yelk::testing
