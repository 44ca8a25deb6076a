// Exporting a note as Markdown, plain text, HTML and TextBundle, and the
// refusals of protected notes and PDF.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ImportExportFixture.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Format = ImportExportService::Format;

// The fixture makes the Exports folder under the fixture's folder before each test. It resets the
// file fault hook on teardown, so a failure injected by one test cannot reach the next.
class ExportTest : public ImportExportTest {
protected:
    ExportTest() { fs::create_directories(exports()); }
    // An empty function clears the hook; TextBundleReplacesAnExistingFolderOnlyWhenComplete also
    // clears it itself before retrying.
    ~ExportTest() override { files::setFaultHook({}); }

    fs::path exports() const { return folder.path() / "Exports"; }

    /// A protected note as stored: its text sealed away, its Markdown empty.
    Note protectedNote() const {
        // The Markdown is empty and the envelope holds fixed field values, so the note carries no
        // readable text. Export can only produce content from text and a key passed in by the
        // caller.
        Note note(Uuid::random(), "", clock->now());
        note.title = "Secret";
        note.encryption = EncryptionEnvelope{1, Data(16, 7), 600000, Data(60, 1), Data(40, 2)};
        return note;
    }

    // A fresh random key for each test; the refusal checks pass it without text to show that a key
    // alone is not enough.
    SymmetricKey key = SymmetricKey::random();
};

/// The permission bits of an item.
unsigned modeOf(const fs::path& path) {
    // The struct is zero-initialised, so if lstat fails the expectation records the path and the
    // function returns 0. lstat reports a link's own mode, not its target's. Masking with 07777
    // keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

/// Sets the process's umask while it lives.
class ScopedUmask {
public:
    // umask returns the mask it replaces, which the destructor puts back. The mask is
    // process-wide, so it applies to every item created while the guard lives.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Raw values follow the order of allCases and map back to the same format. Lookup matches case
// exactly, so "Markdown" and "textbundle" are rejected, and so are the empty string and an unknown
// name.
TEST(ExportFormat, RawValuesAndOrder) {
    std::vector<std::string> raw;
    for (auto format : ImportExportService::allCases) raw.push_back(ImportExportService::rawValue(format));
    EXPECT_EQ(raw, (std::vector<std::string>{"markdown", "text", "textBundle", "html", "pdf"}));
    for (auto format : ImportExportService::allCases) {
        EXPECT_EQ(ImportExportService::format(ImportExportService::rawValue(format)), format);
    }
    for (const char* other : {"", "Markdown", "textbundle", "rtf"}) {
        EXPECT_FALSE(ImportExportService::format(other).has_value()) << other;
    }
}

// For a note that is not protected, the supplied text "ignored" is not used; the Markdown file
// holds the stored text and replaces the older file in place.
TEST_F(ExportTest, SingleFileFormatsWriteTheNoteText) {
    const std::string text = "# Title\n**Bold** and [link](https://example.com) #tag\n- [ ] task\n";
    Note note = saved(text);
    writeText(exports() / "note.md", "an older export that is replaced");
    service.exportNote(note, Format::markdown, exports() / "note.md", store, std::string("ignored"), std::nullopt);
    EXPECT_EQ(readText(exports() / "note.md"), text);
    service.exportNote(note, Format::text, exports() / "note.txt", store, std::nullopt, std::nullopt);
    EXPECT_EQ(readText(exports() / "note.txt"), MarkdownEngine::plainText(text));
    service.exportNote(note, Format::html, exports() / "note.html", store, std::nullopt, std::nullopt);
    // The HTML export must equal html() called with the store and the title "Title" taken from the
    // note.
    EXPECT_EQ(readText(exports() / "note.html"), service.html(text, "Title", &store, std::nullopt));
    // The sorted listing shows that exactly the three destinations exist, with no temporary items
    // left beside them.
    EXPECT_EQ(exportedItems(), (std::vector<std::string>{"note.html", "note.md", "note.txt"}));
}

// Every format, PDF included, fails with lockedNote when either the text or the key is missing. A
// protected note is therefore refused before the PDF check is reached.
TEST_F(ExportTest, ProtectedNoteNeedsItsTextAndKey) {
    Note note = protectedNote();
    for (auto format : ImportExportService::allCases) {
        const fs::path destination = exports() / "secret";
        EXPECT_EQ(errorOf([&] { service.exportNote(note, format, destination, store, std::nullopt, key); }),
                  YelkError::lockedNote());
        EXPECT_EQ(errorOf([&] { service.exportNote(note, format, destination, store, std::string("x"), std::nullopt); }),
                  YelkError::lockedNote());
    }
    // None of the refused exports left anything at the destination.
    EXPECT_TRUE(exportedItems().empty());
    // With both text and key, the supplied text is written instead of the note's empty stored
    // Markdown.
    service.exportNote(note, Format::markdown, exports() / "secret.md", store, std::string("# Open\ntext"), key);
    EXPECT_EQ(readText(exports() / "secret.md"), "# Open\ntext");
    service.exportNote(note, Format::html, exports() / "secret.html", store, std::string("text"), key);
    // The HTML title comes from the note's title "Secret", not from the text's first line.
    EXPECT_NE(readText(exports() / "secret.html").find("<title>Secret</title>"), std::string::npos);
}

// PDF fails with an unavailable error, and the Exports folder stays empty.
TEST_F(ExportTest, PdfIsRefused) {
    auto error = errorOf([&] {
        service.exportNote(saved("text"), Format::pdf, exports() / "note.pdf", store, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(error, YelkError::unavailable("PDF export must be rendered by the Mac app."));
    EXPECT_TRUE(exportedItems().empty());
}

// The text links to an asset id that has no attachment in the store. The bundle still has an empty
// assets folder, and the export does not fail.
TEST_F(ExportTest, TextBundleHoldsTextInfoAndAssets) {
    const std::string text = "# Trip\nSee ![other](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)\n";
    Note note = saved(text);
    service.exportNote(note, Format::textBundle, exports() / "Trip.textbundle", store, std::nullopt, std::nullopt);
    EXPECT_EQ(exportedItems(), std::vector<std::string>{"Trip.textbundle"});
    const fs::path bundle = exports() / "Trip.textbundle";
    EXPECT_EQ(files::contents(bundle), (std::vector<std::string>{"assets", "info.json", "text.md"}));
    EXPECT_EQ(readText(bundle / "text.md"), text);
    // info.json is compact JSON with its keys in this fixed order.
    EXPECT_EQ(readText(bundle / "info.json"),
              R"({"version":2,"type":"net.daringfireball.markdown","creatorIdentifier":"app.yelk.mac"})");
    EXPECT_TRUE(files::isFolder(bundle / "assets"));
    EXPECT_TRUE(files::contents(bundle / "assets").empty());
}

// The first export fails while writing info.json and leaves the old bundle as it was. The
// successful second export replaces the whole folder, so stale.txt is gone and only the three
// bundle items remain.
TEST_F(ExportTest, TextBundleReplacesAnExistingFolderOnlyWhenComplete) {
    const fs::path bundle = exports() / "Note.textbundle";
    fs::create_directories(bundle);
    writeText(bundle / "text.md", "old text");
    writeText(bundle / "stale.txt", "left from before");

    // The hook receives each file operation and its path; throwing from it makes that operation
    // fail with the given FileError.
    files::setFaultHook([](files::Operation operation, const fs::path& path) {
        if (operation == files::Operation::write && path.filename() == "info.json") {
            throw files::FileError("Injected failure.");
        }
    });
    EXPECT_THROW(service.exportNote(saved("new text"), Format::textBundle, bundle, store, std::nullopt, std::nullopt),
                 files::FileError);
    // The hook is cleared before the retry, otherwise the second export would fail the same way.
    files::setFaultHook({});
    EXPECT_EQ(exportedItems(), std::vector<std::string>{"Note.textbundle"});
    EXPECT_EQ(readText(bundle / "text.md"), "old text");

    service.exportNote(saved("new text"), Format::textBundle, bundle, store, std::nullopt, std::nullopt);
    EXPECT_EQ(exportedItems(), std::vector<std::string>{"Note.textbundle"});
    EXPECT_EQ(files::contents(bundle), (std::vector<std::string>{"assets", "info.json", "text.md"}));
    EXPECT_EQ(readText(bundle / "text.md"), "new text");
}

// Exports are made to be shared: files and folders get what the umask
// leaves, not the owner-only modes of the library's own files.
TEST_F(ExportTest, ExportedFilesTakeTheirPermissionsFromTheUmask) {
    Note note = saved("# Shared\nbody");
    fs::create_directories(folder / "Picked");
    writeText(folder / "Picked" / "scan.pdf", "%PDF-1.4");
    // The attachment belongs to the note, so its copy appears in the bundle's assets folder.
    Attachment scan = AttachmentService().insert(folder / "Picked" / "scan.pdf", note.id, store);
    // Expected modes are derived from each mask. With 022, files are 0644 and folders 0755; with
    // 027, 0640 and 0750; with 077, 0600 and 0700.
    for (mode_t mask : {022, 027, 077}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        const unsigned file = 0666 & ~mask, folderMode = 0777 & ~mask;
        const fs::path into = exports() / std::to_string(mask);
        fs::create_directories(into);
        for (const auto& [name, format] : {std::pair{"note.md", Format::markdown}, std::pair{"note.txt", Format::text},
                                           std::pair{"note.html", Format::html}}) {
            service.exportNote(note, format, into / name, store, std::nullopt, std::nullopt);
            EXPECT_EQ(modeOf(into / name), file) << name;
        }
        const fs::path bundle = into / "Shared.textbundle";
        service.exportNote(note, Format::textBundle, bundle, store, std::nullopt, std::nullopt);
        EXPECT_EQ(modeOf(bundle), folderMode);
        EXPECT_EQ(modeOf(bundle / "assets"), folderMode);
        EXPECT_EQ(modeOf(bundle / "text.md"), file);
        EXPECT_EQ(modeOf(bundle / "info.json"), file);
        // The asset copy is named by the attachment id plus the picked file's extension, here
        // ".pdf".
        EXPECT_EQ(modeOf(bundle / "assets" / (scan.id.string() + ".pdf")), file);
    }
    // The library's own files stay owner-only, and so do backup packages.
    ScopedUmask umask(022);
    // Even under a permissive umask, the stored asset stays 0600 and the backup package 0700 with
    // 0600 files, so these modes do not come from the umask.
    EXPECT_EQ(modeOf(store.assetURL(scan)), 0600u);
    const fs::path package = folder / "Library.yelkbackup";
    service.backup(store, package);
    EXPECT_EQ(modeOf(package), 0700u);
    EXPECT_EQ(modeOf(package / "manifest.json"), 0600u);
    EXPECT_EQ(modeOf(package / "Attachments" / scan.relativePath), 0600u);
}

// A bundle's missing parent folders are made first, as ordinary folders; a
// parent reached through a link to a folder is fine.
TEST_F(ExportTest, TextBundleMakesItsMissingParentFolders) {
    // With umask 022, each folder the export creates is expected to be 0755.
    ScopedUmask umask(022);
    fs::create_directories(folder / "Real");
    fs::create_directory_symlink(folder / "Real", folder / "Linked");
    Note note = saved("# Nested\n");
    // The three cases are: two missing levels under Exports, a bundle directly inside the linked
    // folder, and a missing level below the linked folder.
    for (const fs::path& bundle : {exports() / "New" / "Deeper" / "Nested.textbundle",
                                   folder / "Linked" / "Nested.textbundle",
                                   folder / "Linked" / "Inside" / "Nested.textbundle"}) {
        service.exportNote(note, Format::textBundle, bundle, store, std::nullopt, std::nullopt);
        EXPECT_EQ(readText(bundle / "text.md"), "# Nested\n") << bundle;
    }
    EXPECT_EQ(modeOf(exports() / "New"), 0755u);
    EXPECT_EQ(modeOf(exports() / "New" / "Deeper"), 0755u);
    // Folders created through the link end up inside Real.
    EXPECT_TRUE(files::isFolder(folder / "Real" / "Inside" / "Nested.textbundle"));

    // A file where a parent folder should be is refused, and nothing is left.
    writeText(exports() / "plain", "a file");
    // A regular file at a parent's place makes the export throw FileError and leaves the file's
    // contents as they were.
    EXPECT_THROW(service.exportNote(note, Format::textBundle, exports() / "plain" / "Nested.textbundle", store,
                                    std::nullopt, std::nullopt),
                 files::FileError);
    EXPECT_EQ(readText(exports() / "plain"), "a file");
}

}  // namespace
}  // namespace yelk::testing
