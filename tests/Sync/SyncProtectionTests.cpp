// Protection changes made on another device: detection, the ordered issue
// list, and resolving with both passwords.
#include <gtest/gtest.h>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Files.hpp"
#include "Support/Errors.hpp"
#include "SyncTestSupport.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

using Status = SyncCoordinator::Status;
using Issue = SyncCoordinator::ProtectionIssue;
using Fetched = cloud::SyncEngine::FetchedRecordZoneChanges;

// One password for every protect, unlock and resolve call in this file.
const std::string password = "correct horse";

// Each call gets its own tag, so no record matches a tag already applied and none is skipped.
cloud::Record taggedNoteRecord(SyncDevice& device, const Note& note, const std::string& tag) {
    cloud::Record record("Note", cloud::RecordID{"note-" + note.id.string(), zone});
    // Later than anything the server dated, so no cached date skips it.
    record.setSystemFields(tag, Date{4e9}, Date{4e9});
    record.set("payload", cloud::Asset(device.scratchFile(json::dump(note.toJson()))));
    return record;
}

/// `note` sealed under a made-up envelope with `salt` (no real key needed to detect).
Note sealed(Note note, std::uint8_t salt, std::uint8_t body = 1) {
    // Cleared so the sealed note carries no plain text.
    note.markdown.clear();
    // Only the 16-byte salt and the body vary. The same salt with a different body is an edit of a
    // sealed note, while different salts give a key change, as the detection test checks.
    note.encryption = EncryptionEnvelope{1, Data(16, salt), 100000, Data{9, 9}, Data{body}};
    return note;
}

/// The outcome of resolveProtection run to its end.
std::exception_ptr resolve(SyncDevice& device, const Uuid& id, const std::string& local, const std::string& remote) {
    // Optional, so "never called back" differs from "called with no error". If the callback never
    // ran, the EXPECT fails and null is returned.
    std::optional<std::exception_ptr> outcome;
    device.coordinator->resolveProtection(id, local, remote, [&](std::exception_ptr error) { outcome = error; });
    device.executor->runUntilIdle();
    EXPECT_TRUE(outcome) << "resolveProtection() did not finish";
    return outcome.value_or(nullptr);
}

std::string messageOf(const std::exception_ptr& error) {
    if (!error) return "<none>";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

class SyncProtectionTest : public TwoDevices {};

// Issue fields after the title are the local and remote protection flags: plain here and sealed
// remotely gives {false, true}, and the reverse gives {true, false}. keyChanged is true only when
// both sides are sealed under different salts.
TEST_F(SyncProtectionTest, DetectionComparesProtectionAndKeyButNotTheBody) {
    Note plain(Uuid::random(), "Plain", Date{1});
    EXPECT_FALSE(Issue::detect(plain, plain));
    auto issue = Issue::detect(plain, sealed(plain, 1));
    ASSERT_TRUE(issue);
    EXPECT_EQ(*issue, (Issue{plain.id, "Plain", false, true}));
    EXPECT_FALSE(issue->keyChanged());
    EXPECT_FALSE(Issue::detect(sealed(plain, 1, 1), sealed(plain, 1, 2))) << "an edit of a sealed note";
    auto changedKey = Issue::detect(sealed(plain, 1), sealed(plain, 2));
    ASSERT_TRUE(changedKey);
    EXPECT_TRUE(changedKey->keyChanged());
    EXPECT_EQ(*Issue::detect(sealed(plain, 1), plain), (Issue{plain.id, "Plain", true, false}));
}

// "apple", "Note 9", "Note 10" shows that titles sort regardless of case and numbers compare by
// value, not digit by digit.
TEST_F(SyncProtectionTest, IssuesAreListedInTitleOrderWithNumbersByValueAndStored) {
    b->start();
    Note ten = b->write("Note 10");
    Note nine = b->write("Note 9");
    Note apple = b->write("apple");
    b->sync();
    std::vector<std::vector<Issue>> reported;
    b->coordinator->onProtectionIssuesChange = [&](const std::vector<Issue>& issues) { reported.push_back(issues); };
    // Three records, each sealing b's current copy of its note; the callback fires once per
    // record, three times in all.
    b->deliver(Fetched{{taggedNoteRecord(*b, sealed(*b->repository->note(ten.id), 1), "t1"),
                        taggedNoteRecord(*b, sealed(*b->repository->note(nine.id), 1), "t2"),
                        taggedNoteRecord(*b, sealed(*b->repository->note(apple.id), 1), "t3")},
                       {}});
    auto issues = b->coordinator->pendingProtectionIssues();
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].title, "apple");
    EXPECT_EQ(issues[1].title, "Note 9");
    EXPECT_EQ(issues[2].title, "Note 10");
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(b->repository->note(ten.id)->markdown, "Note 10") << "the record is held back, not applied";
    EXPECT_EQ(b->coordinator->status(),
              Status::failed("A remote change needs attention. \u201Capple\u201D changed protection on another device. "
                             "Resolve its protection change in Settings to keep both versions and their history."))
        << "the last hold-back's sentence";

    // A new coordinator reads the stored list back.
    b->makeCoordinator();
    EXPECT_EQ(b->coordinator->pendingProtectionIssues(), issues);

    // A record that agrees again removes the issue.
    b->start();
    // The plain record with a new tag agrees with b's note again, so only apple's issue goes,
    // leaving two.
    b->deliver(Fetched{{taggedNoteRecord(*b, *b->repository->note(apple.id), "t4")}, {}});
    EXPECT_EQ(b->coordinator->pendingProtectionIssues().size(), 2u);
}

TEST_F(SyncProtectionTest, ANoteProtectedOnAnotherDeviceIsResolvedWithBothSidesKept) {
    Note note = a->write("Diary\n\nday one");
    a->start();
    b->start();
    // b's unsent edit must survive the resolution in history.
    b->edit(note.id, "Diary\n\nday one, edited on b");
    a->protect(note.id, password);
    a->sync();
    b->sync();

    auto issues = b->coordinator->pendingProtectionIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues.front(), (Issue{note.id, "Diary", false, true}));
    EXPECT_EQ(b->coordinator->status(),
              Status::failed("A remote change needs attention. \u201CDiary\u201D changed protection on another device. "
                             "Resolve its protection change in Settings to keep both versions and their history."));
    EXPECT_FALSE(b->repository->note(note.id)->isProtected());

    // Refusals say why and change nothing.
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", "wrong password")),
              "The password is incorrect or the protected data is damaged.");
    EXPECT_EQ(b->coordinator->pendingProtectionIssues(), issues);
    EXPECT_FALSE(b->repository->note(note.id)->isProtected());
    b->allowApply = false;
    // With the apply gate shut the resolution is refused and changes nothing.
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", password)), "Save the current draft before resolving this change.");
    b->allowApply = true;

    // A note key stored on b beforehand; a successful resolution removes it (checked below).
    b->keys->add("app.yelk.note-key", note.id.string(), SymmetricKey::random());
    auto versions = b->repository->noteHistory(note.id).size();
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", password)), "<none>");
    auto resolved = b->repository->note(note.id);
    EXPECT_TRUE(resolved->isProtected());
    // b takes a's envelope exactly, so a's text opens with the shared password.
    EXPECT_EQ(resolved->encryption, a->repository->note(note.id)->encryption);
    EXPECT_EQ(b->encryption().markdown(*resolved->encryption, b->encryption().unlock(*resolved->encryption, password).key),
              "Diary\n\nday one");
    auto history = b->repository->noteHistory(note.id);
    ASSERT_GT(history.size(), versions);
    EXPECT_EQ(history.front().reason, NoteHistoryReason::protectionChange);
    // The local side is kept in history, sealed now like the note.
    auto kept = b->repository->noteVersion(history.front().id)->note;
    ASSERT_TRUE(kept.isProtected());
    EXPECT_EQ(b->encryption().markdown(*kept.encryption, b->encryption().unlock(*resolved->encryption, password).key),
              "Diary\n\nday one, edited on b");
    EXPECT_TRUE(b->coordinator->pendingProtectionIssues().empty());
    EXPECT_EQ(b->keys->count("app.yelk.note-key", note.id.string()), 0u);
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
    auto passed = std::find(b->statuses.begin(), b->statuses.end(), Status::pending(0));
    EXPECT_NE(passed, b->statuses.end()) << "the status passes through the pending count before syncing";
}

TEST_F(SyncProtectionTest, EveryRefusalHasItsSentence) {
    Note note = b->write("Target");
    b->makeCoordinator();
    // A coordinator that was made but not started refuses with the "enable sync" sentence.
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", "")), "Enable sync and retry syncing before resolving this change.");
    b->start();

    // No issue was answered but the note's protection differs now.
    a->start();
    a->sync();
    b->sync();
    a->sync();
    a->protect(note.id, password);
    a->sync();
    // b never fetched a's protection, so no issue was pending. Resolving compares against the
    // server, refuses and adds the issue it found.
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", password)),
              "This note changed again. Review its updated protection details before continuing.");
    EXPECT_EQ(b->coordinator->pendingProtectionIssues().size(), 1u) << "the list shows what is true now";
    EXPECT_FALSE(b->repository->note(note.id)->isProtected());

    // A note the server does not hold.
    auto missing = resolve(*b, Uuid::random(), "", "");
    try {
        std::rethrow_exception(missing);
    } catch (const cloud::CloudError& error) {
        // A note the server does not hold surfaces the cloud error itself; any other error fails
        // the test with its message.
        EXPECT_EQ(error.code(), cloud::CloudError::Code::unknownItem);
    } catch (...) {
        ADD_FAILURE() << messageOf(missing);
    }

    // A note this library does not hold, and a record that holds no note.
    Note elsewhere = a->write("Only on a");
    a->sync();
    EXPECT_EQ(messageOf(resolve(*b, elsewhere.id, "", "")), "This note is no longer available.");
    // An "Attachment" record under a "note-" name; substr(5) strips that five-character prefix to
    // get back the UUID.
    cloud::Record odd("Attachment", cloud::RecordID{"note-" + Uuid::random().string(), zone});
    odd.set("payload", cloud::Asset(b->scratchFile("{}")));
    b->server().saveAsAnotherDevice(b->owner(), "YelkLibrary", {odd}, {});
    EXPECT_EQ(messageOf(resolve(*b, *Uuid::parse(odd.recordID().recordName.substr(5)), "", "")),
              "This remote note is not available. Retry syncing.");
    // Neither refusal adds an issue to the list.
    EXPECT_EQ(b->coordinator->pendingProtectionIssues().size(), 1u);

    // The signed-in account is no longer the library's.
    b->account->setAccount("someone.else@example.com");
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", password)),
              "The Sync account changed. Reopen its library before resolving this change.");
}

// Once a removes the protection again, the server agrees with b, so resolving needs no password
// and simply clears the issue.
TEST_F(SyncProtectionTest, ResolvingAfterTheOtherSideAgreesAgainNeedsNoPassword) {
    Note note = a->write("Flip");
    a->start();
    b->start();
    // protect returns the key that removeProtection needs later.
    auto key = a->encryption().protect(*a->repository->note(note.id), password, *a->repository);
    a->sync();
    b->sync();
    ASSERT_EQ(b->coordinator->pendingProtectionIssues().size(), 1u);
    a->encryption().removeProtection(*a->repository->note(note.id), key, *a->repository);
    a->sync();
    EXPECT_EQ(messageOf(resolve(*b, note.id, "", "")), "<none>");
    EXPECT_TRUE(b->coordinator->pendingProtectionIssues().empty());
    EXPECT_FALSE(b->repository->note(note.id)->isProtected());
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
}

TEST_F(SyncProtectionTest, AnAttachmentAddedWhileTheOtherDeviceProtectedItsNoteArrivesAfterTheResolution) {
    Note note = a->write("Album");
    a->start();
    b->start();
    a->protect(note.id, password);
    a->sync();
    // The attachment is made on b while b's note is still plain, so its first upload is plain.
    auto photo = b->attach(note.id, "late.png", "added on b");  // b has not seen the protection yet
    b->sync();
    ASSERT_EQ(b->coordinator->pendingProtectionIssues().size(), 1u);
    ASSERT_EQ(messageOf(resolve(*b, note.id, "", password)), "<none>");
    EXPECT_TRUE(b->repository->attachment(photo.id)->isEncrypted);

    // The attachment b sent before resolving was plain; the resolution sends
    // it again sealed, so a can take it instead of holding it back for good.
    a->sync();
    // Two syncs on a, after which the attachment has arrived sealed and opens with the note's key.
    a->sync();
    auto arrived = a->repository->attachment(photo.id);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(arrived->isEncrypted);
    auto key = a->encryption().unlock(*a->repository->note(note.id)->encryption, password).key;
    auto bytes = AttachmentService::data(*arrived, *a->repository, key);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "added on b");
    EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
}

TEST_F(SyncProtectionTest, ASealedAttachmentWaitsWhileItsNotesKeyChangeIsUnresolved) {
    Note note = a->write("Vault");
    a->start();
    b->start();
    a->protect(note.id, password);     // a's note key
    // Each device protects on its own, so the two envelopes carry different note keys and the
    // issue reports keyChanged.
    b->protect(note.id, password);     // another note key on b
    auto key = b->encryption().unlock(*b->repository->note(note.id)->encryption, password).key;
    auto file = b->scratchFile("sealed on b");
    // The file is sealed with b's note key before b sends it.
    auto photo = AttachmentService(nullptr).insert(file, note.id, *b->repository, key);
    b->sync();
    a->sync();

    // The file is sealed under b's key, so it waits with the note.
    ASSERT_EQ(a->coordinator->pendingProtectionIssues().size(), 1u);
    EXPECT_TRUE(a->coordinator->pendingProtectionIssues().front().keyChanged());
    // The attachment is held back with its note until the key change is resolved.
    EXPECT_FALSE(a->repository->attachment(photo.id));
    // Both passwords are needed because both sides are sealed.
    EXPECT_EQ(messageOf(resolve(*a, note.id, password, password)), "<none>");
    auto arrived = a->repository->attachment(photo.id);
    ASSERT_TRUE(arrived);
    auto opened = AttachmentService::data(*arrived, *a->repository,
                                          a->encryption().unlock(*a->repository->note(note.id)->encryption, password).key);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "sealed on b");
    EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
}

}  // namespace
}  // namespace yelk::testing
