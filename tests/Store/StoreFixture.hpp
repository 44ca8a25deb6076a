#pragma once
// A library folder with a store on a manual clock, and small note makers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Probe.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::testing {

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : clock(std::make_shared<ManualClock>(Date{700000000.25})) {}

    NoteRepository& store() {
        if (!store_) store_ = std::make_unique<NoteRepository>(folder.path() / "Library", clock);
        return *store_;
    }
    /// Drops the store so the next `store()` opens the folder afresh.
    void reopen() { store_.reset(); }

    /// A new unprotected note with `markdown`, created at the clock's time.
    Note note(const std::string& markdown) const { return Note(Uuid::random(), markdown, clock->now()); }
    /// A new protected note titled `title` whose envelope uses `salt`.
    Note protectedNote(const std::string& title, Data salt = {1, 2, 3}) const;

    std::vector<std::string> dump(const std::string& sql) { return NoteRepositoryProbe::dump(store(), sql); }
    /// The rows of every table a save may touch, for before/after comparisons.
    std::vector<std::string> savedState();

    TemporaryFolder folder;
    std::shared_ptr<ManualClock> clock;

private:
    std::unique_ptr<NoteRepository> store_;
};

}  // namespace yelk::testing
