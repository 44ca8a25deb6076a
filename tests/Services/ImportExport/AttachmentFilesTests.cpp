// Notes with attachments: TextBundle import and export of their files, and
// attachment images embedded in the HTML document.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "ImportExportFixture.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/KeyStore.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Format = ImportExportService::Format;

/// A one-pixel PNG.
const char* const pngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::string pngBytes() {
    Data bytes = json::base64Decode(pngBase64).value();
    return std::string(bytes.begin(), bytes.end());
}

class AttachmentFilesTest : public ImportExportTest {
protected:
    AttachmentFilesTest() { fs::create_directories(exports()); }

    fs::path exports() const { return folder.path() / "Exports"; }

    /// Writes `bytes` to a picked file `name` and attaches it to `noteID`.
    Attachment attach(const Uuid& noteID, const std::string& name, const std::string& bytes,
                      const std::optional<SymmetricKey>& key = std::nullopt) {
        fs::create_directories(folder / "Picked");
        writeText(folder.path() / "Picked" / name, bytes);
        return AttachmentService().insert(folder.path() / "Picked" / name, noteID, store, key);
    }

    /// A bundle folder `name` with `text` as its "text.md" and the given files
    /// below its "assets" folder.
    fs::path bundle(const std::string& name, const std::string& text,
                    const std::map<std::string, std::string>& assets = {}) {
        fs::path path = folder / name;
        fs::create_directories(path / "assets");
        writeText(path / "text.md", text);
        for (const auto& [file, bytes] : assets) {
            fs::create_directories((path / "assets" / file).parent_path());
            writeText(path / "assets" / file, bytes);
        }
        return path;
    }

    std::string bytesOf(const Attachment& attachment, const std::optional<SymmetricKey>& key = std::nullopt) {
        Data data = AttachmentService::data(attachment, store, key);
        return std::string(data.begin(), data.end());
    }

    /// `text` with every reference to one of the note's attachments written as
    /// "{name: bytes}", so texts compare by what their references hold.
    std::string withContents(std::string text, const Uuid& noteID, const std::optional<SymmetricKey>& key = std::nullopt) {
        for (const auto& attachment : store.attachments(noteID)) {
            const std::string reference = "(yelk-asset://" + attachment.id.string() + ")";
            for (auto at = text.find(reference); at != std::string::npos; at = text.find(reference)) {
                text.replace(at, reference.size(), "{" + bytesOf(attachment, key) + "}");
            }
        }
        return text;
    }

    /// A protected note saved in the store, with its key.
    std::pair<Note, SymmetricKey> protectedNote(const std::string& markdown) {
        EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
        auto protection = encryption.protect(markdown, "correct horse battery");
        Note note(Uuid::random(), "", clock->now());
        note.title = "Secret";
        note.encryption = protection.envelope;
        return {store.save(note, true), protection.key};
    }

    /// Sets the note's text, saved with queuing on.
    Note rewrite(const Uuid& noteID, const std::string& markdown) {
        Note note = *store.note(noteID);
        note.markdown = markdown;
        return store.save(note, true);
    }
};

// Exports the note as a TextBundle and imports that bundle back. It checks the file names and
// rewritten links written on export, and which attachments are recreated on import.
TEST_F(AttachmentFilesTest, TextBundleRoundTripKeepsTextAndAttachmentBytes) {
    Note note = saved("# Trip\n");
    Attachment photo = attach(note.id, "photo.png", pngBytes());
    Attachment scan = attach(note.id, "scan.PDF", "%PDF-1.4 not really");
    note = rewrite(note.id, "# Trip\n" + AttachmentService::markdown(photo) + " and " +
                                AttachmentService::markdown(scan) + "\n");

    const fs::path destination = exports() / "Trip.textbundle";
    // The two trailing nullopts are the text and key arguments. Test 293 shows they are only
    // needed for protected notes, so an unprotected note is exported from its own stored markdown.
    service.exportNote(note, Format::textBundle, destination, store, std::nullopt, std::nullopt);
    // Each exported asset is named by the attachment id plus the original extension with its case
    // kept, so "scan.PDF" gives "<id>.PDF" rather than a lowercased suffix.
    const std::string photoFile = photo.id.string() + ".png";
    const std::string scanFile = scan.id.string() + ".PDF";
    std::vector<std::string> expectedFiles{photoFile, scanFile};
    // files::contents is compared against a sorted list, so this expects it to list names in
    // sorted order.
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files::contents(destination / "assets"), expectedFiles);
    // References become relative "assets/" paths. The image link keeps its leading '!', and the
    // link text is the attachment's original name.
    EXPECT_EQ(readText(destination / "text.md"),
              "# Trip\n![photo.png](assets/" + photoFile + ") and [scan.PDF](assets/" + scanFile + ")\n");

    // Importing inserts one new attachment per rewritten link and points each link at it. The
    // exported bundle's files are read, not the original attachments.
    Note imported = service.importFile(destination, store);
    auto added = store.attachments(imported.id);
    ASSERT_EQ(added.size(), 2u);
    // Links are handled from the last one back to the first, so the scan (the second link) is
    // inserted before the photo.
    EXPECT_EQ(added[0].name, scanFile);  // handled from the last link
    EXPECT_EQ(added[1].name, photoFile);
    // Names come from the bundle's file names; text and bytes are the same.
    EXPECT_EQ(withContents(imported.markdown, imported.id),
              "# Trip\n![" + photoFile + "]{" + pngBytes() + "} and [" + scanFile + "]{%PDF-1.4 not really}\n");
    // Exporting leaves the source note's own text and attachments untouched.
    EXPECT_EQ(withContents(note.markdown, note.id),
              "# Trip\n![photo.png]{" + pngBytes() + "} and [scan.PDF]{%PDF-1.4 not really}\n");
    // The title comes from the bundle folder name without its extension. Revision 2 reflects a
    // first save of the text as read and a second save with the links replaced; test 162 sees
    // revision 1 when the second save never happens.
    EXPECT_EQ(imported.title, "Trip");
    EXPECT_EQ(imported.revision, 2);
}

// Only link targets that start with exactly "assets/" are replaced. Each one is replaced as a
// whole link, so alt text with emphasis and a quoted title both disappear and the link text
// becomes the file name.
TEST_F(AttachmentFilesTest, BundleImportReplacesWholeLinksAndDecodesEscapes) {
    // "%20" is decoded to a space to find "My Photo.jpg". "100%.txt" has no valid escape after
    // '%', so it is used literally and still resolves.
    auto path = bundle("Photos.textbundle",
                       "Look: ![A *holiday* photo](assets/My%20Photo.jpg \"title\")\n"
                       "Twice [first](assets/doc.txt), [second](assets/doc.txt).\n"
                       "Left alone: ![x](./assets/doc.txt) [y](Assets/doc.txt) [z](https://example.com/assets/doc.txt)\n"
                       "Bad escape kept: [w](assets/100%.txt)\n",
                       {{"My Photo.jpg", "jpeg bytes"}, {"doc.txt", "plain"}, {"100%.txt", "percent"}});
    Note imported = service.importFile(path, store);
    auto added = store.attachments(imported.id);
    ASSERT_EQ(added.size(), 4u);
    // Names are counted instead of compared by position, because the test relies only on how many
    // attachments share a name. Each of the two doc.txt links gets its own attachment.
    std::map<std::string, int> names;
    for (const auto& attachment : added) ++names[attachment.name];
    EXPECT_EQ(names, (std::map<std::string, int>{{"100%.txt", 1}, {"My Photo.jpg", 1}, {"doc.txt", 2}}));
    EXPECT_EQ(withContents(imported.markdown, imported.id),
              "Look: ![My Photo.jpg]{jpeg bytes}\n"
              "Twice [doc.txt]{plain}, [doc.txt]{plain}.\n"
              "Left alone: ![x](./assets/doc.txt) [y](Assets/doc.txt) [z](https://example.com/assets/doc.txt)\n"
              "Bad escape kept: [100%.txt]{percent}\n");
}

// When an image link sits inside another link's text, only the inner image is replaced. The outer
// "assets/b.txt" target is left as written, and only a.png is imported.
TEST_F(AttachmentFilesTest, NestedAssetLinksDoNotCorruptTheText) {
    auto path = bundle("Nested.textbundle", "Before [![inner](assets/a.png)](assets/b.txt) after\n",
                       {{"a.png", pngBytes()}, {"b.txt", "b"}});
    Note imported = service.importFile(path, store);
    auto added = store.attachments(imported.id);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "a.png");
    // The inner image's text becomes the file name and its target the new reference, while the
    // brackets of the outer link stay intact around it.
    EXPECT_EQ(imported.markdown,
              "Before [![a.png](yelk-asset://" + added[0].id.string() + ")](assets/b.txt) after\n");
}

// Each case builds a bundle whose link must not resolve to a regular file inside its own assets
// folder. The secret files sit one level above the bundles, where "assets/../secret.txt" would
// reach.
TEST_F(AttachmentFilesTest, AssetLinksOutsideTheAssetsFolderAreRefused) {
    writeText(folder / "secret.txt", "private");
    fs::create_directories(folder / "outside");
    writeText(folder / "outside" / "secret.txt", "private");

    // prepare runs after the bundle is written, so it can add folders or symlinks. It can also
    // replace the assets folder itself.
    struct Case {
        const char* name;
        std::string link;
        std::function<void(const fs::path&)> prepare;
    };
    const Case cases[] = {
        {"dot-dot", "assets/../secret.txt", [](const fs::path&) {}},
        {"escaped dot-dot", "assets/%2E%2E/%2E%2E/secret.txt", [](const fs::path&) {}},
        {"missing", "assets/missing.txt", [](const fs::path&) {}},
        {"folder", "assets/sub", [](const fs::path& b) { fs::create_directories(b / "assets" / "sub"); }},
        {"linked file", "assets/link.txt",
         [&](const fs::path& b) { fs::create_symlink(folder / "secret.txt", b / "assets" / "link.txt"); }},
        {"linked folder inside", "assets/sub/secret.txt",
         [&](const fs::path& b) { fs::create_directory_symlink(folder / "outside", b / "assets" / "sub"); }},
        {"linked assets folder", "assets/secret.txt",
         [&](const fs::path& b) {
             // The real assets folder, with its a.txt, is removed first, so the link alone decides
             // what "assets/secret.txt" would reach.
             fs::remove_all(b / "assets");
             fs::create_directory_symlink(folder / "outside", b / "assets");
         }},
        {"NUL", "assets/a.txt%00.png", [](const fs::path&) {}},
    };
    // The counter gives every case its own bundle folder, so symlinks made by one case do not leak
    // into the next.
    int index = 0;
    for (const auto& c : cases) {
        const std::string text = "Text [link](" + c.link + ")\n";
        // Every bundle holds a real a.txt. The NUL case therefore fails on the decoded zero byte
        // itself, not on a missing file.
        auto path = bundle("Case" + std::to_string(index++) + ".textbundle", text, {{"a.txt", "a"}});
        c.prepare(path);
        // The count is taken before each import, because notes from earlier cases stay in the
        // store.
        auto before = store.allNotes(true).size();
        // The import throws invalidAttachment after the note has been created, so a failed import
        // still adds exactly one note.
        EXPECT_EQ(errorOf([&] { service.importFile(path, store); }), YelkError::invalidAttachment()) << c.name;
        // The note is already saved with the text as read.
        auto notes = store.allNotes(true);
        ASSERT_EQ(notes.size(), before + 1) << c.name;
        bool found = false;
        // The new note's id is unknown, so it is found by having exactly the case's text. Revision
        // 1 shows the second save, with replaced links, never happened.
        for (const auto& note : notes) {
            if (note.markdown != text) continue;
            found = true;
            EXPECT_EQ(note.revision, 1);
            EXPECT_TRUE(store.attachments(note.id).empty()) << c.name;
        }
        EXPECT_TRUE(found) << c.name;
    }
}

// A bundle's asset is read beneath the bundle without following any link,
// so a file swapped for a link after the import looked at it (or an "assets"
// folder swapped for one) is refused rather than read from outside.
TEST_F(AttachmentFilesTest, BundleAssetsAreReadWithoutFollowingLinks) {
    // insertBeneath takes the bundle folder and a relative path, and reads the file below that
    // folder. Here it is called directly rather than through an import.
    Note note = saved("# Owner\n");
    writeText(folder / "secret.png", "private");
    fs::create_directories(folder / "outside");
    writeText(folder / "outside" / "photo.png", "private");
    auto path = bundle("Swapped.textbundle", "", {{"photo.png", pngBytes()}});
    const AttachmentService attachments;
    Attachment photo = attachments.insertBeneath(path, "assets/photo.png", note.id, store);
    EXPECT_EQ(photo.name, "photo.png");
    // The content type is taken from the ".png" name, not from sniffing the bytes.
    EXPECT_EQ(photo.contentType, "public.png");
    EXPECT_EQ(bytesOf(photo), pngBytes());
    // The stored asset files are listed after the one good insert, to prove that the refused
    // inserts below leave no extra file behind.
    const auto stored = files::contents(store.assetsURL());

    // The swaps run in order. The second one deletes the whole assets folder, including the link
    // left by the first, and puts a folder link in its place.
    const std::pair<const char*, std::function<void()>> swaps[] = {
        {"the asset a link",
         [&] {
             fs::remove(path / "assets" / "photo.png");
             fs::create_symlink(folder / "secret.png", path / "assets" / "photo.png");
         }},
        {"the assets folder a link",
         [&] {
             fs::remove_all(path / "assets");
             fs::create_directory_symlink(folder / "outside", path / "assets");
         }},
    };
    // Each swap targets a path that already succeeded once, so the refusal comes from the link,
    // not from a missing or unknown file.
    for (const auto& [name, swap] : swaps) {
        swap();
        EXPECT_EQ(errorOf([&] { attachments.insertBeneath(path, "assets/photo.png", note.id, store); }),
                  YelkError::invalidAttachment())
            << name;
    }
    // Only the attachment from the first, unswapped insert remains on the note.
    EXPECT_EQ(store.attachments(note.id).size(), 1u);
    EXPECT_EQ(files::contents(store.assetsURL()), stored);
}

// Links are processed from last to first, so here.txt is inserted before gone.txt fails. The
// failure does not roll that attachment back, and the note keeps its text as read.
TEST_F(AttachmentFilesTest, FailedBundleImportKeepsAttachmentsOfLaterLinks) {
    auto path = bundle("Half.textbundle", "[gone](assets/gone.txt) then [here](assets/here.txt)\n",
                       {{"here.txt", "here"}});
    EXPECT_EQ(errorOf([&] { service.importFile(path, store); }), YelkError::invalidAttachment());
    auto notes = store.allNotes(true);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].markdown, "[gone](assets/gone.txt) then [here](assets/here.txt)\n");
    auto added = store.attachments(notes[0].id);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "here.txt");
}

// The exported suffix is the part from the last dot, kept only when it is non-empty, not the whole
// name, and free of spaces, slashes, backslashes and control characters; otherwise the file is the
// bare id. For example, "archive.tar.gz" gives ".gz", while ".hidden" and "trailing." give
// nothing. Non-ASCII letters and '+' are kept.
TEST_F(AttachmentFilesTest, BundleFileNamesTakeOnlyPlainExtensions) {
    Note note = saved("files");
    struct Case {
        std::string name;
        std::string suffix;
    };
    const std::vector<Case> cases{
        {"scan.PDF", ".PDF"},     {"notes", ""},       {"archive.tar.gz", ".gz"},  {".hidden", ""},
        {"trailing.", ""},        {"odd.p ng", ""},    {"up.x/../../y", ""},       {"back.p\\g", ""},
        {"résumé.tëxt", ".tëxt"}, {"c.c++", ".c++"},   {"ctl.p\x01g", ""},
    };
    std::string text;
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        // Every case attaches the same picked file name, and each call rewrites that file first.
        // Each attachment's bytes are its case name, so the written files can be matched to their
        // cases by content.
        Attachment attachment = attach(note.id, "picked.bin", c.name);
        // The name is set after insertion, because names such as "up.x/../../y" cannot be used as
        // a file to pick.
        attachment.name = c.name;
        store.saveAttachment(attachment, true);
        expected[attachment.id.string() + c.suffix] = c.name;
        // Every reference is a plain link on its own line, so each can be found again in the
        // exported text.
        text += "[x](yelk-asset://" + attachment.id.string() + ")\n";
    }
    note = rewrite(note.id, text);
    const fs::path destination = exports() / "Files.textbundle";
    service.exportNote(note, Format::textBundle, destination, store, std::nullopt, std::nullopt);
    std::map<std::string, std::string> written;
    for (const auto& file : files::contents(destination / "assets")) {
        written[file] = readText(destination / "assets" / file);
    }
    EXPECT_EQ(written, expected);
    std::string exportedText = readText(destination / "text.md");
    for (const auto& [file, name] : expected) {
        EXPECT_NE(exportedText.find("[x](assets/" + file + ")\n"), std::string::npos) << name;
    }
}

// Exporting a protected note needs its decrypted text passed in and the key that opens its
// attachments. Both failing calls must leave the Exports folder empty.
TEST_F(AttachmentFilesTest, TextBundleOfAProtectedNoteOpensItsFiles) {
    auto [note, key] = protectedNote("secret");
    Attachment photo = attach(note.id, "photo.png", pngBytes(), key);
    ASSERT_TRUE(photo.isEncrypted);
    Note other = saved("other");
    // This attachment belongs to another note, so the export neither writes it nor rewrites its
    // link.
    Attachment foreign = attach(other.id, "other.txt", "other");
    const std::string text = "Secret " + AttachmentService::markdown(photo) + " and " +
                             AttachmentService::markdown(foreign) + " and yelk-asset://" + photo.id.string() + "\n";
    const fs::path destination = exports() / "Secret.textbundle";

    // With no key the export fails as locked. A random key fails as a wrong password, so the key
    // is checked before anything is written.
    EXPECT_EQ(errorOf([&] { service.exportNote(note, Format::textBundle, destination, store, text, std::nullopt); }),
              YelkError::lockedNote());
    SymmetricKey wrong = SymmetricKey::random();
    EXPECT_EQ(errorOf([&] { service.exportNote(note, Format::textBundle, destination, store, text, wrong); }),
              YelkError::wrongPassword());
    EXPECT_TRUE(files::contents(exports()).empty());

    service.exportNote(note, Format::textBundle, destination, store, text, key);
    const std::string photoFile = photo.id.string() + ".png";
    EXPECT_EQ(files::contents(destination / "assets"), std::vector<std::string>{photoFile});
    // The exported file holds the decrypted image bytes, not the stored encrypted form.
    EXPECT_EQ(readText(destination / "assets" / photoFile), pngBytes());
    // Another note's attachment keeps its reference.
    EXPECT_EQ(readText(destination / "text.md"), "Secret ![photo.png](assets/" + photoFile + ") and " +
                                                     AttachmentService::markdown(foreign) + " and assets/" +
                                                     photoFile + "\n");
}

// HTML rendering turns image references into data URIs built from the stored bytes. Attachments
// that are not images render only their alt text, with inline markup, so a PDF shows as "scan
// <em>pdf</em>". References that cannot be read keep their original src.
TEST_F(AttachmentFilesTest, HtmlEmbedsImagesOfAttachments) {
    Note note = saved("images");
    Attachment photo = attach(note.id, "photo.png", pngBytes());
    Attachment scan = attach(note.id, "scan.pdf", "%PDF-1.4");
    Attachment unknown = attach(note.id, "data.unknownext", "bytes");
    auto [secret, key] = protectedNote("secret");
    Attachment sealed = attach(secret.id, "sealed.png", pngBytes(), key);
    // An id that no attachment in the store has, used to check that an unknown reference is left
    // unchanged.
    const std::string missing = "yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

    const std::string markdown = "![photo](yelk-asset://" + photo.id.string() + ") ![scan *pdf*](yelk-asset://" +
                                 scan.id.string() + ") ![unknown](yelk-asset://" + unknown.id.string() +
                                 ") ![sealed](yelk-asset://" + sealed.id.string() + ") ![gone](" + missing + ")";
    const std::string photoImage = std::string("<img src=\"data:image/png;base64,") + pngBase64 + "\" alt=\"photo\">";
    const std::string sealedImage = std::string("<img src=\"data:image/png;base64,") + pngBase64 + "\" alt=\"sealed\">";
    const std::string sealedReference =
        "<img src=\"yelk-asset://" + sealed.id.string() + "\" alt=\"sealed\">";
    const std::string rest = " scan <em>pdf</em> unknown ";
    const std::string gone = " <img src=\"" + missing + "\" alt=\"gone\">";

    // The key opens the sealed image even though it belongs to a different note from the others in
    // the markdown.
    EXPECT_EQ(bodyOf(service.html(markdown, "T", &store, key)),
              "<p>" + photoImage + rest + sealedImage + gone + "</p>");
    // Without a key the encrypted image cannot be read and keeps its reference, while the plain
    // photo is still embedded.
    EXPECT_EQ(bodyOf(service.html(markdown, "T", &store, std::nullopt)),
              "<p>" + photoImage + rest + sealedReference + gone + "</p>");
    // Without a library nothing is embedded; the references stay as they are.
    EXPECT_EQ(bodyOf(service.html("![photo](yelk-asset://" + photo.id.string() + ")", "T", nullptr, std::nullopt)),
              "<p><img src=\"yelk-asset://" + photo.id.string() + "\" alt=\"photo\"></p>");
    // An attachment whose file is gone keeps its reference too.
    fs::remove(store.assetURL(photo));
    // The attachment row still exists but its file does not, and that is not treated as an error.
    EXPECT_EQ(bodyOf(service.html("![photo](yelk-asset://" + photo.id.string() + ")", "T", &store, std::nullopt)),
              "<p><img src=\"yelk-asset://" + photo.id.string() + "\" alt=\"photo\"></p>");
}

// The library failing while an image is looked up fails the export: a
// document without the image is not reported as written.
TEST_F(AttachmentFilesTest, HtmlExportFailsWhenTheLibraryCannotBeRead) {
    // The note's text holds only a reference to the photo, so rendering has to look the attachment
    // up in the database.
    Note note = saved("images");
    Attachment photo = attach(note.id, "photo.png", pngBytes());
    note.markdown = AttachmentService::markdown(photo);
    note = store.save(note, true);
    // Renaming the table makes every attachment lookup fail at the database layer, and the error
    // is thrown through the exporter as is.
    NoteRepositoryProbe::execute(store, "ALTER TABLE attachments RENAME TO attachmentsAside");

    const fs::path destination = exports() / "images.html";
    EXPECT_THROW(service.exportNote(note, Format::html, destination, store, std::nullopt, std::nullopt),
                 db::DatabaseError);
    // No partial HTML file is left in Exports after the throw.
    EXPECT_TRUE(files::contents(exports()).empty());
}

}  // namespace
}  // namespace yelk::testing
