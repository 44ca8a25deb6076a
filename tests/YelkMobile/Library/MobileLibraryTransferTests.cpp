// Import, export (every format, PDF read back by Poppler), manual backups and
// restore through the controller, in the app's private export folder.

#include <QByteArray>
#include <QSignalSpy>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Library/MobileTextPDFRenderer.hpp"
#include "Platform/Files.hpp"
#include "Platform/PdfDocument.hpp"
#include "Platform/Text.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// runtime_ points XDG_RUNTIME_DIR into the test's data folder, so exports and backups land under
// data()/runtime (checked at the end of the naming test).
class Transfer : public uitest::LibraryFixture {
protected:
    // Test inputs go under data()/picked, and the folder is created first so the write has a
    // parent. The returned path is what the import calls are given.
    fs::path write(const std::string& name, const std::string& contents) {
        const auto path = data() / "picked" / name;
        fs::create_directories(path.parent_path());
        files::writeAtomically(path, contents);
        return path;
    }
    // Returns the file's raw bytes as a string, with no decoding, so byte-exact comparisons catch
    // any change.
    static std::string read(const fs::path& path) {
        const Data bytes = files::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    /// Opens a new note with `markdown` in a fresh library.
    std::unique_ptr<MobileLibrary> openNote(const std::string& markdown, Note* saved = nullptr) {
        auto library = openEmpty();
        const Note note = add(*library, markdown);
        if (saved) *saved = note;
        EXPECT_TRUE(library->select(note.id));
        return library;
    }
    /// The text lines of each page as Poppler reads them, blank ones left out.
    static std::vector<std::vector<std::string>> pdfPages(const fs::path& file) {
        const platform::PdfDocument document(files::readFile(file));
        std::vector<std::vector<std::string>> pages;
        // A page with no text reads as empty, so it still counts as a page, with no lines.
        for (int page = 0; page < document.pageCount(); ++page) pages.push_back(lines(document.pageText(page).value_or("")));
        return pages;
    }
    // Splits on '\n', trims each piece and drops blank ones. When no '\n' is left, find returns
    // npos, and min clamps it to the size. Example "a\nb": end=1 gives "a", start=2; end=3 gives
    // "b", start=4 ends the loop. A trailing '\n' yields an empty last piece that is dropped.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto end = std::min(text.find('\n', start), text.size());
            const auto line = text::trimmingWhiteSpace(text.substr(start, end - start));
            if (!line.empty()) out.push_back(line);
            start = end + 1;
        }
        return out;
    }
    using Pages = std::vector<std::vector<std::string>>;
    /// Drawn at two pixels a point, the page has ink, and none in its 42-point margins.
    static void expectInkOnlyInsideTheMargins(const platform::PdfDocument& document, int page) {
        // 1224×1584 pixels is a 612×792-point page at two pixels a point, so the 84-pixel band is
        // the 42-point margin.
        const auto bitmap = document.renderPage(page, 1224, 1584);
        ASSERT_TRUE(bitmap.has_value());
        int inkInside = 0;
        for (int y = 0; y < bitmap->height; ++y) {
            for (int x = 0; x < bitmap->width; ++x) {
                // Four bytes a pixel; a pixel counts as ink when the smallest of its first three
                // channels is 160 or below.
                const auto* pixel = &bitmap->pixels[y * bitmap->bytesPerRow() + x * 4];
                if (std::min({pixel[0], pixel[1], pixel[2]}) > 160) continue;
                const bool margin = x < 84 || y < 84 || x >= 1224 - 84 || y >= 1584 - 84;
                // ASSERT returns from the helper at the first ink in a margin, so the count below
                // isn't checked for that page.
                ASSERT_FALSE(margin) << "ink at " << x << "," << y << " on page " << page;
                ++inkInside;
            }
        }
        EXPECT_GT(inkInside, 0) << page;
    }

    uitest::ScopedFolderVariable runtime_{"XDG_RUNTIME_DIR", data() / "runtime"};
};

TEST_F(Transfer, ImportGoesOnPastFailedFilesNamesEachOneAndSelectsTheLastImportedNote) {
    const auto library = openEmpty();
    const auto first = write("First.md", "# First\n\none");
    const auto pdf = write("Scan.pdf", "%PDF-1.4");
    const auto latin1 = write("bad-utf8.md", "caf\xE9");
    const auto third = write("Third.txt", "Third\n\nthree");
    fs::create_directories(data() / "picked" / "a-folder");
    // Six inputs: a missing file, a folder, a PDF and non-UTF-8 bytes fail, and "First" and
    // "Third" are imported. The last one imported is selected and opened into the draft.
    importNotes(*library, {data() / "picked" / "missing.md", first, data() / "picked" / "a-folder", pdf, latin1, third});
    ASSERT_TRUE(library->selectedNote().has_value());
    EXPECT_EQ(library->selectedNote()->title, "Third");
    EXPECT_EQ(library->draft(), "Third\n\nthree");
    EXPECT_EQ(library->allNotes().size(), 2u);
    // One message names every file left out, each with its reason.
    EXPECT_EQ(library->errorMessage().toStdString(),
              "4 of 6 files weren\u2019t imported:\n"
              "\u2022 Couldn't open \"missing.md\": No such file or directory.\n"
              "\u2022 \u201Ca-folder\u201D: Choose a Markdown, plain text, or TextBundle file.\n"
              "\u2022 \u201CScan.pdf\u201D: Choose a Markdown, plain text, or TextBundle file.\n"
              "\u2022 Couldn't read \"bad-utf8.md\": it is not UTF-8 text.");

    // A single file handed over is refused with the reason alone.
    library->setErrorMessage({});
    // A lone file that fails gives the reason alone, with no count or list, and the earlier
    // selection stays.
    importNotes(*library, {pdf});
    EXPECT_EQ(library->errorMessage(), "Choose a Markdown, plain text, or TextBundle file.");
    EXPECT_EQ(library->selectedNote()->title, "Third");
}

TEST_F(Transfer, ExportNamesTheFileAfterTheTitle) {
    struct Case {
        std::string markdown;
        std::string name;
    };
    const std::string eighty(80, 'x');
    // Eleven bytes a character: the name stops before a file name gets too long.
    std::string family;
    for (int i = 0; i < 70; ++i) family += "\U0001F469\u200D\U0001F467";
    // Titles are cut to 70 characters, '/' and ':' become '-', and no usable characters give
    // "Untitled". The emoji case takes its expected name from the same characterPrefix helper.
    const std::vector<Case> cases{
        {"# " + eighty, std::string(70, 'x') + ".md"},
        {"# a/b:c", "a-b-c.md"},
        {"", "Untitled.md"},
        {"# " + family, text::characterPrefix(family, 70, 200) + ".md"},
        // Control characters (DEL, C1, escape) never reach a file name.
        {"# Ctl\x7Ftitle\xC2\x85x", "Ctltitlex.md"},
        {"# \x1B[1mBold\xC2\x9B", "[1mBold.md"},
        {"# \x7F\xC2\x80", "Untitled.md"},
    };
    for (const auto& testCase : cases) {
        const auto library = openNote(testCase.markdown);
        const auto file = exportNote(*library, ImportExportService::Format::markdown);
        EXPECT_EQ(file.filename().string(), testCase.name);
        // Each export sits in a subfolder of the exports folder, and the markdown is written byte
        // for byte, control characters included.
        EXPECT_EQ(file.parent_path().parent_path(), MobileLibrary::exportsFolder());
        EXPECT_EQ(read(file), testCase.markdown);
    }
    EXPECT_EQ(MobileLibrary::exportsFolder(), data() / "runtime" / "yelk" / "YelkExports");
}

TEST_F(Transfer, ExportWritesEveryFormatEachIntoAFolderOfItsOwn) {
    const auto library = openNote("# Trip\n\n**Bold** and [a link](https://example.com)");
    std::set<fs::path> folders;
    // Plain text drops the markup and keeps only link text. The TextBundle is a folder holding
    // text.md. HTML is only checked for the bold markup. The PDF is read back as lines.
    for (const auto format : ImportExportService::allCases) {
        const auto file = exportNote(*library, format);
        folders.insert(file.parent_path());
        ASSERT_TRUE(files::itemExists(file)) << file;
        switch (format) {
            case ImportExportService::Format::markdown:
                EXPECT_EQ(read(file), "# Trip\n\n**Bold** and [a link](https://example.com)");
                break;
            case ImportExportService::Format::text: EXPECT_EQ(read(file), "Trip\n\nBold and a link"); break;
            case ImportExportService::Format::textBundle:
                EXPECT_EQ(read(file / "text.md"), "# Trip\n\n**Bold** and [a link](https://example.com)");
                break;
            case ImportExportService::Format::html: EXPECT_NE(read(file).find("<strong>Bold</strong>"), std::string::npos); break;
            case ImportExportService::Format::pdf:
                EXPECT_EQ(pdfPages(file), (Pages{{"Trip", "Bold and a link"}}));
                break;
        }
    }
    // Distinct parent folders, one per format, show that no two exports share a folder.
    EXPECT_EQ(folders.size(), ImportExportService::allCases.size());
    // clearExports removes the exports folder itself but not its parent under the runtime folder.
    MobileLibrary::clearExports();
    EXPECT_FALSE(files::itemExists(MobileLibrary::exportsFolder()));
    EXPECT_TRUE(files::isFolder(data() / "runtime" / "yelk"));
}

TEST_F(Transfer, ALongPdfBreaksIntoLetterPagesWithMarginsAndReadsBackAsTheText) {
    std::string text;
    // 150 short lines, far more than one page holds, so the renderer has to break pages.
    for (int line = 1; line <= 150; ++line) text += "Line " + std::to_string(line) + " of the long note\n";
    const QByteArray pdf = MobileTextPDFRenderer::render(QString::fromStdString(text));
    const platform::PdfDocument document(Data(pdf.begin(), pdf.end()));
    ASSERT_GE(document.pageCount(), 3);
    std::vector<std::string> readBack;
    for (int page = 0; page < document.pageCount(); ++page) {
        const auto pageLines = lines(document.pageText(page).value_or(""));
        if (page + 1 < document.pageCount()) {
            // The last page may be short, so it is exempt.
            EXPECT_GE(pageLines.size(), 40u) << page;  // a full page before each break
        }
        readBack.insert(readBack.end(), pageLines.begin(), pageLines.end());
        expectInkOnlyInsideTheMargins(document, page);
    }
    // Every line once, in order, none lost or doubled at a page break.
    EXPECT_EQ(readBack, lines(text));
    for (int page = 0; page < document.pageCount(); ++page) {
        // 612×792 points is US Letter, 8.5 by 11 inches at 72 points an inch.
        EXPECT_EQ(document.pageSize(page), (std::pair<double, double>{612, 792})) << page;
    }
}

TEST_F(Transfer, AWordWiderThanThePageBreaksInsideTheMargins) {
    // A 420-character word can't fit on one line. Counting the 400 q's across the joined lines
    // shows the wrapped pieces lose and repeat nothing.
    const std::string word = "https://example.com/" + std::string(400, 'q');
    const QByteArray pdf = MobileTextPDFRenderer::render(QString::fromStdString("Link: " + word));
    const platform::PdfDocument document(Data(pdf.begin(), pdf.end()));
    ASSERT_EQ(document.pageCount(), 1);
    expectInkOnlyInsideTheMargins(document, 0);
    std::string joined;
    for (const auto& line : lines(document.pageText(0).value_or(""))) joined += line;
    EXPECT_EQ(std::count(joined.begin(), joined.end(), 'q'), 400);
}

TEST_F(Transfer, ExportOfALockedNoteNeedsItsSessionAndThenUsesTheOpenedText) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Secret\n\n*hidden* words");
    const SymmetricKey key = protect(*library, note);
    ASSERT_TRUE(library->select(note.id));
    ASSERT_TRUE(library->isLocked());
    EXPECT_EQ(errorOf([&] { exportNote(*library, ImportExportService::Format::pdf); }),
              "Unlock this note before continuing.");
    EXPECT_FALSE(files::itemExists(MobileLibrary::exportsFolder()));

    MobileLibraryProbe::setSessionKey(*library, note.id, key);
    // With the session, markdown is the decrypted source, and the PDF shows the rendered text
    // without the emphasis marks.
    EXPECT_EQ(read(exportNote(*library, ImportExportService::Format::markdown)), "# Secret\n\n*hidden* words");
    EXPECT_EQ(pdfPages(exportNote(*library, ImportExportService::Format::pdf)),
              (Pages{{"Secret", "hidden words"}}));
}

TEST_F(Transfer, BackupAndRestoreRoundTripThroughTheController) {
    Note note;
    const auto library = openNote("# Kept\n\nbefore the backup", &note);
    const Note secret = add(*library, "# Secret\n\nsealed");
    const SymmetricKey key = protect(*library, secret);
    MobileLibraryProbe::setSessionKey(*library, secret.id, key);

    // A reading record still waiting for its delayed write goes into the package.
    const auto workflow = LibraryWorkflow::open(library->repository()->root());
    workflow->opened(note.id, clock_->now());

    const auto package = backup(*library);
    EXPECT_EQ(package.filename(), "Yelk Library.yelkbackup");
    EXPECT_EQ(package.parent_path().parent_path(), MobileLibrary::exportsFolder());
    EXPECT_TRUE(files::isFolder(package));

    const Note later = add(*library, "# Added later");
    // This later record is flushed to the live library, but the restore must replace it:
    // afterwards only the note read before the backup is recent.
    workflow->opened(later.id, clock_->now());
    workflow->flush();
    library->refresh();
    ASSERT_TRUE(library->select(note.id));
    // A restore clears the selection, the draft and every unlocked session, and the notes are the
    // ones in the package.
    restore(*library, package);
    EXPECT_FALSE(library->selectedID().has_value());
    EXPECT_FALSE(library->selectedNote().has_value());
    EXPECT_EQ(library->draft(), "");
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 0u);
    const auto recent = workflow->recent();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].id, note.id);
    std::set<std::string> titles;
    for (const auto& kept : library->allNotes()) titles.insert(kept.title);
    EXPECT_EQ(titles, (std::set<std::string>{"Kept", "Secret"}));

    // A package that does not validate changes nothing and keeps the selection.
    ASSERT_TRUE(library->select(note.id));
    MobileLibraryProbe::setSessionKey(*library, secret.id, key);
    // An empty folder with the package extension doesn't validate.
    const auto broken = data() / "broken.yelkbackup";
    fs::create_directories(broken);
    // It is named, and the message says the library is as it was.
    const std::string refused = errorOf([&] { restore(*library, broken); });
    EXPECT_TRUE(refused.starts_with("\u201Cbroken.yelkbackup\u201D can\u2019t be restored: ")) << refused;
    EXPECT_TRUE(refused.ends_with(" Your library is as it was.")) << refused;
    // The selection and the one session set just above survive the refused restore.
    EXPECT_EQ(library->selectedID(), note.id);
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 1u);
}

// The draft of a locked note cannot be saved: each guard says so, the cause
// of the failed save, and no library is missing.
TEST_F(Transfer, GuardsRefuseWithTheirMessagesWhenTheDraftCannotBeSaved) {
    Note note;
    const auto library = openNote("# Plan", &note);
    // openWithUnsavableEdits leaves a draft that can't be saved. The restore message names that
    // note by title, while the other guards give only the unlock message.
    openWithUnsavableEdits(*library);
    const std::vector<std::pair<std::function<void()>, std::string>> guarded{
        {[&] { backup(*library); }, "Unlock this note before continuing."},
        // A restore says that it waits for the draft, and why that is not saved.
        {[&] { restore(*library, data() / "any.yelkbackup"); },
         "The backup wasn\u2019t restored, because the latest text of \u201CSealed\u201D isn\u2019t saved. Unlock this "
         "note before continuing."},
        {[&] { exportNote(*library, ImportExportService::Format::markdown); }, "Unlock this note before continuing."},
        {[&] { insertAttachment(*library, write("a.txt", "a")); }, "Unlock this note before continuing."},
    };
    // errorOf yields the message each call raised, which is compared exactly.
    for (const auto& [call, message] : guarded) EXPECT_EQ(errorOf(call), message);

    // Without a library at all.
    applicationSupport_.reset();
    const auto closed = open();
    ASSERT_FALSE(closed->hasLibrary());
    EXPECT_EQ(errorOf([&] { backup(*closed); }), "Open the library before creating a backup.");
    EXPECT_EQ(errorOf([&] { restore(*closed, data() / "any"); }), "Open the library before restoring.");
    // Export without a library reports the unlock message, not a library one.
    EXPECT_EQ(errorOf([&] { exportNote(*closed, ImportExportService::Format::pdf); }),
              "Unlock this note before continuing.");
    EXPECT_EQ(errorOf([&] { closed->attachmentData(Attachment{}); }),
              "This attachment is missing or its path is invalid.");
    // Import without a library adds no notes, and no message is checked here.
    importNotes(*closed, {write("b.md", "# B")});
    EXPECT_TRUE(closed->allNotes().empty());
}

}  // namespace
}  // namespace yelk
