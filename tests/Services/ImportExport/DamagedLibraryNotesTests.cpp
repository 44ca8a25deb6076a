// The notes a damaged library still holds come back once a backup was
// restored in its place: those the backup lacks as they were, those it holds
// in an older version as copies beside them; damaged as disks damage files
// (a page of the notes table, the header, the file cut short).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "ImportExportFixture.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/KeyStore.hpp"
#include "Platform/Progress.hpp"
#include "Platform/Text.hpp"
#include "Support/DamagedDatabase.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/NoteCopy.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

enum class DatabaseDamage { notesPage, notesRoot, header, cutInHalf };

std::string damageName(DatabaseDamage damage) {
    switch (damage) {
        case DatabaseDamage::notesPage: return "NotesPage";
        case DatabaseDamage::notesRoot: return "NotesRoot";
        case DatabaseDamage::header: return "Header";
        case DatabaseDamage::cutInHalf: return "CutInHalf";
    }
    return "";
}

/// The stored record of every note of the closed database `path`, by id.
std::map<Uuid, std::string> storedPayloads(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, payload FROM notes", -1, &statement, nullptr);
    std::map<Uuid, std::string> out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto id = Uuid::parse(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        out[*id] = std::string(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

/// The root page of `table` in the closed database `path`.
std::uint32_t rootPageOf(const fs::path& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::uint32_t page = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) page = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return page;
}

std::string bytesOf(const fs::path& path, std::uint64_t offset, std::uint64_t count) {
    const Data all = files::readFile(path);
    const auto end = std::min<std::uint64_t>(all.size(), offset + count);
    return std::string(all.begin() + static_cast<std::ptrdiff_t>(offset), all.begin() + static_cast<std::ptrdiff_t>(end));
}

class DamagedLibraryNotesTest : public ImportExportTest, public ::testing::WithParamInterface<DatabaseDamage> {
protected:
    fs::path root() const { return folder.path() / "Damaged"; }
    fs::path database() const { return root() / "Library.sqlite"; }

    /// A library of 48 notes whose automatic backup holds the first 43:
    /// after it, two of them were edited and five written, one protected
    /// and one with a picture.
    void build() {
        EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
        files::createFolders(folder.path() / "Picked");
        writeText(folder.path() / "Picked" / "photo.jpeg", "the bytes of a picture taken after the backup");
        NoteRepository library(root(), clock);
        for (int i = 0; i < 43; ++i) {
            std::string text = "# Note " + std::to_string(i) + "\n\n";
            for (int line = 0; line < 6; ++line) text += "Line " + std::to_string(line) + " of note " + std::to_string(i) + " in the library.\n";
            older.push_back(library.save(Note(Uuid::random(), text, clock->now()), true));
        }
        package = root() / NoteRepository::automaticBackupsFolder /
                  AutomaticBackupService::packageName(Uuid::random(), clock->now(), Uuid::random());
        files::createFolders(package.parent_path());
        service.backup(library, package);
        clock->advance(60);
        for (const int index : {40, 41}) {
            Note note = older[static_cast<std::size_t>(index)];
            note.markdown += "\nAn edit made after the backup.\n";
            edited.push_back(library.save(note, true));
        }
        for (int i = 0; i < 4; ++i) {
            newer.push_back(library.save(
                Note(Uuid::random(), "# Later " + std::to_string(i) + "\n\nWritten after the backup.", clock->now()),
                true));
        }
        picture = AttachmentService().insert(folder.path() / "Picked" / "photo.jpeg", newer[0].id, library);
        newer[0].markdown += "\n\n" + AttachmentService::markdown(picture);
        newer[0] = library.save(newer[0], true);
        auto protection = encryption.protect("# Sealed later\n\nHidden words.", password);
        Note sealed(Uuid::random(), "", clock->now());
        sealed.encryption = protection.envelope;
        newer.push_back(library.save(encryption.updating(sealed, "# Sealed later\n\nHidden words.", protection.key), true));
    }

    /// What a damage took: the notes whose records are gone, and how many of
    /// them the file still names.
    struct Taken {
        std::set<Uuid> gone;
        std::size_t named = 0;
        /// Those of `gone` the file still names.
        std::set<Uuid> namedIDs;
    };
    /// Damages the closed library; a damaged page of the notes holds none
    /// of `spared` (by default the notes written after the backup).
    Taken damage(DatabaseDamage how, std::set<Uuid> spared = {}) {
        const auto payloads = storedPayloads(database());
        Taken lost;
        std::set<Uuid> wanted = std::move(spared);
        if (wanted.empty()) {
            for (const auto& note : newer) wanted.insert(note.id);
            for (const auto& note : edited) wanted.insert(note.id);
        }
        const std::uint32_t pageSize = pageSizeOf(database());
        switch (how) {
            case DatabaseDamage::notesPage: {
                // A page holding none of the notes to spare: those must come back.
                for (const auto page : pagesOfTable(database(), "notes").leaves) {
                    const std::string bytes = bytesOf(database(), std::uint64_t(page - 1) * pageSize, pageSize);
                    std::set<Uuid> onPage;
                    for (const auto& [id, payload] : payloads) {
                        if (bytes.find(id.string()) != std::string::npos) onPage.insert(id);
                    }
                    if (std::none_of(onPage.begin(), onPage.end(), [&](const Uuid& id) { return wanted.contains(id); })) {
                        damagePage(database(), page);
                        return {onPage, onPage.size(), {}};
                    }
                }
                ADD_FAILURE() << "no page without the notes to spare";
                return lost;
            }
            case DatabaseDamage::notesRoot:
                // The page above every leaf of the notes: the leaves are all there.
                damagePage(database(), rootPageOf(database(), "notes"));
                return lost;
            case DatabaseDamage::header:
                zeroHeader(database());
                return lost;
            case DatabaseDamage::cutInHalf: {
                // The rows after the cut go; those the first half still
                // names (in an index, a queue entry, a full-text row) count
                // as unreadable.
                const std::uint64_t kept = fs::file_size(database()) / 2 / pageSize * pageSize;
                const std::string head = bytesOf(database(), 0, kept);
                for (const auto& [id, payload] : payloads) {
                    if (head.find(payload) == std::string::npos) {
                        if (head.find(id.string()) != std::string::npos) {
                            ++lost.named;
                            lost.namedIDs.insert(id);
                        }
                        lost.gone.insert(id);
                    }
                }
                cutInHalf(database());
                return lost;
            }
        }
        return lost;
    }

    std::vector<Note> older, edited, newer;
    Attachment picture;
    fs::path package;
    const std::string password = "a long password";
};

TEST_P(DamagedLibraryNotesTest, NotesTheBackupLacksOrHoldsOlderComeBackBesideIt) {
    build();
    // Closed: its log folded into the file, as the app leaves it.
    ASSERT_FALSE(files::itemExists(database().string() + "-wal"));
    const Taken taken = damage(GetParam());
    const std::set<Uuid>& lost = taken.gone;
    const auto aside = service.restoreDamagedLibrary(root(), package);

    NoteRepository restored(root(), clock);
    ASSERT_EQ(restored.allNotes(true).size(), 43u);  // the backup's
    EXPECT_THAT(DamagedLibraryNotes::waiting(restored), ::testing::ElementsAre(aside.database));
    const auto back = DamagedLibraryNotes::bringBackFromDamaged(aside.database, aside.attachments, restored);

    std::size_t expected = 0;
    for (const auto& note : newer) {
        if (lost.contains(note.id)) continue;
        ++expected;
        const auto stored = restored.note(note.id);
        ASSERT_TRUE(stored.has_value()) << note.title;
        EXPECT_EQ(stored->markdown, note.markdown);
        EXPECT_EQ(stored->title, note.title);
        EXPECT_EQ(stored->encryption, note.encryption);
    }
    for (const auto& note : edited) {
        const Note backup = older[static_cast<std::size_t>(&note - edited.data()) + 40];
        EXPECT_EQ(restored.note(note.id)->markdown, backup.markdown) << "the backup's version stays";
        if (lost.contains(note.id)) continue;
        ++expected;
        const auto copies = restored.notes(LibraryFilter::all(), "edit made after");
        const auto copy = std::find_if(copies.begin(), copies.end(), [&](const Note& c) {
            return c.title == note.title + std::string(DamagedLibraryNotes::copySuffix);
        });
        ASSERT_NE(copy, copies.end()) << note.title;
        // Its own title line tells it apart: no heading is added above it.
        EXPECT_EQ(copy->markdown, NoteCopy::titledText(note.markdown, std::string(DamagedLibraryNotes::copySuffix)));
        EXPECT_EQ(MarkdownEngine::headings(copy->markdown).size(), MarkdownEngine::headings(note.markdown).size());
    }
    EXPECT_EQ(back.notes, expected);
    // Only the notes the restored library lacks count as unreadable, named
    // by the titles the damaged file still holds.
    std::set<std::string> lostTitles;
    std::size_t lacking = 0;
    for (const auto& id : taken.namedIDs) {
        if (restored.note(id)) continue;
        ++lacking;
        for (const auto& note : newer) {
            if (note.id == id) lostTitles.insert(note.title);
        }
    }
    EXPECT_EQ(back.unreadable, lacking);
    EXPECT_LE(back.unreadableTitles.size(), back.unreadable);
    for (const auto& title : back.unreadableTitles) EXPECT_TRUE(lostTitles.contains(title)) << title;
    if (GetParam() == DatabaseDamage::cutInHalf) {
        EXPECT_GT(back.unreadable, 0u);
    }
    // A newer note lost with its page comes back from its last version, told apart.
    std::size_t fromLastVersion = 0;
    for (const auto& note : newer) {
        if (!lost.contains(note.id) || !restored.note(note.id)) continue;
        ++fromLastVersion;
        EXPECT_EQ(restored.note(note.id)->title, note.title +
                                                     std::string(DamagedLibraryNotes::lastVersionSuffix));
    }
    EXPECT_EQ(back.fromLastVersion, fromLastVersion);
    EXPECT_EQ(restored.allNotes(true).size(), 43 + expected + fromLastVersion);

    // The picture came with its note, the sealed note opens with its password.
    if (!lost.contains(newer[0].id)) {
        const auto attachments = restored.attachments(newer[0].id);
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].id, picture.id);
        EXPECT_EQ(readText(restored.assetURL(attachments[0])), "the bytes of a picture taken after the backup");
    }
    if (!lost.contains(newer[4].id)) {
        const auto sealed = restored.note(newer[4].id);
        EXPECT_TRUE(sealed->markdown.empty());
        EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
        EXPECT_EQ(encryption.unlock(*sealed->encryption, password).markdown, "# Sealed later\n\nHidden words.");
    }

    // Read back once: not waiting any more, and a second reading stores nothing twice.
    EXPECT_THAT(DamagedLibraryNotes::waiting(restored), ::testing::IsEmpty());
    const auto again = DamagedLibraryNotes::bringBackFromDamaged(aside.database, aside.attachments, restored);
    EXPECT_EQ(again.notes + again.fromLastVersion, 0u);
    EXPECT_EQ(restored.allNotes(true).size(), 43 + expected + fromLastVersion);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLibraryNotesTest,
                         ::testing::Values(DatabaseDamage::notesPage, DatabaseDamage::notesRoot, DatabaseDamage::header, DatabaseDamage::cutInHalf),
                         [](const auto& info) { return damageName(info.param); });

/// The bytes of a file, read as the reader reads them: counting what is
/// read, and failing as a disk fails on the sector at `unreadable` (none: -1).
class DiskBytes final : public DamagedLibraryReader::Source {
public:
    explicit DiskBytes(ByteView bytes, std::int64_t unreadable = -1) : bytes_(bytes), unreadable_(unreadable) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
        if (unreadable_ >= 0 && std::uint64_t(unreadable_) >= offset && std::uint64_t(unreadable_) < offset + count) {
            throw files::FileError::of("Couldn't read", "Library (damaged).sqlite", EIO, false);
        }
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
        std::memcpy(into, bytes_.data() + offset, n);
        read_ += n;
        return n;
    }
    std::uint64_t bytesRead() const { return read_; }

private:
    ByteView bytes_;
    std::int64_t unreadable_;
    mutable std::uint64_t read_ = 0;
};

std::set<Uuid> idsOf(const DamagedLibraryReader::Found& found) {
    std::set<Uuid> ids;
    for (const auto& note : found.notes) ids.insert(note.note.id);
    return ids;
}

void putBig16(Data& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

/// The library of DamagedLibraryNotesTest, read back in other ways.
class DamagedLibraryReading : public DamagedLibraryNotesTest {
protected:
    /// A leaf of the notes holding a newer note (not in the backup), with the ids of the notes on it.
    std::pair<std::uint32_t, std::set<Uuid>> leafOfNewerNotes() {
        const auto payloads = storedPayloads(database());
        const std::uint32_t pageSize = pageSizeOf(database());
        for (const auto page : pagesOfTable(database(), "notes").leaves) {
            const std::string bytes = bytesOf(database(), std::uint64_t(page - 1) * pageSize, pageSize);
            std::set<Uuid> onPage;
            for (const auto& [id, payload] : payloads) {
                if (bytes.find(id.string()) != std::string::npos) onPage.insert(id);
            }
            if (onPage.contains(newer[1].id)) return {page, onPage};
        }
        ADD_FAILURE() << "no leaf holds the newer notes";
        return {};
    }
    /// No library yet: the next build() makes it afresh.
    void freshLibrary() {
        files::removeRecursively(root());
        older.clear();
        edited.clear();
        newer.clear();
    }
    /// Sets the library aside as a restore of its backup does; the restored library.
    std::unique_ptr<NoteRepository> restoreBackup() {
        aside_ = service.restoreDamagedLibrary(root(), package);
        return std::make_unique<NoteRepository>(root(), clock);
    }
    ImportExportService::SetAside aside_;
    std::optional<DamagedLibraryNotes::BroughtBack> recovered_;
};

// A header whose page size or reserved bytes were changed (one bit, or to
// another allowed size), a cell count overwritten, a sector that will not
// read: every note on a page that reads comes back.
TEST_F(DamagedLibraryReading, DamagedHeadersCountsAndUnreadableSectorsLoseOnlyTheNotesTheyHold) {
    build();
    const Data whole = files::readFile(database());
    const std::set<Uuid> all = idsOf(DamagedLibraryReader::read(whole, ByteView()));
    ASSERT_EQ(all.size(), 48u);
    const std::uint32_t pageSize = pageSizeOf(database());
    const auto [leaf, onLeaf] = leafOfNewerNotes();
    const std::uint64_t leafStart = std::uint64_t(leaf - 1) * pageSize;
    const std::vector<std::pair<const char*, std::function<void(Data&)>>> headers = {
        {"page size 512", [](Data& bytes) { putBig16(bytes, 16, 512); }},
        {"page size 1,024", [](Data& bytes) { putBig16(bytes, 16, 1024); }},
        {"page size 65,536", [](Data& bytes) { putBig16(bytes, 16, 1); }},
        {"a bit of the reserved bytes", [](Data& bytes) { bytes[20] ^= 0x20; }},
        {"a low bit of the reserved bytes", [](Data& bytes) { bytes[20] ^= 0x08; }},
        {"the cell count of a leaf", [&](Data& bytes) { putBig16(bytes, leafStart + 3, 0xFFFF); }},
    };
    for (const auto& [what, damage] : headers) {
        SCOPED_TRACE(what);
        Data damaged = whole;
        damage(damaged);
        EXPECT_EQ(idsOf(DamagedLibraryReader::read(damaged, ByteView())), all);
    }
    // A sector of the leaf the disk cannot read (EIO): its notes are lost, no more.
    const DiskBytes disk(whole, static_cast<std::int64_t>(leafStart + 512));
    DamagedLibraryReader::Found found;
    ASSERT_NO_THROW(found = DamagedLibraryReader::read(disk, nullptr));
    std::set<Uuid> expected;
    std::set_difference(all.begin(), all.end(), onLeaf.begin(), onLeaf.end(), std::inserter(expected, expected.end()));
    EXPECT_EQ(idsOf(found), expected);
    // Counted as the index over the ids names them, by the titles the index over the titles gives.
    std::map<Uuid, std::string> titleOf;
    for (const auto& note : older) titleOf[note.id] = note.title;
    for (const auto& note : newer) titleOf[note.id] = note.title;
    std::size_t named = 0;
    for (const auto& unreadable : found.unreadable) {
        if (!unreadable.id || !onLeaf.contains(*unreadable.id)) continue;
        ++named;
        EXPECT_EQ(unreadable.title, titleOf[*unreadable.id]);
    }
    EXPECT_EQ(named, onLeaf.size());
}

// A leaf's cell count raised past the pointers the page holds, lowered by
// one, or set to zero: the cells its intact pointers lead to are all read,
// and the pointers the count hides name no note that is not there.
TEST_F(DamagedLibraryReading, ALeafsDamagedCellCountHidesNoCellItsPointersLeadTo) {
    build();
    const Data whole = files::readFile(database());
    const std::set<Uuid> all = idsOf(DamagedLibraryReader::read(whole, ByteView()));
    ASSERT_EQ(all.size(), 48u);
    const std::uint32_t pageSize = pageSizeOf(database());
    std::vector<std::uint32_t> leaves;
    for (const auto page : pagesOfTable(database(), "notes").leaves) leaves.push_back(page);
    const std::vector<std::pair<const char*, std::function<std::uint32_t(std::uint32_t)>>> counts = {
        {"raised by 256", [](std::uint32_t count) { return count + 256; }},
        {"lowered by one", [](std::uint32_t count) { return count - 1; }},
        {"zero", [](std::uint32_t) { return 0u; }},
    };
    for (const auto& [what, damaged] : counts) {
        for (const auto leaf : leaves) {
            SCOPED_TRACE(std::string(what) + ", page " + std::to_string(leaf));
            const std::size_t header = std::size_t(leaf - 1) * pageSize + (leaf == 1 ? 100 : 0);
            Data bytes = whole;
            putBig16(bytes, header + 3, damaged((std::uint32_t(bytes[header + 3]) << 8) | bytes[header + 4]));
            const auto found = DamagedLibraryReader::read(bytes, ByteView());
            std::vector<Uuid> missing;
            const std::set<Uuid> read = idsOf(found);
            std::set_difference(all.begin(), all.end(), read.begin(), read.end(), std::back_inserter(missing));
            EXPECT_EQ(missing.size(), 0u);
            EXPECT_EQ(found.unreadable.size(), 0u);
        }
    }
}

// One bit flipped in the record of a note newer than the backup (a key's
// letter, a byte of its text): the read-back brings its text back as a note
// of its own whose title line ends in "(recovered)", and names nothing as
// unreadable.
TEST_F(DamagedLibraryReading, ANoteRecordOneBitKeepsFromDecodingComesBackRecovered) {
    struct Case {
        const char* what;
        std::size_t note;  // which of the newer notes
        std::string part;
        std::size_t at;
        int bit;
        std::string from, to;
    };
    const std::vector<Case> cases = {
        {"a key's letter", 2, "\"revision\"", 1, 2, "", ""},
        {"an ill-formed byte in the text", 2, "Written", 1, 7, "Written", "W\uFFFD" "itten"},
        {"a key's letter of the note with a picture", 0, "\"isPinned\"", 3, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshLibrary();
        build();
        const Note& hidden = newer[c.note];
        const std::string payload = json::dump(hidden.toJson());
        DamagedDatabase(database()).flipBit("notes", payload, payload.find(c.part) + c.at, c.bit);
        const auto found = DamagedLibraryReader::read(database());
        const auto recovered = std::find_if(found.notes.begin(), found.notes.end(),
                                            [&](const auto& note) { return note.recoveredFrom == hidden.id; });
        ASSERT_NE(recovered, found.notes.end());
        EXPECT_EQ(found.notes.size(), 48u);
        EXPECT_TRUE(found.unreadable.empty());

        auto restored = restoreBackup();
        const auto back = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored);
        EXPECT_EQ(back.notes, newer.size() + edited.size());
        EXPECT_EQ(back.unreadable, 0u);
        std::string text = hidden.markdown;
        if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
        const auto stored = restored->note(recovered->note.id);
        ASSERT_TRUE(stored.has_value());
        // Its picture comes with it, as a file of its own.
        const auto attachments = restored->attachments(stored->id);
        if (c.note == 0) {
            ASSERT_EQ(attachments.size(), 1u);
            EXPECT_NE(attachments[0].id, picture.id);
            EXPECT_EQ(readText(restored->assetURL(attachments[0])), "the bytes of a picture taken after the backup");
            const std::string reference = "yelk-asset://" + picture.id.string();
            text.replace(text.find(reference), reference.size(), "yelk-asset://" + attachments[0].id.string());
        } else {
            EXPECT_TRUE(attachments.empty());
        }
        EXPECT_EQ(stored->title, hidden.title + " (recovered)");
        EXPECT_EQ(stored->markdown, NoteCopy::titledText(text, " (recovered)"));
        EXPECT_FALSE(restored->note(hidden.id).has_value());
        EXPECT_EQ(restored->allNotes(true).size(), 43 + newer.size() + edited.size());
        // Its picture is the recovered note's, under an id of its own: the
        // library lacks nothing it is to hold, and the file is read back.
        EXPECT_THAT(back.lacking, ::testing::IsEmpty());
        EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::IsEmpty());
    }
}

// One record the store refuses (a revision it cannot raise; a sealed note
// whose envelope no password opens, with control characters in its title)
// stays out and is named; the rest come back. The library lacks those rows
// of the file: it is not read back, and reading it again stores nothing twice.
TEST_F(DamagedLibraryReading, ARecordTheStoreRefusesStaysOutNamedAndTheRestComeBack) {
    build();
    {
        NoteRepository library(root(), clock);
        Note counted(Uuid::random(), "# Counted too often\n\nText.", clock->now());
        counted.revision = std::numeric_limits<std::int64_t>::max();
        library.save(counted, false);
        Note madeUp = newer[4];
        madeUp.id = Uuid::random();
        madeUp.title = "Made\a up \x1b[31m\u202Etitle";
        madeUp.encryption->rounds = 1;
        library.save(madeUp, true);
    }
    auto restored = restoreBackup();
    const auto back = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored);
    EXPECT_EQ(back.notes, newer.size() + edited.size());
    EXPECT_EQ(back.unreadable, 2u);
    EXPECT_THAT(back.unreadableTitles, ::testing::UnorderedElementsAre("Counted too often", "Made up [31mtitle"));
    EXPECT_EQ(restored->allNotes(true).size(), 43 + newer.size() + edited.size());
    for (const auto& note : newer) EXPECT_TRUE(restored->note(note.id).has_value()) << note.title;
    EXPECT_EQ(back.lacking, (std::map<std::string, std::size_t>{{"notes", 2}}));
    EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::ElementsAre(aside_.database));

    const auto again = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored);
    EXPECT_EQ(again.notes, 0u);
    EXPECT_EQ(again.unreadable, 2u);
    EXPECT_EQ(again.lacking, back.lacking);
    EXPECT_EQ(restored->allNotes(true).size(), 43 + newer.size() + edited.size());
    EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::ElementsAre(aside_.database));
}

/// The ids of `notes`, in their order.
std::vector<Uuid> idsIn(const std::vector<Note>& notes, const std::set<Uuid>& leftOut = {}) {
    std::vector<Uuid> ids;
    for (const auto& note : notes) {
        if (!leftOut.contains(note.id)) ids.push_back(note.id);
    }
    return ids;
}

/// The library of DamagedLibraryNotesTest, damaged more than once.
class DamagedLibraryAgain : public DamagedLibraryReading {
protected:
    /// Gives every note of the closed library dates of its own across 2023
    /// and 2024, a revision of its own, and puts some at the top of the list,
    /// in the archive or in the trash; returns the notes as stored.
    std::map<Uuid, Note> datedAcrossTwoYears() {
        NoteRepository library(root(), clock);
        std::vector<Note> all = library.allNotes(true);
        std::sort(all.begin(), all.end(), [](const Note& a, const Note& b) { return a.id < b.id; });
        std::map<Uuid, Note> stored;
        for (std::size_t i = 0; i < all.size(); ++i) {
            Note note = all[i];
            note.createdAt = Date{694224000.0 + double(i * 7919 % all.size()) * 1300000.0};  // from 2023-01-01
            note.modifiedAt = note.createdAt.adding(3600.0 * double(i + 1) + 0.25);
            note.revision = 3 + std::int64_t(i % 7);
            note.isPinned = i % 13 == 6;
            note.isArchived = i % 11 == 5;
            note.isTrashed = i % 9 == 4;
            stored[note.id] = library.save(note, false);
        }
        for (const auto& [id, note] : stored) historiesBefore[id] = library.noteHistory(id);
        for (const auto& filter : {LibraryFilter::all(), LibraryFilter::archive(), LibraryFilter::trash()}) {
            listsBefore.push_back(library.notes(filter, ""));
        }
        return stored;
    }
    /// The note lists All Notes, Archive and Trash as datedAcrossTwoYears left them.
    std::vector<std::vector<Note>> listsBefore;
    /// The history of each note as datedAcrossTwoYears left it.
    std::map<Uuid, std::vector<NoteVersionSummary>> historiesBefore;

    /// build() in an empty folder, for a test of more than one case.
    void buildAfresh() {
        files::removeRecursively(root());
        older.clear();
        edited.clear();
        newer.clear();
        listsBefore.clear();
        build();
    }

    /// The library in place of the damaged one: its backup restored, or
    /// Recover Notes; what was set aside in aside_.
    std::unique_ptr<NoteRepository> wayBack(bool restoring) {
        if (restoring) return restoreBackup();
        recover();
        return std::make_unique<NoteRepository>(root(), clock);
    }

    /// Recover Notes, which reads the damaged file back itself: what it set
    /// aside in aside_, what it read back for readBackWaiting.
    ImportExportService::SetAside recover() {
        aside_ = service.recoverDamagedLibrary(root());
        recovered_ = aside_.broughtBack;
        return aside_;
    }

    /// Every damaged file waiting in `library`, read back, oldest first;
    /// right after Recover Notes read it back, what that reading gave (the
    /// library's first opening reads nothing more, as the app's does not).
    DamagedLibraryNotes::BroughtBack readBackWaiting(NoteRepository& library) {
        if (auto recovered = std::exchange(recovered_, std::nullopt)) return *recovered;
        DamagedLibraryNotes::BroughtBack all;
        for (const auto& database : DamagedLibraryNotes::waiting(library)) {
            all += DamagedLibraryNotes::bringBackFromDamaged(database, DamagedLibraryNotes::setAsideAttachments(database),
                                                             library);
        }
        return all;
    }
};

// Recover Notes, and the read-back after a restore: each note the library
// lacks comes back as it was, with its own dates, revision, pin, archive and
// trash, so every list shows it where it was; queued at its own revision.
TEST_F(DamagedLibraryAgain, NotesComeBackWithTheirOwnDatesRevisionStateAndPlace) {
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring ? "the read-back after a restore" : "Recover Notes");
        buildAfresh();
        historiesBefore.clear();
        const std::map<Uuid, Note> before = datedAcrossTwoYears();
        const Taken taken = damage(DatabaseDamage::notesPage);
        ASSERT_FALSE(taken.gone.empty());
        const auto library = wayBack(restoring);
        const auto back = readBackWaiting(*library);
        std::set<Uuid> wanted;
        for (const auto& note : restoring ? newer : std::vector<Note>()) wanted.insert(note.id);
        std::size_t compared = 0;
        for (const auto& [id, note] : before) {
            if (taken.gone.contains(id) || (restoring && !wanted.contains(id))) continue;
            const auto stored = library->note(id);
            ASSERT_TRUE(stored.has_value()) << note.title;
            EXPECT_EQ(*stored, note) << note.title;
            const auto queued = library->pendingChange("note-" + id.string());
            ASSERT_TRUE(queued.has_value()) << note.title;
            EXPECT_EQ(queued->revision, note.revision) << note.title;
            // Its history comes with it: the damaged file's history pages are whole.
            EXPECT_EQ(library->noteHistory(id), historiesBefore[id]) << note.title;
            ++compared;
        }
        EXPECT_EQ(compared, restoring ? newer.size() : before.size() - taken.gone.size());
        if (!restoring) {
            EXPECT_EQ(back.notes, compared);
            EXPECT_EQ(back.copies, 0u);
            // Every list in its order, the notes lost with the page where
            // their rows put them (the index the lists are read through
            // still tells it), not where their last versions were.
            const auto filters = {LibraryFilter::all(), LibraryFilter::archive(), LibraryFilter::trash()};
            std::size_t list = 0;
            for (const auto& filter : filters) {
                EXPECT_EQ(idsIn(library->notes(filter, "")), idsIn(listsBefore[list++])) << filter.title();
            }
            // Those lost with the page come back from their last versions, told apart.
            for (const auto& id : taken.gone) {
                const auto stored = library->note(id);
                ASSERT_TRUE(stored.has_value());
                EXPECT_TRUE(stored->title.ends_with(DamagedLibraryNotes::lastVersionSuffix)) << stored->title;
            }
            EXPECT_EQ(back.fromLastVersion, taken.gone.size());
        }
    }
}

// A second damage, Recover Notes or a restore each time: the next library
// reads only the file set aside by the second, so an edit keeps its title,
// a note put in the trash stays there and only the second damage's losses
// are named.
TEST_F(DamagedLibraryAgain, ASecondDamageReadsOnlyTheFileItSetAside) {
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring ? "then a restore" : "then Recover Notes");
        buildAfresh();
        const Taken first = damage(DatabaseDamage::notesPage);
        const auto firstAside = recover();
        Note kept = edited[0];
        Note trashed = newer[1];
        {
            NoteRepository second(root(), clock);
            EXPECT_EQ(readBackWaiting(second).notes, 48 - first.gone.size());
            clock->advance(3600);
            kept = *second.note(kept.id);
            kept.markdown += "\nA line added in the second library.\n";
            kept = second.save(kept, true);
            trashed = *second.note(trashed.id);
            trashed.isTrashed = true;
            trashed = second.save(trashed, true);
        }
        clock->advance(3600);
        const Taken again = damage(DatabaseDamage::notesPage, {kept.id, trashed.id});
        ASSERT_FALSE(again.gone.contains(kept.id));
        ASSERT_FALSE(again.gone.contains(trashed.id));
        std::unique_ptr<NoteRepository> third;
        ImportExportService::SetAside secondAside;
        if (restoring) {
            third = restoreBackup();
            secondAside = aside_;
        } else {
            secondAside = recover();
            third = std::make_unique<NoteRepository>(root(), clock);
        }
        ASSERT_NE(secondAside.database, firstAside.database);
        // Recover Notes read its file before the library opened.
        if (restoring) {
            EXPECT_THAT(DamagedLibraryNotes::waiting(*third), ::testing::ElementsAre(secondAside.database));
        } else {
            EXPECT_THAT(DamagedLibraryNotes::waiting(*third), ::testing::IsEmpty());
        }
        const auto back = readBackWaiting(*third);

        const auto copies = third->notes(LibraryFilter::all(), std::string(DamagedLibraryNotes::copySuffix));
        if (restoring) {
            // The backup holds an older version: one copy, the newest.
            const auto copiesOfKept = std::count_if(copies.begin(), copies.end(), [&](const Note& copy) {
                return copy.title == kept.title + std::string(DamagedLibraryNotes::copySuffix);
            });
            EXPECT_EQ(copiesOfKept, 1);
        } else {
            EXPECT_EQ(*third->note(kept.id), kept);
            EXPECT_EQ(back.copies, 0u);
            EXPECT_TRUE(copies.empty());
        }
        EXPECT_EQ(*third->note(trashed.id), trashed);
        // Only what the second damage took is named.
        std::map<Uuid, std::string> titleOf;
        for (const auto& notes : {older, edited, newer}) {
            for (const auto& note : notes) titleOf[note.id] = note.title;
        }
        for (const auto& title : back.unreadableTitles) {
            const bool ofSecond = std::any_of(again.gone.begin(), again.gone.end(),
                                              [&](const Uuid& id) { return titleOf[id] == title; });
            EXPECT_TRUE(ofSecond) << title;
        }
        EXPECT_LE(back.unreadable, again.gone.size());
    }
}

// Whether a set-aside file was read back stays with the file, marked once
// its notes are in: a stop leaves no mark; a mark that could not be written
// is made at the next look, the library's own list counting meanwhile (and
// for a file a library listed before marks were kept); the mark alone tells
// a library that never listed the file; a mark made for another file of
// that name tells nothing.
TEST_F(DamagedLibraryReading, TheMarkThatAFileWasReadBackStaysWithTheFile) {
    build();
    auto restored = restoreBackup();
    const std::string name = aside_.database.filename().string();
    const fs::path mark = root() / (name.substr(0, name.size() - std::string(".sqlite").size()) + ".read-back");

    EXPECT_THROW(DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored,
                                                           [] { return true; }),
                 DamagedLibraryReader::Stopped);
    EXPECT_FALSE(files::itemExists(mark));

    files::setFaultHook([&](files::Operation, const fs::path& path) {
        if (path.filename().string().find(".read-back") != std::string::npos) throw files::FileError("injected failure");
    });
    const auto back = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored);
    files::setFaultHook(nullptr);
    EXPECT_GT(back.notes, 0u);
    EXPECT_FALSE(files::itemExists(mark));
    EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::IsEmpty());
    EXPECT_TRUE(files::itemExists(mark));

    // A library that never listed it.
    restored->setMetadata(DamagedLibraryNotes::readBackKey, std::nullopt);
    EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::IsEmpty());

    // Another file under the same name.
    Data other = files::readFile(aside_.database);
    other.resize(other.size() + pageSizeOf(aside_.database), 0);
    files::writeAtomically(aside_.database, other);
    EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::ElementsAre(aside_.database));
}

// What is stored is told to the thread's progress meter as it goes: each
// note as it is written and indexed, not the whole at the end.
TEST_F(DamagedLibraryReading, StoringIsToldToTheProgressMeterNoteByNote) {
    build();
    auto restored = restoreBackup();
    // Counts what is told while the notes are being stored.
    struct Counting final : progress::Meter {
        explicit Counting(const NoteRepository& store) : store(store) {}
        const NoteRepository& store;
        std::uint64_t bytes = 0;
        std::size_t calls = 0;
        void read(std::uint64_t count) noexcept override {
            if (!store.inGroup()) return;
            bytes += count;
            ++calls;
        }
    } meter(*restored);
    DamagedLibraryNotes::BroughtBack back;
    {
        const progress::Scope measured(&meter);
        back = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored);
    }
    ASSERT_GT(back.notes, back.copies);
    EXPECT_GE(meter.calls, 2 * (back.notes - back.copies));
    EXPECT_GT(meter.bytes, 0u);
}

// A note stored in the library while the damaged file is read (synced from
// another device, say) is seen by the transaction that stores what comes
// back, and never overwritten.
TEST_F(DamagedLibraryReading, ANoteStoredWhileTheDamagedFileIsReadIsNeverOverwritten) {
    build();
    auto restored = restoreBackup();
    // How many times the reading asks whether to stop, on a copy.
    const fs::path copy = folder.path() / "Copy";
    files::createFolders(copy);
    files::copyFile(root() / "Library.sqlite", copy / "Library.sqlite");
    int asked = 0;
    {
        NoteRepository counting(copy, clock);
        DamagedLibraryNotes::bringBackFromDamaged(aside_.database, std::nullopt, counting, [&] { return ++asked, false; });
    }
    ASSERT_GT(asked, 1);
    // The last time it asks, before it stores, the note arrives.
    const Note& synced = newer[1];
    int calls = 0;
    const auto back = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored, [&] {
        if (++calls == asked) {
            std::thread([&] {
                Note arrived = synced;
                arrived.markdown = "# Later 1\n\nWritten on another device.";
                arrived.revision += 5;
                restored->save(arrived, false);
            }).join();
        }
        return false;
    });
    EXPECT_EQ(restored->note(synced.id)->markdown, "# Later 1\n\nWritten on another device.");
    EXPECT_EQ(back.notes, newer.size() + edited.size() - 1);
}

// Asked to stop (the app quits), the reading stores nothing and the file
// waits for the next opening.
TEST_F(DamagedLibraryReading, AReadingAskedToStopStoresNothingAndTheFileWaits) {
    build();
    auto restored = restoreBackup();
    EXPECT_THROW(DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *restored,
                                                           [] { return true; }),
                 DamagedLibraryReader::Stopped);
    EXPECT_EQ(restored->allNotes(true).size(), 43u);
    EXPECT_THAT(DamagedLibraryNotes::waiting(*restored), ::testing::ElementsAre(aside_.database));
}

/// A file of `pages` pages of 8,192 bytes crafted to cost: page 1 an empty
/// table, page 2 a leaf whose 2,000 cell pointers all lead to one cell
/// claiming `chained` overflow pages' worth (each page after it, then back),
/// shaped as a notes row, with the smallest part of it on the page.
Data craftedFile(std::uint32_t pages, std::uint64_t chained) {
    constexpr std::size_t size = 8192;
    constexpr std::size_t onPage = ((size - 12) * 32 / 255) - 23;  // what stays on the leaf
    const std::uint64_t claimed = onPage + chained * (size - 4);
    Data bytes(std::size_t(pages) * size, 0);
    const std::string magic("SQLite format 3\0", 16);
    std::copy(magic.begin(), magic.end(), bytes.begin());
    putBig16(bytes, 16, size);
    bytes[100] = 0x0D;
    putBig16(bytes, 105, 0);
    std::vector<std::uint8_t> varint;
    for (std::uint64_t v = claimed; v > 0; v >>= 7) varint.insert(varint.begin(), std::uint8_t(v & 0x7f));
    for (std::size_t i = 0; i + 1 < varint.size(); ++i) varint[i] |= 0x80;
    const std::size_t leaf = size;
    const std::size_t cell = size - (varint.size() + 1 + onPage + 4);
    bytes[leaf] = 0x0D;
    constexpr std::size_t cells = 2000;
    putBig16(bytes, leaf + 3, cells);
    putBig16(bytes, leaf + 5, static_cast<std::uint32_t>(cell));
    for (std::size_t i = 0; i < cells; ++i) putBig16(bytes, leaf + 8 + 2 * i, static_cast<std::uint32_t>(cell));
    std::size_t at = leaf + cell;
    for (const auto byte : varint) bytes[at++] = byte;
    bytes[at++] = 1;  // the row id
    bytes[at] = 10;   // a record header of nine columns, as a notes row has, each a NULL
    at += onPage;
    putBig16(bytes, at + 2, 3);  // the first overflow page
    for (std::uint32_t page = 3; page <= pages; ++page) {
        const std::size_t start = std::size_t(page - 1) * size;
        const std::uint32_t next = page == pages ? 3 : page + 1;
        putBig16(bytes, start, next >> 16);
        putBig16(bytes, start + 2, next & 0xFFFF);
    }
    return bytes;
}

// A crafted leaf of a 4.9 MB file whose every pointer leads to one cell
// claiming 2 GB, or its whole chain: read once, and the work stays in
// proportion to the file.
TEST(DamagedLibraryReader, ACellEveryPointerLeadsToIsReadOnceAndTheWorkFollowsTheFilesSize) {
    for (const std::uint64_t chained : {std::uint64_t(262000), std::uint64_t(590)}) {
        SCOPED_TRACE(chained);
        const Data bytes = craftedFile(600, chained);
        const DiskBytes disk(bytes);
        const auto found = DamagedLibraryReader::read(disk, nullptr);
        EXPECT_TRUE(found.notes.empty());
        EXPECT_LE(disk.bytesRead(), 40 * bytes.size());
    }
}

/// A sparse file: `data` at its start, then a hole up to `size` bytes.
class SparseBytes final : public DamagedLibraryReader::Source {
public:
    SparseBytes(ByteView data, std::uint64_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - std::min(offset, size_)));
        std::fill_n(into, n, std::uint8_t(0));
        if (offset < data_.size()) {
            std::memcpy(into, data_.data() + offset, std::min<std::size_t>(n, data_.size() - static_cast<std::size_t>(offset)));
        }
        read_ += n;
        return n;
    }
    std::uint64_t dataFrom(std::uint64_t offset) const override { return offset < data_.size() ? offset : size_; }
    std::uint64_t holeFrom(std::uint64_t offset) const override {
        return offset < data_.size() ? data_.size() : size_;
    }
    std::uint64_t bytesRead() const { return read_; }

private:
    ByteView data_;
    std::uint64_t size_;
    mutable std::uint64_t read_ = 0;
};

// A library file grown to 8 GB of holes: its notes are read, the holes passed over.
TEST_F(DamagedLibraryReading, TheHolesOfASparseFileArePassedOver) {
    build();
    const Data whole = files::readFile(database());
    const SparseBytes sparse(whole, std::uint64_t(8) << 30);
    EXPECT_EQ(DamagedLibraryReader::read(sparse, nullptr).notes.size(), 48u);
    EXPECT_LE(sparse.bytesRead(), 8 * whole.size() + (std::uint64_t(16) << 20));
}

TEST(DamagedLibraryReader, ReadsNothingFromBytesThatAreNoDatabase) {
    for (const std::string& bytes : {std::string(), std::string(4096, '\0'), std::string(100000, '\x0D')}) {
        const auto found = DamagedLibraryReader::read(
            ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ByteView());
        EXPECT_TRUE(found.notes.empty());
        EXPECT_TRUE(found.attachments.empty());
    }
}

/// The ids of the versions `library` holds of the note `id`.
std::set<Uuid> versionIDs(const NoteRepository& library, const Uuid& id) {
    std::set<Uuid> ids;
    for (const auto& version : library.noteHistory(id)) ids.insert(version.id);
    return ids;
}

// Both ways back bring back the history and the tag settings the damaged
// file holds whole: a restore what is newer than the backup, Recover Notes
// all of it; the counts say what was stored.
TEST_F(DamagedLibraryAgain, BothWaysBackBringBackTheVersionsHistoryFilesAndTagSettings) {
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring ? "a restore" : "Recover Notes");
        buildAfresh();
        std::map<Uuid, std::set<Uuid>> versionsBefore;
        std::vector<TagPreference> tags;
        {
            NoteRepository library(root(), clock);
            // One more edit of each edited note, past the time that joins edits.
            clock->advance(NoteRepository::historyCoalescingInterval + 1);
            for (auto* note : {&edited[0], &edited[1], &newer[0]}) {
                Note again = *library.note(note->id);
                again.markdown += "\nA second edit.\n";
                *note = library.save(again, true);
            }
            ASSERT_GT(library.storedBytes().historyFiles, 0u);  // the picture, kept with the version
            library.saveTagPreference(TagPreference{Uuid::random(), "later", "star", true}, true);
            tags = library.tagPreferences();
            for (const auto& notes : {edited, newer}) {
                for (const auto& note : notes) versionsBefore[note.id] = versionIDs(library, note.id);
            }
        }
        ASSERT_EQ(versionsBefore[edited[0].id].size(), 2u);
        damage(DatabaseDamage::notesPage);
        const auto library = wayBack(restoring);
        const auto back = readBackWaiting(*library);
        std::size_t versions = 0;
        for (const auto& [id, before] : versionsBefore) {
            const auto held = versionIDs(*library, id);
            EXPECT_TRUE(std::includes(held.begin(), held.end(), before.begin(), before.end()));
            versions += before.size();
        }
        EXPECT_GE(back.versions, versions);
        EXPECT_GE(back.historyFiles, 1u);
        EXPECT_EQ(back.tags, tags.size());
        auto held = library->tagPreferences();
        const auto byID = [](const TagPreference& a, const TagPreference& b) { return a.id < b.id; };
        std::sort(held.begin(), held.end(), byID);
        std::sort(tags.begin(), tags.end(), byID);
        EXPECT_EQ(held, tags);
        // An earlier version with the picture opens: its history file came back.
        const auto withPicture = library->noteHistory(newer[0].id);
        ASSERT_FALSE(withPicture.empty());
        ASSERT_EQ(withPicture.front().attachmentCount, 1);
        EXPECT_NO_THROW(library->restoreVersion(withPicture.front().id, std::nullopt));
        // Counted against the file, the library lacks none of its rows: the file is read back.
        EXPECT_THAT(back.lacking, ::testing::IsEmpty());
        EXPECT_THAT(DamagedLibraryNotes::waiting(*library), ::testing::IsEmpty());
        // Read again, nothing is stored twice.
        const auto again = DamagedLibraryNotes::bringBackFromDamaged(aside_.database, aside_.attachments, *library);
        EXPECT_EQ(again.versions + again.historyFiles + again.tags, 0u);
    }
}

// Both ways back count the library against every row of the user's records
// the file holds whole: a row it could not take (an attachment record whose
// file is in neither folder) is counted, told, and the file is not read
// back: it waits for the next reading, which stores nothing twice.
TEST_F(DamagedLibraryAgain, ARowTheLibraryLacksAfterAWayBackIsCountedAndTheFileWaits) {
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring ? "a restore" : "Recover Notes");
        buildAfresh();
        damage(DatabaseDamage::notesPage);
        const fs::path pictureFile = fs::path(picture.relativePath).filename();
        // Recover Notes reads the file before the library opens; the
        // restored library reads it when it opens.
        if (!restoring) files::removeItem(root() / "Attachments" / pictureFile);
        const auto library = wayBack(restoring);
        for (const auto& folder : {aside_.attachments.value_or(fs::path()), library->assetsURL()}) {
            if (restoring && !folder.empty()) files::removeItem(folder / pictureFile);
        }
        const auto back = readBackWaiting(*library);
        EXPECT_EQ(back.lacking, (std::map<std::string, std::size_t>{{"attachments", 1}}));
        EXPECT_FALSE(library->attachment(picture.id).has_value());
        EXPECT_TRUE(library->note(newer[0].id).has_value());
        EXPECT_THAT(DamagedLibraryNotes::waiting(*library), ::testing::ElementsAre(aside_.database));

        const auto again = readBackWaiting(*library);
        EXPECT_EQ(again.notes + again.versions + again.historyFiles + again.tags, 0u);
        EXPECT_EQ(again.lacking, back.lacking);
        EXPECT_THAT(DamagedLibraryNotes::waiting(*library), ::testing::ElementsAre(aside_.database));
    }
}

// A row whose key lost a bit on the disk is the row it holds itself to be:
// Recover Notes brings back a note, its picture's record, a version, the
// version's kept picture and a tag setting each under its own id, never
// under the key the damage left.
TEST_F(DamagedLibraryAgain, RecoverNotesBringsBackRowsWhoseKeyLostABitUnderTheirOwnKeys) {
    buildAfresh();
    const TagPreference tag{Uuid::random(), "kept", "star", true};
    std::string version;
    {
        NoteRepository library(root(), clock);
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        Note again = *library.note(newer[0].id);
        again.markdown += "\nA second edit.\n";
        newer[0] = library.save(again, true);
        library.saveTagPreference(tag, true);
        // The version before that edit, which keeps the picture.
        version = library.noteHistory(newer[0].id).front().id.string();
    }
    const std::string pictureBytes = "the bytes of a picture taken after the backup";
    const std::string pictureFile = NoteRepository::historyDigest(Data(pictureBytes.begin(), pictureBytes.end()));
    const DamagedDatabase file(database());
    // One bit of a character of each key, where the row holds it.
    file.flipBit("notes", newer[0].id.string() + newer[0].title, 2, 0);
    file.flipBit("attachments", picture.id.string() + picture.noteID.string(), 2, 0);
    file.flipBit("noteHistory", version + newer[0].id.string(), 2, 0);
    file.flipBit("tagPreferences", tag.id.string() + "{", 2, 0);
    file.flipBit("historyAssets", pictureFile + pictureBytes, 2, 0);
    damage(DatabaseDamage::notesPage);
    const auto library = wayBack(false);
    readBackWaiting(*library);

    const auto note = library->note(newer[0].id);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->title, newer[0].title);
    EXPECT_TRUE(library->attachment(picture.id).has_value());
    EXPECT_TRUE(library->noteVersion(*Uuid::parse(version)).has_value());
    const auto tags = library->tagPreferences();
    EXPECT_TRUE(std::find(tags.begin(), tags.end(), tag) != tags.end());
    // The version with the picture opens: its kept file came back under its digest.
    EXPECT_NO_THROW(library->restoreVersion(*Uuid::parse(version), std::nullopt));
}

// Both ways back bring back the sync queue and the metadata the damaged file
// holds whole: each queued change of a record the library holds (a note's
// deletion with its deleted record), and each key; the sync's change token
// only when every note came back whole, so that otherwise the next sync
// fetches every change again.
TEST_F(DamagedLibraryAgain, BothWaysBackBringBackTheSyncQueueAndTheMetadata) {
    const Data account{'m', 'e'};
    const Data token{'t', 'o', 'k', 'e', 'n'};
    for (const bool restoring : {false, true}) {
        for (const DatabaseDamage how : {DatabaseDamage::notesRoot, DatabaseDamage::notesPage}) {
            SCOPED_TRACE(std::string(restoring ? "a restore, " : "Recover Notes, ") + damageName(how));
            buildAfresh();
            std::vector<PendingChange> queued;
            Uuid deleted;
            {
                NoteRepository library(root(), clock);
                Note gone = *library.note(newer[1].id);
                gone.isDeleted = true;
                deleted = library.save(gone, true).id;
                library.saveTagPreference(TagPreference{Uuid::random(), "later", "star", true}, true);
                library.setMetadata({{"cloud-account", account},
                                     {NoteRepository::syncStateKey, token},
                                     {"record-note-" + newer[2].id.string(), Data{'f'}}});
                queued = library.pendingChanges();
            }
            ASSERT_GT(queued.size(), 5u);
            const Taken taken = damage(how);
            ASSERT_EQ(taken.gone.empty(), how == DatabaseDamage::notesRoot);
            const auto library = wayBack(restoring);
            const auto back = readBackWaiting(*library);
            // Deleted for good: its deleted record is back, and its deletion queued.
            const auto tombstone = library->note(deleted);
            ASSERT_TRUE(tombstone.has_value());
            EXPECT_TRUE(tombstone->isDeleted);
            for (const auto& note : library->allNotes(false)) EXPECT_NE(note.id, deleted);
            std::map<std::string, std::int64_t> held;
            for (const auto& change : library->pendingChanges()) held[change.recordName] = change.revision;
            for (const auto& change : queued) {
                const auto id = Uuid::parse(change.recordName.substr(change.recordName.find('-') + 1));
                ASSERT_TRUE(id.has_value()) << change.recordName;
                if (change.kind == "Note" && !library->note(*id)) continue;  // lost with its page
                ASSERT_TRUE(held.contains(change.recordName)) << change.recordName;
                EXPECT_GE(held[change.recordName], change.revision) << change.recordName;
            }
            EXPECT_EQ(library->metadata("cloud-account"), account);
            EXPECT_EQ(library->metadata("record-note-" + newer[2].id.string()), Data{'f'});
            EXPECT_EQ(back.syncFetchesAll, how == DatabaseDamage::notesPage);
            EXPECT_EQ(library->metadata(NoteRepository::syncStateKey),
                      how == DatabaseDamage::notesPage ? std::nullopt : std::optional<Data>(token));
            EXPECT_GT(back.queued + back.metadata, 0u);
            // The keys the way back writes keep its values: the file is listed as read back.
            EXPECT_FALSE(DamagedLibraryNotes::waiting(*library).size() > 0);
        }
    }
}

// The schema's page overwritten: no table's tree can be found, and Recover
// Notes gives each whole row to the table it decodes as alone; every records
// table's rows come back.
TEST_F(DamagedLibraryAgain, RecoverNotesBringsBackEveryTablesRowsWhenTheSchemaIsLost) {
    build();
    std::map<Uuid, std::set<Uuid>> versionsBefore;
    std::vector<TagPreference> tags;
    std::vector<PendingChange> queued;
    std::uint64_t historyBytes = 0;
    {
        NoteRepository library(root(), clock);
        // An edit past the time that joins edits: a version keeps the picture.
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        Note again = *library.note(newer[0].id);
        again.markdown += "\nA second edit.\n";
        newer[0] = library.save(again, true);
        historyBytes = library.storedBytes().historyFiles;
        library.saveTagPreference(TagPreference{Uuid::random(), "later", "star", true}, true);
        library.setMetadata("cloud-account", Data{'m', 'e'});
        tags = library.tagPreferences();
        queued = library.pendingChanges();
        for (const auto& notes : {older, edited, newer}) {
            for (const auto& note : notes) versionsBefore[note.id] = versionIDs(library, note.id);
        }
    }
    damagePage(database(), 1);
    const auto library = wayBack(false);
    const auto back = readBackWaiting(*library);
    EXPECT_EQ(back.unreadable, 0u);
    EXPECT_EQ(library->allNotes(false).size(), versionsBefore.size());
    for (const auto& [id, before] : versionsBefore) EXPECT_EQ(versionIDs(*library, id), before);
    ASSERT_GT(historyBytes, 0u);
    EXPECT_EQ(library->storedBytes().historyFiles, historyBytes);
    auto held = library->tagPreferences();
    const auto byID = [](const TagPreference& a, const TagPreference& b) { return a.id < b.id; };
    std::sort(held.begin(), held.end(), byID);
    std::sort(tags.begin(), tags.end(), byID);
    EXPECT_EQ(held, tags);
    std::set<std::string> queuedNow;
    for (const auto& change : library->pendingChanges()) queuedNow.insert(change.recordName);
    for (const auto& change : queued) EXPECT_TRUE(queuedNow.contains(change.recordName)) << change.recordName;
    EXPECT_EQ(library->metadata("cloud-account"), (Data{'m', 'e'}));
}

// A note lost with its page comes back from the newest version its history
// kept, under its own id, told apart by its title and counted apart.
TEST_F(DamagedLibraryAgain, ANoteLostWithItsPageComesBackFromItsLastVersion) {
    build();
    std::map<Uuid, std::string> lastVersionText;
    {
        NoteRepository library(root(), clock);
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        for (const auto& note : older) {
            Note edited = *library.note(note.id);
            lastVersionText[note.id] = edited.markdown;
            edited.markdown += "\nAn edit its version does not hold.\n";
            library.save(edited, true);
        }
    }
    const Taken taken = damage(DatabaseDamage::notesPage);
    ASSERT_FALSE(taken.gone.empty());
    recover();
    NoteRepository library(root(), clock);
    const auto back = readBackWaiting(library);
    for (const auto& id : taken.gone) {
        ASSERT_TRUE(lastVersionText.contains(id));
        const auto note = library.note(id);
        ASSERT_TRUE(note.has_value());
        EXPECT_EQ(note->markdown, NoteCopy::titledText(lastVersionText[id], " (from its last version)"));
        EXPECT_TRUE(note->title.ends_with(" (from its last version)")) << note->title;
        EXPECT_EQ(library.noteHistory(id).size(), 1u);
    }
    EXPECT_EQ(back.fromLastVersion, taken.gone.size());
    EXPECT_EQ(back.notes, 48 - taken.gone.size());
    EXPECT_EQ(back.unreadable, 0u);
    EXPECT_EQ(library.allNotes(true).size(), 48u);
}

// A note lost with its page whose newest version is of the note still blank
// (made, then written in) comes back from its newest version with text; one
// whose every version is blank stays out, named by its title, never as an
// empty "Untitled" note.
TEST_F(DamagedLibraryAgain, ANoteLostWithItsPageNeverComesBackFromABlankVersion) {
    build();
    Note written, blank;
    {
        NoteRepository library(root(), clock);
        const auto madeBlank = [&] { return library.save(Note(Uuid::random(), "", clock->now()), true); };
        written = madeBlank();
        blank = madeBlank();
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        written.markdown = "# Written at once\n\nThe first words.";
        written = library.save(written, true);
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        written.markdown += "\nMore words.";
        written = library.save(written, true);
        blank.markdown = "# Written later\n\nWords its versions never held.";
        blank = library.save(blank, true);
        // Its notes page holds the two alone.
        for (const Note& note : {written, blank}) {
            const std::string payload = json::dump(note.toJson());
            ASSERT_NE(payload.find(note.id.string()), std::string::npos);
        }
    }
    const std::uint32_t pageSize = pageSizeOf(database());
    std::set<std::uint32_t> damagedPages;
    for (const auto page : pagesOfTable(database(), "notes").leaves) {
        const std::string bytes = bytesOf(database(), std::uint64_t(page - 1) * pageSize, pageSize);
        for (const Note& note : {written, blank}) {
            if (bytes.find(note.id.string()) != std::string::npos) damagedPages.insert(page);
        }
    }
    ASSERT_FALSE(damagedPages.empty());
    for (const auto page : damagedPages) damagePage(database(), page);
    const auto library = wayBack(false);
    const auto back = readBackWaiting(*library);
    const auto cameBack = library->note(written.id);
    ASSERT_TRUE(cameBack.has_value());
    EXPECT_EQ(cameBack->markdown, NoteCopy::titledText("# Written at once\n\nThe first words.", " (from its last version)"));
    EXPECT_FALSE(library->note(blank.id).has_value());
    EXPECT_THAT(back.unreadableTitles, ::testing::Contains("Written later"));
    for (const auto& note : library->allNotes(true)) {
        EXPECT_FALSE(note.title.starts_with("Untitled")) << note.title;
    }
}

// A note whose record does not decode keeps its versions on both ways back:
// they follow the note its text came back as.
TEST_F(DamagedLibraryAgain, TheVersionsOfAnUndecodableNoteFollowItsRecoveredNote) {
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring ? "a restore" : "Recover Notes");
        buildAfresh();
        Note hidden = newer[2];
        std::vector<NoteVersionSummary> before;
        {
            NoteRepository library(root(), clock);
            for (const char* line : {"One more line.", "And another."}) {
                clock->advance(NoteRepository::historyCoalescingInterval + 1);
                hidden.markdown += std::string("\n") + line + "\n";
                hidden = library.save(hidden, true);
            }
            before = library.noteHistory(hidden.id);
        }
        ASSERT_EQ(before.size(), 2u);
        const std::string payload = json::dump(hidden.toJson());
        DamagedDatabase(database()).flipBit("notes", payload, payload.find("\"revision\"") + 1, 2);
        const auto library = wayBack(restoring);
        const auto back = readBackWaiting(*library);
        const auto notes = library->notes(LibraryFilter::all(), "");
        const auto recovered = std::find_if(notes.begin(), notes.end(),
                                            [&](const Note& n) { return n.title == hidden.title + " (recovered)"; });
        ASSERT_NE(recovered, notes.end());
        const auto history = library->noteHistory(recovered->id);
        ASSERT_EQ(history.size(), before.size());
        for (std::size_t i = 0; i < history.size(); ++i) {
            EXPECT_EQ(history[i].recordedAt, before[i].recordedAt);
            EXPECT_EQ(history[i].title, before[i].title);
        }
        EXPECT_GE(back.versions, before.size());
        EXPECT_EQ(back.unreadable, 0u);
    }
}

// A long note whose chain of overflow pages is lost from its first page on
// (overwritten, or a sector the disk will not read): its leaf still holds
// its title and the start of its text, which come back on both ways back as
// a note of its own whose title line ends in "(recovered)", as the same note
// with one bad byte comes back in an open library; none is named unreadable.
TEST_F(DamagedLibraryAgain, ALongNoteWhoseOverflowChainIsLostComesBackFromWhatItsLeafHolds) {
    for (const std::size_t length : {std::size_t(7000), std::size_t(40000)}) {
        for (const bool restoring : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + (restoring ? "a restore" : "Recover Notes"));
            buildAfresh();
            std::string text = "# Big note\n\n";
            for (int line = 0; text.size() < length; ++line) {
                text += "Line " + std::to_string(line) + " of the long note, caf\u00e9 \"quoted\" and a\ttab.\n";
            }
            {
                NoteRepository library(root(), clock);
                library.save(Note(Uuid::random(), text, clock->now()), true);
            }
            const DamagedDatabase damaged(database());
            const auto overflow = damaged.pages("notes", "overflow");
            ASSERT_FALSE(overflow.empty());
            // The reader alone, the first overflow page a sector that will not read.
            const Data whole = files::readFile(database());
            const DiskBytes disk(whole, static_cast<std::int64_t>(std::uint64_t(overflow.front() - 1) *
                                                                  damaged.pageSize()));
            const auto read = DamagedLibraryReader::read(disk, nullptr);
            EXPECT_TRUE(read.unreadable.empty());
            EXPECT_EQ(std::count_if(read.notes.begin(), read.notes.end(),
                                    [](const auto& note) { return note.recoveredFrom.has_value(); }),
                      1);

            damaged.overwritePage(overflow.front());
            const auto library = wayBack(restoring);
            const auto back = readBackWaiting(*library);
            EXPECT_EQ(back.unreadable, 0u);
            EXPECT_THAT(back.unreadableTitles, ::testing::IsEmpty());
            const auto notes = library->notes(LibraryFilter::all(), "");
            const auto recovered = std::find_if(notes.begin(), notes.end(),
                                                [](const Note& n) { return n.title == "Big note (recovered)"; });
            ASSERT_NE(recovered, notes.end());
            // Its text as far as the leaf holds it, no character cut in two.
            const std::string heading = "# Big note (recovered)\n";
            ASSERT_TRUE(recovered->markdown.starts_with(heading)) << recovered->markdown.substr(0, 80);
            const std::string rest = recovered->markdown.substr(heading.size());
            EXPECT_GT(rest.size(), 2000u);
            EXPECT_LT(rest.size(), text.size());
            EXPECT_EQ(rest, text.substr(std::string("# Big note\n").size(), rest.size()));
            EXPECT_TRUE(text::isValidUtf8(rest));
        }
    }
}

}  // namespace
}  // namespace yelk::testing
