// The browse sidebar's rows, the tag outline and counts, and the rename alert.

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "Shell/MobileBrowseModel.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/FocusFrames.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "Shell/YelkMobileApp.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

/// The rows as "kind:title" texts, top to bottom.
QStringList rowsOf(const MobileBrowseModel& model) {
    // Reads the "kind" and "title" roles of each row from 0 up to rowCount, so an empty model
    // gives an empty list and the order of the list is the order of the rows.
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows << model.at(row, "kind").toString() + ":" + model.at(row, "title").toString();
    }
    return rows;
}

// Keeps only each node's path, in order. Comparisons against it check which nodes came back and in
// what order, but not their children.
std::vector<std::string> paths(const std::vector<MobileTagNode>& nodes) {
    std::vector<std::string> result;
    for (const auto& node : nodes) result.push_back(node.path);
    return result;
}

// Each case passes a tag list and a parent path to MobileTagNode::tree and expects the paths of
// the parent's direct children in input order. In the first case, "work2" and "works" share the
// text "work" with "work" but come back beside it, not below it. "work/a" and "works/x" have two
// slash pieces, so they are not top-level children.
TEST(TagOutline, NodesAreTheTextualChildrenOfTheirParent) {
    struct Case {
        std::vector<std::string> tags;
        std::string parent;
        std::vector<std::string> children;
    };
    // Per the cases, "x/y" appears under no parent, because no "x" tag exists to hold it.
    // Duplicates keep both copies, and the empty path counts as a top-level leaf.
    const Case cases[] = {
        {{"work", "work/a", "work2", "works/x", "works"}, "", {"work", "work2", "works"}},
        {{"work", "work/a", "work2", "works/x", "work/a/b"}, "work", {"work/a"}},
        {{"Work/a", "work"}, "work", {}},                     // case-sensitive
        {{"a", "a//b", "a/b"}, "a", {"a/b"}},                // "a//b" has three pieces
        {{"x/y"}, "", {}},                                   // no ancestor, nowhere
        {{"inbox", "inbox", "a"}, "", {"inbox", "inbox", "a"}},  // duplicates kept
        {{"a/", "/x", "x", "a"}, "", {"x", "a"}},            // "/x" lies below nothing
        {{"a/", "/x", "x", "a"}, "a", {"a/"}},               // an empty last piece is a piece
        {{"", "a", "a/b"}, "", {"", "a"}},                   // the empty path is a leaf
    };
    // The trace names only the parent, and several cases share "" or "a" as their parent. The
    // expected child list in the failure message tells them apart.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.parent);
        EXPECT_EQ(paths(MobileTagNode::tree(test.tags, test.parent)), test.children);
    }
    // Checks the children field as an optional. "work" has "work/a" below it, so its list holds
    // exactly that node. "work/a" and "work2" have nothing below them, so they carry no list at
    // all rather than an empty one.
    const auto top = MobileTagNode::tree({"work", "work/a", "work2"}, "");
    ASSERT_EQ(top.size(), 2u);
    ASSERT_TRUE(top[0].children.has_value());
    EXPECT_EQ(paths(*top[0].children), std::vector<std::string>{"work/a"});
    EXPECT_FALSE((*top[0].children)[0].children.has_value());
    EXPECT_FALSE(top[1].children.has_value()) << "a leaf has no children list at all";
}

// Each test starts from an empty library. The navigation is bound to that library at a width of
// 1024, and the model is bound to both before any row is read.
class BrowseSidebar : public uitest::LibraryFixture {
protected:
    void SetUp() override {
        library_ = openEmpty();
        navigation_.setLibrary(library_.get());
        navigation_.setWindowWidth(1024);
        model_.setLibrary(library_.get());
        model_.setNavigation(&navigation_);
    }
    // Opens the workflow at the library's repository root on each call instead of holding one
    // handle. Tests that save searches or record openings this way change the document the sidebar
    // reads.
    std::shared_ptr<LibraryWorkflow> workflow() { return LibraryWorkflow::open(library_->repository()->root()); }
    // Returns the model's index for a row of that kind and key. Tests treat -1 as "no such row".
    int row(const QString& kind, const QString& key) const { return model_.find(kind, key); }

    // Members are destroyed in reverse order: model_ first, then navigation_, then library_. The
    // library therefore outlives the raw pointers handed to the other two in SetUp.
    std::unique_ptr<MobileLibrary> library_;
    // The navigation is built from the standard preferences when the fixture is constructed,
    // before SetUp opens a library.
    MobileRootNavigation navigation_{YelkPreferences::standard()};
    MobileBrowseModel model_;
};

// With no notes, the sections for saved searches, recent notes and pinned tags are absent. The
// Tags header still shows, with a single hint row below it.
TEST_F(BrowseSidebar, AnEmptyLibraryShowsTheNotebookTheHintAndTheStatusRow) {
    EXPECT_EQ(rowsOf(model_), (QStringList{"header:Your notebook", "filter:All Notes", "filter:Untagged",
                                           "filter:Tasks", "filter:Archive", "filter:Trash", "inbox:Inbox",
                                           "header:Tags",
                                           "hint:Write #a-tag in a note to give a thought a home.",
                                           "status:Ready without a connection"}));
    // The status row is expected to be the last row whatever else is present.
    const int status = model_.rowCount() - 1;
    EXPECT_EQ(model_.at(status, "symbol"), "checkmark.icloud");
    EXPECT_EQ(model_.at(status, "accessibleName"), "Ready without a connection");
    // Six symbols cover the five filters and the Inbox row. Row 0 is the notebook header, hence
    // the offset of one in the loop below.
    const QStringList symbols = {"square.stack", "tray", "checkmark.circle", "archivebox", "trash",
                                 "tray.and.arrow.down"};
    for (int i = 0; i < symbols.size(); ++i) EXPECT_EQ(model_.at(i + 1, "symbol"), symbols[i]);
}

TEST_F(BrowseSidebar, EverySectionInItsOrderOnceItHasSomethingToShow) {
    // This one note carries the tags work/meetings and inbox. They feed the Tags section, and
    // work/meetings also feeds the pinned section once it is pinned.
    const Note plan = add(*library_, "# Plan\n\n#work/meetings #inbox");
    // The library only sees the added note after a refresh.
    library_->refresh();
    workflow()->saveSearch(SavedSearch{Uuid::random(), "Meetings", "plan", LibraryFilter::tag("work")});
    workflow()->opened(plan.id, clock_->now());
    library_->toggleTagPin("work/meetings");
    // The saved search, the recorded opening and the pin are all in place before the rows are
    // rebuilt and read.
    model_.rebuild();
    // The outline is collapsed, so only the top-level tags inbox and work appear under Tags. The
    // pinned row shows the full path work/meetings.
    EXPECT_EQ(rowsOf(model_), (QStringList{"header:Your notebook", "filter:All Notes", "filter:Untagged",
                                           "filter:Tasks", "filter:Archive", "filter:Trash", "inbox:Inbox",
                                           "header:Saved searches", "search:Meetings", "header:Recent notes",
                                           "recent:Plan", "header:Pinned tags", "pinnedTag:work/meetings",
                                           "header:Tags", "tag:inbox", "tag:work",
                                           "status:Ready without a connection"}));
}

// Expected counts traced from these notes: One repeats #work/meetings and also has #work, yet
// counts once. Two's work/meetings/weekly adds one to each of its ancestors. So work counts 2
// (One, Two), work/meetings counts 2, weekly counts 1 and work2 counts 1. The archived and trashed
// notes add nothing.
TEST_F(BrowseSidebar, CountsTakeEachLiveNoteOnceUnderEveryAncestor) {
    add(*library_, "# One\n\n#work #work/meetings #work/meetings");
    add(*library_, "# Two\n\n#work/meetings/weekly");
    add(*library_, "# Three\n\n#work2");
    add(*library_, "# Archived\n\n#work", true);
    add(*library_, "# Trashed\n\n#work", false, true);
    library_->refresh();
    // Both levels are opened so that the depth-2 row exists to be found.
    model_.toggleExpanded("work");
    model_.toggleExpanded("work/meetings");

    struct Case {
        QString path, title;
        int count, depth;
        QString name, value;
    };
    // The title is the last piece of the path and depth is the number of slashes. The accessible
    // name joins the pieces with ", ". The value reads "1 note" for one and "2 notes" for more.
    for (const Case& test : {Case{"work", "work", 2, 0, "Tag work", "2 notes"},
                             Case{"work/meetings", "meetings", 2, 1, "Tag work, meetings", "2 notes"},
                             Case{"work/meetings/weekly", "weekly", 1, 2, "Tag work, meetings, weekly", "1 note"},
                             Case{"work2", "work2", 1, 0, "Tag work2", "1 note"}}) {
        SCOPED_TRACE(test.path.toStdString());
        const int at = row("tag", test.path);
        // ASSERT stops this iteration when the row is missing, because reading roles at -1 would
        // be meaningless.
        ASSERT_GE(at, 0);
        EXPECT_EQ(model_.at(at, "title"), test.title);
        EXPECT_EQ(model_.at(at, "count"), test.count);
        EXPECT_EQ(model_.at(at, "depth"), test.depth);
        EXPECT_EQ(model_.at(at, "accessibleName"), test.name);
        EXPECT_EQ(model_.at(at, "accessibleValue"), test.value);
    }
    // "work2" sits beside "work", never under it.
    EXPECT_LT(row("tag", "work/meetings/weekly"), row("tag", "work2"));
    // work2 has no descendants, so it must not offer to open.
    EXPECT_FALSE(model_.at(row("tag", "work2"), "hasChildren").toBool());
}

// A single note tagged a/b/c gives a three-level chain, so each toggle can be checked to reveal
// exactly one more level.
TEST_F(BrowseSidebar, TheOutlineStartsCollapsedAndOpensLevelByLevel) {
    add(*library_, "# One\n\n#a/b/c");
    library_->refresh();
    EXPECT_GE(row("tag", "a"), 0);
    // Collapsed by default: the child exists in the library but has no row.
    EXPECT_EQ(row("tag", "a/b"), -1);
    EXPECT_TRUE(model_.at(row("tag", "a"), "hasChildren").toBool());
    model_.toggleExpanded("a");
    EXPECT_GE(row("tag", "a/b"), 0);
    // Opening "a" shows only its direct children. a/b stays closed, so a/b/c has no row.
    EXPECT_EQ(row("tag", "a/b/c"), -1);
    // The expanded set outlives a rebuild of the lists.
    library_->refresh();
    // After a library refresh, a/b is still shown, so the expanded state lives outside the rebuilt
    // lists.
    EXPECT_GE(row("tag", "a/b"), 0);
    // A second toggle on the same path closes it again and removes the child rows.
    model_.toggleExpanded("a");
    EXPECT_EQ(row("tag", "a/b"), -1);
}

// After each step, the live model's Tags section must equal that of a model built afresh from the
// library, opened the same way. Every kind of change therefore has to end where a full rebuild
// would.
TEST_F(BrowseSidebar, TheOutlineFollowsEveryChangeOfTagsCountsFilterAndOpenNodes) {
    // Every row of the tags section with what it shows.
    const auto outline = [](const MobileBrowseModel& model) {
        // One text per tag or hint row: depth, key, accessible value, then " parent" and " open"
        // flags. The hint row has an empty key and value.
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString kind = model.at(row, "kind").toString();
            if (kind != "tag" && kind != "hint") continue;
            rows << QString::number(model.at(row, "depth").toInt()) + " " + model.at(row, "key").toString() + " " +
                        model.at(row, "accessibleValue").toString() +
                        (model.at(row, "hasChildren").toBool() ? " parent" : "") +
                        (model.at(row, "expanded").toBool() ? " open" : "");
        }
        return rows;
    };
    // A direct repository handle lets the steps save notes without going through the model.
    NoteRepository& store = *library_->repository();
    Note one = add(*library_, "# One\n\n#work/meetings");
    Note two = add(*library_, "# Two\n\n#work");
    library_->refresh();
    // Saves the edited note back into the captured Note, so later steps edit the saved copy, and
    // refreshes so the library and the model see it.
    const auto change = [&](Note& note, const std::string& markdown) {
        note.markdown = markdown;
        note = store.save(note, true);
        library_->refresh();
    };
    struct Step {
        std::string name;
        std::function<void()> run;
        // Whether the fresh model should have "work" opened, so it mirrors the live model's open
        // nodes after this step.
        bool workOpen;  // afterwards
    };
    const Step steps[] = {
        {"opening a node", [&] { model_.toggleExpanded("work"); }, true},
        {"a count changes, the tags stay", [&] { change(two, "# Two\n\n#work/meetings"); }, true},
        {"a tag comes", [&] { change(two, "# Two\n\n#work/meetings #home"); }, true},
        {"a tag below an open node comes", [&] { change(one, "# One\n\n#work/meetings #work/plans"); }, true},
        {"choosing a tag", [&] { model_.activate(row("tag", "work/plans")); }, true},
        {"a tag goes", [&] { change(two, "# Two\n\n#work/meetings"); }, true},
        {"archiving",
         [&] {
             // Archiving takes note One out of the counts. Its tags work/meetings and work/plans
             // then belong only to archived notes.
             one.isArchived = true;
             one = store.save(one, true);
             library_->refresh();
         },
         true},
        {"closing a node", [&] { model_.toggleExpanded("work"); }, false},
        {"the last tag goes", [&] { change(two, "# Two"); }, false},
    };
    for (const Step& step : steps) {
        step.run();
        SCOPED_TRACE(step.name);
        // The fresh model has a library but no navigation.
        MobileBrowseModel fresh;
        fresh.setLibrary(library_.get());
        if (step.workOpen) fresh.toggleExpanded("work");
        EXPECT_EQ(outline(model_), outline(fresh));
    }
    // After the last step, Two has no tags and One is archived, so no live note carries a tag. The
    // only row left is the hint: depth 0 with an empty key and an empty value.
    EXPECT_EQ(outline(model_), QStringList{"0  "}) << "only the hint is left";
}

TEST_F(BrowseSidebar, TheChosenFilterIsSelectedForAssistiveToolsOnly) {
    add(*library_, "# One\n\n#inbox");
    library_->refresh();
    // activate returns whether the row ran. The Inbox row sets the filter to the tag "inbox".
    ASSERT_TRUE(model_.activate(row("inbox", "inbox")));
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("inbox"));
    EXPECT_EQ(model_.at(row("inbox", "inbox"), "accessibleValue"), "Selected");
    // The Tags section's inbox row matches the same filter, so it is also marked selected, after
    // its count.
    EXPECT_EQ(model_.at(row("tag", "inbox"), "accessibleValue"), "1 note, Selected");
    // Rows that are not chosen have an empty accessible value rather than "Not selected".
    EXPECT_EQ(model_.at(row("filter", "all"), "accessibleValue"), "");
    ASSERT_TRUE(model_.activate(row("filter", "archive")));
    EXPECT_EQ(library_->filter(), LibraryFilter::archive());
    // Choosing Archive moves the "selected" role from the Inbox row to the Archive row.
    EXPECT_TRUE(model_.at(row("filter", "archive"), "selected").toBool());
    EXPECT_FALSE(model_.at(row("inbox", "inbox"), "selected").toBool());
}

// Notes 0 to 11 are opened in order, then an unknown id, the trashed note and the archived note.
// Newest first, that gives archived, trashed, unknown, 11, 10 and so on. Dropping the trashed note
// and the unknown id and keeping eight leaves Archived plus Note 11 down to Note 5. Archived notes
// still count; trashed ones do not.
TEST_F(BrowseSidebar, RecentNotesAreTheFirstEightThatStillResolve) {
    std::vector<Note> notes;
    for (int i = 0; i < 12; ++i) notes.push_back(add(*library_, "# Note " + std::to_string(i) + "\n"));
    const Note trashed = add(*library_, "# Trashed\n", false, true);
    const Note archived = add(*library_, "# Archived\n", true);
    library_->refresh();
    auto document = workflow();
    for (const Note& note : notes) document->opened(note.id, clock_->now());
    document->opened(Uuid::random(), clock_->now());  // unknown
    document->opened(trashed.id, clock_->now());
    document->opened(archived.id, clock_->now());
    model_.rebuild();
    QStringList recents;
    for (int at = 0; at < model_.rowCount(); ++at) {
        if (model_.at(at, "kind") == "recent") recents << model_.at(at, "title").toString();
    }
    EXPECT_EQ(recents, (QStringList{"Archived", "Note 11", "Note 10", "Note 9", "Note 8", "Note 7", "Note 6",
                                    "Note 5"}));
    // Recent rows are keyed by the note id's string. Activating one hands that id to the
    // navigation as its selection.
    ASSERT_TRUE(model_.activate(row("recent", QString::fromStdString(notes[5].id.string()))));
    EXPECT_EQ(navigation_.selection(), QString::fromStdString(notes[5].id.string()));
}

// Opening a note reorders the recent notes; the sidebar's list keeps its
// other rows (and their delegates) and changes only the rows that moved,
// through signals a view can follow, ending as a model built afresh.
TEST_F(BrowseSidebar, RowsChangeInPlaceWithoutStartingOver) {
    // All ten notes share #work, so the Tags section stays fixed while the recent list reorders.
    std::vector<Note> notes;
    for (int i = 0; i < 10; ++i) notes.push_back(add(*library_, "# Note " + std::to_string(i) + "\n\n#work"));
    library_->refresh();
    // The tester checks every signal the model emits against Qt's model rules and fails fatally on
    // a violation.
    const QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Counts full resets. The test ends expecting none, so every change has to come through row
    // insert, remove, move or data signals.
    const QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
    // An ASSERT inside this lambda only returns from the lambda, so a failed open still lets the
    // case's comparison below run.
    const auto open = [&](const Note& note) { ASSERT_TRUE(navigation_.openNote(QString::fromStdString(note.id.string()))); };
    struct Case {
        const char* change;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"the first note opened", [&] { open(notes[0]); }},
        {"another note opened", [&] { open(notes[1]); }},
        {"the first note opened again", [&] { open(notes[0]); }},
        {"eight more notes opened", [&] { for (int i = 2; i < 10; ++i) open(notes[std::size_t(i)]); }},
        {"an older note back on top", [&] { open(notes[3]); }},
        {"a note trashed", [&] { library_->toggleNoteFlag(notes[3].id, MobileLibrary::NoteFlag::trashed); }},
        {"a tag added", [&] { add(*library_, "# Tagged\n\n#home/garden"); library_->refresh(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        test.make();
        // Each case compares the live rows, kinds, titles and keys, with a model built fresh on
        // the same library and navigation.
        MobileBrowseModel fresh;
        fresh.setLibrary(library_.get());
        fresh.setNavigation(&navigation_);
        EXPECT_EQ(rowsOf(model_), rowsOf(fresh));
        for (int at = 0; at < model_.rowCount(); ++at) EXPECT_EQ(model_.at(at, "key"), fresh.at(at, "key"));
    }
    EXPECT_EQ(resets.count(), 0);
}

// The search that matches nothing still applies fully when activated, and deleting a search needs
// no confirmation.
TEST_F(BrowseSidebar, SavedSearchesApplyAndDeleteWithoutAsking) {
    add(*library_, "# Plan the garden\n\n#home");
    library_->refresh();
    const SavedSearch gone{Uuid::random(), "Nothing matches", "zzz", LibraryFilter::tag("nowhere")};
    workflow()->saveSearch(gone);
    workflow()->saveSearch(SavedSearch{Uuid::random(), "Garden", "plan", LibraryFilter::tag("home")});
    model_.rebuild();
    const QString id = QString::fromStdString(gone.id.string());
    // Activating a search row sets both the library's filter and its query from the saved search.
    ASSERT_TRUE(model_.activate(row("search", id)));
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("nowhere"));
    EXPECT_EQ(library_->query(), "zzz");
    // Deleting by id removes the row and the stored search at once: one search remains in the
    // document.
    model_.deleteSearch(id);
    EXPECT_EQ(row("search", id), -1);
    EXPECT_EQ(workflow()->searches().size(), 1u);
}

// Saved searches and recent notes change through the search form, the note
// screen, a restore and scheduled writes on a thread of their own; the rows
// follow each change without being asked to.
TEST_F(BrowseSidebar, RowsFollowTheWorkflowDocumentWhoeverChangesIt) {
    // The sidebar is never rebuilt in this test. Each expected row list has to appear by itself
    // within the wait.
    const Note plan = add(*library_, "# Plan\n");
    library_->refresh();
    SavedSearch garden{Uuid::random(), "Garden", "plan", LibraryFilter::all()};
    const SavedSearch later{Uuid::random(), "Later", "", LibraryFilter::tasks()};
    // A second workflow document, written under its own directory, holds only "Later". The last
    // case copies it over the library's own document.
    const auto written = data() / "written";
    std::filesystem::create_directories(written);
    {
        // The inner scope ends this workflow's lifetime right after the save.
        auto elsewhere = LibraryWorkflow::make(written);
        elsewhere->saveSearch(later);
    }
    // Collects only saved-search and recent rows, in row order, so other sections do not affect
    // the comparison.
    const auto searchRows = [this] {
        QStringList titles;
        for (int at = 0; at < model_.rowCount(); ++at) {
            const QString kind = model_.at(at, "kind").toString();
            if (kind == "search" || kind == "recent") titles << kind + ":" + model_.at(at, "title").toString();
        }
        return titles;
    };
    struct Case {
        const char* change;
        std::function<void()> make;
        QStringList rows;
    };
    const Case cases[] = {
        {"a search saved", [&] { workflow()->saveSearch(garden); }, {"search:Garden"}},
        {"a search renamed", [&] { garden.name = "Garden plans"; workflow()->saveSearch(garden); },
         {"search:Garden plans"}},
        {"a note opened", [&] { workflow()->opened(plan.id, clock_->now()); }, {"search:Garden plans", "recent:Plan"}},
        {"a search saved on another thread",
         [&] { std::thread([&] { workflow()->saveSearch(later); }).join(); },
         {"search:Garden plans", "search:Later", "recent:Plan"}},
        {"a search removed", [&] { workflow()->removeSearch(garden.id); }, {"search:Later", "recent:Plan"}},
        {"the document read again, as after a restore",
         [&] {
             // Overwrites the library's document with the other one, which has "Later" and no
             // openings. After reload, the recent row for Plan and the removed search are gone.
             std::filesystem::copy_file(written / LibraryWorkflow::fileName, workflow()->fileURL(),
                                        std::filesystem::copy_options::overwrite_existing);
             workflow()->reload();
         },
         {"search:Later"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        test.make();
        // Polls for up to two seconds. On failure, the rows actually shown are printed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return searchRows() == test.rows; }, 2000))
            << searchRows().join(", ").toStdString();
    }
    // "Later" is still saved, so the Saved searches header stays.
    EXPECT_TRUE(rowsOf(model_).contains("header:Saved searches"));
}

// Whitespace-only input is refused with a message and the tag kept. " job " is trimmed, and
// renaming work carries its child along as job/meetings. The rename state is cleared in both
// cases.
TEST_F(BrowseSidebar, RenamingReportsTheControllersRefusalAndClosesEitherWay) {
    add(*library_, "# One\n\n#work/meetings");
    library_->refresh();
    struct Case {
        QString from, to, error;
        QString tagAfter;
    };
    for (const Case& test : {Case{"work", "   ", "Give this tag a name.", "work/meetings"},
                             Case{"work", " job ", "", "job/meetings"}}) {
        SCOPED_TRACE(test.to.toStdString());
        // The message is cleared first, so the second case's empty expectation is not the first
        // case's leftover.
        library_->setErrorMessage("");
        model_.beginRename(test.from);
        // beginRename records which tag the alert is for. renameTag clears it whether or not the
        // rename succeeded.
        EXPECT_EQ(model_.renaming(), test.from);
        model_.renameTag(test.from, test.to);
        EXPECT_EQ(model_.renaming(), "");
        EXPECT_EQ(library_->errorMessage(), test.error);
        EXPECT_TRUE(library_->tags().contains(test.tagAfter));
    }
}

// The only pinned tag is removed again, so the section and its header must both disappear.
TEST_F(BrowseSidebar, PinningAddsThePinnedSectionAndAgainRemovesIt) {
    add(*library_, "# One\n\n#home/garden");
    library_->refresh();
    model_.togglePin("home/garden");
    ASSERT_GE(row("pinnedTag", "home/garden"), 0);
    // Pinned rows show the full path as their title, unlike outline rows, and carry the same live
    // count.
    EXPECT_EQ(model_.at(row("pinnedTag", "home/garden"), "title"), "home/garden");
    EXPECT_EQ(model_.at(row("pinnedTag", "home/garden"), "count"), 1);
    model_.togglePin("home/garden");
    EXPECT_EQ(row("pinnedTag", "home/garden"), -1);
    EXPECT_FALSE(rowsOf(model_).contains("header:Pinned tags"));
}

class BrowseSidebarScreen : public uitest::AppWindowFixture {
protected:
    // Builds the app before showing the window, so each screen test gets its own app on the
    // library_ set up beforehand.
    std::unique_ptr<QmlScreen> show(int width, int height) {
        makeApp({[] {}, [] {}});
        return AppWindowFixture::show(width, height);
    }
    // The model comes from the QML sidebar's "model" property, so tests drive the same instance
    // the screen shows.
    MobileBrowseModel* model(QmlScreen& screen) {
        return screen.find("mobile.sidebar")->property("model").value<MobileBrowseModel*>();
    }
    /// A library with the note "Plan the garden" tagged #home and the saved
    /// search "Weekend plans" for it; the search's row name.
    QString withSearchAndTag() {
        // Replaces library_ with a fresh empty one, so any earlier library is dropped.
        library_ = openEmpty();
        add(*library_, "# Plan the garden\n\n#home");
        library_->refresh();
        const SavedSearch search{Uuid::random(), "Weekend plans", "plan", LibraryFilter::tag("home")};
        LibraryWorkflow::open(library_->repository()->root())->saveSearch(search);
        // The row's object name is the search id appended to the sidebar's search prefix.
        return QStringLiteral("mobile.sidebar.search.") + QString::fromStdString(search.id.string());
    }
    /// Opens the context menu of the row `row` as a user would: "right click"
    /// or "Menu key" (the row focused first); the menus open afterwards.
    static QList<QObject*> openRowMenu(QmlScreen& screen, const QString& row, const QString& way) {
        QQuickItem* item = nullptr;
        // Waits until the row exists and is visible. The item is captured by the assignment inside
        // the condition.
        EXPECT_TRUE(eventually([&] { return (item = screen.find(row)) != nullptr && item->isVisible(); })) << row.toStdString();
        // After the failed expectation, an empty list means no menu, so the caller's own checks
        // report the rest.
        if (!item) return {};
        screen.grab();  // lays the row out where it will be clicked
        if (way == "right click") {
            // Clicks the row's centre, mapped from item coordinates to scene coordinates, which is
            // what the window's mouse events use.
            QTest::mouseClick(screen.window(), Qt::RightButton, Qt::NoModifier,
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        } else {
            // The Menu key goes to the focused item, so the row takes active focus first.
            item->forceActiveFocus();
            screen.key(Qt::Key_Menu);
        }
        // Lets the menu open before the open menus are collected.
        QCoreApplication::processEvents();
        return openMenus(screen);
    }
};

// The tags are opened through the model the screen shows, and the new rows exist only once the
// list lays them out.
TEST_F(BrowseSidebarScreen, TheSidebarWithTagsExpandedAndTheRenameAlert) {
    library_ = openEmpty();
    const Note plan = add(*library_, "# Plan the garden\n\n#home/garden #work/meetings/weekly #inbox");
    add(*library_, "# Standup notes\n\n#work/meetings #work2");
    library_->refresh();
    LibraryWorkflow::open(library_->repository()->root())
        ->saveSearch(SavedSearch{Uuid::random(), "Garden plans", "plan", LibraryFilter::tag("home")});
    LibraryWorkflow::open(library_->repository()->root())->opened(plan.id, clock_->now());
    library_->toggleTagPin("home/garden");
    auto screen = show(1024, 900);
    ASSERT_NE(screen->window(), nullptr);
    MobileBrowseModel* browse = model(*screen);
    ASSERT_NE(browse, nullptr);
    // The workflow and pin changes were made before the window showed. Rebuilding makes the model
    // reflect them before the outline is opened.
    browse->rebuild();
    browse->toggleExpanded("work");
    browse->toggleExpanded("work/meetings");
    // The opened rows are laid out with the list's next frame.
    ASSERT_TRUE(eventually([&] { return screen->find("mobile.sidebar.tag.work/meetings/weekly") != nullptr; }));
    EXPECT_EQ(screen->text("mobile.sidebar.tag.work/meetings"), "");  // a row, not a label
    EXPECT_NE(screen->find("mobile.sidebar.offline-status"), nullptr);
    screen->saveGrab("BrowseSidebar-tags-expanded");

    // Tapping a tag shows its notes.
    ASSERT_TRUE(screen->click("mobile.sidebar.tag.work2"));
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("work2"));

    // beginRename is called on the QML sidebar item with a QVariant argument rather than on the
    // model, so the alert opens through the screen's own path.
    QMetaObject::invokeMethod(screen->find("mobile.sidebar"), "beginRename", Q_ARG(QVariant, "work/meetings"));
    QCoreApplication::processEvents();
    // Gives the alert time to open and fill its field with the tag's path.
    QTest::qWait(300);
    EXPECT_EQ(screen->text("mobile.sidebar.renameField"), "work/meetings");
    screen->saveGrab("BrowseSidebar-rename-alert");
    QObject* field = screen->find("mobile.sidebar.renameField");
    // An empty name behaves like the whitespace case in the model test: refused with a message,
    // the alert closed and the tag kept.
    field->setProperty("text", "");
    ASSERT_TRUE(screen->click("mobile.sidebar.renameButton"));
    QTest::qWait(300);
    EXPECT_EQ(library_->errorMessage(), "Give this tag a name.");
    EXPECT_EQ(browse->renaming(), "");
    EXPECT_TRUE(library_->tags().contains("work/meetings"));
}


// Each theme is set while the window shows, then a search is saved. Its row has to appear without
// a rebuild and expose the search name as its accessible name.
TEST_F(BrowseSidebarScreen, ASearchSavedWhileTheSidebarShowsAppearsInIt) {
    library_ = openEmpty();
    add(*library_, "# Plan the garden\n\n#home");
    library_->refresh();
    auto screen = show(1024, 768);
    ASSERT_NE(screen->window(), nullptr);
    const auto document = LibraryWorkflow::open(library_->repository()->root());
    const std::pair<YelkTheme, const char*> themes[] = {{YelkTheme::warmLight, "Garden plans"},
                                                        {YelkTheme::midnight, "Reading at night"}};
    for (const auto& [theme, name] : themes) {
        SCOPED_TRACE(name);
        library_->setTheme(theme);
        const SavedSearch search{Uuid::random(), name, "plan", LibraryFilter::tag("home")};
        document->saveSearch(search);
        const QString row = QStringLiteral("mobile.sidebar.search.") + QString::fromStdString(search.id.string());
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->find(row) != nullptr; }, 2000));
        EXPECT_EQ(QmlScreen::accessibleName(screen->find(row)), name);
        screen->saveGrab(QStringLiteral("BrowseSidebar-saved-search-") + theme.rawValue());
    }
}

TEST_F(BrowseSidebarScreen, AnOpenedBackupAsksBeforeRestoring) {
    library_ = openEmpty();
    add(*library_, "# Kept\n");
    library_->refresh();
    auto screen = show(1024, 768);
    ASSERT_NE(screen->window(), nullptr);
    const auto package = data() / "Old library.yelkbackup";
    // The file's contents are not a valid backup, yet the confirmation below still shows. The
    // question comes before any check of the file.
    files::writeAtomically(package, std::string_view("not a backup"));
    // The app's incoming handler receives the path as a local file string.
    app_->incoming()->receive(QString::fromStdString(package.string()));
    QTest::qWait(300);
    QQuickItem* message = screen->find("mobile.restoreConfirmation.message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text").toString(),
              QString::fromUtf8("The selected backup will replace this device\u2019s library. Yelk validates it and "
                                "saves a safety backup first."));
    screen->saveGrab("BrowseSidebar-restore-confirmation");
    ASSERT_TRUE(screen->click("mobile.restoreConfirmation.cancel"));
    QTest::qWait(300);
    EXPECT_FALSE(message->isVisible());
    // Cancelling drops the pending incoming item and leaves the library's single note in place.
    EXPECT_TRUE(app_->incoming()->urls().isEmpty());
    EXPECT_EQ(library_->allNotes().size(), 1u) << "cancelling restores nothing";
}

TEST_F(BrowseSidebarScreen, InTheBrowseTabChoosingAFilterReturnsToTheNotes) {
    library_ = openEmpty();
    add(*library_, "# Kept\n\n#home");
    library_->refresh();
    // At 390 wide, the sidebar lives in the Browse tab, so running a filter has to switch back to
    // the notes tab.
    auto screen = show(390, 844);
    ASSERT_NE(screen->window(), nullptr);
    // The navigation is read from the root view's property, so the tab the screen shows is the one
    // being checked.
    auto* navigation = screen->find("rootView")->property("navigation").value<MobileRootNavigation*>();
    ASSERT_NE(navigation, nullptr);
    navigation->setTab(MobileRootNavigation::browseTab);
    QTest::qWait(200);
    screen->saveGrab("BrowseSidebar-compact");
    ASSERT_TRUE(screen->click("mobile.sidebar.filter.archive"));
    EXPECT_EQ(library_->filter(), LibraryFilter::archive());
    EXPECT_EQ(navigation->tab(), MobileRootNavigation::notesTab);
}

// Keys alone reach and run the rows: the Browse tab gives its first row the
// keyboard, Tab walks the rows with the keyboard's frame round each, Right
// and Left open and close a tag's outline, Return runs the row; the notes
// the row chose then show with the keyboard in the search field.
TEST_F(BrowseSidebarScreen, KeysAloneReachOpenAndRunTheRows) {
    library_ = openEmpty();
    add(*library_, "# Standup notes\n\n#work/meetings");
    library_->refresh();
    auto screen = show(390, 844);
    ASSERT_NE(screen->window(), nullptr);
    MobileRootNavigation* nav = navigation(*screen);
    // Control+2 selects the Browse tab.
    screen->key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(nav->tab(), MobileRootNavigation::browseTab);
    QQuickItem* sidebar = screen->find("mobile.sidebar");
    const auto focused = [&] { return screen->window()->activeFocusItem(); };
    // Focus may move after the tab change, so this waits until the focused item sits inside the
    // sidebar.
    ASSERT_TRUE(eventually([&] { return focused() != nullptr && sidebar->isAncestorOf(focused()); }))
        << "the Browse tab did not take the keyboard";
    EXPECT_TRUE(focused()->objectName().startsWith("mobile.sidebar.filter.")) << focused()->objectName().toStdString();
    screen->saveGrab("BrowseSidebar-keyboard-first-row");
    // The rows and the tab bar's buttons show the keyboard's frame, not a colour alone.
    QQuickItem* firstRow = focused();
    QQuickItem* notesTab = screen->find("tab.notes");
    ASSERT_NE(notesTab, nullptr);
    EXPECT_TRUE(uitest::showsFocusFrame(*screen, firstRow, notesTab));
    // In Qt Quick Controls, TabFocusReason counts as keyboard focus, so the control's visualFocus
    // and its frame apply.
    notesTab->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(uitest::showsFocusFrame(*screen, notesTab, firstRow));
    firstRow->forceActiveFocus(Qt::TabFocusReason);

    // Tab to the tag, each row framed on the way.
    QStringList walked;
    // At most twenty presses, so a tag that is never reached fails the ASSERT below instead of
    // looping forever.
    for (int tabs = 0; tabs < 20 && focused()->objectName() != "mobile.sidebar.tag.work"; ++tabs) {
        // Every row passed on the way has visualFocus, and its name is recorded for the failure
        // message.
        EXPECT_TRUE(focused()->property("visualFocus").toBool()) << focused()->objectName().toStdString();
        walked << focused()->objectName();
        screen->key(Qt::Key_Tab);
    }
    ASSERT_EQ(focused()->objectName(), "mobile.sidebar.tag.work") << walked.join(", ").toStdString();
    EXPECT_TRUE(walked.contains("mobile.sidebar.filter.archive")) << walked.join(", ").toStdString();
    // Right opens the tag's outline and Left closes it. Neither runs the row, so the filter stays
    // All Notes.
    screen->key(Qt::Key_Right);
    EXPECT_TRUE(eventually([&] { return screen->find("mobile.sidebar.tag.work/meetings") != nullptr; }));
    screen->key(Qt::Key_Left);
    EXPECT_TRUE(eventually([&] { return screen->find("mobile.sidebar.tag.work/meetings") == nullptr; }));
    EXPECT_EQ(library_->filter(), LibraryFilter::all()) << "opening the outline runs nothing";

    // Return runs the focused tag row: the filter becomes work, the notes tab shows and the
    // keyboard moves into the search field.
    screen->key(Qt::Key_Return);
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("work"));
    EXPECT_EQ(nav->tab(), MobileRootNavigation::notesTab);
    ASSERT_TRUE(eventually([&] {
        QQuickItem* field = screen->find("mobile.note.search");
        return field != nullptr && focused() != nullptr && (focused() == field || field->isAncestorOf(focused()));
    })) << "the keyboard is not in the search field";
    // A string_view built from a literal excludes the terminating zero, so exactly three keys are
    // typed.
    for (const char letter : std::string_view("yak")) QTest::keyClick(screen->window(), letter);
    EXPECT_TRUE(eventually([&] { return screen->text("mobile.note.search").contains("yak"); }));

    // The sidebar's Settings button of a wide window too.
    screen.reset();
    screen = show(1024, 768);
    QQuickItem* settings = screen->find("mobile.settings");
    QQuickItem* row = screen->find("mobile.sidebar.filter.archive");
    ASSERT_TRUE(settings != nullptr && row != nullptr);
    // The wide window's Settings button also shows the frame when focused from the keyboard.
    settings->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(uitest::showsFocusFrame(*screen, settings, row));
    screen->saveGrab("BrowseSidebar-keyboard-settings-button");
}

// A recent note chosen in the Browse tab opens with the keyboard in it.
TEST_F(BrowseSidebarScreen, ARecentNoteChosenInTheBrowseTabTakesTheKeyboard) {
    library_ = openEmpty();
    const Note plan = add(*library_, "# Plan the garden\n\nBeans");
    library_->refresh();
    // The opening is recorded before the window shows, so the recent row is there from the start.
    LibraryWorkflow::open(library_->repository()->root())->opened(plan.id, clock_->now());
    auto screen = show(390, 844);
    MobileRootNavigation* nav = navigation(*screen);
    nav->setTab(MobileRootNavigation::browseTab);
    const QString row = "mobile.sidebar.recent." + QString::fromStdString(plan.id.string());
    ASSERT_TRUE(eventually([&] { return screen->find(row) != nullptr && screen->find(row)->isVisible(); }));
    ASSERT_TRUE(screen->click(row));
    // A non-empty path means a note is open on the notes tab.
    ASSERT_TRUE(eventually([&] { return nav->tab() == MobileRootNavigation::notesTab && !nav->path().isEmpty(); }));
    QQuickItem* editor = nullptr;
    EXPECT_TRUE(eventually([&] {
        editor = screen->find("mobile.note.editor");
        return editor != nullptr && editor->isVisible() && editor->hasActiveFocus();
    })) << "the keyboard is not in the note";
    // After a pause, focus is checked again, so it must stay in the editor rather than only pass
    // through it.
    QTest::qWait(300);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->hasActiveFocus()) << "the keyboard left the note";
    for (const char letter : std::string_view(" yak")) QTest::keyClick(screen->window(), letter);
    // The typed text counts only once the library has written the note and the stored markdown
    // contains it.
    EXPECT_TRUE(eventually([&] { return library_->flush() && library_->repository()->note(plan.id)->markdown.find("yak") != std::string::npos; }));
}

// A right click or the Menu key on a row opens that row's menu, whose
// entries act on that row, and runs nothing; a left click runs the row.
TEST_F(BrowseSidebarScreen, ARightClickOrTheMenuKeyOpensTheRowsMenuAndRunsNothing) {
    // The library holds the note tagged #home and the search "Weekend plans"; the search row's
    // name is returned.
    const QString searchRow = withSearchAndTag();
    auto screen = show(1024, 768);
    ASSERT_NE(screen->window(), nullptr);
    struct Case {
        QString row;
        const char* menu;  // none for a row without one
    };
    // The search row and the tag row each have their own menu. The Archive filter row has none.
    const Case cases[] = {
        {searchRow, "mobile.sidebar.searchMenu"},
        {"mobile.sidebar.tag.home", "mobile.sidebar.tagMenu"},
        {"mobile.sidebar.filter.archive", nullptr},
    };
    for (const Case& test : cases) {
        for (const QString way : {"right click", "Menu key"}) {
            SCOPED_TRACE((test.row + " by " + way).toStdString());
            const QList<QObject*> open = openRowMenu(*screen, test.row, way);
            if (test.menu) {
                // Exactly one menu opens, and it is the one belonging to this kind of row.
                ASSERT_EQ(open.size(), 1);
                EXPECT_EQ(open[0]->objectName(), test.menu);
            } else {
                EXPECT_TRUE(open.isEmpty());
            }
            // Neither a right click nor the Menu key may run the row, so the filter and the query
            // keep their defaults.
            EXPECT_EQ(library_->filter(), LibraryFilter::all()) << "nothing ran";
            EXPECT_EQ(library_->query(), "");
            if (way == "right click" && test.menu) screen->saveGrab(QStringLiteral("BrowseSidebar-") + test.menu);
            // Escape closes the menu, and the wait makes sure nothing is still open before the
            // next case opens another.
            screen->key(Qt::Key_Escape);
            EXPECT_TRUE(eventually([&] { return openMenus(*screen).isEmpty(); }));
        }
    }

    // The shared tag menu acts on the row it was opened for.
    ASSERT_EQ(openRowMenu(*screen, "mobile.sidebar.tag.home", "right click").size(), 1);
    ASSERT_TRUE(screen->click("mobile.sidebar.togglePin"));
    EXPECT_TRUE(eventually([&] { return screen->find("mobile.sidebar.pinnedTag.home") != nullptr; }));
    EXPECT_EQ(library_->filter(), LibraryFilter::all());

    // A left click on the search row applies its filter and query.
    ASSERT_TRUE(screen->click(searchRow));
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("home"));
    EXPECT_EQ(library_->query(), "plan");
    // A tag row then sets only its tag and clears the query the search left behind.
    ASSERT_TRUE(screen->click("mobile.sidebar.tag.home"));
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("home"));
    EXPECT_EQ(library_->query(), "");
}

// The rows' menus are drawn in the theme in force when they open, after
// every change of theme made while the window shows.
TEST_F(BrowseSidebarScreen, RowMenusOpenInTheThemeInForce) {
    const QString searchRow = withSearchAndTag();
    // The window first shows in warm light, and that theme is skipped below, so every theme
    // checked is a change made while the window shows.
    library_->setTheme(YelkTheme::warmLight);
    auto screen = show(1024, 768);
    ASSERT_NE(screen->window(), nullptr);
    for (const YelkTheme theme : YelkTheme::allCases()) {
        if (theme == YelkTheme::warmLight) continue;
        library_->setTheme(theme);
        // Lets the theme change reach the QML items before a menu opens.
        QCoreApplication::processEvents();
        for (const QString& row : {searchRow, QStringLiteral("mobile.sidebar.tag.home")}) {
            SCOPED_TRACE((theme.rawValue() + " " + row).toStdString());
            const QList<QObject*> open = openRowMenu(*screen, row, "right click");
            ASSERT_EQ(open.size(), 1);
            auto* background = open[0]->property("background").value<QQuickItem*>();
            ASSERT_NE(background, nullptr);
            const QImage grab = screen->grab();
            // The lower left corner, inside the border, away from the entry under the pointer.
            const QRectF area = uitest::sceneRect(*background);
            // Samples four pixels inside the background's lower left corner, clear of the border
            // and of the entry under the pointer.
            const QPoint corner(int(area.left()) + 4, int(area.bottom()) - 4);
            // The drawn pixel and the background's colour property must both be the theme's canvas
            // colour.
            EXPECT_EQ(QColor(grab.pixel(corner)), YelkColors(theme).canvas());
            EXPECT_EQ(background->property("color").value<QColor>(), YelkColors(theme).canvas());
            if (row == searchRow) screen->saveGrab(QStringLiteral("BrowseSidebar-menu-") + theme.rawValue());
            // Each menu is closed and confirmed gone before the next row or theme.
            screen->key(Qt::Key_Escape);
            EXPECT_TRUE(eventually([&] { return openMenus(*screen).isEmpty(); }));
        }
    }
}

}  // namespace
}  // namespace yelk
