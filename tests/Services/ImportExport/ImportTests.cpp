// Importing Markdown, plain-text and TextBundle files as new notes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ImportExportFixture.hpp"
#include "Platform/Files.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

using ImportTest = ImportExportTest;

// Each accepted extension, in any letter case, is imported as a new note; the text is kept byte
// for byte, trailing space included, and the title comes from the first heading.
TEST_F(ImportTest, TextFilesOfEveryAcceptedNameBecomeNotes) {
    const std::string text = "# Trip plans\nPack #travel/gear and #todo\n\nline with trailing space \n";
    for (const char* name : {"note.md", "Note.MD", "Note.Markdown", "notes.txt", "Plain.TXT"}) {
        writeText(folder / name, text);
        // Moving the clock before each import means the timestamp checks show that the note takes
        // the time of its import.
        clock->advance(10);
        Note note = service.importFile(folder / name, store);
        EXPECT_EQ(note.markdown, text) << name;
        EXPECT_EQ(note.title, "Trip plans");
        EXPECT_EQ(note.tags, (std::vector<std::string>{"todo", "travel/gear"}));
        EXPECT_EQ(note.createdAt, clock->now());
        EXPECT_EQ(note.modifiedAt, clock->now());
        EXPECT_EQ(note.revision, 1);
        EXPECT_FALSE(note.isPinned || note.isArchived || note.isTrashed || note.isDeleted || note.isProtected());
        EXPECT_FALSE(note.assetAliases.has_value());
        // The returned note must equal what the store now holds, so nothing is changed after
        // saving.
        EXPECT_EQ(store.note(note.id), note);
    }
    // Five distinct names give five distinct notes; importing never replaces an earlier note.
    EXPECT_EQ(store.allNotes(true).size(), 5u);
}

TEST_F(ImportTest, ByteOrderMarkIsNotPartOfTheText) {
    // EF BB BF is the UTF-8 byte order mark; it is dropped and the rest is kept unchanged.
    writeText(folder / "bom.md", "\xEF\xBB\xBFTitle\nbody");
    EXPECT_EQ(service.importFile(folder / "bom.md", store).markdown, "Title\nbody");
}

TEST_F(ImportTest, OtherFileTypesAreRefusedBeforeAnythingIsRead) {
    // Only the last extension counts, so "note.md.bak" is refused; std::filesystem sees ".md" as a
    // hidden name with no extension.
    for (const char* name : {"note.rtf", "note.textpack", "note", "note.md.bak", "note.html", ".md"}) {
        writeText(folder / name, "text");
        auto error = errorOf([&] { service.importFile(folder / name, store); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(*error, YelkError::unavailable("Choose a Markdown, plain text, or TextBundle file."));
        EXPECT_STREQ(error->what(), "Choose a Markdown, plain text, or TextBundle file.");
    }
    // Refusals leave neither a note nor a queued change behind.
    EXPECT_TRUE(store.allNotes(true).empty());
    EXPECT_TRUE(store.pendingChanges().empty());
}

TEST_F(ImportTest, UnreadableOrOversizedTextIsRefusedAndNothingIsSaved) {
    // A lone 0xE9 byte is not valid UTF-8, and the next file ends partway through a three-byte
    // sequence.
    writeText(folder / "latin1.md", "caf\xE9 au lait");
    writeText(folder / "truncated.txt", "ok \xE2\x82");
    // A folder with an accepted extension still has to be refused as something other than a
    // regular file.
    fs::create_directory(folder / "folder.md");
    // Sparse files one byte over the limit: refused before a byte is read.
    writeText(folder / "huge.md", "# Huge\n");
    // Growing the file to one byte past the limit makes it sparse, so the test stays cheap, and
    // the size check has to come before any reading.
    fs::resize_file(folder / "huge.md", ImportExportService::maximumImportedTextBytes + 1);
    fs::create_directories(folder / "Huge.textbundle");
    writeText(folder / "Huge.textbundle" / "text.md", "# Huge\n");
    // For a bundle the message names its "text.md", not the bundle folder.
    fs::resize_file(folder / "Huge.textbundle" / "text.md", ImportExportService::maximumImportedTextBytes + 1);
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"latin1.md", "Couldn't read \"latin1.md\": it is not UTF-8 text."},
        {"truncated.txt", "Couldn't read \"truncated.txt\": it is not UTF-8 text."},
        {"missing.md", "Couldn't open \"missing.md\": No such file or directory."},
        {"folder.md", "Refused an item that is not a regular file: \"folder.md\"."},
        {"huge.md", "Refused \"huge.md\": the file is larger than 50,000,000 bytes."},
        {"Huge.textbundle", "Refused \"text.md\": the file is larger than 50,000,000 bytes."},
    };
    // Only files::FileError is caught; any other exception escapes and fails the test, and an
    // import that succeeds is recorded as a failure.
    for (const auto& c : cases) {
        try {
            service.importFile(folder / c.name, store);
            ADD_FAILURE() << c.name << " was imported";
        } catch (const files::FileError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_TRUE(store.allNotes(true).empty());
    EXPECT_TRUE(store.pendingChanges().empty());
}

// A bundle's note comes out one revision above a plain import of the same text, which shows it is
// saved a second time even when no asset links are rewritten.
TEST_F(ImportTest, BundleWithoutAssetLinksIsSavedTwice) {
    fs::create_directories(folder / "Trip.textbundle" / "assets");
    const std::string text = "# Trip\nSee [the site](https://example.com) and ![local](./assets/x.png)\n";
    writeText(folder / "Trip.textbundle" / "text.md", text);
    writeText(folder / "plain.md", text);
    Note plain = service.importFile(folder / "plain.md", store);
    Note bundled = service.importFile(folder / "Trip.textbundle", store);
    EXPECT_EQ(bundled.markdown, text);
    EXPECT_EQ(bundled.title, "Trip");
    EXPECT_EQ(bundled.revision, plain.revision + 1);
    // A trailing separator names the same bundle; the extension is read in any case.
    fs::rename(folder / "Trip.textbundle", folder / "Trip.TextBundle");
    // Appending an empty component adds a trailing separator to the path.
    EXPECT_EQ(service.importFile(folder.path() / "Trip.TextBundle" / "", store).markdown, text);
}

// A text.md that is a symlink pointing outside the bundle is refused, and so is a bundle with no
// text.md; neither saves a note.
TEST_F(ImportTest, BundleTextMustBeAFileOfItsOwn) {
    writeText(folder / "secret.md", "outside the bundle");
    fs::create_directories(folder / "Linked.textbundle");
    fs::create_symlink(folder / "secret.md", folder / "Linked.textbundle" / "text.md");
    EXPECT_THROW(service.importFile(folder / "Linked.textbundle", store), files::FileError);
    fs::create_directories(folder / "Empty.textbundle");
    EXPECT_THROW(service.importFile(folder / "Empty.textbundle", store), files::FileError);
    EXPECT_TRUE(store.allNotes(true).empty());
}

}  // namespace
}  // namespace yelk::testing
