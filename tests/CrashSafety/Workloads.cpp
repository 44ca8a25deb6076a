/*
 * Runs the crash loops a test has selected and turns each loop's report into a gtest expectation.
 * It also gives the workloads small setup helpers: a picked file on disk, an attachment service
 * whose recognizer finds no text, an encryption service with an in-memory key store and the fewest
 * rounds, and a protected note saved with its key kept beside the library.
 */
#include "Workloads.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"

namespace yelk::crash {

void expectNoViolations(const Report& report) {
    std::cout << "[ crash    ] " << report.summary() << std::endl;
    std::string shown;
    // Only the first eight violations are added to the message, each on its own indented line;
    // with twenty violations, twelve are left out of it.
    for (std::size_t i = 0; i < report.violations.size() && i < 8; ++i) shown += "\n  " + report.violations[i];
    // This is EXPECT rather than ASSERT, so violations in one loop do not stop the loops that
    // follow it in expectCrashSafe.
    EXPECT_TRUE(report.violations.empty()) << report.summary() << shown;
}

void expectCrashSafe(const Workload& workload, bool failures) {
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoop(workload, pointsFromEnvironment(defaultKillPoints)));
    if (loopSelected(Loop::powerLoss))
        expectNoViolations(runPowerLossLoop(workload, pointsFromEnvironment(defaultPowerLossPoints)));
    if (loopSelected(Loop::withoutExchange))
        expectNoViolations(runPowerLossLoop(workload, pointsFromEnvironment(defaultPowerLossPointsWithoutExchange), false));
    if (loopSelected(Loop::reopening))
        expectNoViolations(runRecoveryLoop(workload, pointsFromEnvironment(defaultRecoveryPoints)));
    // The failure loop needs both the caller's flag and the selection; every other loop needs only
    // the selection.
    if (failures && loopSelected(Loop::failure))
        expectNoViolations(runFailureLoop(workload, pointsFromEnvironment(defaultFailurePoints)));
}

namespace {

class NoRecognition final : public platform::TextRecognizer {
public:
    // Returns an empty string for every bitmap, so no text is ever extracted.
    std::string recognize(const platform::Bitmap&) override { return ""; }
};

}  // namespace

std::filesystem::path writePickedFile(const std::filesystem::path& folder, const std::string& name, std::size_t size,
                                      std::uint8_t byte) {
    files::createFolders(folder / "Picked");
    // Data(size, byte) holds `size` copies of `byte`, so a size of 0 writes an empty Data.
    files::writeAtomically(folder / "Picked" / name, Data(size, byte));
    return folder / "Picked" / name;
}

AttachmentService quietAttachments() { return AttachmentService(std::make_shared<NoRecognition>()); }

EncryptionService quickEncryption() {
    return EncryptionService(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
}

void prepareProtectedNote(const std::filesystem::path& folder, int n, const std::string& markdown) {
    // Each call makes a fresh service with its own in-memory key store, so nothing it remembers
    // outlives the call.
    auto encryption = quickEncryption();
    auto protection = encryption.protect(markdown, workloadPassword);
    Note note(fixedId(n), "", Date{690000000});
    note.encryption = protection.envelope;
    // protect gives both the envelope and the key. The envelope goes onto the note before updating
    // is called with that same key and the markdown, and the note that comes back replaces the one
    // made with empty text.
    note = encryption.updating(note, markdown, protection.key);
    NoteRepository(folder / "Library").save(note, true);
    // The key from the same protect call is kept only after the save, so later steps can open the
    // note without the password.
    keepNoteKey(folder, note.id, protection.key);
}

}  // namespace yelk::crash
