// The root view's keyboard actions and the intake of opened files and URLs.

#include <QSignalSpy>
#include <QUrl>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Shell/MobileRootActions.hpp"
#include "Platform/Files.hpp"
#include "Shell/YelkLaunchArguments.hpp"

namespace yelk {
namespace {

// Tests how MobileRootActions, wired to a root navigation, a keyboard router and a queue of
// incoming URLs, decides when the library's key commands are available, what those commands do,
// and when queued files, backups and scheme URLs are taken in. SetUp joins the pieces: it makes
// the scene phase active, opens an empty library and hands it to the navigation, then gives the
// actions the navigation, router and queue. Each test drives the navigation, library or queue and
// reads the outcome from the router's published library actions, the URLs left in the queue or the
// library's notes. The file-intake tests wait with runUntil because an import keeps the library
// busy while it runs.
class RootActions : public uitest::LibraryFixture {
protected:
    void SetUp() override {
        // The phase is made active first: the inactive case below shows that a background phase
        // holds every command back, so the availability checks rely on this.
        uitest::setScenePhase(phase_, YelkScenePhase::active);
        library_ = openEmpty();
        navigation_.setLibrary(library_.get());
        navigation_.setScenePhase(&phase_);
        // 390 is a compact width, where the settings command switches tabs and an opened note is
        // pushed; later tests switch to 1024, a regular width.
        navigation_.setWindowWidth(390);
        actions_.setNavigation(&navigation_);
        actions_.setKeyboard(&router_);
        actions_.setIncoming(&incoming_);
    }
    /// A Markdown file named `name` holding `text`, as a file URL.
    QString file(const std::string& name, const std::string& text) {
        // The file goes under the fixture's data folder and comes back as a file URL string, the
        // form in which the queue receives opened files.
        const auto path = data() / name;
        files::writeAtomically(path, text);
        return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> result;
        for (const Note& note : library_->allNotes()) result.push_back(note.title);
        // Sorted so that comparisons do not depend on the order of allNotes or on the order in
        // which imports finish.
        std::ranges::sort(result);
        return result;
    }
    static MobileNoteActions noteActions(bool hasModal) {
        // Only the first field varies: true stands for a note screen showing a sheet, which holds
        // the queue, and false lets the queue drain.
        return MobileNoteActions{hasModal, true, false, {}, {}, {}, {}};
    }

    YelkScenePhase phase_;
    std::unique_ptr<MobileLibrary> library_;
    MobileRootNavigation navigation_{YelkPreferences::standard()};
    MobileKeyboardRouter router_;
    YelkIncomingURLs incoming_;
    MobileRootActions actions_;
};

TEST_F(RootActions, EveryPresentationOrMessageHoldsTheLibraryCommandsBackButTheSearchDoesNot) {
    ASSERT_TRUE(router_.library().has_value());
    EXPECT_TRUE(router_.library()->isAvailable);
    struct Case {
        const char* name;
        std::function<void(bool)> set;
    };
    // Each case raises one presentation and lowers it again; the loop checks that the router's
    // published value turns false at once and true again afterwards.
    const Case cases[] = {
        {"settings", [&](bool on) { navigation_.setShowSettings(on); }},
        {"import", [&](bool on) { actions_.setProperty("showImport", on); }},
        {"templates", [&](bool on) { actions_.setProperty("showTemplates", on); }},
        {"capture", [&](bool on) { actions_.setProperty("showCapture", on); }},
        {"saved-search form",
         [&](bool on) {
             // Any saved search shows the form, so a random id with empty fields is enough; an
             // empty QVariant closes it.
             navigation_.setSearchToEdit(on ? QVariant(MobileRootNavigation::searchValue(SavedSearch{Uuid::random(), {}, {}, {}}))
                                            : QVariant());
         }},
        {"message", [&](bool on) { library_->setErrorMessage(on ? "Broken" : ""); }},
        {"inactive", [&](bool on) {
             uitest::setScenePhase(phase_, on ? YelkScenePhase::background : YelkScenePhase::active);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.set(true);
        EXPECT_FALSE(actions_.isAvailable());
        EXPECT_FALSE(router_.library()->isAvailable) << "a fresh value is published at once";
        test.set(false);
        EXPECT_TRUE(router_.library()->isAvailable);
    }
    // A message in the banner takes no key: the commands stay, and a refused one says why there.
    library_->setErrorMessage("Not saved");
    // With the message in the banner the commands stay available; once the message is back in an
    // alert, the same message withholds them.
    actions_.setMessageInBanner(true);
    EXPECT_TRUE(router_.library()->isAvailable);
    actions_.setMessageInBanner(false);
    EXPECT_FALSE(router_.library()->isAvailable) << "the message's alert holds them back";
    library_->setErrorMessage("");
    // Showing and focusing the search is the one presentation here that leaves the commands
    // available.
    navigation_.setShowSearch(true);
    navigation_.setSearchFocused(true);
    EXPECT_TRUE(router_.library()->isAvailable);
}

TEST_F(RootActions, WithoutALibraryNothingIsAvailable) {
    MobileRootNavigation navigation(YelkPreferences::standard());
    navigation.setScenePhase(&phase_);
    MobileRootActions actions;
    // No setLibrary call is made, so the actions report unavailable even though the phase is
    // active.
    actions.setNavigation(&navigation);
    EXPECT_FALSE(actions.keyboardActions().isAvailable);
}

TEST_F(RootActions, BackIsPossibleOnceANoteIsPushedOrSelected) {
    EXPECT_FALSE(router_.library()->canGoBack);
    const Note note = add(*library_, "# One\n");
    library_->refresh();
    // At width 390 the note is pushed, so back empties the path and lands on the Notes tab.
    ASSERT_TRUE(navigation_.openNote(QString::fromStdString(note.id.string())));
    EXPECT_TRUE(router_.library()->canGoBack);
    router_.library()->back();
    EXPECT_TRUE(navigation_.path().isEmpty());
    EXPECT_EQ(navigation_.tab(), MobileRootNavigation::notesTab);
    // At 1024 the note is selected in the detail column instead of pushed, and back is still
    // offered.
    navigation_.setWindowWidth(1024);
    ASSERT_TRUE(navigation_.openNote(QString::fromStdString(note.id.string())));
    EXPECT_TRUE(router_.library()->canGoBack) << "a selected note in the detail column";
}

TEST_F(RootActions, TheActionsMoveTheNavigationAndLeaveTheSearchField) {
    navigation_.setSearchFocused(true);
    // Every key action takes focus out of the search field; browse also switches to the Browse
    // tab.
    router_.library()->browse();
    EXPECT_EQ(navigation_.tab(), MobileRootNavigation::browseTab);
    EXPECT_FALSE(navigation_.searchFocused());
    router_.library()->search();
    EXPECT_EQ(navigation_.tab(), MobileRootNavigation::notesTab);
    EXPECT_TRUE(navigation_.showSearch());
    router_.library()->settings();
    EXPECT_EQ(navigation_.tab(), MobileRootNavigation::settingsTab) << "compact width switches tabs";
    EXPECT_FALSE(navigation_.showSearch());
    // newNote pushes a note; the path captured next must survive the settings command that
    // follows.
    router_.library()->newNote();
    ASSERT_FALSE(navigation_.path().isEmpty());
    const QStringList opened = navigation_.path();
    // Unlike the Settings button, the key command leaves the Notes stack as it is.
    router_.library()->settings();
    EXPECT_EQ(navigation_.tab(), MobileRootNavigation::settingsTab);
    EXPECT_EQ(navigation_.path(), opened);
    navigation_.setWindowWidth(1024);
    router_.library()->settings();
    EXPECT_TRUE(navigation_.showSettings()) << "regular width covers the window";
    navigation_.setShowSettings(false);
    // Capture raises its own presentation, which in turn makes the commands unavailable.
    router_.library()->capture();
    EXPECT_TRUE(actions_.property("showCapture").toBool());
    EXPECT_FALSE(router_.library()->isAvailable);
}

TEST_F(RootActions, SearchNotesAndBackDoNothingWhileTheDraftCannotBeSaved) {
    openWithUnsavableEdits(*library_);
    navigation_.setTab(MobileRootNavigation::browseTab);
    for (auto action : {&MobileLibraryActions::search, &MobileLibraryActions::notes, &MobileLibraryActions::back}) {
        // The message is cleared first so that a refusal by the previous action cannot itself hold
        // this one back.
        library_->setErrorMessage("");
        (*router_.library().*action)();
        EXPECT_EQ(navigation_.tab(), MobileRootNavigation::browseTab);
        EXPECT_FALSE(navigation_.showSearch());
    }
}

TEST_F(RootActions, OpenedFilesWaitWhileSomethingIsUpAndThenImportTogetherOpeningTheLast) {
    navigation_.setShowSettings(true);
    // Both files arrive while Settings is up. Closing Settings drains them into one busy import,
    // and the last one taken ends the navigation path.
    incoming_.setUrls({file("First.md", "# First\n"), file("Second.md", "# Second\n")});
    EXPECT_EQ(incoming_.urls().size(), 2) << "queued behind Settings";
    EXPECT_TRUE(library_->allNotes().empty());
    navigation_.setShowSettings(false);
    EXPECT_TRUE(incoming_.urls().isEmpty()) << "both are taken, as one import";
    EXPECT_TRUE(library_->busy());
    ASSERT_TRUE(runUntil([&] { return !library_->busy(); }));
    EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Second"}));
    // The last one taken is the one open.
    EXPECT_EQ(library_->selectedNote()->title, "Second");
    EXPECT_EQ(navigation_.path().last(), library_->selectedIDText());
}

TEST_F(RootActions, ANoteScreenSheetOrAnUnsavableDraftKeepsTheQueueAsItIs) {
    // A random note id with a sheet holds the file; passing the same id again without a sheet lets
    // the queue drain.
    router_.setNote(noteActions(true), QUuid::createUuid());
    incoming_.receive(file("Waiting.md", "# Waiting\n"));
    EXPECT_EQ(incoming_.urls().size(), 1);
    router_.setNote(noteActions(false), *router_.noteID());
    EXPECT_TRUE(incoming_.urls().isEmpty());
    ASSERT_TRUE(runUntil([&] { return !library_->busy(); }));

    // An unsavable draft keeps the new URL queued, so the search field keeps its focus.
    openWithUnsavableEdits(*library_);
    navigation_.setSearchFocused(true);
    incoming_.receive(file("Later.md", "# Later\n"));
    EXPECT_EQ(incoming_.urls().size(), 1);
    EXPECT_TRUE(navigation_.searchFocused()) << "the search keeps its focus until a URL is taken";
}

TEST_F(RootActions, BackupsAskFirstAndWaitForEachOther) {
    // The upper-case extension is still taken as a backup. Each pending backup makes the actions
    // unavailable, and dismissing one takes the next from the queue.
    const QString first = file("one.YELKBACKUP", "x");
    const QString second = file("two.yelkbackup", "y");
    incoming_.setUrls({first, second});
    EXPECT_EQ(actions_.incomingBackup(), first) << "extension case does not matter";
    EXPECT_EQ(incoming_.urls(), QStringList{second});
    EXPECT_FALSE(actions_.isAvailable());
    actions_.dismissBackup();
    EXPECT_EQ(actions_.incomingBackup(), second);
    EXPECT_TRUE(incoming_.urls().isEmpty());
    // An unreadable package: the failure is reported and the package dropped.
    actions_.restoreBackup();
    EXPECT_EQ(actions_.incomingBackup(), "");
    ASSERT_TRUE(runUntil([&] { return !library_->busy(); }));
    EXPECT_FALSE(library_->errorMessage().isEmpty());
}

TEST_F(RootActions, TheAppsSchemeOnlyStartsTheSharedItemImport) {
    // The scheme is matched without regard to case; it is consumed along with the file after it,
    // and only the file becomes a note.
    incoming_.setUrls({"YELK://capture?x=1", file("After.md", "# After\n")});
    EXPECT_TRUE(incoming_.urls().isEmpty());
    ASSERT_TRUE(runUntil([&] { return !library_->busy(); }));
    EXPECT_EQ(titles(), std::vector<std::string>{"After"}) << "the scheme URL imports nothing itself";
}

TEST_F(RootActions, AFileThatFailsToImportIsGoneAndWhatComesAfterItsRunWaitsForTheAlert) {
    const QString backup = file("one.yelkbackup", "x");
    // The missing file fails while Next in the same run still imports. The backup after the run
    // stays queued until the error message is cleared, then becomes the pending backup.
    incoming_.setUrls({QUrl::fromLocalFile(QString::fromStdString((data() / "missing.md").string())).toString(),
                       file("Next.md", "# Next\n"), backup});
    ASSERT_TRUE(runUntil([&] { return !library_->busy(); }));
    EXPECT_FALSE(library_->errorMessage().isEmpty());
    EXPECT_EQ(titles(), std::vector<std::string>{"Next"}) << "the files of one run are imported past a failure";
    EXPECT_EQ(incoming_.urls(), QStringList{backup});
    library_->setErrorMessage("");
    EXPECT_TRUE(incoming_.urls().isEmpty());
    EXPECT_EQ(actions_.incomingBackup(), backup);
}

TEST(IncomingURLs, ArgumentsBecomeAbsoluteFileURLsAndURLsStayAsGiven) {
    struct Case {
        QString given, stored;
    };
    for (const Case& test : {Case{"notes/a.md", "file:///home/me/notes/a.md"},
                             Case{"/tmp/b b.md", "file:///tmp/b b.md"},
                             Case{"yelk://capture", "yelk://capture"},
                             Case{"file:///x/y.yelkbackup", "file:///x/y.yelkbackup"}}) {
        // Relative paths are joined to the given folder, and comparing QUrls keeps the space in
        // the second case free of encoding differences. Scheme and file URLs pass through
        // unchanged.
        EXPECT_EQ(QUrl(YelkIncomingURLs::normalized(test.given, "/home/me")), QUrl(test.stored))
            << test.given.toStdString();
    }
    // --library-path consumes /lib and --uitesting takes no value, so only the positional
    // arguments remain, in their original order.
    const auto parsed = YelkLaunchArguments::parse(
        {"yelk", "--library-path", "/lib", "a.md", "--uitesting", "yelk://x"});
    EXPECT_EQ(parsed.opened, (QStringList{"a.md", "yelk://x"}));
}

}  // namespace
}  // namespace yelk
