// Protection changes: protecting a note with attachments and history,
// accepting a password change made on another device, removing protection,
// and accepting a protection and its removal made on another device.

#include <gtest/gtest.h>

#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

/// A note that starts protected, with a sealed file, linked from `indexNote`.
constexpr int sealedNote = 80;
constexpr int indexNote = 81;

std::filesystem::path picked(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Picked" / name;
}

/// Adds a line to the plain note `n` and saves it.
void edit(NoteRepository& store, int n, const std::string& line) {
    auto note = *store.note(fixedId(n));
    note.markdown += "\n" + line;
    store.save(note, true);
}

/// The stored note `n`.
Note stored(Session& s, int n) {
    auto note = s.store().note(fixedId(n));
    if (!note) throw std::runtime_error("note " + std::to_string(n) + " is missing");
    return *note;
}

/// The key that `password` unlocks from the protected `note`, as the user
/// typing it would get.
SymmetricKey unlocked(const Note& note, const char* password) {
    return quickEncryption().unlock(*note.encryption, password).key;
}

/// The note `local` as another device changed it: a newer revision, written now.
Note remoteOf(Session& s, const Note& local) {
    Note remote = local;
    remote.revision = local.revision + 2;
    remote.modifiedAt = s.clock()->now();
    return remote;
}

/// Accepts `local` protected on another device under `password` with `markdown`.
void acceptRemoteProtection(Session& s, const Note& local, const std::optional<SymmetricKey>& localKey,
                            const std::string& markdown, const char* password) {
    auto protection = quickEncryption().protect(markdown, password);
    Note remote = remoteOf(s, local);
    remote.markdown.clear();
    remote.encryption = protection.envelope;
    s.store().resolveRemoteProtection(remote, localKey, protection.key);
}

}  // namespace

Workload protectionChanges() {
    Workload workload;
    workload.name = "protection changes";
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 8);
        files::createFolders(folder / "Picked");
        files::writeAtomically(picked(folder, "photo.jpeg"), Data(40'000, 0xD8));
        files::writeAtomically(picked(folder, "scan.pdf"), Data(9'000, 0x25));
        files::writeAtomically(picked(folder, "secret.png"), Data(15'000, 0x50));
        prepareProtectedNote(folder, sealedNote, "# Sealed plans\n\nAbout [[Note 3]] and #private.");

        // Note 1 gets two files (one with recognised text) and versions, one
        // of them keeping the photo; note 2 a photo; the sealed note a file.
        auto clock = std::make_shared<ManualClock>(Date{695000000});
        NoteRepository store(folder / "Library", clock);
        auto attachments = quietAttachments();
        for (int round = 1; round <= 3; ++round) {
            clock->advance(400);
            edit(store, 1, "Edit number " + std::to_string(round) + ".");
            if (round == 2) {
                auto photo = attachments.insert(picked(folder, "photo.jpeg"), fixedId(1), store);
                photo.extractedText = "words found in the photo";
                store.saveAttachment(photo, true);
            }
        }
        attachments.insert(picked(folder, "scan.pdf"), fixedId(1), store);
        attachments.insert(picked(folder, "photo.jpeg"), fixedId(2), store);
        attachments.insert(picked(folder, "secret.png"), fixedId(sealedNote), store, keptNoteKey(folder, fixedId(sealedNote)));
        store.save(Note(fixedId(indexNote), "# Index\n\nSee [[Sealed plans]] and [[Note 1]].", clock->now()), true);
    };
    workload.steps = {
        {"protect a note with attachments",
         [](Session& s) { quickEncryption().protect(stored(s, 1), workloadPassword, s.store()); }},
        {"accept a password change made on another device",
         [](Session& s) {
             auto local = stored(s, 1);
             acceptRemoteProtection(s, local, unlocked(local, workloadPassword),
                                    "# Note 1\n\nRewritten under another password.", otherWorkloadPassword);
         }},
        {"remove protection",
         [](Session& s) {
             auto note = stored(s, 1);
             quickEncryption().removeProtection(note, unlocked(note, otherWorkloadPassword), s.store());
         }},
        {"accept a protection made on another device",
         [](Session& s) {
             acceptRemoteProtection(s, stored(s, 2), std::nullopt, "# Note 2\n\nProtected elsewhere.", workloadPassword);
         }},
        {"accept a removal of protection made on another device",
         [](Session& s) {
             Note remote = remoteOf(s, stored(s, sealedNote));
             remote.encryption.reset();
             remote.markdown = "# Open plans\n\nNo longer sealed, still about [[Note 3]].";
             s.store().resolveRemoteProtection(remote, keptNoteKey(s.folder(), fixedId(sealedNote)), std::nullopt);
         }},
    };
    return workload;
}

TEST(CrashSafety, ProtectionChanges) { expectCrashSafe(protectionChanges()); }

}  // namespace yelk::crash
