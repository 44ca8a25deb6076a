// Protection changes: protecting a note with attachments and history,
// accepting a password change made on another device, removing protection,
// and accepting a protection and its removal made on another device. While a
// note is protected, no byte of its attachments' plain content may lie
// anywhere in the library folder, whatever point a crash stopped at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

#include "BackupPackages.hpp"
#include "LibraryState.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

/// A note that starts protected, with a sealed file, linked from `indexNote`.
constexpr int sealedNote = 80;
constexpr int indexNote = 81;

std::filesystem::path pickedAttachment(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Picked" / name;
}

/// The plain content of a picked file: lines of hexadecimal digits drawn from
/// a generator seeded by the file's name, so no other file of a run holds any
/// stretch of it.
Data plainContent(const std::string& name, std::size_t size) {
    std::mt19937_64 digits(std::hash<std::string>()(name));
    std::string text;
    while (text.size() < size) {
        char line[40];
        std::snprintf(line, sizeof line, "%016llx%016llx\n", static_cast<unsigned long long>(digits()),
                      static_cast<unsigned long long>(digits()));
        text += line;
    }
    text.resize(size);
    return Data(text.begin(), text.end());
}

/// Writes the picked file `name` with its plain content.
void pick(const std::filesystem::path& folder, const std::string& name, std::size_t size) {
    files::writeAtomically(pickedAttachment(folder, name), plainContent(name, size));
}

/// Stretches of `content` spread over all of it: finding any one of them in
/// a file means the plain content (or part of it) is there.
std::vector<std::string> probesOf(const Data& content) {
    constexpr std::size_t probeSize = 40;
    constexpr std::size_t probeCount = 16;
    std::vector<std::string> probes;
    for (std::size_t i = 0; i < probeCount && content.size() >= probeSize; ++i) {
        auto at = (content.size() - probeSize) * i / (probeCount - 1);
        probes.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(at),
                            content.begin() + static_cast<std::ptrdiff_t>(at + probeSize));
    }
    return probes;
}

using PlainFiles = std::map<int, std::vector<std::pair<std::string, std::size_t>>>;

/// Reports every file below the library (the database and its journal
/// included) that holds plain content of an attachment of a note that is
/// protected now. `plainFiles` names the picked files (and sizes) of each note.
void expectNoPlainContent(const std::filesystem::path& folder, const PlainFiles& plainFiles, Observation& observation) {
    auto library = folder / "Library";
    NoteRepository store(library);
    std::map<std::string, std::vector<std::string>> secrets;
    for (const auto& [n, picks] : plainFiles) {
        auto note = store.note(fixedId(n));
        if (!note || !note->isProtected()) continue;
        for (const auto& [name, size] : picks) secrets.emplace(name, probesOf(plainContent(name, size)));
    }
    findProbes(library, secrets, [&](const std::string& secret, const std::filesystem::path& path) {
        observation.violations.push_back("plain content of " + secret + " lies in \"" +
                                         maskFreshIds(std::filesystem::relative(path, library).string()) +
                                         "\" while its note is protected");
    });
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

/// The picked files of the protection workload, by the note that holds them.
const PlainFiles& workloadFiles() {
    static const PlainFiles files{
        {1, {{"photo.jpeg", 40'000}, {"scan.pdf", 9'000}}},
        {2, {{"drawing.jpeg", 25'000}}},
        {sealedNote, {{"secret.png", 15'000}}},
    };
    return files;
}

Workload protectionChanges() {
    Workload workload;
    workload.name = "protection changes";
    workload.minimumEvents = 2'000;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 8);
        files::createFolders(folder / "Picked");
        for (const auto& [n, picks] : workloadFiles()) {
            for (const auto& [name, size] : picks) pick(folder, name, size);
        }
        prepareProtectedNote(folder, sealedNote, "# Sealed plans\n\nAbout [[Note 3]] and #private.");

        // Note 1 gets two files (one with recognised text) and versions, one
        // of them keeping the photo; note 2 a drawing; the sealed note a file.
        auto clock = std::make_shared<ManualClock>(Date{695000000});
        NoteRepository store(folder / "Library", clock);
        auto attachments = quietAttachments();
        for (int round = 1; round <= 3; ++round) {
            clock->advance(400);
            appendLine(store, 1, "Edit number " + std::to_string(round) + ".");
            if (round == 2) {
                auto photo = attachments.insert(pickedAttachment(folder, "photo.jpeg"), fixedId(1), store);
                photo.extractedText = "words found in the photo";
                store.saveAttachment(photo, true);
            }
        }
        attachments.insert(pickedAttachment(folder, "scan.pdf"), fixedId(1), store);
        attachments.insert(pickedAttachment(folder, "drawing.jpeg"), fixedId(2), store);
        attachments.insert(pickedAttachment(folder, "secret.png"), fixedId(sealedNote), store, keptNoteKey(folder, fixedId(sealedNote)));
        store.save(Note(fixedId(indexNote), "# Index\n\nSee [[Sealed plans]] and [[Note 1]].", clock->now()), true);
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        expectNoPlainContent(folder, workloadFiles(), observation);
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

namespace {

constexpr int openedHere = 90;
constexpr int openedElsewhere = 91;

/// The picked files of the removal workloads, by the note that holds them.
const PlainFiles& removalFiles() {
    static const PlainFiles files{
        {openedHere, {{"letter.pdf", 6'000}}},
        {openedElsewhere, {{"map.png", 5'000}}},
    };
    return files;
}

/// Two protected notes, each with a sealed file and a version that keeps it;
/// `step` opens one of them.
Workload protectionRemoval(Step step) {
    Workload workload;
    workload.name = step.name;
    workload.minimumEvents = 240;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 2);
        files::createFolders(folder / "Picked");
        auto clock = std::make_shared<ManualClock>(Date{695000000});
        for (const auto& [n, picks] : removalFiles()) {
            prepareProtectedNote(folder, n, "# Sealed " + std::to_string(n) + "\n\nAbout [[Note 1]].");
            auto key = keptNoteKey(folder, fixedId(n));
            NoteRepository store(folder / "Library", clock);
            for (const auto& [name, size] : picks) {
                pick(folder, name, size);
                quietAttachments().insert(pickedAttachment(folder, name), fixedId(n), store, key);
            }
            clock->advance(400);
            auto edited = "# Sealed " + std::to_string(n) + "\n\nEdited.";
            store.save(quickEncryption().updating(*store.note(fixedId(n)), edited, *key), true);
        }
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        expectNoPlainContent(folder, removalFiles(), observation);
    };
    workload.steps = {std::move(step)};
    return workload;
}

}  // namespace

// A crash at any point of removing protection, or of accepting its removal
// made on another device, and a power cut at many, leaves no byte of the
// opened attachment files in the library folder while the note is still
// protected.
TEST(CrashSafety, RemovingProtectionLeavesNoPlainContentBehind) {
    Step step{"remove protection", [](Session& s) {
                  auto note = stored(s, openedHere);
                  quickEncryption().removeProtection(note, *keptNoteKey(s.folder(), note.id), s.store());
              }};
    auto workload = protectionRemoval(std::move(step));
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(workload));
    if (loopSelected(Loop::powerLoss))
        expectNoViolations(runPowerLossLoop(workload, pointsFromEnvironment(defaultPowerLossPoints)));
}

TEST(CrashSafety, AcceptingARemovalOfProtectionLeavesNoPlainContentBehind) {
    Step step{"accept a removal of protection made on another device", [](Session& s) {
                  Note remote = remoteOf(s, stored(s, openedElsewhere));
                  remote.encryption.reset();
                  remote.markdown = "# Opened elsewhere\n\nNo longer sealed.";
                  auto localKey = keptNoteKey(s.folder(), fixedId(openedElsewhere));
                  s.store().resolveRemoteProtection(remote, localKey, std::nullopt);
              }};
    auto workload = protectionRemoval(std::move(step));
    if (loopSelected(Loop::kill)) expectNoViolations(runKillLoopAtEveryOperation(workload));
    if (loopSelected(Loop::powerLoss))
        expectNoViolations(runPowerLossLoop(workload, pointsFromEnvironment(defaultPowerLossPoints)));
}

}  // namespace yelk::crash
