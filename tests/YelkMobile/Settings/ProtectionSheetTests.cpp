// The protection-change sheet over issues the controller lists: what each
// kind of issue asks for, when the action is offered, how a failed
// resolution shows, and that typed passwords never outlive their note; and,
// over two devices that really sync, how a resolution that succeeds moves on.

#include <QTest>
#include <QTimer>
#include <atomic>
#include <utility>

#include "Settings/MobileProtectionResolution.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/Library/TwoDeviceSyncFixture.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;
using Issue = SyncCoordinator::ProtectionIssue;

/// The app's window over `library_`, with the protection-change sheet presented from Settings.
class SheetWindow : public uitest::AppWindowFixture {
protected:
    /// The window at `size` with Settings open, then the sheet shown.
    std::unique_ptr<QmlScreen> showSheetWindow(QSize size) {
        auto screen = show(size.width(), size.height());
        if (navigation(*screen)->regular()) {
            EXPECT_TRUE(screen->click("mobile.settings"));
        } else {
            navigation(*screen)->setTab(MobileRootNavigation::settingsTab);
        }
        EXPECT_TRUE(eventually([&] { return shown(*screen, "mobile.settings.page"); }));
        // Setting the page's showSyncResolution presents the sheet. The header is waited for
        // because it appears only after the window has turned, so a caller gets a screen with the
        // sheet on it.
        screen->find("mobile.settings.page")->setProperty("showSyncResolution", true);
        EXPECT_TRUE(eventually([&] { return shown(*screen, "mobile.protection-changes.header"); }));
        // The EXPECTs above record a failure but do not stop here, so the caller still gets the
        // screen and its own checks report what is missing.
        return screen;
    }
    // The controller behind the sheet, read off the page's protectionResolution property, so tests
    // can check its state (working, error, passwords, selection) beside what the window shows.
    static MobileProtectionResolution* resolution(QmlScreen& screen) {
        return screen.find("mobile.settings.page")
            ->property("protectionResolution")
            .value<MobileProtectionResolution*>();
    }
    // A control that cannot be found counts as disabled, so a missing button fails an "enabled"
    // check instead of crashing.
    static bool enabled(QmlScreen& screen, const QString& name) {
        QQuickItem* item = screen.find(name);
        return item != nullptr && item->isEnabled();
    }
};

class ProtectionSheet : public SheetWindow {
protected:
    /// The window in `theme` with Settings open over `issues`, then the sheet shown.
    std::unique_ptr<QmlScreen> showSheet(std::vector<Issue> issues, QSize size = {1024, 768},
                                         std::optional<YelkTheme::Case> theme = std::nullopt) {
        // Each call opens and attaches a library in the same Lib/Local directory. The theme is set
        // before the issues and the window, so the first frame already draws in it.
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
        if (theme) library_->setTheme(*theme);
        // The issues go straight into the controller through the probe, so every kind of issue can
        // be shown without a second device syncing.
        MobileLibraryProbe::setProtectionIssues(*library_, std::move(issues));
        return showSheetWindow(size);
    }
    // A random id per issue keeps several with one title distinct. `local` and `remote` tell which
    // version is protected: the cases below read true,false as "protected here only".
    static Issue issue(const char* title, bool local, bool remote) {
        return Issue{Uuid::random(), title, local, remote};
    }
};

TEST_F(ProtectionSheet, WithoutAnIssueOnlyTheResolvedNoteShows) {
    auto screen = showSheet({});
    // With no issue, neither the count row nor the action shows. "Done" still works, so the sheet
    // can be left.
    EXPECT_FALSE(shown(*screen, "mobile.resolve-protection"));
    EXPECT_TRUE(shown(*screen, "mobile.protection-changes.resolved"));
    EXPECT_EQ(screen->text("mobile.protection-changes.resolved"), "All protection changes have been resolved.");
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.resolve"));
    EXPECT_TRUE(enabled(*screen, "mobile.protection-changes.done"));
    screen->saveGrab("ProtectionSheet-resolved");
    // Escape dismisses the sheet. Its disappearance is waited for because it closes after the key
    // is handled.
    screen->key(Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
}

// Only the case whose remote version is unprotected offers removal and warns that the note becomes
// unprotected. The other two keep the remote protection and need the remote password.
TEST_F(ProtectionSheet, EachKindOfChangeAsksForWhatItNeeds) {
    const char* remoteFooter = "Both versions and all local History remain encrypted with the remote version’s protection.";
    const char* removalFooter =
        "The remote version is unprotected. Continuing makes this note and its local History unprotected.";
    struct Case {
        const char* name;
        bool local, remote;
        const char* footer;
    } const cases[] = {
        {"protected here only", true, false, removalFooter},
        {"protected there only", false, true, remoteFooter},
        {"protected under another password", true, true, remoteFooter},
    };
    // Each case opens its own library and window. The three resets at the end free them screen
    // first, then app, then library, since the screen shows the app's window over that library.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto screen = showSheet({issue(test.name, test.local, test.remote)});
        // The count reads "1 protection changes" for a single issue: this wording is expected
        // exactly.
        EXPECT_EQ(screen->text("mobile.resolve-protection"), "Resolve 1 protection changes");
        EXPECT_EQ(shown(*screen, "mobile.protection-changes.local-password"), test.local);
        EXPECT_EQ(shown(*screen, "mobile.protection-changes.remote-password"), test.remote);
        // The removal switch shows exactly when the remote version is unprotected, since only then
        // would resolving drop protection.
        EXPECT_EQ(shown(*screen, "mobile.protection-changes.allow-removal"), !test.remote);
        EXPECT_EQ(screen->text("mobile.protection-changes.footer"), test.footer);
        EXPECT_EQ(screen->text("mobile.protection-changes.resolve"), "Keep Both and Apply");
        // The local field is read here in every case, including those where it is not shown, and
        // must mask what is typed.
        EXPECT_EQ(screen->find("mobile.protection-changes.local-password")->property("echoMode").toInt(),
                  2 /* TextInput.Password */);
        // Spaces in the case name become dashes in the grab's name, e.g.
        // "ProtectionSheet-protected-here-only".
        screen->saveGrab(QStringLiteral("ProtectionSheet-") + QString::fromLatin1(test.name).replace(' ', '-'));

        // Nothing is typed or allowed yet, so the action stays disabled in each case.
        EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve"));
        // Spaces count as typed.
        if (test.local) {
            // One space is enough to count: the action looks at whether the field is empty, not at
            // trimmed text.
            ASSERT_TRUE(screen->type("mobile.protection-changes.local-password", " "));
        }
        // A protected remote version needs its password before resolving. An unprotected one needs
        // removal allowed instead. Either way the action is checked to be still disabled just
        // before the last input.
        if (test.remote) {
            EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve")) << "one field is still empty";
            ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", "  "));
        } else {
            EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve")) << "removal not allowed yet";
            ASSERT_TRUE(screen->click("mobile.protection-changes.allow-removal"));
        }
        // With every input a case asks for given, the action becomes enabled.
        EXPECT_TRUE(enabled(*screen, "mobile.protection-changes.resolve"));
        screen.reset();
        app_.reset();
        library_.reset();
    }
}

TEST_F(ProtectionSheet, AFailedResolutionShowsItsMessageAndKeepsTheFields) {
    // Sync is off, so the controller refuses.
    auto screen = showSheet({issue("Diary", true, true), issue("Plans", false, true)});
    ASSERT_TRUE(screen->type("mobile.protection-changes.local-password", "old"));
    ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", "new"));
    ASSERT_TRUE(screen->click("mobile.protection-changes.resolve"));
    // Resolution does not complete at once, so the error is waited for.
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.protection-changes.error"); }));
    const QString message = "Save this draft and enable sync before resolving its protection change.";
    EXPECT_EQ(screen->text("mobile.protection-changes.error"), message);
    // The accessible name adds the "Could not resolve: " prefix that the visible text leaves out.
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("mobile.protection-changes.error")),
              "Could not resolve: " + message);
    // A refusal leaves both typed passwords in place, so the user can retry after fixing the
    // cause.
    EXPECT_EQ(screen->text("mobile.protection-changes.local-password"), "old");
    EXPECT_EQ(screen->text("mobile.protection-changes.remote-password"), "new");
    EXPECT_FALSE(resolution(*screen)->working());
    // The library's own error stays empty: the failure is reported only inside the sheet.
    EXPECT_TRUE(library_->errorMessage().isEmpty()) << "reported only in the sheet";
    screen->saveGrab("ProtectionSheet-error");

    // Another note empties every field and the error.
    resolution(*screen)->select(QString::fromStdString(library_->pendingProtectionIssues().back().id.string()));
    // Processing events lets the sheet's bindings catch up with the new selection before they are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->text("mobile.protection-changes.local-password"), "");
    EXPECT_EQ(screen->text("mobile.protection-changes.remote-password"), "");
    EXPECT_EQ(resolution(*screen)->remotePassword(), "");
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.error"));
    // Plans is protected only on the remote side, so its sheet has no local password field.
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.local-password"));
}

TEST_F(ProtectionSheet, ClosingWipesThePasswordsAndAnotherLibraryClosesTheSheet) {
    auto screen = showSheet({issue("Diary", false, true)});
    ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", "secret"));
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
    // The password is checked on the controller, since the field is gone with the closed sheet:
    // closing wipes it there too.
    EXPECT_EQ(resolution(*screen)->remotePassword(), "");

    screen->find("mobile.settings.page")->setProperty("showSyncResolution", true);
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.protection-changes.header"); }));
    // Emitting repositoryChanged stands for another library being opened under the window. The
    // sheet must close instead of resolving into it.
    emit library_->repositoryChanged();
    EXPECT_TRUE(eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
}

TEST_F(ProtectionSheet, InEveryLookTheTitleIsWholeAndTheResolvedNoteSitsUnderTheHeader) {
    // Grabbed with both fields typed, so the action shows enabled, and resolved.
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        // Each look is grabbed twice, once with an issue and both fields typed and once with
        // nothing left to resolve. Each pass uses a fresh library and window, freed at the end of
        // the pass.
        for (const bool resolved : {false, true}) {
            auto screen = showSheet(resolved ? std::vector<Issue>{} : std::vector<Issue>{issue("Diary", true, true)},
                                    look.size, look.theme);
            if (!resolved) {
                ASSERT_TRUE(screen->type("mobile.protection-changes.local-password", "old"));
                ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", "new"));
                EXPECT_TRUE(enabled(*screen, "mobile.protection-changes.resolve"));
            }
            EXPECT_EQ(shown(*screen, "mobile.protection-changes.resolved"), resolved);
            EXPECT_EQ(screen->text("mobile.protection-changes.header.title"), "Protection Changes");
            // The header title must fit whole in every size and theme, not be cut with an
            // ellipsis.
            EXPECT_FALSE(screen->find("mobile.protection-changes.header.title")->property("truncated").toBool());
            if (resolved) {
                // The note's first line right under the header, not in the middle of the sheet.
                QQuickItem* header = screen->find("mobile.protection-changes.header");
                QQuickItem* note = screen->find("mobile.protection-changes.resolved");
                // The note's first baseline is mapped into the header's coordinates, so
                // subtracting the header's height gives its distance below the header. For
                // example, a baseline at 90 under a 56-high header is 34 below it and passes under
                // 48.
                const double baseline = note->mapToItem(header, QPointF(0, note->baselineOffset())).y();
                EXPECT_LT(baseline - header->height(), 48);
            }
            screen->saveGrab(QStringLiteral("ProtectionSheet-%1-%2").arg(resolved ? "resolved" : "typed", look.name));
            screen.reset();
            app_.reset();
            library_.reset();
        }
    }
}

}  // namespace
}  // namespace yelk

namespace yelk::uitest::twodevices {
namespace {

/// The sheet over device b's controller, whose issues come from protection
/// that device a changed and synced.
class ProtectionSheetOnSyncedDevices : public SheetWindow, protected SyncedDevices {
protected:
    // library_ holds b's controller, which b owns. The app goes first because its window uses that
    // controller, and release hands the controller back without deleting it.
    void TearDown() override {
        // The window only borrowed b's controller.
        app_.reset();
        (void)library_.release();
    }

    /// Notes with `titles` written on a and synced to b, then protected on a
    /// with `password` at `rounds` and synced again: one issue each on b.
    std::vector<Uuid> protectOnA(const std::vector<std::string>& titles, std::int64_t rounds) {
        // Both devices sync. Notes written on a reach b unprotected, then are protected on a and
        // synced again, so b's unprotected copies clash with a's protected versions.
        a.startSync();
        b.startSync();
        std::vector<Uuid> ids;
        for (const auto& title : titles) ids.push_back(a.write(QString::fromStdString(title + "\n\nbody")));
        a.syncNow();
        b.syncNow();
        // Each note is protected directly in a's repository with the shared password at the given
        // round count.
        for (const auto& id : ids) EncryptionService(a.keys, rounds).protect(*a.stored(id), password, *a.library->repository());
        // a's controller is refreshed after its repository was written to directly. Then both
        // devices sync so that b receives the protected versions.
        a.library->refresh();
        a.syncNow();
        b.syncNow();
        // Each title gives exactly one pending issue on b.
        EXPECT_EQ(b.library->pendingProtectionIssues().size(), titles.size());
        return ids;
    }
    /// The window over b's controller, which b keeps, with the sheet shown.
    std::unique_ptr<QmlScreen> showSheetOnB(QSize size = {1024, 768}) {
        // The fixture's library_ takes b's raw controller here, which is why TearDown releases it
        // instead of letting it be deleted.
        library_.reset(b.library.get());
        makeApp({[] {}, [] {}});
        return showSheetWindow(size);
    }
    /// Types the password for the other device's version and starts resolving.
    static void resolveWithPassword(QmlScreen& screen) {
        // The password is the one a protected the notes with, so b's resolution can open the
        // remote version.
        ASSERT_TRUE(screen.type("mobile.protection-changes.remote-password", QString::fromStdString(password)));
        ASSERT_TRUE(enabled(screen, "mobile.protection-changes.resolve"));
        ASSERT_TRUE(screen.click("mobile.protection-changes.resolve"));
    }
};

TEST_F(ProtectionSheetOnSyncedDevices, ASuccessMovesToTheNextIssueAndTheLastClosesTheSheet) {
    const auto ids = protectOnA({"Diary", "Plans"}, EncryptionService::minimumRounds);
    auto screen = showSheetOnB();
    MobileProtectionResolution* sheet = resolution(*screen);
    // The sheet opens on the first note written, Diary.
    ASSERT_EQ(sheet->selectedID(), QString::fromStdString(ids[0].string()));

    resolveWithPassword(*screen);
    // The two-device wait is used so the devices' syncing can go on while the sheet resolves.
    ASSERT_TRUE(twodevices::eventually([&] { return !sheet->working(); }));
    EXPECT_EQ(sheet->error(), "");
    ASSERT_EQ(b.library->pendingProtectionIssues().size(), 1u);
    // b's copy of Diary is now protected: the other device's version was applied.
    EXPECT_TRUE(b.stored(ids[0])->isProtected()) << "the other device's version applied";
    // The next issue, with every field empty.
    EXPECT_TRUE(shown(*screen, "mobile.protection-changes.header"));
    // After a success the sheet moves to the next issue instead of closing. Every password, the
    // removal switch and the error start over empty, so nothing typed for Diary carries into
    // Plans.
    EXPECT_EQ(sheet->selectedID(), QString::fromStdString(ids[1].string()));
    EXPECT_EQ(screen->find("mobile.protection-changes.note")->property("currentText").toString(), "Plans");
    EXPECT_EQ(screen->text("mobile.protection-changes.remote-password"), "");
    EXPECT_EQ(sheet->remotePassword(), "");
    EXPECT_EQ(sheet->localPassword(), "");
    EXPECT_FALSE(sheet->allowRemoval());
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.error"));
    EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve"));
    EXPECT_EQ(screen->text("mobile.resolve-protection"), "Resolve 1 protection changes");
    screen->saveGrab("ProtectionSheet-after-a-success");

    // The last one closes the sheet.
    resolveWithPassword(*screen);
    // Resolving the last issue closes the sheet, clears showSyncResolution on the page and wipes
    // the password from the controller.
    ASSERT_TRUE(twodevices::eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
    EXPECT_TRUE(b.library->pendingProtectionIssues().empty());
    EXPECT_TRUE(b.stored(ids[1])->isProtected());
    EXPECT_FALSE(screen->find("mobile.settings.page")->property("showSyncResolution").toBool());
    EXPECT_EQ(sheet->remotePassword(), "");
    EXPECT_FALSE(shown(*screen, "mobile.resolve-protection"));
}

TEST_F(ProtectionSheetOnSyncedDevices, ReturnInAPasswordFieldResolvesOnlyWhenTheButtonCould) {
    const auto ids = protectOnA({"Diary", "Plans"}, EncryptionService::minimumRounds);
    auto screen = showSheetOnB();
    MobileProtectionResolution* sheet = resolution(*screen);
    // With the field still empty the button is disabled, and Return does nothing either.
    ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", ""));
    screen->key(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->working());
    EXPECT_EQ(sheet->error(), "");
    // Both issues are still pending: the disabled action was not run by Return.
    EXPECT_EQ(b.library->pendingProtectionIssues().size(), 2u);
    // Typed, either Return key resolves as "Keep Both and Apply" would.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        // The count is taken before each key, so each wait asks for exactly one fewer issue: 2 to
        // 1 after Return, then 1 to 0 after Enter.
        const std::size_t pending = b.library->pendingProtectionIssues().size();
        ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", QString::fromStdString(password)));
        ASSERT_TRUE(enabled(*screen, "mobile.protection-changes.resolve"));
        screen->key(key);
        ASSERT_TRUE(twodevices::eventually(
            [&] { return !sheet->working() && b.library->pendingProtectionIssues().size() == pending - 1; }));
        EXPECT_EQ(sheet->error(), "");
    }
    EXPECT_TRUE(b.stored(ids[0])->isProtected());
    EXPECT_TRUE(b.stored(ids[1])->isProtected());
    // Once the second key resolves the last issue, the sheet closes.
    ASSERT_TRUE(twodevices::eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
}

TEST_F(ProtectionSheetOnSyncedDevices, TheWindowTurnsThroughoutAResolutionAtTheFullRoundCount) {
    const auto ids = protectOnA({"Diary"}, EncryptionService::defaultRounds);
    // At the default count a resolution takes long enough to watch the window while it runs.
    ASSERT_EQ(a.stored(ids[0])->encryption->rounds, 600'000);
    auto screen = showSheetOnB();
    MobileProtectionResolution* sheet = resolution(*screen);

    // The slow part of the resolution (deriving the key, re-sealing the
    // note) is marked while it runs, wherever it runs.
    std::atomic<bool> deriving{false};
    ASSERT_NE(b.library->sync(), nullptr);
    // The controller's offload is kept so the wrapper below can hand the work on to it unchanged.
    auto offload = b.library->sync()->offload;
    ASSERT_TRUE(offload);
    // The wrapper marks `deriving` for exactly the span of the offloaded work and passes the
    // completion on untouched. The flag is atomic because the work may run on another thread.
    b.library->sync()->offload = [&deriving, offload](std::function<void()> work,
                                                      std::function<void(std::exception_ptr)> then) {
        offload(
            [&deriving, work = std::move(work)] {
                deriving = true;
                work();
                deriving = false;
            },
            std::move(then));
    };
    // A timer of the window's thread: each firing while the key is derived
    // shows the thread free then, and what the sheet shows meanwhile.
    int turnsWhileDeriving = 0;
    // labelledResolving starts true and is ANDed, closable starts false and is ORed, so a single
    // tick that sees the wrong state flips each for good.
    bool labelledResolving = true, closable = false, grabbed = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Ticks outside the offloaded work are ignored, so only turns of the window's thread
        // during the work are counted.
        if (!deriving) return;
        ++turnsWhileDeriving;
        labelledResolving = labelledResolving && screen->text("mobile.protection-changes.resolve") == "Resolving…";
        closable = closable || enabled(*screen, "mobile.protection-changes.done") ||
                   enabled(*screen, "mobile.protection-changes.remote-password");
        // std::exchange makes the grab happen only on the first tick during the work.
        if (!std::exchange(grabbed, true)) screen->saveGrab("ProtectionSheet-resolving");
    });
    // Firing every millisecond gives many chances to turn during the work, if the window's thread
    // is free.
    ticker.start(1);
    resolveWithPassword(*screen);
    ASSERT_TRUE(twodevices::eventually([&] { return !sheet->working(); }));
    ticker.stop();
    EXPECT_EQ(sheet->error(), "");
    // Three or more turns during the work show that the window's thread was not blocked by it.
    EXPECT_GE(turnsWhileDeriving, 3) << "the window's thread turned while the key was derived";
    EXPECT_TRUE(labelledResolving);
    EXPECT_FALSE(closable) << "neither Done nor the fields while it runs";
    EXPECT_TRUE(b.library->pendingProtectionIssues().empty());
    // b's note now carries a's default round count: the remote version's protection was applied as
    // it was.
    EXPECT_EQ(b.stored(ids[0])->encryption->rounds, EncryptionService::defaultRounds);
    EXPECT_TRUE(twodevices::eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
}

}  // namespace
}  // namespace yelk::uitest::twodevices
