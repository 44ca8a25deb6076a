// The saved-search form: a name trimmed only in the stored copy, the
// workflow document's limits refused with its own message and nothing
// stored, edits kept in place under their id, the rows of "Look in", and the
// sheet in the window, saved from the note list's menu with Return and edited
// from the sidebar, in light and dark themes at both widths.

#include <QSignalSpy>
#include <QTest>

#include "Workflow/YelkSavedSearchFormModel.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/ReadableControls.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

constexpr const char* invalidSettings = "This backup cannot be restored: invalid library navigation settings";

class SavedSearchForm : public uitest::LibraryFixture {
protected:
    /// The form over a workflow of its own, for `search`, offering `tags`.
    void begin(const SavedSearch& search, const QStringList& tags = {}) {
        form_.begin(workflow_, search, tags, [this](const SavedSearch& saved) { handed_.push_back(saved); });
    }
    /// The saved searches as "Workflow.json" holds them.
    std::vector<SavedSearch> onDisk() const { return LibraryWorkflow::make(root())->searches(); }
    std::filesystem::path root() const { return data() / "Lib" / "Local"; }

    std::shared_ptr<LibraryWorkflow> workflow_ = LibraryWorkflow::make(data() / "Lib" / "Local");
    YelkSavedSearchFormModel form_;
    std::vector<SavedSearch> handed_;
};

TEST_F(SavedSearchForm, StoresTheNameTrimmedAndHandsTheCallbackTheNameAsTyped) {
    const SavedSearch search{Uuid::random(), "", "milk", LibraryFilter::tag("home")};
    begin(search, {"home"});
    EXPECT_FALSE(form_.canSave()) << "no name yet";
    form_.setName("   ");
    EXPECT_FALSE(form_.canSave());
    form_.setName("  Work  ");
    ASSERT_TRUE(form_.canSave());
    QSignalSpy saved(&form_, &YelkSavedSearchFormModel::saved);
    ASSERT_TRUE(form_.save());
    EXPECT_EQ(saved.size(), 1);
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0], (SavedSearch{search.id, "  Work  ", "milk", LibraryFilter::tag("home")}));
    EXPECT_EQ(onDisk(), (std::vector<SavedSearch>{{search.id, "Work", "milk", LibraryFilter::tag("home")}}));
    EXPECT_EQ(workflow_->searches(), onDisk());
    EXPECT_EQ(form_.errorMessage(), "");
}

TEST_F(SavedSearchForm, ANameOfUpTo120CharactersIsStoredAndALongerOneRefusedWithNothingStored) {
    struct Case {
        QString name;
        bool stored;
    };
    // Characters as the user sees them: "é" written with a combining accent is one.
    const Case cases[] = {
        {QString(120, u'a'), true},
        {"  " + QString(120, u'b') + "\n", true},
        {QString("e\u0301").repeated(120), true},
        {QString(121, u'c'), false},
        {QString("e\u0301").repeated(121), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        const auto before = workflow_->searches();
        handed_.clear();
        begin(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
        form_.setName(test.name);
        EXPECT_EQ(form_.save(), test.stored);
        if (test.stored) {
            EXPECT_EQ(form_.errorMessage(), "");
            EXPECT_EQ(onDisk().size(), before.size() + 1);
            EXPECT_EQ(handed_.size(), 1u);
        } else {
            EXPECT_EQ(form_.errorMessage(), invalidSettings);
            EXPECT_EQ(form_.name(), test.name) << "the fields stay as typed";
            EXPECT_EQ(workflow_->searches(), before);
            EXPECT_EQ(onDisk(), before);
            EXPECT_TRUE(handed_.empty());
            // The message stays while the name is corrected.
            form_.setName("Short");
            EXPECT_EQ(form_.errorMessage(), invalidSettings);
        }
    }
}

TEST_F(SavedSearchForm, WithAHundredStoredANewSearchIsRefusedButAnEditIsStoredInPlace) {
    for (int i = 0; i < 100; ++i) {
        workflow_->saveSearch(SavedSearch{Uuid::random(), "Search " + std::to_string(i), "", LibraryFilter::all()});
    }
    const auto hundred = workflow_->searches();
    begin(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
    form_.setName("One more");
    EXPECT_FALSE(form_.save());
    EXPECT_EQ(form_.errorMessage(), invalidSettings);
    EXPECT_EQ(onDisk(), hundred);

    const SavedSearch fiftieth = hundred[49];
    begin(fiftieth);
    EXPECT_EQ(form_.errorMessage(), "") << "a new form starts without the message";
    EXPECT_EQ(form_.name().toStdString(), fiftieth.name);
    form_.setName("Renamed");
    form_.setQuery("words");
    ASSERT_TRUE(form_.save());
    auto expected = hundred;
    expected[49] = SavedSearch{fiftieth.id, "Renamed", "words", LibraryFilter::all()};
    EXPECT_EQ(onDisk(), expected);
}

TEST_F(SavedSearchForm, LookInOffersTheFiveCollectionsThenEveryTagByItsFullName) {
    const QStringList tags{"home", "work", "work/meetings"};
    begin(SavedSearch{Uuid::random(), "Plans", "", LibraryFilter::tag("work/meetings")}, tags);
    EXPECT_EQ(form_.lookIn(), (QStringList{"All Notes", "Untagged", "Tasks", "Archive", "Trash", "#home", "#work",
                                          "#work/meetings"}));
    EXPECT_EQ(form_.lookInIndex(), 7);
    struct Case {
        int row;
        LibraryFilter filter;
    };
    for (const Case& test : {Case{2, LibraryFilter::tasks()}, Case{4, LibraryFilter::trash()},
                             Case{6, LibraryFilter::tag("work")}, Case{0, LibraryFilter::all()}}) {
        form_.setLookInIndex(test.row);
        EXPECT_EQ(form_.search().filter, test.filter);
        EXPECT_EQ(form_.lookInIndex(), test.row);
    }
    form_.setLookInIndex(8);
    EXPECT_EQ(form_.search().filter, LibraryFilter::all()) << "no such row";

    // A tag no longer offered has no row, and stays the search's until another row is picked.
    const SavedSearch gone{Uuid::random(), "Old", "", LibraryFilter::tag("garden")};
    begin(gone, tags);
    EXPECT_EQ(form_.lookInIndex(), -1);
    form_.setName("Old garden");
    ASSERT_TRUE(form_.save());
    EXPECT_EQ(onDisk().back().filter, LibraryFilter::tag("garden"));
    form_.setLookInIndex(5);
    EXPECT_EQ(form_.search().filter, LibraryFilter::tag("home"));
}

// --- The sheet in the window ---------------------------------------------------------------

class SavedSearchSheet : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
        workflow_ = LibraryWorkflow::open(library_->repository()->root());
    }
    /// The sheet's rows of "Look in", as its picker shows them.
    static QStringList lookInRows(QmlScreen& screen) {
        return screen.find("saved-search-look-in")->property("model").toStringList();
    }
    std::shared_ptr<LibraryWorkflow> workflow_;
};

TEST_F(SavedSearchSheet, SavedFromTheListMenuWithReturnThenEditedFromTheSidebar) {
    int round = 0;
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        MobileRootNavigation* nav = navigation(screen);
        library_->setFilter(LibraryFilter::all());
        library_->setQuery("milk");
        const auto before = workflow_->searches();

        ASSERT_TRUE(screen.click("mobile.library-actions"));
        ASSERT_TRUE(eventually([&] { return shown(screen, "menu.save-search"); }));
        ASSERT_TRUE(screen.click("menu.save-search"));
        ASSERT_TRUE(eventually([&] { return shown(screen, "saved-search-name"); }));
        ASSERT_TRUE(eventually([&] { return screen.find("saved-search-name")->hasActiveFocus(); }));
        EXPECT_EQ(screen.text("saved-search-query"), "milk");
        EXPECT_EQ(screen.find("saved-search-look-in")->property("currentIndex").toInt(), 0);
        const QStringList rows = lookInRows(screen);
        ASSERT_GE(rows.size(), 5);
        EXPECT_EQ(rows.mid(0, 5), (QStringList{"All Notes", "Untagged", "Tasks", "Archive", "Trash"}));
        EXPECT_EQ(rows.mid(5), [&] {
            QStringList tags;
            for (const QString& tag : library_->tags()) tags << "#" + tag;
            return tags;
        }());
        EXPECT_FALSE(screen.find("saved-search-save")->isEnabled());
        screen.key(Qt::Key_Return);
        EXPECT_TRUE(shown(screen, "saved-search-name")) << "Return does nothing without a name";

        const QString name = QStringLiteral("Groceries %1").arg(++round);
        ASSERT_TRUE(screen.type("saved-search-name", name));
        EXPECT_TRUE(screen.find("saved-search-save")->isEnabled());
        screen.saveGrab("SavedSearchForm-" + look);
        screen.key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return !shown(screen, "saved-search-name"); }));
        EXPECT_FALSE(nav->searchToEdit().isValid() && !nav->searchToEdit().isNull());
        auto searches = workflow_->searches();
        ASSERT_EQ(searches.size(), before.size() + 1);
        const SavedSearch stored = searches.back();
        EXPECT_EQ(stored.name, name.toStdString());
        EXPECT_EQ(stored.query, "milk");
        // Saving applies it to the note list.
        EXPECT_EQ(library_->query(), "milk");
        EXPECT_EQ(nav->tab(), MobileRootNavigation::notesTab);

        // The sidebar's row menu edits it in place.
        library_->setQuery("");
        if (!nav->regular()) nav->showNotesList(MobileRootNavigation::browseTab);
        const QString rowName = "mobile.sidebar.search." + QString::fromStdString(stored.id.string());
        ASSERT_TRUE(eventually([&] { return shown(screen, rowName); }));
        QQuickItem* row = screen.find(rowName);
        QTest::mouseClick(screen.window(), Qt::RightButton, Qt::NoModifier,
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        ASSERT_TRUE(eventually([&] { return shown(screen, "mobile.sidebar.editSearch"); }));
        ASSERT_TRUE(screen.click("mobile.sidebar.editSearch"));
        ASSERT_TRUE(eventually([&] { return shown(screen, "saved-search-name"); }));
        EXPECT_EQ(screen.text("saved-search-name"), name);
        ASSERT_TRUE(screen.type("saved-search-query", " bread"));
        ASSERT_TRUE(screen.click("saved-search-save"));
        ASSERT_TRUE(eventually([&] { return !shown(screen, "saved-search-name"); }));
        searches = workflow_->searches();
        ASSERT_EQ(searches.size(), before.size() + 1);
        EXPECT_EQ(searches.back(), (SavedSearch{stored.id, name.toStdString(), "milk bread", LibraryFilter::all()}));
        EXPECT_EQ(library_->query(), "milk bread") << "the edited search is applied";
    });
}

// The library menu and the sheet's "Look in" drop-down over the list, read
// off grabs in every theme at both widths.
TEST_F(SavedSearchSheet, TheLibraryMenuAndLookInAreReadableInEveryTheme) {
    for (const YelkTheme& theme : YelkTheme::allCases()) {
        for (const QSize& size : uitest::readableSizes) {
            const QString look = theme.rawValue() + (size.width() > 500 ? "-regular" : "-compact");
            SCOPED_TRACE(look.toStdString());
            library_->setTheme(theme);
            auto screen = show(size.width(), size.height());
            ASSERT_TRUE(screen->click("mobile.library-actions"));
            ASSERT_TRUE(eventually([&] { return shown(*screen, "menu.save-search"); }));
            QObject* menu = screen->find("menu.save-search")->property("menu").value<QObject*>();
            uitest::expectReadableMenu(*screen, menu, look, "Readable-library-menu-" + look);
            navigation(*screen)->editSearch(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
            ASSERT_TRUE(eventually([&] { return shown(*screen, "saved-search-look-in"); }));
            uitest::expectReadableDropDown(*screen, "saved-search-look-in", look, "Readable-look-in-" + look);
        }
    }
}

TEST_F(SavedSearchSheet, CancelAndEscapeStoreNothing) {
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);
    const auto before = workflow_->searches();
    for (const char* way : {"Cancel", "Escape"}) {
        SCOPED_TRACE(way);
        nav->editSearch(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
        ASSERT_TRUE(eventually([&] { return shown(*screen, "saved-search-name"); }));
        ASSERT_TRUE(screen->type("saved-search-name", "Never"));
        screen->grab();  // lays the sheet out where it will be clicked
        if (std::string(way) == "Cancel") {
            ASSERT_TRUE(screen->click("saved-search-cancel"));
        } else {
            screen->key(Qt::Key_Escape);
        }
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "saved-search-name"); }));
        EXPECT_TRUE(nav->searchToEdit().isNull());
        EXPECT_EQ(workflow_->searches(), before);
    }
}

TEST_F(SavedSearchSheet, ARefusalShowsInRedAndKeepsTheSheetOpen) {
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        const auto before = workflow_->searches();
        navigation(screen)->editSearch(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
        ASSERT_TRUE(eventually([&] { return shown(screen, "saved-search-name"); }));
        EXPECT_FALSE(shown(screen, "saved-search-error"));
        ASSERT_TRUE(screen.type("saved-search-name", QString(121, u'x')));
        screen.key(Qt::Key_Return);
        EXPECT_TRUE(shown(screen, "saved-search-name"));
        EXPECT_TRUE(shown(screen, "saved-search-error"));
        EXPECT_EQ(screen.text("saved-search-error"), invalidSettings);
        EXPECT_EQ(workflow_->searches(), before);
        screen.saveGrab("SavedSearchForm-error-" + look);
        screen.key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(screen, "saved-search-name"); }));
    });
}

}  // namespace
}  // namespace yelk
