// Attachments of the open note through the controller: copying a file in
// (sealed for a protected note), reading it back, and its searchable text
// arriving from a worker into the library it was started for.

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Library/MobileTextPDFRenderer.hpp"
#include "Platform/Files.hpp"
#include "Support/DamagedDatabase.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// Picked files are written under data()/picked with fixed names, so a second call to the same
// helper replaces the earlier file.
class Attachments : public uitest::LibraryFixture {
protected:
    /// A PDF whose page says `words`, as a file the user picked.
    fs::path pdf(const std::string& words) {
        // Renders a one-page PDF containing the words, then writes its bytes atomically as the
        // file the user picked.
        const QByteArray bytes = MobileTextPDFRenderer::render(QString::fromStdString(words));
        const auto path = data() / "picked" / "Scan.pdf";
        fs::create_directories(path.parent_path());
        files::writeAtomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return path;
    }
    fs::path text(const std::string& contents) {
        const auto path = data() / "picked" / "notes.txt";
        fs::create_directories(path.parent_path());
        files::writeAtomically(path, contents);
        return path;
    }
    // Searches every note under the all filter and returns only their titles, in the order the
    // repository gives them.
    static std::vector<std::string> titlesFound(const NoteRepository& store, const std::string& query) {
        std::vector<std::string> titles;
        for (const auto& note : store.notes(LibraryFilter::all(), query)) titles.push_back(note.title);
        return titles;
    }
};

TEST_F(Attachments, TheTextOfANewAttachmentLandsInTheSearchIndex) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Receipts");
    ASSERT_TRUE(library->select(note.id));
    // Inserting copies the picked file in unsealed, keeps its name, and reads back byte for byte.
    const Attachment attachment = insertAttachment(*library, pdf("zephyrquartz total"));
    EXPECT_EQ(attachment.name, "Scan.pdf");
    EXPECT_FALSE(attachment.isEncrypted);
    EXPECT_TRUE(library->canRead(attachment));
    EXPECT_EQ(library->attachmentData(attachment), files::readFile(data() / "picked" / "Scan.pdf"));

    // The generation is taken before the workers settle, so a rise afterwards shows the extracted
    // text refreshed the library.
    const auto generation = library->generation();
    settleWorkers();
    EXPECT_NE(library->repository()->attachment(attachment.id)->extractedText.find("zephyrquartz"), std::string::npos);
    EXPECT_EQ(titlesFound(*library->repository(), "zephyrquartz"), std::vector<std::string>{"Receipts"});
    EXPECT_GT(library->generation(), generation);
    EXPECT_EQ(library->errorMessage(), "");
}

// A record a mend makes again for its file, where no backup kept the text
// read from it, gets that text again off the window's thread: search finds
// the words of the PDF once more.
TEST_F(Attachments, TheTextOfAnAttachmentWhoseRecordAMendMadeAgainIsReadAgain) {
    const fs::path root = data() / "Lib" / "Local";
    Attachment attachment;
    {
        auto library = open({}, root, false);
        const Note note = add(*library, "# Receipts");
        ASSERT_TRUE(library->select(note.id));
        attachment = insertAttachment(*library, pdf("zephyrquartz total"));
        // The note names it: its link saved.
        library->edit(library->draft() + QStringLiteral("\n") +
                      QString::fromStdString(AttachmentService::markdown(attachment)));
        ASSERT_TRUE(library->autosave());
        ASSERT_NE(library->repository()->note(note.id)->markdown.find(attachment.id.string()), std::string::npos);
        settleWorkers();
        ASSERT_NE(library->repository()->attachment(attachment.id)->extractedText.find("zephyrquartz"),
                  std::string::npos);
    }
    settleWorkers();
    // Damages the root of the attachments records, so the next opening has to mend them.
    testing::DamagedDatabase(root / NoteRepository::databaseFileName).damageRoot("attachments");
    auto library = open({}, root, false);
    ASSERT_TRUE(library->hasLibrary());
    // The opening report names attachments among the mended records, confirming the mend ran
    // before text is read again.
    ASSERT_TRUE(library->repository()->openingReport().mendedRecords.count("attachments"));
    // The text comes back only through worker extraction after reopening.
    settleWorkers();
    const auto back = library->repository()->attachment(attachment.id);
    ASSERT_TRUE(back.has_value());
    EXPECT_NE(back->extractedText.find("zephyrquartz"), std::string::npos);
    EXPECT_EQ(titlesFound(*library->repository(), "zephyrquartz"), std::vector<std::string>{"Receipts"});
}

TEST_F(Attachments, AProtectedNoteTakesSealedAttachmentsOnlyWhileUnlocked) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Secret");
    const SymmetricKey key = protect(*library, note);
    ASSERT_TRUE(library->select(note.id));
    const auto file = text("private words");

    // Without a session key for the protected note, insertion throws and leaves no attachment
    // behind.
    EXPECT_THROW(insertAttachment(*library, file), YelkError);
    EXPECT_TRUE(library->repository()->attachments(note.id).empty());

    MobileLibraryProbe::setSessionKey(*library, note.id, key);
    const Attachment attachment = insertAttachment(*library, file);
    EXPECT_TRUE(attachment.isEncrypted);
    // The stored file differs from the picked one because it is sealed, yet attachmentData returns
    // the plain bytes.
    EXPECT_NE(files::readFile(library->repository()->assetURL(attachment)), files::readFile(file));
    EXPECT_TRUE(library->canRead(attachment));
    EXPECT_EQ(library->attachmentData(attachment), files::readFile(file));
    settleWorkers();
    // A sealed attachment gets no searchable text, even after the workers settle.
    EXPECT_EQ(library->repository()->attachment(attachment.id)->extractedText, "");

    // Another controller of the same library has no session for it.
    const auto other = open({}, data() / "Lib" / "Local", false);
    EXPECT_FALSE(other->canRead(attachment));
    try {
        other->attachmentData(attachment);
        ADD_FAILURE() << "read without a session";
    } catch (const YelkError& error) {
        EXPECT_STREQ(error.what(), "Unlock this note before continuing.");
    }
}

TEST_F(Attachments, TextForSomethingThatChangedMeanwhileIsDroppedQuietly) {
    struct Case {
        const char* change;
        std::function<void(MobileLibrary&, const Note&)> apply;
    };
    const std::vector<Case> cases{
        {"note protected",
         [this](MobileLibrary& library, const Note& note) { protect(library, *library.repository()->note(note.id)); }},
        {"note deleted for good",
         [](MobileLibrary& library, const Note& note) {
             Note gone = *library.repository()->note(note.id);
             gone.isDeleted = true;
             library.repository()->save(gone, true);
         }},
    };
    for (const auto& testCase : cases) {
        // Each case uses its own directory named after the change, so the two libraries do not
        // share state.
        const auto library = open({}, data() / testCase.change / "Local", false);
        const Note note = add(*library, "# Receipts");
        ASSERT_TRUE(library->select(note.id));
        const Attachment attachment = insertAttachment(*library, pdf("zephyrquartz total"));
        // The worker may already be done; its result is applied only on this thread.
        testCase.apply(*library, note);
        settleWorkers();
        const auto stored = library->repository()->attachment(attachment.id);
        // A note deleted for good may take its attachment with it, so the text is checked only
        // when a record remains.
        if (stored) {
            EXPECT_EQ(stored->extractedText, "") << testCase.change;
        }
        EXPECT_EQ(library->errorMessage(), "") << testCase.change;
    }
}

TEST_F(Attachments, TextIsWrittenOnlyIntoTheLibraryItWasStartedFor) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Receipts");
    ASSERT_TRUE(library->select(note.id));
    const Attachment attachment = insertAttachment(*library, pdf("zephyrquartz total"));

    // The repository is swapped for one in another directory while the extraction is still
    // pending.
    MobileLibraryProbe::replaceRepository(*library, data() / "Other" / "Local");
    const auto generation = library->generation();
    settleWorkers();
    // Unchanged generation and an empty attachment list show the result was not written into the
    // replacement library.
    EXPECT_EQ(library->generation(), generation);  // the other library is not refreshed
    EXPECT_TRUE(library->repository()->attachments(std::nullopt).empty());

    // Opening the first library's files directly shows the text was stored where the attachment
    // was inserted.
    const NoteRepository first(data() / "Lib" / "Local");
    EXPECT_NE(first.attachment(attachment.id)->extractedText.find("zephyrquartz"), std::string::npos);
}

}  // namespace
}  // namespace yelk
