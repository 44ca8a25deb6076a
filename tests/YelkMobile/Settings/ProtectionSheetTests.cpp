// The protection-change sheet over issues the controller lists: what each
// kind of issue asks for, when the action is offered, how a failed
// resolution shows, and that typed passwords never outlive their note.

#include <QTest>

#include "Settings/MobileProtectionResolution.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;
using Issue = SyncCoordinator::ProtectionIssue;

class ProtectionSheet : public uitest::AppWindowFixture {
protected:
    /// The window with Settings open over `issues`, then the sheet shown.
    std::unique_ptr<QmlScreen> showSheet(std::vector<Issue> issues, QSize size = {1024, 768}) {
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
        MobileLibraryProbe::setProtectionIssues(*library_, std::move(issues));
        auto screen = show(size.width(), size.height());
        if (navigation(*screen)->regular()) {
            EXPECT_TRUE(screen->click("mobile.settings"));
        } else {
            navigation(*screen)->setTab(MobileRootNavigation::settingsTab);
        }
        EXPECT_TRUE(eventually([&] { return shown(*screen, "mobile.settings.page"); }));
        screen->find("mobile.settings.page")->setProperty("showSyncResolution", true);
        EXPECT_TRUE(eventually([&] { return shown(*screen, "mobile.protection-changes.header"); }));
        return screen;
    }
    static MobileProtectionResolution* resolution(QmlScreen& screen) {
        return screen.find("mobile.settings.page")
            ->property("protectionResolution")
            .value<MobileProtectionResolution*>();
    }
    static bool enabled(QmlScreen& screen, const QString& name) {
        QQuickItem* item = screen.find(name);
        return item != nullptr && item->isEnabled();
    }
    static Issue issue(const char* title, bool local, bool remote) {
        return Issue{Uuid::random(), title, local, remote};
    }
};

TEST_F(ProtectionSheet, WithoutAnIssueOnlyTheResolvedNoteShows) {
    auto screen = showSheet({});
    EXPECT_FALSE(shown(*screen, "mobile.resolve-protection"));
    EXPECT_TRUE(shown(*screen, "mobile.protection-changes.resolved"));
    EXPECT_EQ(screen->text("mobile.protection-changes.resolved"), "All protection changes have been resolved.");
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.resolve"));
    EXPECT_TRUE(enabled(*screen, "mobile.protection-changes.done"));
    screen->saveGrab("ProtectionSheet-resolved");
    screen->key(Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
}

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
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto screen = showSheet({issue(test.name, test.local, test.remote)});
        EXPECT_EQ(screen->text("mobile.resolve-protection"), "Resolve 1 protection changes");
        EXPECT_EQ(shown(*screen, "mobile.protection-changes.local-password"), test.local);
        EXPECT_EQ(shown(*screen, "mobile.protection-changes.remote-password"), test.remote);
        EXPECT_EQ(shown(*screen, "mobile.protection-changes.allow-removal"), !test.remote);
        EXPECT_EQ(screen->text("mobile.protection-changes.footer"), test.footer);
        EXPECT_EQ(screen->text("mobile.protection-changes.resolve"), "Keep Both and Apply");
        EXPECT_EQ(screen->find("mobile.protection-changes.local-password")->property("echoMode").toInt(),
                  2 /* TextInput.Password */);
        screen->saveGrab(QStringLiteral("ProtectionSheet-") + QString::fromLatin1(test.name).replace(' ', '-'));

        EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve"));
        // Spaces count as typed.
        if (test.local) ASSERT_TRUE(screen->type("mobile.protection-changes.local-password", " "));
        if (test.remote) {
            EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve")) << "one field is still empty";
            ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", "  "));
        } else {
            EXPECT_FALSE(enabled(*screen, "mobile.protection-changes.resolve")) << "removal not allowed yet";
            ASSERT_TRUE(screen->click("mobile.protection-changes.allow-removal"));
        }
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
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.protection-changes.error"); }));
    const QString message = "Save this draft and enable iCloud before resolving its protection change.";
    EXPECT_EQ(screen->text("mobile.protection-changes.error"), message);
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("mobile.protection-changes.error")),
              "Could not resolve: " + message);
    EXPECT_EQ(screen->text("mobile.protection-changes.local-password"), "old");
    EXPECT_EQ(screen->text("mobile.protection-changes.remote-password"), "new");
    EXPECT_FALSE(resolution(*screen)->working());
    EXPECT_TRUE(library_->errorMessage().isEmpty()) << "reported only in the sheet";
    screen->saveGrab("ProtectionSheet-error");

    // Another note empties every field and the error.
    resolution(*screen)->select(QString::fromStdString(library_->pendingProtectionIssues().back().id.string()));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->text("mobile.protection-changes.local-password"), "");
    EXPECT_EQ(screen->text("mobile.protection-changes.remote-password"), "");
    EXPECT_EQ(resolution(*screen)->remotePassword(), "");
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.error"));
    EXPECT_FALSE(shown(*screen, "mobile.protection-changes.local-password"));
}

TEST_F(ProtectionSheet, ClosingWipesThePasswordsAndAnotherLibraryClosesTheSheet) {
    auto screen = showSheet({issue("Diary", false, true)});
    ASSERT_TRUE(screen->type("mobile.protection-changes.remote-password", "secret"));
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
    EXPECT_EQ(resolution(*screen)->remotePassword(), "");

    screen->find("mobile.settings.page")->setProperty("showSyncResolution", true);
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.protection-changes.header"); }));
    emit library_->repositoryChanged();
    EXPECT_TRUE(eventually([&] { return !shown(*screen, "mobile.protection-changes.header"); }));
}

}  // namespace
}  // namespace yelk
