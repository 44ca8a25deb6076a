// Unsaved changes kept in a file of their own coming back into the library:
// beside the original as a note of their own, a protected note's sealed and
// opened with its password, once only however often they are brought back,
// and a file that cannot come back staying where it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/KeyStore.hpp"
#include "Platform/TextRecognition.hpp"
#include "Store/Probe.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/NoteCopy.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

// Text recognizer that finds no text in any bitmap; the fixture gives one to each
// AttachmentService it builds, so attaching a file here never depends on real recognition.
class SilentRecognizer final : public platform::TextRecognizer {
public:
    std::string recognize(const platform::Bitmap&) override { return ""; }
};

// Fixture with a fresh library under a temporary folder, a manual clock starting at Date
// 700000000, a private folder for kept files, and an encryption service backed by an in-memory key
// store.
class BringBack : public ::testing::Test {
protected:
    // The one password that protects the fixture's notes; the protected-draft test unlocks the
    // brought-back note with it, so both uses must stay the same.
    static constexpr const char* password = "correct horse";

    // Members are built in declaration order, not in this list's order: folder_, kept_, clock_,
    // store_, then encryption_. store_ reads folder_ and clock_, so it must stay declared after
    // them.
    BringBack() : clock_(std::make_shared<ManualClock>(Date{700000000})), store_(folder_ / "Library", clock_) {
        // Creates the kept folder with owner-only permissions before any test writes into it
        // through keep.
        files::createFolders(kept_, 0700);
    }

    /// Writes `bytes` as the kept file `name` and returns it.
    fs::path keep(const std::string& name, const std::string& bytes) {
        // Kept files sit directly in kept_, so a name such as "Plan (unsaved 2024-05-01
        // 09.30.00).md" is the whole file name that UnsavedChanges::keptName judges.
        const fs::path file = kept_ / name;
        files::writeAtomically(file, bytes);
        return file;
    }
    // Returns only the note. Tests that also check the result's earlier flag call
    // UnsavedChanges::bringBack directly. Each call uses the clock's current time.
    Note bringBack(const fs::path& file) { return UnsavedChanges::bringBack(file, store_, clock_->now()).note; }
    /// A stored note "# Plan" with a file attached and referenced.
    Note plainNoteWithFile(Attachment* attached) {
        // Stores a new note with a random id and the text "# Plan\n\nfirst" before anything is
        // attached to it.
        Note note = store_.save(Note(Uuid::random(), "# Plan\n\nfirst", clock_->now()), true);
        writeText(folder_ / "picked.bin", "the attached bytes");
        *attached = AttachmentService(std::make_shared<SilentRecognizer>()).insert(folder_ / "picked.bin", note.id, store_);
        // Re-reads the stored note after the insert, so the appended reference builds on what the
        // store now holds rather than the copy from before the attachment.
        note = *store_.note(note.id);
        // Puts the attachment's own markdown reference into the text, so a draft copied from this
        // note refers to the file by its id.
        note.markdown += "\n\n" + AttachmentService::markdown(*attached);
        return store_.save(note, true);
    }
    /// A stored protected note "# Diary" with a sealed file; its key in `key`.
    Note protectedNoteWithFile(std::optional<SymmetricKey>* key, Attachment* attached) {
        const Note plain = store_.save(Note(Uuid::random(), "# Diary\n\nsaved words", clock_->now()), true);
        // protect seals the stored note and returns its key. The key is kept so that later calls
        // can seal the attachment and draft text under it.
        key->emplace(encryption_.protect(plain, password, store_));
        writeText(folder_ / "secret.bin", "sealed bytes");
        *attached = AttachmentService(std::make_shared<SilentRecognizer>())
                        .insert(folder_ / "secret.bin", plain.id, store_, **key);
        // Returns the note as stored after protection and the insert, not the plain copy from
        // before.
        return *store_.note(plain.id);
    }
    std::vector<Note> notes() const { return store_.allNotes(false); }

    TemporaryFolder folder_;
    // Built from folder_, which is declared first and so already exists when this initializer
    // runs.
    fs::path kept_ = folder_ / "Unsaved Changes";
    std::shared_ptr<ManualClock> clock_;
    NoteRepository store_;
    EncryptionService encryption_{std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds};
};

// keptName accepts only "(unsaved TIME)" names ending in .md or .json, and "(captured TIME)" names
// ending in .md only. Each may carry a ", N" counter. A .json name is sealed. There must be a
// title before the bracket and a time with seconds, so temporary-file names and other words are
// refused. Every accepted name shows its time with colons in the suffix, e.g. "09.30.00" becomes
// "09:30:00".
TEST(UnsavedChangesNames, OnlyTheNamesTheAppGivesKeptFilesCount) {
    struct Case {
        const char* name;
        // No time means the name must be refused.
        std::optional<std::string> time;
        bool sealed;
        bool capture = false;
    } const cases[] = {
        {"Plan (unsaved 2024-05-01 09.30.00).md", "2024-05-01 09.30.00", false},
        {"A (b) (unsaved 2024-05-01 09.30.00, 12).json", "2024-05-01 09.30.00", true},
        {"Call Ana (captured 2024-05-01 09.30.00).md", "2024-05-01 09.30.00", false, true},
        {"Call Ana (captured 2024-05-01 09.30.00, 2).md", "2024-05-01 09.30.00", false, true},
        {"Call Ana (captured 2024-05-01 09.30.00).json", std::nullopt, false},
        {"Call Ana (saved 2024-05-01 09.30.00).md", std::nullopt, false},
        {"Plan.md", std::nullopt, false},
        {"Plan (unsaved 2024-05-01 09.30.00).txt", std::nullopt, false},
        {" (unsaved 2024-05-01).md", std::nullopt, false},
        {"(unsaved 2024-05-01 09.30.00).md", std::nullopt, false},
        {".Plan (unsaved 2024-05-01 09.30.00).md.tmp-1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = UnsavedChanges::keptName(c.name);
        // A refused name gives no value, so the remaining checks apply only to accepted names.
        ASSERT_EQ(kept.has_value(), c.time.has_value());
        if (!kept) continue;
        EXPECT_EQ(kept->time, *c.time);
        EXPECT_EQ(kept->sealed, c.sealed);
        EXPECT_EQ(kept->capture, c.capture);
        EXPECT_EQ(UnsavedChanges::titleSuffix(*kept), " (unsaved changes of 2024-05-01 09:30:00)");
    }
}

TEST_F(BringBack, AMarkdownDraftComesBackAsAPlainNoteBesideTheOriginalWithItsOwnFiles) {
    Attachment photo;
    const Note original = plainNoteWithFile(&photo);
    // The draft is the original text plus new words, so it still holds the original attachment's
    // reference.
    const std::string draft = original.markdown + "\n\nunsaved words";
    const fs::path file = keep("Plan (unsaved 2024-05-01 09.30.00).md", draft);

    const Note back = bringBack(file);
    EXPECT_NE(back.id, original.id);
    EXPECT_EQ(back.title, "Plan (unsaved changes of 2024-05-01 09:30:00)");
    EXPECT_FALSE(back.isProtected());
    // Revision 1 and a pending change under "note-<id>" show it was stored as a brand-new note and
    // queued.
    EXPECT_EQ(back.revision, 1) << "saved and queued as a new note";
    EXPECT_TRUE(store_.pendingChange("note-" + back.id.string()).has_value());
    EXPECT_EQ(readText(file), draft) << "removed by the caller once this returned";
    EXPECT_EQ(*store_.note(original.id), original) << "never over the original";

    // The text's file is the new note's own, with the same bytes.
    const auto files = store_.attachments(back.id);
    ASSERT_EQ(files.size(), 1u);
    // The attachment was copied under a new id with the same bytes, so the brought-back note does
    // not share the original's file.
    EXPECT_NE(files.front().id, photo.id);
    EXPECT_EQ(readText(store_.assetURL(files.front())), "the attached bytes");
    // The heading carries the words; the text is otherwise the draft's.
    std::string expected = "# Plan (unsaved changes of 2024-05-01 09:30:00)" + draft.substr(std::string("# Plan").size());
    const std::string from = "yelk-asset://" + photo.id.string();
    // Replaces only the first occurrence, which is enough because the draft holds the old id in
    // one reference.
    expected.replace(expected.find(from), from.size(), "yelk-asset://" + files.front().id.string());
    EXPECT_EQ(back.markdown, expected);
}

// A capture never had a note: its words come back as the note saving them
// makes, under the title they give, and once only.
TEST_F(BringBack, ACapturesWordsComeBackAsTheNoteSavingThemMakes) {
    const std::string words = "Call Ana about the prints\n\n#inbox\n";
    // A captured .md holds plain words. The title comes from its first line and the tag from
    // "#inbox", with no suffix added.
    const fs::path file = keep("Call Ana about the prints (captured 2024-05-01 09.30.00).md", words);
    const Note back = bringBack(file);
    EXPECT_EQ(back.markdown, words);
    EXPECT_EQ(back.title, "Call Ana about the prints");
    EXPECT_EQ(back.tags, std::vector<std::string>{"inbox"});
    EXPECT_TRUE(store_.pendingChange("note-" + back.id.string()).has_value());
    EXPECT_EQ(bringBack(file).id, back.id);
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(BringBack, AProtectedDraftComesBackSealedAndOpensWithTheSamePassword) {
    std::optional<SymmetricKey> key;
    Attachment secret;
    const Note original = protectedNoteWithFile(&key, &secret);
    const std::string draft = "# Diary\n\nunsaved words\n\n" + AttachmentService::markdown(secret);
    // Seals the draft text under the original's key; the kept file is that sealed record as JSON,
    // which is what the .json name marks.
    const Note sealedDraft = encryption_.updating(original, draft, *key);
    const std::string bytes = json::dump(sealedDraft.toJson());
    const fs::path file = keep("Diary (unsaved 2024-05-01 09.30.00).json", bytes);

    const Note back = bringBack(file);
    EXPECT_NE(back.id, original.id);
    EXPECT_EQ(back.title, "Diary (unsaved changes of 2024-05-01 09:30:00)");
    ASSERT_TRUE(back.isProtected());
    // The stored note holds no plain text, only its sealed form.
    EXPECT_TRUE(back.markdown.empty());
    // Opened with the note's password, as the lock screen opens it.
    const auto unlocked = encryption_.unlock(*back.encryption, password);
    EXPECT_EQ(unlocked.markdown, draft);
    EXPECT_EQ(*store_.note(original.id), original);
    // The original still opens with its own key to its saved words, so the draft never wrote over
    // it.
    EXPECT_EQ(encryption_.markdown(*store_.note(original.id)->encryption, *key), "# Diary\n\nsaved words");

    // Its sealed file is its own, and its reference leads there.
    const auto files = store_.attachments(back.id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.front().isEncrypted);
    // In the opened text, references to the original file's id are gone and point to the copied
    // file's id instead.
    EXPECT_EQ(back.resolvedAssetReferences(unlocked.markdown).find(secret.id.string()), std::string::npos);
    EXPECT_NE(back.resolvedAssetReferences(unlocked.markdown).find(files.front().id.string()), std::string::npos);
    // The copied file opens with the key unlocked from the new note, so it was sealed again for
    // that note.
    EXPECT_EQ(encryption_.open(files::readFile(store_.assetURL(files.front())), unlocked.key),
              Data(std::string_view("sealed bytes").begin(), std::string_view("sealed bytes").end()));

    // The unsaved words never reach the library in the clear.
    for (const auto& entry : fs::recursive_directory_iterator(store_.root())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(readText(entry.path()).find("unsaved words"), std::string::npos) << entry.path();
    }
}

// titledText appends the words to the first non-blank line, the title line, and trims trailing
// spaces from it. CR LF, blank lines before it, and the text after it are kept. Control
// characters, including the two-byte C1 sequence, are stripped from the title line only; the
// body's BEL stays. Text with no title line gets "# Untitled" plus the words placed in front. A
// title holds 180 characters. With the 41-character suffix, a 200-character line keeps 139
// characters plus the suffix, while the text keeps the whole line.
TEST(UnsavedChangesTitles, TheTitleLineCarriesTheWordsWithoutASecondHeading) {
    const std::string suffix = " (unsaved changes of 2024-05-01 09:30:00)";
    const std::string damaged(DamagedLibraryNotes::copySuffix);
    const std::string longLine(200, 'w');
    const std::string reported = "# " + std::string(150, 'r');
    struct Case {
        const char* name;
        std::string text;
        std::string words;
        std::string titled;
        std::string title;
    } const cases[] = {
        {"a heading", "# Plan\n\nwords", suffix, "# Plan" + suffix + "\n\nwords", "Plan" + suffix},
        {"a heading after blank lines, with CR LF", "\r\n  \r\n## Plan  \r\nwords", suffix,
         "\r\n  \r\n## Plan" + suffix + "\r\nwords", "Plan" + suffix},
        {"a first line that is no heading", "Buy milk\nand bread", suffix, "Buy milk" + suffix + "\nand bread",
         "Buy milk" + suffix},
        {"control characters in the title line", "# A\x1B[31mB\x07 \xC2\x9B\n\nwords\x07", suffix,
         "# A[31mB" + suffix + "\n\nwords\x07", "A[31mB" + suffix},
        {"no text", "", suffix, "# Untitled" + suffix + "\n", "Untitled" + suffix},
        {"only blank lines", "\n \n", suffix, "# Untitled" + suffix + "\n\n\n \n", "Untitled" + suffix},
        // Too long for the title to hold it whole: the title keeps the words
        // and cuts the line's text before them; still no line is added.
        {"a line too long to keep the words in the title", longLine, suffix, longLine + suffix,
         std::string(180 - 41, 'w') + suffix},
        {"a heading of 150 characters", reported + "\n\nwords", suffix, reported + suffix + "\n\nwords",
         std::string(180 - 41, 'r') + suffix},
        {"a damaged library's copy of a long heading", longLine + "\n\nwords", damaged,
         longLine + damaged + "\n\nwords", std::string(180 - damaged.size(), 'w') + damaged},
        {"a damaged library's copy of a short heading", "# Plan\n\nwords", damaged, "# Plan" + damaged + "\n\nwords",
         "Plan" + damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string titled = NoteCopy::titledText(c.text, c.words);
        EXPECT_EQ(titled, c.titled);
        EXPECT_EQ(MarkdownEngine::title(titled), c.title);
        // A heading comes first only when no line carries a title.
        const std::size_t added = MarkdownEngine::titleLine(c.text) ? 0 : 1;
        EXPECT_EQ(MarkdownEngine::headings(titled).size(), MarkdownEngine::headings(c.text).size() + added);
    }
}

TEST_F(BringBack, ADraftWithALongFirstLineComesBackWithItsOwnHeadingOnly) {
    const Note original = store_.save(Note(Uuid::random(), "# Plan\n\nsaved", clock_->now()), true);
    const std::string heading = "# " + std::string(150, 'p');
    const fs::path file = kept_ / "Plan (unsaved 2024-05-01 09.30.00).md";
    writeText(file, heading + "\n\nunsaved words");
    const Note back = UnsavedChanges::bringBack(file, store_, clock_->now()).note;
    // The text keeps all 150 characters of the heading before the suffix. The title is cut to 139
    // characters so that, with the 41-character suffix, it totals 180.
    EXPECT_EQ(back.markdown, heading + " (unsaved changes of 2024-05-01 09:30:00)\n\nunsaved words");
    EXPECT_EQ(back.title, std::string(139, 'p') + " (unsaved changes of 2024-05-01 09:30:00)");
    EXPECT_NE(back.title, original.title);
}

TEST(UnsavedChangesTitles, AProtectedNoteTakesTheWordsOfItsStoredTitleIntoItsTextOnce) {
    const std::string suffix = " (unsaved changes of 2024-05-01 09:30:00)";
    // broughtBackText gives new text only when the stored title ends in a known suffix and the
    // text's title line lacks it. Otherwise it gives nullopt.
    EXPECT_EQ(UnsavedChanges::broughtBackText("Diary" + suffix, "# Diary\n\nwords"),
              "# Diary" + suffix + "\n\nwords");
    // Already carried, or a title that is no brought-back note's: nothing to change.
    EXPECT_EQ(UnsavedChanges::broughtBackText("Diary" + suffix, "# Diary" + suffix + "\n\nmore"), std::nullopt);
    EXPECT_EQ(UnsavedChanges::broughtBackText("Diary", "# Diary\n\nwords"), std::nullopt);
    EXPECT_EQ(UnsavedChanges::broughtBackText("Diary (conflict copy)", "# Diary\n\nwords"), std::nullopt);
    // A damaged library's sealed copy takes its words the same way, and a
    // long title keeps them.
    const std::string damaged(DamagedLibraryNotes::copySuffix);
    EXPECT_EQ(UnsavedChanges::broughtBackText("Diary" + damaged, "# Diary\n\nwords"), "# Diary" + damaged + "\n\nwords");
    const std::string longHeading = "# " + std::string(170, 'd');
    // The stored title was cut to 139 characters, yet it still matches the 170-character heading.
    // The suffix goes after the full heading.
    EXPECT_EQ(UnsavedChanges::broughtBackText(std::string(139, 'd') + suffix, longHeading), longHeading + suffix);
}

TEST_F(BringBack, ADraftBroughtBackAgainGivesTheSameNoteNeverASecond) {
    const std::string draft = "# Plan\n\nunsaved words";
    const fs::path file = keep("Plan (unsaved 2024-05-01 09.30.00).md", draft);
    const auto first = UnsavedChanges::bringBack(file, store_, clock_->now());
    // The first bring-back made the note, so it is not marked as earlier.
    EXPECT_FALSE(first.earlier);
    // A stop came before the file was removed, and the user went on writing in the note.
    Note edited = first.note;
    edited.markdown += "\n\nmore";
    edited = store_.save(edited, true);

    // A minute later the same file still maps to that note. The match does not depend on the time
    // of the call.
    clock_->advance(60);
    const auto again = UnsavedChanges::bringBack(file, store_, clock_->now());
    EXPECT_TRUE(again.earlier);
    // Returns the note with the user's later edit, not rebuilt from the file.
    EXPECT_EQ(again.note, edited) << "the note as it is now, not written over";
    EXPECT_EQ(notes().size(), 1u);

    // The same text kept under another time's name is the same note too.
    EXPECT_EQ(bringBack(keep("Plan (unsaved 2024-05-01 10.00.00).md", draft)).id, first.note.id);
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(BringBack, AFileThatCannotComeBackStaysAndTheLibraryIsLeftAsItWas) {
    std::optional<SymmetricKey> key;
    Attachment secret;
    const Note original = protectedNoteWithFile(&key, &secret);
    Note plainRecord = *store_.note(original.id);
    // Removing the envelope leaves a .json record with clear text. A .json kept file is sealed, so
    // this counts as damaged.
    plainRecord.encryption.reset();
    plainRecord.markdown = "# Diary\n\nin the clear";
    struct Case {
        std::string name;
        std::string bytes;
        // Damaged is the default. Only "Plan.md", which has no kept-file name, gets the "not a
        // file of unsaved changes" message.
        bool damaged = true;
    };
    std::vector<Case> cases = {
        {"Diary (unsaved 2024-05-01 09.30.00).json", "{\"id\": \"torn"},
        {"Diary (unsaved 2024-05-01 09.30.01).json", "[1, 2, 3]"},
        {"Diary (unsaved 2024-05-01 09.30.02).json", json::dump(plainRecord.toJson())},
        {"Plan (unsaved 2024-05-01 09.30.03).md", "caf\xE9"},
        {"Plan.md", "# Plan", false},
    };
    // A sealed record whose envelope was made up or damaged: only the
    // password could tell whether it opens, so its form is what is checked.
    const json::Json sealed = store_.note(original.id)->toJson();
    // The real base64 body and wrapped key are used to build near-valid envelopes below.
    const std::string body = sealed["encryption"]["body"].get<std::string>();
    const std::string wrappedKey = sealed["encryption"]["wrappedKey"].get<std::string>();
    const std::vector<std::function<void(json::Json&)>> damages = {
        // Made up.
        [](json::Json& e) {
            // Every field is present and well-formed but invented, so only the form of the
            // envelope could be checked without the password.
            e = json::Json{{"version", 1}, {"salt", "c2FsdA=="}, {"rounds", 600000}, {"wrappedKey", "a2V5"},
                           {"body", "Ym9keQ=="}};
        },
        // A salt of another size.
        [](json::Json& e) { e["salt"] = "AAAAAAAAAAAAAAAAAAAAAAAA"; },
        // A wrapped key cut short.
        [&](json::Json& e) { e["wrappedKey"] = wrappedKey.substr(0, 40); },
        // A body shorter than a sealed box.
        [](json::Json& e) { e["body"] = "AAAAAAAA"; },
        // A body that is no base64.
        [&](json::Json& e) { e["body"] = "!" + body.substr(1); },
        // No wrapped key.
        [](json::Json& e) { e.erase("wrappedKey"); },
        // An unknown version, and rounds out of bounds.
        [](json::Json& e) { e["version"] = 2; },
        [](json::Json& e) { e["rounds"] = 1; },
    };
    for (std::size_t i = 0; i < damages.size(); ++i) {
        json::Json record = sealed;
        damages[i](record["encryption"]);
        // Each damage starts from a fresh copy of the sealed record. Its name takes a distinct
        // second from 09.31.10 on, so no two files share a name.
        cases.push_back({"Diary (unsaved 2024-05-01 09.31." + std::to_string(10 + i) + ").json", json::dump(record)});
    }
    const auto before = notes().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = keep(c.name, c.bytes);
        try {
            bringBack(file);
            ADD_FAILURE() << "brought back";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Couldn't bring back \"" + c.name + "\": " +
                          (c.damaged ? "the file is damaged." : "it is not a file of unsaved changes."));
        }
        EXPECT_EQ(readText(file), c.bytes) << "the file stays as it was";
        EXPECT_EQ(notes().size(), before);
    }
}

TEST_F(BringBack, ControlCharactersLeaveTheTitleOfAProtectedDraft) {
    std::optional<SymmetricKey> key;
    Attachment secret;
    const Note original = protectedNoteWithFile(&key, &secret);
    json::Json record = store_.note(original.id)->toJson();
    // The title field sets the brought-back note's title. ESC, BEL and the C1 byte pair are
    // dropped, while "[2J" survives as plain text.
    record["title"] = "Di\x1B[2Jary\x07\xC2\x9B";
    const Note back = bringBack(keep("Diary (unsaved 2024-05-01 09.30.00).json", json::dump(record)));
    EXPECT_EQ(back.title, "Di[2Jary (unsaved changes of 2024-05-01 09:30:00)");
}

TEST_F(BringBack, OnAFullDiskTheFileStaysUntilThereIsRoom) {
    Attachment photo;
    plainNoteWithFile(&photo);
    // The draft references the attachment and carries 20,000 more characters, so saving it needs
    // new database pages.
    const std::string draft = "# Plan\n\n" + AttachmentService::markdown(photo) + "\n\n" + std::string(20000, 'x');
    const fs::path file = keep("Plan (unsaved 2024-05-01 09.30.00).md", draft);
    // Lists the assets folder before the attempt, to show afterwards that no copied attachment
    // file was left.
    const auto attachmentFiles = files::contents(store_.assetsURL());
    auto& database = NoteRepositoryProbe::database(store_);
    // VACUUM cannot run inside a transaction. After it compacts the file, SQLite treats a
    // max_page_count below the current size as that size, so the database cannot grow.
    database.outsideTransaction([](db::Connection& c) {
        c.execute("VACUUM");
        c.execute("PRAGMA max_page_count = 1");
    });
    try {
        bringBack(file);
        ADD_FAILURE() << "brought back on a full disk";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "Couldn't save \"Library.sqlite\": the disk is full.");
    }
    EXPECT_EQ(readText(file), draft);
    EXPECT_EQ(notes().size(), 1u);
    EXPECT_EQ(files::contents(store_.assetsURL()), attachmentFiles) << "no copied file left behind";

    // Lifting the cap leaves room again, and the same kept file then comes back as usual.
    database.outsideTransaction([](db::Connection& c) { c.execute("PRAGMA max_page_count = 1073741823"); });
    EXPECT_EQ(bringBack(file).title, "Plan (unsaved changes of 2024-05-01 09:30:00)");
}

}  // namespace
}  // namespace yelk::testing
