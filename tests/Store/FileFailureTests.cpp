// Failures of the file system after a file was written: the operation that
// reports one must leave no file behind.

#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {

namespace {

// Stands in for text recognition by returning no text for any bitmap, so the insert needs nothing
// from recognition.
class NoRecognizer : public platform::TextRecognizer {
public:
    std::string recognize(const platform::Bitmap&) override { return ""; }
};

// Its destructor clears the file fault hook when the test's scope ends, even after a failed
// expectation, so the injected fault cannot reach later tests.
struct FileFaultReset {
    ~FileFaultReset() { files::setFaultHook({}); }
};

}  // namespace

using FileFailures = StoreTest;

TEST_F(FileFailures, InsertWhoseFolderCannotBeSyncedLeavesNoFile) {
    AttachmentService service(std::make_shared<NoRecognizer>());
    Note owner = store().save(note("# Owner"), true);
    Note locked = store().save(protectedNote("Locked"), true);
    std::optional<SymmetricKey> key = SymmetricKey::random();
    writeText(folder / "photo.png", "picture bytes");

    FileFaultReset reset;
    auto attachments = store().assetsURL();
    // Fails only the fsync of the attachments folder, which comes after the file has been written
    // there, so the insert itself has to remove that file.
    files::setFaultHook([&](files::Operation operation, const files::fs::path& path) {
        if (operation == files::Operation::fsync && path == attachments) throw files::FileError("injected", 5);
    });
    // An ordinary and a protected owner are both tried with the same key, and neither may leave a
    // file in the folder or an attachment row.
    for (const Note* target : {&owner, &locked}) {
        EXPECT_THROW(service.insert(folder / "photo.png", target->id, store(), key), files::FileError);
        EXPECT_TRUE(files::contents(attachments).empty()) << target->title;
        EXPECT_TRUE(store().attachments(target->id).empty()) << target->title;
    }
}

}  // namespace yelk::testing
