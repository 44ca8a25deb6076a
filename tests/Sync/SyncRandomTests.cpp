// Many rounds of edits, deletions, protection changes and attachments on two
// devices with syncs in random order: afterwards both libraries hold the same
// notes (conflict copies included), and every piece of text either device
// wrote is still in a note or, where a protection change was resolved, in
// that note's history.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Platform/Files.hpp"
#include "SyncTestSupport.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

const std::string sharedPassword = "shared secret";

/// Opens protected texts with the one password, deriving each key once.
class Opener {
public:
    explicit Opener(const EncryptionService& encryption) : encryption_(encryption) {}

    const SymmetricKey& key(const EncryptionEnvelope& envelope) {
        auto id = std::make_pair(envelope.salt, envelope.wrappedKey);
        auto found = keys_.find(id);
        if (found == keys_.end()) found = keys_.emplace(id, encryption_.unlock(envelope, sharedPassword).key).first;
        return found->second;
    }
    /// The text of a note, opened when protected.
    std::string text(const Note& note) {
        return note.isProtected() ? encryption_.markdown(*note.encryption, key(*note.encryption)) : note.markdown;
    }

private:
    EncryptionService encryption_;
    std::map<std::pair<Data, Data>, SymmetricKey> keys_;
};

// The parameter is the random seed, so each instance replays one fixed sequence of device choices
// and actions.
class RandomSync : public TwoDevices, public ::testing::WithParamInterface<unsigned> {
protected:
    // Both devices start before any step, so each already has a coordinator when act() and
    // syncAndResolve() call it.
    void SetUp() override {
        a->start();
        b->start();
    }

    // Counter-based, so the third call returns "token-3" and no two words repeat within one test.
    std::string token() { return "token-" + std::to_string(++tokens_); }

    // Starts from liveNotes(), which already leaves out deleted notes, then also drops trashed
    // ones; notes deleted here drop out of later picks.
    std::vector<Note> live(SyncDevice& device) {
        auto notes = device.liveNotes();
        std::erase_if(notes, [](const Note& note) { return note.isTrashed; });
        // Picked by title, which the tokens make unique and repeatable.
        std::sort(notes.begin(), notes.end(), [](const Note& x, const Note& y) { return x.title < y.title; });
        return notes;
    }

    // One random step on one device, chosen by a roll from 0 to 99: below 15, or when there is no
    // live note, write a new note; 15–49 append a word; 50–57 delete; 58–69 attach a file; 70–77
    // toggle protection; 78 and above sync. For example, a roll of 60 attaches a file. The Opener
    // is made per call, so keys are derived again on every step.
    void act(SyncDevice& device, std::mt19937& random) {
        Opener opener(device.encryption());
        auto notes = live(device);
        int roll = std::uniform_int_distribution<int>(0, 99)(random);
        // Each new word goes into written_, so the final check demands that it survives somewhere.
        if (notes.empty() || roll < 15) {
            auto word = token();
            written_.push_back(word);
            device.write("Note " + word + "\n\n" + word);
            return;
        }
        // The index is drawn from 0 to size-1; the list is not empty here, because the empty case
        // returned above.
        Note note = notes[std::uniform_int_distribution<std::size_t>(0, notes.size() - 1)(random)];
        if (roll < 50) {
            auto word = token();
            written_.push_back(word);
            // The word goes on a line of its own after the opened text, which is what the final
            // search by word plus newline relies on.
            std::string text = opener.text(note) + "\n" + word;
            if (note.isProtected()) {
                // A protected note is not edited through its markdown field: updating() builds the
                // edit from the new text and the note's existing key. The flag true saves with
                // queuing, as write() does.
                device.repository->save(device.encryption().updating(note, text, opener.key(*note.encryption)), true);
            } else {
                note.markdown = text;
                device.repository->save(note, true);
            }
        } else if (roll < 58) {
            note.isDeleted = true;
            device.repository->save(note, true);
        } else if (roll < 70) {
            // Attachment contents are not added to written_; they are checked only when the two
            // libraries are compared.
            auto file = device.scratchFile("file " + token());
            std::optional<SymmetricKey> key;
            if (note.isProtected()) key = opener.key(*note.encryption);
            AttachmentService(nullptr).insert(file, note.id, *device.repository, key);
        } else if (roll < 78) {
            if (note.isProtected()) {
                // Removing protection needs the opened key; adding it needs only the shared
                // password.
                device.encryption().removeProtection(note, opener.key(*note.encryption), *device.repository);
            } else {
                device.encryption().protect(note, sharedPassword, *device.repository);
            }
        } else {
            syncAndResolve(device);
        }
    }

    // Flags local changes and runs a full sync. It then makes up to three passes over the
    // protection issues, resolving each one with the shared password as both arguments, and stops
    // early once no issue is left.
    void syncAndResolve(SyncDevice& device) {
        device.coordinator->localChangesAvailable();
        device.sync();
        for (int attempt = 0; attempt < 3 && !device.coordinator->pendingProtectionIssues().empty(); ++attempt) {
            // Each resolution rewrites the coordinator's list: walk a copy.
            const auto issues = device.coordinator->pendingProtectionIssues();
            for (const auto& issue : issues) {
                // Stays empty until the callback runs. The assertion below checks only that the
                // callback ran, so an error outcome is still accepted.
                std::optional<std::exception_ptr> outcome;
                device.coordinator->resolveProtection(issue.id, sharedPassword, sharedPassword,
                                                      [&](std::exception_ptr error) { outcome = error; });
                // Runs the shared manual executor (RandomSync builds its devices without threads
                // of their own), so the resolution finishes before it is checked.
                device.executor->runUntilIdle();
                // A fatal failure here returns only from this helper; the test loop notices it
                // through HasFatalFailure().
                ASSERT_TRUE(outcome);
            }
        }
    }

    bool settled(SyncDevice& device) {
        return device.repository->pendingChanges().empty() && device.coordinator->pendingProtectionIssues().empty() &&
               device.coordinator->status().kind() == SyncCoordinator::Status::Kind::synced;
    }

    /// Every note as "id|deleted|trashed|text|attachments" with texts opened.
    std::vector<std::string> library(SyncDevice& device) {
        // Compares opened texts, so the two devices can match even when they hold the same note
        // encrypted differently. Each line holds the id, deleted flag, title, protected flag and
        // text, then one id:content pair per attachment. Attachments are sorted within a line and
        // lines are sorted overall, so store order never matters.
        Opener opener(device.encryption());
        std::vector<std::string> out;
        for (const auto& note : device.repository->allNotes(true)) {
            std::string line = note.id.string() + "|" + std::to_string(note.isDeleted) + "|" + note.title + "|" +
                               std::to_string(note.isProtected()) + "|" + opener.text(note);
            std::vector<std::string> files;
            for (const auto& attachment : device.repository->attachments(note.id)) {
                files.push_back(attachment.id.string() + ":" + device.fileText(attachment));
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) line += "|" + file;
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    /// Every text the device holds: notes in any state and their history.
    std::string everything(SyncDevice& device) {
        // Includes deleted notes, because of allNotes(true), and every history version. Each text
        // is followed by a newline.
        Opener opener(device.encryption());
        std::string all;
        for (const auto& note : device.repository->allNotes(true)) {
            all += opener.text(note) + "\n";
            for (const auto& summary : device.repository->noteHistory(note.id)) {
                all += opener.text(device.repository->noteVersion(summary.id)->note) + "\n";
            }
        }
        return all;
    }

    std::vector<std::string> written_;
    int tokens_ = 0;
};

TEST_P(RandomSync, BothLibrariesEndTheSameAndNoEditIsLost) {
    std::mt19937 random(GetParam());
    for (int step = 0; step < 60; ++step) {
        // A fair coin picks which device acts.
        auto& device = std::bernoulli_distribution(0.5)(random) ? *a : *b;
        act(device, random);
        if (HasFatalFailure()) return;
    }
    // Rounds 0 and 1 always run, because the stop condition needs round > 1, so a change one
    // device sends in round 0 reaches the other. Tracing it: if both devices are settled after
    // round 1, the check before round 2 ends the loop. Six rounds at most.
    for (int round = 0; round < 6 && !(settled(*a) && settled(*b) && round > 1); ++round) {
        syncAndResolve(*a);
        syncAndResolve(*b);
    }
    ASSERT_TRUE(settled(*a)) << a->coordinator->status().label();
    ASSERT_TRUE(settled(*b)) << b->coordinator->status().label();
    EXPECT_EQ(library(*a), library(*b));

    std::string onA = everything(*a);
    std::string onB = everything(*b);
    for (const auto& word : written_) {
        // The search is for the word plus a newline, so "token-1" is not found inside "token-12".
        EXPECT_TRUE(onA.find(word + "\n") != std::string::npos || onB.find(word + "\n") != std::string::npos ||
                    onA.ends_with(word) || onB.ends_with(word))
            << word << " was lost";
    }
}

// Four seeds, each run as a separate test instance.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomSync, ::testing::Values(1u, 7u, 103u, 2024u));

}  // namespace
}  // namespace yelk::testing
