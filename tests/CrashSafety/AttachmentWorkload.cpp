// Attachments: inserting files (sealed for a protected note), saving records
// with their extracted text, replacing a file and editing the notes that
// refer to them.

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk::crash {

namespace {

// Each step builds its own service from quietAttachments(), so no service state carries over from
// one step to the next.
AttachmentService service() { return quietAttachments(); }

// The prepare function writes the source files under folder/"Picked", and the steps read them back
// from the same place under the session's folder.
std::filesystem::path picked(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Picked" / name;
}

/// Bytes that differ from file to file and compress badly.
Data pattern(std::size_t size, std::uint32_t seed) {
    // Fills the buffer with a linear congruential sequence: the state wraps modulo 2^32, and each
    // byte takes bits 16 to 23 of the new state. For seed 1 the state becomes 1103527590, and
    // 1103527590 >> 16 is 16838, whose low byte is 198.
    Data bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

/// The attachment of note `n` named `name`.
Attachment attachmentNamed(Session& s, int n, const std::string& name) {
    // Copies of the stored records are searched in order, and the first with a matching name wins.
    // If none matches it throws, so this must only be called after the step that inserts that
    // file.
    for (auto& attachment : s.store().attachments(fixedId(n))) {
        if (attachment.name == name) return attachment;
    }
    throw std::runtime_error("no attachment " + name);
}

// The note that prepare seals. The steps reach its key through keptNoteKey, which plain notes do
// not need.
constexpr int protectedNote = 50;

}  // namespace

Workload attachments() {
    Workload workload;
    workload.name = "attachments";
    workload.minimumEvents = 620;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 8);
        files::createFolders(folder / "Picked");
        // Each file gets its own seed, so the four contents differ. The sizes range from 9,000
        // bytes to 1.5 million.
        files::writeAtomically(picked(folder, "photo.jpeg"), pattern(70'000, 1));
        files::writeAtomically(picked(folder, "scan.pdf"), pattern(9'000, 2));
        files::writeAtomically(picked(folder, "secret.png"), pattern(30'000, 3));
        files::writeAtomically(picked(folder, "large.bin"), pattern(1'500'000, 4));

        prepareProtectedNote(folder, protectedNote, "# Private\n\nSealed words.");
    };
    workload.steps = {
        {"insert a photo", [](Session& s) { service().insert(picked(s.folder(), "photo.jpeg"), fixedId(1), s.store()); }},
        {"insert a PDF", [](Session& s) { service().insert(picked(s.folder(), "scan.pdf"), fixedId(1), s.store()); }},
        {"save extracted text",
         [](Session& s) {
             auto photo = attachmentNamed(s, 1, "photo.jpeg");
             photo.extractedText = "words found in the photo";
             // Only the copy's extractedText changed, so saving it writes the same record back
             // with that text added.
             s.store().saveAttachment(photo, true);
         }},
        {"refer to the attachments",
         [](Session& s) {
             auto note = *s.store().note(fixedId(1));
             // Each reference goes on a line of its own, built from the records as they are stored
             // at this point.
             note.markdown += "\n" + AttachmentService::markdown(attachmentNamed(s, 1, "photo.jpeg")) + "\n" +
                              AttachmentService::markdown(attachmentNamed(s, 1, "scan.pdf"));
             s.store().save(note, true);
         }},
        {"replace a file",
         [](Session& s) {
             // As a crop or a new version of the picture would: a new file,
             // marked as new before it is written, then the record pointing
             // at it; the old file is retired.
             auto photo = attachmentNamed(s, 1, "photo.jpeg");
             // The new file name is fresh, so writing it cannot touch the old photo file that the
             // record pointed to until now.
             photo.relativePath = Uuid::random().string() + ".jpeg";
             photo.crop = std::vector<double>{0.1, 0.1, 0.8, 0.8};
             // The file is registered as new before any bytes are written. If saving the record
             // throws, the file is deleted and the error rethrown, and stored() runs only once the
             // record points at the new file.
             NoteRepository::NewAttachmentFiles written(s.store());
             auto file = written.add(photo);
             files::writeAtomically(file, pattern(50'000, 5));
             try {
                 s.store().saveAttachment(photo, true);
             } catch (...) {
                 files::removeItem(file);
                 throw;
             }
             written.stored();
         }},
        {"insert into a protected note",
         [](Session& s) {
             // Passing the note's kept key makes the insert seal the file for the protected note.
             service().insert(picked(s.folder(), "secret.png"), fixedId(protectedNote), s.store(),
                              keptNoteKey(s.folder(), fixedId(protectedNote)));
         }},
        {"edit the protected note",
         [](Session& s) {
             auto note = *s.store().note(fixedId(protectedNote));
             auto key = *keptNoteKey(s.folder(), note.id);
             // The key is required here: updating seals the new text with it before the note is
             // saved.
             s.store().save(quickEncryption().updating(note, "# Private\n\nSealed words, and more.", key), true);
         }},
        {"insert a large file", [](Session& s) { service().insert(picked(s.folder(), "large.bin"), fixedId(2), s.store()); }},
        {"move an attachment's note to the trash",
         [](Session& s) {
             auto note = *s.store().note(fixedId(1));
             // Note 1 holds the photo and PDF records, so the trash step runs on a note that has
             // attachments.
             note.isTrashed = true;
             s.store().save(note, true);
         }},
    };
    return workload;
}

TEST(CrashSafety, Attachments) { expectCrashSafe(attachments()); }

}  // namespace yelk::crash
