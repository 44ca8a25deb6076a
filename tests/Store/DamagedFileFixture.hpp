#pragma once
// A library of many notes, linked in a chain and with a few history
// versions, whose file the tests damage once it is closed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "StoreFixture.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "Support/DamagedDatabase.hpp"

namespace yelk::testing {

class DamagedFileTest : public StoreTest {
protected:
    std::filesystem::path file() { return folder.path() / "Library" / "Library.sqlite"; }
    std::string digest() { return crypto::hexString(crypto::sha256(files::readFile(file()))); }

    /// A library of 120 notes long enough to fill many pages, linked in a
    /// chain, with a few history versions; closed afterwards.
    virtual void fill() {
        std::vector<Note> notes;
        store().inOneTransaction([&] {
        for (int i = 0; i < 120; ++i) {
            std::string text = "# Note " + std::to_string(i) + "\n\nword" + std::to_string(i) + " [[Note " +
                               std::to_string(i + 1) + "]]\n\n";
            for (int line = 0; line < 40; ++line) text += "A line of text that fills the page " + std::to_string(line) + ".\n";
            notes.push_back(store().save(note(text), true));
        }
        });
        for (int i = 0; i < 20; ++i) {
            Note edited = notes[static_cast<std::size_t>(i)];
            edited.markdown += "\nEdited.";
            clock->advance(1000);
            store().save(edited, true);
        }
        // A few attachments and tag settings, each table on a page of its own.
        for (int i = 0; i < 4; ++i) {
            const auto picked = folder.path() / ("Picked " + std::to_string(i) + ".txt");
            files::writeAtomically(picked, "attached " + std::to_string(i));
            AttachmentService().insert(picked, notes[5].id, store());
        }
        for (const char* tag : {"work", "home"}) store().saveTagPreference({Uuid::random(), tag, "tag", false}, false);
        titles_ = titles();
        links_ = dump("SELECT sourceID, targetID FROM links ORDER BY sourceID");
        reopen();
    }
    std::vector<std::string> titles() { return dump("SELECT title FROM notes ORDER BY title"); }
    /// Opening fails as a damaged file does.
    void expectRefused() {
        try {
            store();
            FAIL() << "opened";
        } catch (const std::exception& error) {
            EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
            EXPECT_STREQ(error.what(), "Couldn't read \"Library.sqlite\": the file is damaged.");
        }
    }

    /// A library made afresh (fill) with pages on its free list, as
    /// deleting leaves them for later writes; closed.
    void fillWithFreePages() {
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        NoteRepositoryProbe::execute(store(), "CREATE TABLE spare (bytes BLOB)");
        NoteRepositoryProbe::execute(store(), "INSERT INTO spare SELECT zeroblob(3000) FROM notes");
        NoteRepositoryProbe::execute(store(), "DROP TABLE spare");
        reopen();
    }

    /// A library made afresh (fill), closed, then damaged by `damage`.
    void fillAndDamage(const std::function<void(const DamagedDatabase&)>& damage) {
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        damage(DamagedDatabase(file()));
    }

    /// Each damage of `cases`, done to a library made afresh (fill), refuses
    /// opening, and nothing is written into the damaged file.
    void expectEachRefused(
        const std::vector<std::pair<std::string, std::function<void(const DamagedDatabase&)>>>& cases) {
        for (const auto& [what, damage] : cases) {
            SCOPED_TRACE(what);
            fillAndDamage(damage);
            const std::string damaged = digest();
            expectRefused();
            EXPECT_EQ(digest(), damaged);
        }
    }

    /// Overwrites the notes' root page under `open`, read afresh as once it
    /// has left the connection's cache, and types a line into a note, whose
    /// save meets the damage; the damaged file's digest.
    std::string typeIntoDamagedNotes(NoteRepository& open) {
        Note edited = open.notes(LibraryFilter::all(), "word3").front();
        DamagedDatabase(file()).damageRoot("notes");
        const std::string damaged = digest();
        NoteRepositoryProbe::reopenDatabase(open, {});
        edited.markdown += "\nTyped after the damage.";
        EXPECT_THROW(open.save(edited, true), std::exception);
        return damaged;
    }

    /// Every kind of write works: an edit (with its version), a new note,
    /// an attachment, a tag setting, a tag renamed, a version restored.
    void expectEveryWriteWorks(NoteRepository& open) {
        EXPECT_FALSE(open.refusesWrites());
        const auto found = open.notes(LibraryFilter::all(), "word57");
        ASSERT_EQ(found.size(), 1u);
        Note edited = found.front();
        edited.markdown += "\nTyped after the damage. #later";
        clock->advance(1000);
        EXPECT_NO_THROW(open.save(edited, true));
        EXPECT_NO_THROW(open.save(note("# New after the damage"), true));
        const auto picked = folder.path() / "Picked later.txt";
        files::writeAtomically(picked, "attached later");
        EXPECT_NO_THROW(AttachmentService().insert(picked, edited.id, open));
        EXPECT_NO_THROW(open.saveTagPreference({Uuid::random(), "later", "tag", false}, false));
        EXPECT_NO_THROW(open.renameTag("later", std::string("after"), {}));
        const auto versions = open.noteHistory(edited.id);
        ASSERT_FALSE(versions.empty());
        EXPECT_NO_THROW(open.restoreVersion(versions.back().id, std::nullopt));
        EXPECT_FALSE(open.refusesWrites());
    }

    std::vector<std::string> titles_, links_;
};

}  // namespace yelk::testing
