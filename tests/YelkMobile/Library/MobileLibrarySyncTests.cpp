// Two app controllers syncing through one embedded server: edits, conflict
// copies, switching sync, accounts, protection changes and push.

#include <QCoreApplication>
#include <QTest>
#include <fstream>

#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Settings/MobileSettings.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "YelkMobile/Library/TwoDeviceSyncFixture.hpp"
#include "YelkMobile/OperationWatch.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/LibraryAccountScope.hpp"

namespace yelk::uitest::twodevices {
namespace {

TEST_F(MobileLibrarySyncTest, AnEditOnOneDeviceReachesTheOtherAfterAPush) {
    a.startSync();
    b.startSync();
    const auto id = a.write("Shopping\n\nmilk");
    a.syncNow();
    // No Sync Now on b: the push brings it.
    ASSERT_TRUE(eventually([&] { return b.lists("Shopping"); })) << b.trail();
    EXPECT_EQ(b.stored(id)->markdown, "Shopping\n\nmilk");
    ASSERT_TRUE(b.reaches(Status::Kind::synced))
        << "settles after the fetch: " << b.trail();
}

TEST_F(MobileLibrarySyncTest, TheBuildSyncsAsItIsWithNothingWrittenByHand) {
    // The compiled-in container, the embedded server in the user's data
    // folder and the desktop user's own account: no setting file anywhere.
    const ScopedFolderVariable userData("XDG_DATA_HOME", scratch / "user-data");
    const auto container = YelkBuildInfo::compiledIn().text("YelkCloudContainer");
    ASSERT_TRUE(container && MobileSettings::containerConfigured(QString::fromStdString(*container)));
    ASSERT_FALSE(std::filesystem::exists(cloud::DeviceAccount::defaultFile()));
    for (Device* device : {&a, &b}) {
        device->asBuilt = true;
        device->info["YelkCloudContainer"] = *container;
        device->reopen();
        device->startSync();
    }
    const auto id = a.write("Groceries\n\neggs");
    a.syncNow();
    ASSERT_TRUE(eventually([&] { return b.lists("Groceries"); })) << b.trail();
    EXPECT_EQ(b.stored(id)->markdown, "Groceries\n\neggs");
    EXPECT_TRUE(std::filesystem::exists(scratch / "user-data" / "yelk-cloud" / *container / "Cloud.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(cloud::DeviceAccount::defaultFile())) << "nothing written for the account";
}

// Signed out, the build asks to sign in in the account file it really reads:
// here the settings folder of the run (XDG_CONFIG_HOME), not ~/.config.
TEST_F(MobileLibrarySyncTest, SignedOutTheBuildNamesTheAccountFileItReads) {
    const ScopedFolderVariable userData("XDG_DATA_HOME", scratch / "user-data");
    const std::filesystem::path file =
        std::filesystem::path(config.path().toStdString()) / "yelk-cloud" / "Account.json";
    ASSERT_EQ(cloud::DeviceAccount::defaultFile(), file);
    cloud::DeviceAccount(file).setAccount(std::nullopt);
    a.asBuilt = true;
    a.info["YelkCloudContainer"] = *YelkBuildInfo::compiledIn().text("YelkCloudContainer");
    a.reopen();
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(true, done); }));
    EXPECT_EQ(a.library->syncStatus(),
              Status::failed("Sign in to sync: name your account in " + file.string() + ", then choose Sync now."));
}

TEST_F(MobileLibrarySyncTest, AConflictCopyIsFollowedOnlyByACleanDraft) {
    a.startSync();
    b.startSync();
    const auto id = a.write("Plan\n\nfirst");
    const auto other = a.write("Other\n\nfirst");
    a.syncNow();
    b.syncNow();
    ASSERT_TRUE(b.library->select(id));
    const SymmetricKey key = SymmetricKey::random();
    MobileLibraryProbe::setSessionKey(*b.library, id, key);
    // a changes the cloud's copy; b changes its own before it fetched that
    // (its sync off meanwhile, so no push can bring a's change first).
    ASSERT_TRUE(awaited([&](auto done) { b.library->toggleCloud(false, done); }));
    a.library->update(*a.stored(id), [](Note& note) { note.markdown = "Plan\n\nsecond, from a"; });
    a.syncNow();
    b.library->update(*b.stored(id), [](Note& note) { note.isPinned = true; });
    b.startSync();
    b.syncNow();

    std::optional<Note> copy;
    for (const auto& note : b.library->allNotes()) {
        if (note.title == "Plan (conflict copy)") copy = note;
    }
    ASSERT_TRUE(copy) << "the unsent local edit is kept";
    EXPECT_TRUE(MobileLibraryProbe::hasSession(*b.library, copy->id)) << "the session goes along";
    EXPECT_TRUE(MobileLibraryProbe::hasSession(*b.library, id));
    EXPECT_EQ(*b.library->selectedID(), copy->id);
    EXPECT_EQ(b.library->selectedNote()->id, copy->id);
    EXPECT_EQ(b.library->draft(), QString::fromStdString(copy->markdown));
    ASSERT_TRUE(b.library->pendingRedirect());
    EXPECT_EQ(*b.library->pendingRedirect(), (MobileLibrary::NoteRedirect{id, copy->id}));
    EXPECT_EQ(b.stored(id)->markdown, "Plan\n\nsecond, from a");

    // A copy made while the open note has unsaved edits (they arrived while
    // the fetch ran) moves only the session; the next save keeps the draft.
    b.library->clearPendingRedirect();
    MobileLibraryProbe::openWithEdits(*b.library, *b.stored(other), "Other\n\nunsaved on b");
    MobileLibraryProbe::setSessionKey(*b.library, other, key);
    Note otherCopy(Uuid::random(), "Other (conflict copy)", clock->now());
    b.library->sync()->onConflictCopy(other, otherCopy);
    EXPECT_TRUE(MobileLibraryProbe::hasSession(*b.library, otherCopy.id));
    EXPECT_EQ(*b.library->selectedID(), other);
    EXPECT_EQ(b.library->draft(), "Other\n\nunsaved on b");
    EXPECT_FALSE(b.library->pendingRedirect());
}

TEST_F(MobileLibrarySyncTest, RemoteChangesReloadTheOpenNoteOnlyWhenItsDraftIsClean) {
    a.startSync();
    b.startSync();
    const auto kept = a.write("Kept\n\none");
    const auto trashed = a.write("Trashed\n\none");
    const auto deleted = a.write("Deleted\n\none");
    a.syncNow();
    b.syncNow();

    // Applied while the draft was dirty: the lists move on, the editor does not.
    MobileLibraryProbe::openWithEdits(*b.library, *b.stored(kept), "Kept\n\nunsaved");
    Note applied = *b.stored(kept);
    applied.markdown = "Renamed\n\ntwo";
    b.library->repository()->save(applied, false);
    b.library->sync()->onChange();
    EXPECT_TRUE(b.lists("Renamed"));
    EXPECT_EQ(b.library->selectedNote()->markdown, "Kept\n\none");
    EXPECT_EQ(b.library->draft(), "Kept\n\nunsaved");
    MobileLibraryProbe::dropSelection(*b.library);

    // Through the push: a trashed note stays open, a deleted one closes.
    ASSERT_TRUE(b.library->select(trashed));
    a.library->toggleNoteFlag(trashed, MobileLibrary::NoteFlag::trashed);
    a.syncNow();
    ASSERT_TRUE(eventually([&] { return b.library->selectedNote() && b.library->selectedNote()->isTrashed; }));
    EXPECT_EQ(*b.library->selectedID(), trashed);

    ASSERT_TRUE(b.library->select(deleted));
    a.library->update(*a.stored(deleted), [](Note& note) { note.isDeleted = true; });
    a.syncNow();
    ASSERT_TRUE(eventually([&] { return !b.library->selectedID(); })) << "a deleted note closes";
    EXPECT_FALSE(b.library->selectedNote());
    EXPECT_EQ(b.library->draft(), "");
}

TEST_F(MobileLibrarySyncTest, SwitchingSyncOffAndOn) {
    a.startSync();
    ASSERT_NE(a.library->sync(), nullptr);
    const Uuid before = a.library->cloudRevision();

    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(false, done); }));
    EXPECT_FALSE(a.library->cloudEnabled());
    EXPECT_EQ(a.library->sync(), nullptr);
    EXPECT_EQ(a.library->syncStatus(), Status::disabled());
    EXPECT_NE(a.library->cloudRevision(), before);
    EXPECT_FALSE(a.preferences.flag(QStringLiteral("mobileCloudEnabled")));

    // Quickly on, off and on: only the last call has an effect.
    bool firstDone = false;
    a.library->toggleCloud(true, [&] { firstDone = true; });
    a.library->toggleCloud(false);
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(true, done); }));
    EXPECT_TRUE(eventually([&] { return firstDone; })) << "the first call ends too";
    EXPECT_TRUE(a.reaches(Status::Kind::synced)) << a.trail();
    EXPECT_TRUE(a.preferences.flag(QStringLiteral("mobileCloudEnabled")));

    // What a replaced coordinator still reports changes nothing.
    auto late = a.library->sync()->onStatus;
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(false, done); }));
    late(Status::syncing());
    EXPECT_EQ(a.library->syncStatus(), Status::disabled());
}

TEST_F(MobileLibrarySyncTest, SyncNowAndResumeStartACoordinatorOnlyWhenNoneRuns) {
    // Sync on in the preferences, but nothing started yet.
    ASSERT_TRUE(a.library->cloudEnabled());
    ASSERT_EQ(a.library->sync(), nullptr);
    int registrations = 0;
    QObject::connect(a.library.get(), &MobileLibrary::remoteNotificationsRequested, [&] { ++registrations; });

    a.syncNow();
    ASSERT_NE(a.library->sync(), nullptr);
    EXPECT_TRUE(a.library->sync()->isRunning());
    EXPECT_TRUE(a.reaches(Status::Kind::synced)) << a.trail();
    EXPECT_EQ(registrations, 1);

    SyncCoordinator* running = a.library->sync();
    ASSERT_TRUE(awaited([&](auto done) { a.library->resumeServices(done); }));
    EXPECT_EQ(a.library->sync(), running) << "a running coordinator is left alone";
    EXPECT_EQ(registrations, 1);

    // With sync off, Sync Now does nothing.
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(false, done); }));
    a.syncNow();
    EXPECT_EQ(a.library->sync(), nullptr);
    EXPECT_EQ(a.library->syncStatus(), Status::disabled());
}

TEST_F(MobileLibrarySyncTest, StatusesOfSyncThatCannotStart) {
    const std::string signedBuild = MobileLibrary::cloudUnavailableMessage;
    struct Case {
        const char* name;
        std::function<void(Device&)> arrange;
        Status expected;
    };
    const Case cases[] = {
        {"empty container", [](Device& d) { d.info["YelkCloudContainer"] = ""; }, Status::failed(signedBuild)},
        {"unexpanded container", [](Device& d) { d.info["YelkCloudContainer"] = "$(CLOUD_CONTAINER)"; },
         Status::failed(signedBuild)},
        {"no library",
         [](Device& d) {
             d.library.reset();
             std::filesystem::remove_all(d.folder / "support" / "Yelk");
             std::ofstream(d.folder / "support" / "Yelk") << "a file, not a folder";
         },
         Status::failed(signedBuild)},
        {"signed out", [](Device& d) { d.account->setAccount(std::nullopt); },
         Status::failed("Sign in to sync: name your account in " +
                        (scratch / "status-signed out" / "config" / "Account.json").string() + ", then choose Sync now.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device device(std::string("status-") + c.name, scratch / (std::string("status-") + c.name), *server, clock);
        c.arrange(device);
        device.reopen();
        ASSERT_TRUE(awaited([&](auto done) { device.library->toggleCloud(true, done); }));
        EXPECT_EQ(device.library->syncStatus(), c.expected);
        EXPECT_TRUE(device.library->cloudEnabled());
        EXPECT_FALSE(device.library->sync() && device.library->sync()->isRunning());
    }

    // A draft that cannot be saved keeps sync from starting.
    const auto id = a.write("Sealed\n\nbody");
    EncryptionService(a.keys, EncryptionService::minimumRounds).protect(*a.stored(id), password, *a.library->repository());
    MobileLibraryProbe::openWithEdits(*a.library, *a.stored(id), "Sealed\n\nunsaved");
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(true, done); }));
    EXPECT_EQ(a.library->syncStatus(), Status::failed("Save the current draft before starting sync."));
    EXPECT_EQ(a.library->sync(), nullptr);

    // A test run never switches sync on and writes no preference.
    Device tester("tester", scratch / "tester", *server, clock);
    tester.preferences.setValue(QStringLiteral("mobileCloudEnabled"), false);
    tester.library = std::make_unique<MobileLibrary>(tester.environment(), scratch / "tester" / "Lib", false);
    ASSERT_TRUE(awaited([&](auto done) { tester.library->toggleCloud(true, done); }));
    EXPECT_FALSE(tester.library->cloudEnabled());
    EXPECT_EQ(tester.library->syncStatus(), Status::disabled());
    EXPECT_FALSE(tester.preferences.flag(QStringLiteral("mobileCloudEnabled")));
}

TEST_F(MobileLibrarySyncTest, AccountChangesMoveToTheAccountsOwnLibrary) {
    a.write("First account's note");
    a.startSync();
    const auto localRoot = a.library->root();
    EXPECT_EQ(localRoot.filename(), "Local");

    // Another account: the library was synced with the first, so the second gets its own.
    a.account->setAccount(secondAccount);
    a.library->syncNow({});
    ASSERT_TRUE(eventually([&] { return a.library->root() != localRoot; }));
    const std::string secondScope = LibraryAccountScope::account(cloud::DeviceAccount::userRecordName(secondAccount));
    EXPECT_EQ(a.library->root().filename(), secondScope);
    EXPECT_FALSE(a.lists("First account's note")) << "never another account's notes";
    EXPECT_EQ(a.preferences.text(QStringLiteral("mobileLibraryScope")), QString::fromStdString(secondScope));
    ASSERT_TRUE(a.reaches(Status::Kind::synced)) << a.trail();
    a.write("Second account's note");
    a.syncNow();

    // Signed out: the library stays, without sync.
    a.account->setAccount(std::nullopt);
    a.library->syncNow({});
    ASSERT_TRUE(a.reaches(Status::Kind::failed)) << a.trail();
    EXPECT_EQ(a.library->syncStatus(),
              Status::failed("Signed out of sync. This account\u2019s library stays on this device."));
    EXPECT_EQ(a.library->root().filename(), secondScope);
    EXPECT_EQ(a.library->sync(), nullptr);

    // Back to the first account: its remembered folder wins.
    a.account->setAccount(firstAccount);
    ASSERT_TRUE(awaited([&](auto done) { a.library->resumeServices(done); }));
    ASSERT_TRUE(eventually([&] { return a.library->root().filename() == "Local"; }));
    ASSERT_TRUE(a.reaches(Status::Kind::synced)) << a.trail();
    EXPECT_TRUE(a.lists("First account's note"));
    EXPECT_FALSE(a.lists("Second account's note"));

    // The other device on the first account never sees the second's note.
    b.startSync();
    EXPECT_TRUE(b.lists("First account's note"));
    EXPECT_FALSE(b.lists("Second account's note"));
}

TEST_F(MobileLibrarySyncTest, AnAccountSwitchWaitsForADraftThatCannotBeSaved) {
    a.startSync();
    const auto localRoot = a.library->root();
    const auto id = a.write("Sealed\n\nbody");
    EncryptionService(a.keys, EncryptionService::minimumRounds).protect(*a.stored(id), password, *a.library->repository());
    MobileLibraryProbe::openWithEdits(*a.library, *a.stored(id), "Sealed\n\nunsaved");
    a.account->setAccount(secondAccount);
    // What the engine tells a running coordinator when the device's account changes.
    a.library->sync()->onAccountChange(cloud::DeviceAccount::userRecordName(secondAccount));
    ASSERT_TRUE(a.reaches(Status::Kind::failed)) << a.trail();
    EXPECT_EQ(a.library->syncStatus(), Status::failed("Save this draft before switching sync libraries."));
    EXPECT_EQ(a.library->root(), localRoot);
    EXPECT_EQ(a.library->draft(), "Sealed\n\nunsaved");
}

TEST_F(MobileLibrarySyncTest, AProtectionChangeFromAnotherDeviceIsResolvedThroughTheController) {
    a.startSync();
    b.startSync();
    const auto id = a.write("Diary\n\nday one");
    a.syncNow();
    b.syncNow();
    EncryptionService(a.keys, EncryptionService::minimumRounds).protect(*a.stored(id), password, *a.library->repository());
    a.library->refresh();
    a.syncNow();
    b.syncNow();
    ASSERT_EQ(b.library->pendingProtectionIssues().size(), 1u);
    EXPECT_EQ(b.library->pendingProtectionIssues().front().id, id);
    // The engine may be fetching on its own after the push; its end leaves the status failing too.
    EXPECT_TRUE(b.reaches(Status::Kind::failed)) << b.trail();

    // Refused with sync off, changing nothing.
    b.library->toggleCloud(false);
    std::optional<std::exception_ptr> refused;
    b.library->resolveProtection(id, "", password, [&](std::exception_ptr error) { refused = error; });
    ASSERT_TRUE(refused && *refused);
    EXPECT_EQ(errorOfPointer(*refused),
              "Save this draft and enable sync before resolving its protection change.");

    b.startSyncAllowingFailure();
    ASSERT_EQ(b.library->pendingProtectionIssues().size(), 1u) << "the stored list is read back";
    ASSERT_TRUE(b.library->select(id));
    const qint64 generation = b.library->generation();
    std::optional<std::exception_ptr> outcome;
    b.library->resolveProtection(id, "", password, [&](std::exception_ptr error) { outcome = error; });
    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }));
    EXPECT_EQ(errorOfPointer(*outcome), "");
    EXPECT_GT(b.library->generation(), generation);
    EXPECT_TRUE(b.library->pendingProtectionIssues().empty());
    EXPECT_TRUE(b.stored(id)->isProtected());
    EXPECT_TRUE(b.library->isLocked()) << "the open note shows the cloud's protection";
    EXPECT_EQ(b.library->draft(), "");
}

TEST_F(MobileLibrarySyncTest, APasswordChangeIsResolvedAtTheFullRoundCountOffTheWindowsThread) {
    const std::string newPassword = "battery staple";
    a.startSync();
    b.startSync();
    const auto id = a.write("Diary\n\nwith a scan");
    const auto scan = scratch / "Scan.bin";
    std::ofstream(scan, std::ios::binary) << std::string(8 * 1024 * 1024, 's');
    AttachmentService().insert(scan, id, *a.library->repository(), std::nullopt);
    const EncryptionService fullStrength(a.keys);
    const SymmetricKey firstKey = fullStrength.protect(*a.stored(id), password, *a.library->repository());
    a.syncNow();
    b.syncNow();
    ASSERT_TRUE(b.stored(id) && b.stored(id)->isProtected());
    ASSERT_TRUE(b.library->pendingProtectionIssues().empty()) << "a note new to b is no issue";
    // The password changes on a: the same note under a new key.
    fullStrength.removeProtection(*a.stored(id), firstKey, *a.library->repository());
    fullStrength.protect(*a.stored(id), newPassword, *a.library->repository());
    a.library->refresh();
    a.syncNow();
    b.syncNow();
    ASSERT_EQ(b.library->pendingProtectionIssues().size(), 1u);
    ASSERT_TRUE(b.library->pendingProtectionIssues().front().keyChanged());
    // Only b's sync runs on the window's thread from here on.
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(false, done); }));

    // Both keys are derived at the full round count and the note's files
    // sealed anew on the worker, which is held where it forgets the note's
    // remembered key, its last step, while the window's thread turns. (The
    // store's write transactions re-seal files; holding the worker inside
    // one would hold every store access of the window's thread too.)
    // The note is open on its screen, which shows the resolution while it runs.
    ASSERT_TRUE(b.library->select(id));
    MobileKeyboardRouter router;
    uitest::QmlScreen screen(QStringLiteral("MobileNoteScreen.qml"),
                             QVariantMap{{"objectName", "noteScreen"},
                                         {"library", QVariant::fromValue<QObject*>(b.library.get())},
                                         {"keyboard", QVariant::fromValue<QObject*>(&router)},
                                         {"noteID", QString::fromStdString(id.string())}},
                             900, 600);
    uitest::OperationWatch watch(false);
    b.keyStore->onRemove = [&] { watch.holdHere(); };
    std::optional<std::exception_ptr> outcome;
    b.library->resolveProtection(id, password, newPassword, [&](std::exception_ptr error) { outcome = error; });
    EXPECT_EQ(b.library->busyLabel(), MobileLibrary::resolvingLabel);
    watch.record(true);
    ASSERT_TRUE(watch.waitUntilHeld());
    watch.turn(20);
    EXPECT_TRUE(screen.find("mobile.note.busy")->isVisible());
    EXPECT_EQ(screen.text("busy.label"), MobileLibrary::resolvingLabel);
    for (const auto& [theme, name] : {std::pair{YelkTheme::paperWhite, "light"}, std::pair{YelkTheme::midnight, "dark"}}) {
        b.library->setTheme(theme);
        screen.saveGrab(QStringLiteral("BusyState-resolve-%1").arg(name));
    }
    EXPECT_FALSE(outcome.has_value());
    watch.release();
    watch.record(false);
    // Until then the window's thread wrote only for the cloud server of the test.
    auto written = watch.windowThreadFiles();
    std::erase_if(written, [&](const std::string& path) { return path.starts_with((scratch / "server").string()); });
    EXPECT_EQ(written, std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return outcome.has_value(); }));
    EXPECT_EQ(errorOfPointer(*outcome), "");
    EXPECT_FALSE(b.library->busy());
    EXPECT_TRUE(b.library->pendingProtectionIssues().empty());
    EXPECT_EQ(b.stored(id)->encryption->rounds, EncryptionService::defaultRounds);
    EXPECT_TRUE(b.stored(id)->encryption->hasSameKey(*a.stored(id)->encryption));
    const auto attachments = b.library->repository()->attachments(id);
    ASSERT_EQ(attachments.size(), 1u);
    const auto reopened = EncryptionService(b.keys).unlock(*b.stored(id)->encryption, newPassword);
    EXPECT_EQ(AttachmentService::data(attachments.front(), *b.library->repository(), reopened.key).size(),
              8u * 1024 * 1024);
}

TEST_F(MobileLibrarySyncTest, TheDelegateAnswersEachNotificationOnce) {
    std::vector<FetchResult> answers;
    const auto notify = [&](Device& device) {
        const auto count = answers.size();
        device.delegate->didReceiveRemoteNotification([&](FetchResult result) { answers.push_back(result); });
        EXPECT_TRUE(eventually([&] { return answers.size() > count; }));
        QTest::qWait(20);
        EXPECT_EQ(answers.size(), count + 1) << "answered exactly once";
        return answers.back();
    };

    // Sync off: no data, and no sync.
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(false, done); }));
    EXPECT_EQ(notify(a), FetchResult::noData);
    EXPECT_EQ(a.library->sync(), nullptr);

    a.startSync();
    b.startSync();
    EXPECT_EQ(notify(b), FetchResult::noData) << "nothing new";
    a.write("News");
    a.syncNow();
    EXPECT_EQ(notify(b), FetchResult::newData);

    // A sync that ends failed answers failed.
    b.account->write(cloud::DeviceAccount::Setting{firstAccount, true, false});
    ASSERT_TRUE(awaited([&](auto done) { b.library->toggleCloud(true, done); }));
    EXPECT_EQ(notify(b), FetchResult::failed);

    // A failed registration shows while sync is on, and only then.
    b.delegate->didFailToRegisterForRemoteNotifications(std::runtime_error("no push"));
    EXPECT_EQ(b.library->syncStatus(), Status::failed(MobileLibrary::pushUnavailableMessage));
    ASSERT_TRUE(awaited([&](auto done) { a.library->toggleCloud(false, done); }));
    a.delegate->didFailToRegisterForRemoteNotifications(std::runtime_error("no push"));
    EXPECT_EQ(a.library->syncStatus(), Status::disabled());
}

TEST_F(MobileLibrarySyncTest, APushRegistrationThatFailedIsAskedForAgainAndShowsUntilItWorks) {
    const Status pushDown = Status::failed(MobileLibrary::pushUnavailableMessage);
    a.startSync();
    struct Retry {
        const char* name;
        std::function<void()> run;
    };
    const Retry retries[] = {
        {"Sync now", [&] { b.syncNow(); }},
        {"becoming active", [&] { ASSERT_TRUE(awaited([&](auto done) { b.library->resumeServices(done); })); }},
    };
    for (const Retry& retry : retries) {
        SCOPED_TRACE(retry.name);
        b.pushBroken->store(true);
        b.startSyncAllowingFailure();
        ASSERT_TRUE(eventually([&] { return b.library->syncStatus() == pushDown; })) << b.trail();
        // Syncing itself works, yet the library is not shown as up to date,
        // and asking again while the server still cannot listen changes nothing.
        b.syncNow();
        EXPECT_EQ(b.library->syncStatus(), pushDown) << b.trail();
        retry.run();
        EXPECT_EQ(b.library->syncStatus(), pushDown) << b.trail();

        b.pushBroken->store(false);
        retry.run();
        ASSERT_TRUE(b.reaches(Status::Kind::synced)) << b.trail();
        // Pushes arrive again: a's new note reaches b without b asking.
        const std::string title = std::string("Written on a before ") + retry.name;
        a.write(QString::fromStdString(title + "\n\nbody"));
        a.syncNow();
        ASSERT_TRUE(eventually([&] { return b.lists(title); })) << b.trail();
    }
}

}  // namespace
}  // namespace yelk::uitest::twodevices
