// The notes a damaged library still holds come back once a backup was
// restored in its place: those the backup lacks as they were, those it holds
// in an older version as copies beside them; damaged as disks damage files
// (a page of the notes table, the header, the file cut short).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <sqlite3.h>

#include "ImportExportFixture.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"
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
    };
    /// Damages the closed library.
    Taken damage(DatabaseDamage how) {
        const auto payloads = storedPayloads(database());
        Taken lost;
        std::set<Uuid> wanted;
        for (const auto& note : newer) wanted.insert(note.id);
        for (const auto& note : edited) wanted.insert(note.id);
        const std::uint32_t pageSize = pageSizeOf(database());
        switch (how) {
            case DatabaseDamage::notesPage: {
                // A page holding older notes only: the newer ones must come back.
                for (const auto page : pagesOfTable(database(), "notes").leaves) {
                    const std::string bytes = bytesOf(database(), std::uint64_t(page - 1) * pageSize, pageSize);
                    std::set<Uuid> onPage;
                    for (const auto& [id, payload] : payloads) {
                        if (bytes.find(id.string()) != std::string::npos) onPage.insert(id);
                    }
                    if (std::none_of(onPage.begin(), onPage.end(), [&](const Uuid& id) { return wanted.contains(id); })) {
                        damagePage(database(), page);
                        return {onPage, onPage.size()};
                    }
                }
                ADD_FAILURE() << "no page of older notes only";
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
                        if (head.find(id.string()) != std::string::npos) ++lost.named;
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
    EXPECT_EQ(back.unreadable, taken.named);
    EXPECT_EQ(restored.allNotes(true).size(), 43 + expected);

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
    EXPECT_EQ(again.notes, 0u);
    EXPECT_EQ(restored.allNotes(true).size(), 43 + expected);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLibraryNotesTest,
                         ::testing::Values(DatabaseDamage::notesPage, DatabaseDamage::notesRoot, DatabaseDamage::header, DatabaseDamage::cutInHalf),
                         [](const auto& info) { return damageName(info.param); });

TEST(DamagedLibraryReader, ReadsNothingFromBytesThatAreNoDatabase) {
    for (const std::string& bytes : {std::string(), std::string(4096, '\0'), std::string(100000, '\x0D')}) {
        const auto found = DamagedLibraryReader::read(
            ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ByteView());
        EXPECT_TRUE(found.notes.empty());
        EXPECT_TRUE(found.attachments.empty());
    }
}

}  // namespace
}  // namespace yelk::testing
