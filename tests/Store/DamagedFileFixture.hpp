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

    std::vector<std::string> titles_, links_;
};

}  // namespace yelk::testing
