// The note history sheet: its state and rules without a window (the
// comparison of the newest version on opening, the rows' texts, choosing,
// failing, locking, restoring) and the sheet in the app's window, opened from
// the menu bar and the note's menu, closed by Done, Escape, a restore and a lock.

#include <QAccessible>
#include <QQmlListReference>
#include <QSignalSpy>

#include "Editor/MobileNoteView.hpp"
#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/NoRoomForADamagedCopy.hpp"
#include "Workflow/YelkHistoryView.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/ScopedLocale.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// 2025-01-05 15:04:05 UTC.
const Date fifthOfJanuary{1736089445.0 - Date::referenceOffset};

// Fixture for the history sheet. It drives YelkHistoryView both on its own, without a window, and
// inside the app's note screen.
class HistoryView : public uitest::AppWindowFixture {
protected:
    /// A note whose text was each of `texts` in turn, ten minutes apart, so
    /// that every text but the last is a stored version; the last save is
    /// made at `lastSave` when given.
    Note noteWithHistory(MobileLibrary& library, const std::vector<std::string>& texts,
                         std::optional<Date> lastSave = {}) {
        // The first text becomes the note. Each later text is saved ten minutes after the one
        // before it. For three texts that means two saves, so two versions are stored.
        Note note = add(library, texts.front());
        for (std::size_t index = 1; index < texts.size(); ++index) {
            clock_->advance(600);
            // The clock is advanced first and then set, so a given `lastSave` replaces the last
            // step's time outright.
            if (lastSave && index + 1 == texts.size()) clock_->set(*lastSave);
            note.markdown = texts[index];
            // The saved note is kept so the next change builds on what was stored.
            note = library.repository()->save(note, true);
        }
        return note;
    }
    static QString idText(const Uuid& id) { return QString::fromStdString(id.string()); }
    /// The sheet's view of the note `note`, opened as the sheet opens it.
    static std::unique_ptr<YelkHistoryView> openView(MobileLibrary& library, const Note& note) {
        // appeared() comes last so that the view loads with both the library and the note already
        // set.
        auto view = std::make_unique<YelkHistoryView>();
        view->setLibrary(&library);
        view->setNoteIDText(idText(note.id));
        view->appeared();
        return view;
    }

    /// The note screen shown in the window, and its history sheet's state.
    static MobileNoteView* noteView(QmlScreen& screen) {
        return screen.find("noteScreen")->property("view").value<MobileNoteView*>();
    }
    static YelkHistoryView* sheet(QmlScreen& screen) {
        return screen.find("noteScreen")->property("history").value<YelkHistoryView*>();
    }
    /// Chooses "Note History…" in the menu bar's Note menu.
    static void chooseMenuBarHistory(QmlScreen& screen) {
        // The last menu in the bar is taken to be the Note menu. "Note History…" is expected at
        // index 1 of that menu, and it must be enabled.
        const QQmlListReference menus(screen.find("menuBar"), "menus");
        QObject* noteMenu = menus.at(menus.count() - 1);
        QQuickItem* item = nullptr;
        // itemAt is a QML method, so it is called through the meta-object with a QQuickItem*
        // return value.
        QMetaObject::invokeMethod(noteMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 1));
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->property("text").toString(), "Note History\u2026");
        ASSERT_TRUE(item->isEnabled());
        // Emitting triggered acts as if the item had been chosen, without opening the menu by
        // mouse.
        QMetaObject::invokeMethod(item, "triggered");
        QCoreApplication::processEvents();
    }
    static QString description(QQuickItem* item) {
        // An empty string stands for an item with no accessibility interface.
        QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(item);
        return interface ? interface->text(QAccessible::Description) : QString();
    }
};

TEST_F(HistoryView, OpeningComparesTheNewestVersionAndCountsLinesRegardlessOfOrder) {
    struct Case {
        const char* change;
        const char* earlier;
        const char* current;
        const char* summary;
        const char* spoken;
    } const cases[] = {
        {"one line changed", "# Plan\n\na\nb\nc", "# Plan\n\na\nB\nc", "+1 / \u22121 lines",
         "1 added line, 1 removed line"},
        {"one line moved", "# Plan\n\na\nb\nc", "# Plan\n\nc\na\nb", "+0 / \u22120 lines",
         "0 added lines, 0 removed lines"},
        {"one line duplicated", "# Plan\n\na\nb", "# Plan\n\na\nb\nb", "+1 / \u22120 lines",
         "1 added line, 0 removed lines"},
    };
    const auto library = openEmpty();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        // Three texts give two stored versions. The newest of them is the middle text, `earlier`,
        // and the note's current text is `current`.
        const Note note = noteWithHistory(*library, {"# Plan\n\nfirst", test.earlier, test.current});
        ASSERT_TRUE(library->select(note.id));
        const auto view = openView(*library, note);
        ASSERT_EQ(view->count(), 2);
        EXPECT_EQ(view->selected(), view->versions().front().id) << "the newest version is chosen";
        ASSERT_TRUE(view->hasComparison());
        EXPECT_EQ(view->summary(), QString::fromUtf8(test.summary));
        EXPECT_EQ(view->spokenSummary(), QString::fromUtf8(test.spoken));
        EXPECT_EQ(view->source(), QString::fromUtf8(test.earlier));
        EXPECT_EQ(view->sourceLabel(), "Earlier version source");
        // Showing the current note switches both the source text and its accessible label.
        view->setShowCurrent(true);
        EXPECT_EQ(view->source(), QString::fromUtf8(test.current));
        EXPECT_EQ(view->sourceLabel(), "Current note source");
        EXPECT_EQ(view->errorMessage(), "");
    }
}

TEST_F(HistoryView, RowsShowTheirDateReasonAndAttachmentsAndSpeakThemInFull) {
    // A fixed locale and time zone keep the date strings stable. The narrow no-break space before
    // "PM" comes from that locale's format.
    const uitest::ScopedLocale locale("en_US", "UTC");
    const auto library = openEmpty();
    Note note = add(*library, "# Trip\n\nbefore");
    ASSERT_TRUE(library->select(note.id));
    const auto file = data() / "map.txt";
    files::writeAtomically(file, std::string_view("a map"));
    clock_->advance(600);
    insertAttachment(*library, file);
    // The clock is set just before the edit, so the newest version carries the fixed date and the
    // attachment inserted before it.
    clock_->set(fifthOfJanuary);
    library->edit("# Trip\n\nafter");
    ASSERT_TRUE(library->flush());

    const auto view = openView(*library, *library->selectedNote());
    ASSERT_GE(view->count(), 2);
    const NoteVersionSummary& newest = view->versions().front();
    ASSERT_EQ(newest.attachmentCount, 1);
    const auto row = [&](int index, int role) { return view->data(view->index(index), role).toString(); };
    // The row identifier is "history-version-" followed by the version id in upper case.
    EXPECT_EQ(row(0, YelkHistoryView::IdentifierRole),
              "history-version-" + QString::fromStdString(newest.id.string()).toUpper());
    EXPECT_EQ(row(0, YelkHistoryView::DateRole), "Jan 5, 2025, 3:04\u202FPM");
    EXPECT_EQ(row(0, YelkHistoryView::ReasonRole), "Earlier edit");
    EXPECT_EQ(row(0, YelkHistoryView::AttachmentsRole), "1 attachment") << "singular for one";
    EXPECT_EQ(row(0, YelkHistoryView::AccessibleNameRole), "Jan 5, 2025, 3:04:05\u202FPM, Earlier edit");
    // The selected row's spoken value begins with "Selected.". The attachment count is always
    // spoken, even when its visible line is empty.
    EXPECT_EQ(row(0, YelkHistoryView::AccessibleValueRole), "Selected. 1 attachment");
    EXPECT_TRUE(view->data(view->index(0), YelkHistoryView::SelectedRole).toBool());

    const int last = view->count() - 1;
    ASSERT_EQ(view->versions().back().attachmentCount, 0);
    EXPECT_EQ(row(last, YelkHistoryView::AttachmentsRole), "") << "no line for none";
    EXPECT_EQ(row(last, YelkHistoryView::AccessibleValueRole), "0 attachments");
    EXPECT_FALSE(view->data(view->index(last), YelkHistoryView::SelectedRole).toBool());
}

TEST_F(HistoryView, ChoosingKeepsTheShownTextAndAFailedComparisonKeepsTheHighlight) {
    const auto library = openEmpty();
    const Note note = noteWithHistory(*library, {"# A\n\none", "# A\n\ntwo", "# A\n\nthree"});
    ASSERT_TRUE(library->select(note.id));
    bool failing = false;
    std::vector<Uuid> compared;
    std::vector<Uuid> restored;
    YelkHistoryView view;
    // The view is configured directly with stub callbacks. compare logs every id and throws while
    // `failing` is set, and restore logs its id and always throws.
    view.configure(
        library->repository(), note.id, false,
        [&](const Uuid& id) {
            compared.push_back(id);
            if (failing) throw YelkError::unavailable("This earlier version is no longer available.");
            return library->compareHistory(id);
        },
        [&](const Uuid& id) {
            restored.push_back(id);
            throw YelkError::unavailable("Yelk is restoring this library. Your edit has not been saved yet; try "
                                         "again when restoration finishes.");
        });
    QSignalSpy dismissed(&view, &YelkHistoryView::dismissRequested);
    // Loading compares the newest version at once, which is the first entry in `compared`.
    view.load();
    ASSERT_EQ(view.count(), 2);
    const Uuid newest = view.versions()[0].id;
    const Uuid older = view.versions()[1].id;

    // "Current note" stays chosen for the next version.
    view.setShowCurrent(true);
    // Choosing another row keeps "Current note" switched on, so the source stays the current text,
    // "three".
    view.choose(1);
    EXPECT_EQ(view.selected(), older);
    EXPECT_TRUE(view.showCurrent());
    EXPECT_EQ(view.source(), "# A\n\nthree");

    // A failed comparison hides it and keeps the earlier highlight.
    failing = true;
    // The failed compare is still logged for `newest`, but the selection stays on `older`.
    view.choose(0);
    EXPECT_FALSE(view.hasComparison());
    EXPECT_EQ(view.selected(), older);
    EXPECT_EQ(view.errorMessage(), "This earlier version is no longer available.");
    // Restore needs a comparison on screen.
    view.restore();
    EXPECT_TRUE(restored.empty());
    // A later success clears the error; choosing the chosen one compares again.
    failing = false;
    view.choose(0);
    view.choose(0);
    EXPECT_EQ(view.selected(), newest);
    EXPECT_EQ(view.errorMessage(), "");
    // The sequence follows the calls: load gives newest, choose(1) gives older, the failed
    // choose(0) gives newest, then the two later choose(0) calls give newest, newest.
    EXPECT_EQ(compared, (std::vector<Uuid>{newest, older, newest, newest, newest}));

    // A failed restore keeps the sheet, its comparison and its highlight.
    view.restore();
    EXPECT_EQ(restored, (std::vector<Uuid>{newest}));
    EXPECT_TRUE(view.hasComparison());
    EXPECT_EQ(view.selected(), newest);
    EXPECT_EQ(view.errorMessage(), "Yelk is restoring this library. Your edit has not been saved yet; try again "
                                   "when restoration finishes.");
    EXPECT_EQ(dismissed.count(), 0);
}

TEST_F(HistoryView, ALockedNoteIsNeverComparedAndLockingDropsTheComparison) {
    const auto library = openEmpty();
    const Note note = noteWithHistory(*library, {"# A\n\none", "# A\n\ntwo"});
    ASSERT_TRUE(library->select(note.id));
    int compares = 0;
    const auto compare = [&](const Uuid& id) {
        ++compares;
        return library->compareHistory(id);
    };
    YelkHistoryView view;
    // Configured locked from the start. Two texts make one version.
    view.configure(library->repository(), note.id, true, compare, [](const Uuid&) {});
    view.appeared();
    EXPECT_EQ(view.count(), 1) << "the list is still read";
    view.choose(0);
    EXPECT_EQ(compares, 0);
    EXPECT_FALSE(view.hasComparison());

    // Unlocked: the list, nothing chosen until the user chooses.
    view.setLocked(false);
    EXPECT_EQ(compares, 0);
    EXPECT_FALSE(view.selected().has_value());
    view.choose(0);
    EXPECT_EQ(compares, 1);
    ASSERT_TRUE(view.hasComparison());

    // Locked again: the comparison and the highlight go, and the sheet asks to close.
    QSignalSpy dismissed(&view, &YelkHistoryView::dismissRequested);
    // Relocking clears the comparison, the source and the selection, and asks once to be
    // dismissed.
    view.setLocked(true);
    EXPECT_FALSE(view.hasComparison());
    EXPECT_EQ(view.source(), "");
    EXPECT_FALSE(view.selected().has_value());
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(HistoryView, TheSheetOpensFromTheMenuBarRestoresAndListsTheStateBeforeTheRestoreFirst) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = noteWithHistory(*library_, {"# Trip\n\nbring a map", "# Trip\n\nbring a compass"});
    auto screen = show(1024, 768);
    // Two texts make one version: "bring a map". The note's current text is "bring a compass".
    ASSERT_TRUE(navigation(*screen)->openNote(idText(note.id)));
    QCoreApplication::processEvents();

    chooseMenuBarHistory(*screen);
    // Choosing the menu item sets the note view's showHistory, which the sheet's visibility
    // follows.
    ASSERT_TRUE(noteView(*screen)->showHistory());
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "history.done"); }));
    YelkHistoryView* history = sheet(*screen);
    ASSERT_EQ(history->count(), 1);
    const QString button = "history-version-" + QString::fromStdString(history->versions()[0].id.string());
    QQuickItem* version = screen->find(button);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(description(version), "Selected. 0 attachments");
    EXPECT_EQ(screen->text("history.summary"), "+1 / \u22121 lines");
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("history.summary")), "1 added line, 1 removed line");
    EXPECT_EQ(screen->text("history-source"), "# Trip\n\nbring a map");
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("history-source")), "Earlier version source");

    // Escape is "Done".
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
    EXPECT_FALSE(noteView(*screen)->showHistory());
    // Closing the sheet also drops its comparison.
    EXPECT_FALSE(history->hasComparison());

    // The note's menu opens it again; the restore closes it and the editor
    // shows the version.
    ASSERT_TRUE(screen->click("mobile.note.more"));
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.note.history"); }));
    screen->grab();  // lays the menu out where it will be clicked
    ASSERT_TRUE(screen->click("mobile.note.history"));
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "history-restore"); }));
    // Restoring closes the sheet and puts the version's text into both the library's draft and the
    // editor.
    ASSERT_TRUE(screen->click("history-restore"));
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
    EXPECT_FALSE(noteView(*screen)->showHistory());
    EXPECT_EQ(library_->draft(), "# Trip\n\nbring a map");
    EXPECT_EQ(noteView(*screen)->text(), "# Trip\n\nbring a map");

    // Reopened, the state from before the restore comes first.
    noteView(*screen)->openHistory();
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "history.done"); }));
    ASSERT_GE(history->count(), 2);
    EXPECT_EQ(history->data(history->index(0), YelkHistoryView::ReasonRole).toString(), "Before version restore");
    EXPECT_EQ(history->source(), "# Trip\n\nbring a compass");
    ASSERT_TRUE(screen->click("history.done"));
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
}

TEST_F(HistoryView, LockingTheNoteClosesTheSheetOfAProtectedNote) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = noteWithHistory(*library_, {"# Secret\n\none", "# Secret\n\ntwo"});
    // The note is protected, and the probe gives the library its session key, so the history can
    // be compared while the note is unlocked.
    const Note secret = protect(*library_, *library_->repository()->note(note.id));
    MobileLibraryProbe::setSessionKey(*library_, secret.id, keyOf(secret));
    auto screen = show(1024, 768);
    ASSERT_TRUE(navigation(*screen)->openNote(idText(note.id)));
    QCoreApplication::processEvents();
    noteView(*screen)->openHistory();
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "history-source"); }));
    ASSERT_TRUE(sheet(*screen)->hasComparison());

    // Locking every note makes the sheet close itself and drop its comparison.
    library_->lockAll();
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
    EXPECT_FALSE(noteView(*screen)->showHistory());
    EXPECT_FALSE(sheet(*screen)->hasComparison());
}

// A version stored damaged is left out of the strip, which lists the
// others, and the sheet says how many could not be read.
TEST_F(HistoryView, VersionsThatCannotBeReadAreLeftOutAndTold) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = noteWithHistory(*library_, {"# Trip\n\nbring a map", "# Trip\n\nbring a compass",
                                                  "# Trip\n\nbring a compass\nand a hat"});
    ASSERT_TRUE(library_->select(note.id));
    const auto versions = library_->repository()->noteHistory(note.id);
    ASSERT_EQ(versions.size(), 2u);
    // Cutting the older version's stored payload down to its first 150 characters leaves it
    // unreadable. It is counted in the notice rather than reported as an error.
    NoteRepositoryProbe::damageVersion(*library_->repository(), versions[1].id, "substr(payload, 1, 150)");
    auto view = openView(*library_, note);
    ASSERT_EQ(view->count(), 1);
    EXPECT_EQ(view->versions().front().id, versions[0].id);
    EXPECT_TRUE(view->hasComparison());
    EXPECT_EQ(view->errorMessage(), "");
    EXPECT_EQ(view->unreadableNotice(), "One earlier version of this note could not be read.");

    // The notes list is shown first so only one note screen exists at a time, also on compact
    // looks.
    const auto present = [&](uitest::QmlScreen& screen) {
        navigation(screen)->showNotesList();
        ASSERT_TRUE(navigation(screen)->openNote(idText(note.id)));
        QCoreApplication::processEvents();
        noteView(screen)->openHistory();
        ASSERT_TRUE(uitest::eventually([&] { return shown(screen, "history.done"); }));
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto screen = show(look);
        present(*screen);
        EXPECT_TRUE(shown(*screen, "history-version-" + idText(versions[0].id)));
        EXPECT_TRUE(shown(*screen, "history-restore"));
        ASSERT_TRUE(shown(*screen, "history.unreadable"));
        EXPECT_EQ(screen->text("history.unreadable"), "One earlier version of this note could not be read.");
        screen->saveGrab(QStringLiteral("History-%1-unreadable").arg(look.name));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
    }

    // None readable: no fresh page, which would say there is no history, but
    // that the versions can't be read, and how many under it.
    NoteRepositoryProbe::damageVersion(*library_->repository(), versions[0].id,
                                       "json_set(CAST(payload AS TEXT), '$.id', 'x')");
    view = openView(*library_, note);
    EXPECT_EQ(view->count(), 0);
    EXPECT_EQ(view->errorMessage(), "");
    EXPECT_EQ(view->unreadableNotice(), "2 earlier versions of this note could not be read.");
    auto screen = show(looks[0]);
    present(*screen);
    // With nothing readable, the "cannot read" state is shown in place of the empty "fresh page"
    // state.
    EXPECT_FALSE(shown(*screen, "history.empty"));
    EXPECT_TRUE(shown(*screen, "history.cannotRead"));
    ASSERT_TRUE(shown(*screen, "history.unreadable"));
    EXPECT_EQ(screen->text("history.unreadable"), "2 earlier versions of this note could not be read.");
    screen->saveGrab(QStringLiteral("History-%1-none-readable").arg(looks[0].name));
}

// A history whose list cannot be read at all (its page damaged) is never
// told as a fresh page: the sheet says the versions can't be read, and why
// under it.
TEST_F(HistoryView, AHistoryThatCannotBeListedIsNotToldAsAFreshPage) {
    Note note;
    {
        auto library = open({"--uitesting"}, data() / "Lib" / "Local", false);
        note = noteWithHistory(*library, {"# Trip\n\nbring a map", "# Trip\n\nbring a compass",
                                          "# Trip\n\nbring a compass\nand a hat"});
    }
    // Damaging the root of the "noteHistory" table makes the list itself unreadable, not just
    // single versions.
    yelk::testing::DamagedDatabase(data() / "Lib" / "Local" / "Library.sqlite").damageRoot("noteHistory");
    // The history stays damaged: no room to keep the damaged file and mend it.
    const yelk::testing::NoRoomForADamagedCopy noRoom;
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    ASSERT_TRUE(library_->recordsDamaged());
    library_->dismissNotice();  // read: the sheet is what is looked at
    ASSERT_TRUE(library_->select(note.id));
    auto view = openView(*library_, note);
    EXPECT_EQ(view->count(), 0);
    // A list that cannot be read is flagged as such and names the damaged file in the error. It is
    // not shown as an empty history.
    EXPECT_TRUE(view->historyUnreadable());
    EXPECT_EQ(view->errorMessage(), "Couldn't read \"Library.sqlite\": the file is damaged.");

    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto screen = show(look);
        navigation(*screen)->showNotesList();
        ASSERT_TRUE(navigation(*screen)->openNote(idText(note.id)));
        QCoreApplication::processEvents();
        noteView(*screen)->openHistory();
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "history.done"); }));
        EXPECT_FALSE(shown(*screen, "history.empty"));
        EXPECT_TRUE(shown(*screen, "history.cannotRead"));
        EXPECT_EQ(screen->text("history.cannotRead.title"), "Earlier versions can\u2019t be read");
        EXPECT_TRUE(shown(*screen, "history.error"));
        screen->saveGrab(QStringLiteral("History-%1-cannot-read").arg(look.name));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
    }
}

TEST_F(HistoryView, GrabsOfEachState) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = noteWithHistory(*library_, {"# Trip\n\nbring a map\nand water", "# Trip\n\nbring a compass",
                                                  "# Trip\n\nbring a compass\nand a hat"});
    // A note with no earlier versions, used for the empty state.
    const Note fresh = add(*library_, "# Fresh\n\nnothing earlier");
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto screen = show(look);
        const QString name = QStringLiteral("History-%1-").arg(look.name);
        const auto present = [&](const Note& shownNote) {
            // One note screen at a time, also on the compact Notes stack.
            navigation(*screen)->showNotesList();
            ASSERT_TRUE(navigation(*screen)->openNote(idText(shownNote.id)));
            QCoreApplication::processEvents();
            noteView(*screen)->openHistory();
            ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "history.done"); }));
        };

        present(note);
        ASSERT_TRUE(shown(*screen, "history-restore"));
        screen->saveGrab(name + "earlier");
        ASSERT_TRUE(screen->click("history.showCurrent"));
        EXPECT_EQ(screen->text("history-source"), "# Trip\n\nbring a compass\nand a hat");
        screen->saveGrab(name + "current");

        // A failed comparison: the error under the strip, the highlight kept.
        YelkHistoryView* history = sheet(*screen);
        // Reconfiguring the shown sheet's view with a compare that always throws gives the error
        // state. The comparison is hidden and the error is shown under the strip.
        history->configure(library_->repository(), note.id, false,
                           [](const Uuid&) -> NoteVersionComparison {
                               throw YelkError::unavailable("This earlier version is no longer available.");
                           },
                           [](const Uuid&) {});
        history->load();
        EXPECT_TRUE(shown(*screen, "history.error"));
        EXPECT_FALSE(shown(*screen, "history-source"));
        screen->saveGrab(name + "error");
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));

        present(fresh);
        EXPECT_TRUE(shown(*screen, "history.empty"));
        EXPECT_EQ(screen->text("history.empty.title"), "A fresh page");
        screen->saveGrab(name + "empty");

        history = sheet(*screen);
        // Configured as locked with no callbacks, the sheet shows only the locked state, without
        // the list of versions.
        history->configure(library_->repository(), note.id, true, {}, {});
        history->load();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown(*screen, "history.locked"));
        EXPECT_FALSE(shown(*screen, "history.versions"));
        EXPECT_EQ(screen->text("history.locked.title"), "Unlock this note first");
        EXPECT_EQ(screen->text("history.locked.description"),
                  "Version contents stay private until the note is unlocked.");
        screen->saveGrab(name + "locked");
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "history.done"); }));
    }
}

}  // namespace
}  // namespace yelk
