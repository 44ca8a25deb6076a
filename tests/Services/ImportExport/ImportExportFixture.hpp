#pragma once
// A library on a manual clock in a fresh folder, with the service under test
// on the same clock, and helpers for files to import.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Support/Errors.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::testing {

class ImportExportTest : public ::testing::Test {
protected:
    ImportExportTest()
        : clock(std::make_shared<ManualClock>(Date{700000000.5})),
          store(folder.path() / "Library", clock),
          service(clock) {}

    /// A new unprotected note with `markdown`, saved with queuing on.
    Note saved(const std::string& markdown) { return store.save(Note(Uuid::random(), markdown, clock->now()), true); }

    /// Names of the items in the folder of exported files.
    std::vector<std::string> exportedItems() const;

    TemporaryFolder folder;
    std::shared_ptr<ManualClock> clock;
    NoteRepository store;
    ImportExportService service;
};

/// The part of an HTML document between "<body>" and "</body>".
std::string bodyOf(const std::string& document);

}  // namespace yelk::testing
