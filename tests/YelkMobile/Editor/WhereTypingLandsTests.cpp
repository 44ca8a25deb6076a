// Where the next typed words land when the open note, or its text, changes
// under the user: a note that opens takes the keyboard where the reader goes
// on (a new one with its title selected, a capture's note at the end of its
// words), a text replaced in place keeps the caret at its place in the
// words, and an inserted table leaves it on a line of its own. Every way a
// note comes into the editor is tried at a desktop and a phone width, and
// the words are read back from the library.

#include <QQuickWindow>
#include <QTest>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "Library/MobileLibrary.hpp"
#include "Workflow/MobileQuickCapture.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Services/NoteTemplate.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class WhereTypingLands : public uitest::NoteWindowFixture {
protected:
    /// The app with the services of the program: leaving the foreground locks protected notes.
    void SetUp() override {
        NoteWindowFixture::SetUp();
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    static constexpr QSize sizes[] = {{1100, 760}, {390, 844}};

    /// A way of bringing a note into the editor: it leaves the note `id`
    /// open, its text holding the keyboard, and says what the note must
    /// hold once `typed` is typed there.
    struct Arrival {
        Uuid id;
        std::string expected;
    };
    struct Way {
        const char* name;
        QString typed;
        std::function<Arrival(QmlScreen&)> bring;
    };

    static void typeText(QmlScreen& screen, const QString& text) {
        for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
        QCoreApplication::processEvents();
    }
    /// A new note holding `markdown`, listed.
    Note added(const std::string& markdown, bool trashed = false) {
        const Note note = add(*library_, markdown, false, trashed);
        library_->refresh();
        return note;
    }
    /// Whether the note `id` is open and its text holds the keyboard.
    static bool inTheEditor(QmlScreen& screen, const Uuid& id) {
        MobileNoteView* view = noteView(screen);
        QQuickItem* editor = visibleItem(screen, "mobile.note.editor");
        return view != nullptr && view->hasCurrent() && editor != nullptr && editor->hasActiveFocus() &&
               view->noteID().compare(QString::fromStdString(id.string()), Qt::CaseInsensitive) == 0 &&
               view->editor()->textView() != nullptr && view->editor()->textView()->text() == view->text();
    }
    /// The stored text of the note `id` once the draft is saved (opened when protected).
    std::string stored(const Uuid& id) {
        EXPECT_TRUE(library_->flush());
        return storedText(*library_, id);
    }
    /// The id of the selected note once it has changed from `before`.
    Uuid newlySelected(const std::optional<Uuid>& before) {
        EXPECT_TRUE(eventually([&] { return library_->selectedID() && library_->selectedID() != before; }));
        return library_->selectedID().value_or(Uuid());
    }
    /// Clicks the row of `note` in the note list (shown first at a phone width).
    void clickRow(QmlScreen& screen, const Note& note) {
        if (!navigation(screen)->regular()) navigation(screen)->showNotesList();
        ASSERT_TRUE(clickVisible(screen, "mobile.note.row." + QString::fromStdString(note.id.string())));
    }
    /// Opens `note` with the caret at the end of its text by a click and Ctrl+End.
    void openAtItsEnd(QmlScreen& screen, const Note& note) {
        openNote(screen, note);
        ASSERT_TRUE(clickVisible(screen, "mobile.note.editor"));
        screen.key(Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return inTheEditor(screen, note.id); }));
    }
    /// Unlocks the open note in the password sheet by keys.
    void unlockByKeys(QmlScreen& screen) {
        ASSERT_TRUE(clickVisible(screen, "mobile.note.unlockPassword"));
        QQuickItem* field = nullptr;
        ASSERT_TRUE(eventually([&] {
            field = visibleItem(screen, "mobile.note.password");
            return field != nullptr && field->hasActiveFocus();
        }));
        typeText(screen, QString::fromLatin1(password));
        screen.key(Qt::Key_Return);
    }
    /// Quick Capture by its shortcut: `words` typed and saved to the Inbox with Ctrl+S.
    void captureByKeys(QmlScreen& screen, const QString& words) {
        screen.key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        QQuickItem* field = nullptr;
        ASSERT_TRUE(eventually([&] {
            field = visibleItem(screen, "mobile.capture.text");
            return field != nullptr && field->hasActiveFocus();
        }));
        typeText(screen, words);
        screen.key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return visibleItem(screen, "mobile.capture.text") == nullptr; }));
    }
    /// The Inbox note `words` made, as it is stored once `after` is typed
    /// where the user goes on: after the words, before the #inbox line.
    static std::string captured(const std::string& words, const std::string& after) {
        return words + after + MobileQuickCapture::inboxSuffix;
    }
    /// A note in the Trash whose reader left it after "Do it" (offset 18).
    Note trashedAndRead() {
        const Note note = added("# Old plans\n\nDo it later", true);
        LibraryWorkflow::open(library_->repository()->root())->rememberPosition({18, 0}, note.id);
        return note;
    }
    static constexpr const char* readOnFromDoIt = "# Old plans\n\nDo it first later";
    /// "Restore note" in the context menu of `note`'s row in the Trash.
    void restoreByItsRow(QmlScreen& screen, const Note& note) {
        library_->chooseFilter("trash");
        if (!navigation(screen)->regular()) navigation(screen)->showNotesList();
        const QString name = "mobile.note.row." + QString::fromStdString(note.id.string());
        ASSERT_TRUE(eventually([&] { return visibleItem(screen, name) != nullptr; }));
        screen.grab();
        QQuickItem* row = visibleItem(screen, name);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(screen.window(), Qt::RightButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        ASSERT_TRUE(clickVisible(screen, "menu.second"));
    }
    /// Unlocks the open protected note by keys and waits for its text to have the keyboard.
    void unlockIntoTheEditor(QmlScreen& screen, const Uuid& id) {
        unlockByKeys(screen);
        ASSERT_TRUE(eventually([&] { return inTheEditor(screen, id); }));
    }
    /// Quick Capture while `before` holds the keyboard: the capture's note
    /// opens with the caret at the end of its words.
    /// The note's version `earlier` restored from Note history over `current`,
    /// with the caret at `caret` (else at the end of the text).
    Way restoreWay(const char* name, QString typed, std::string earlier, std::string current,
                   std::optional<std::int64_t> caret, std::string expected) {
        return {name, typed, [=, this](QmlScreen& screen) -> Arrival {
                    Note note = added(earlier);
                    clock_->advance(600);
                    note.markdown = current;
                    note = library_->repository()->save(note, true);
                    openAtItsEnd(screen, note);
                    if (caret) noteView(screen)->editor()->textView()->setSelectedRange({*caret, 0});
                    EXPECT_TRUE(openSubmenuEntry(screen, "mobile.note.history"));
                    EXPECT_TRUE(clickVisible(screen, "history-restore"));
                    EXPECT_TRUE(eventually([&] { return !shown(screen, "history.done"); }));
                    return {note.id, expected};
                }};
    }
    Way captureWay(const char* name, std::function<void(QmlScreen&)> before, std::string words) {
        return {name, " after", [this, before, words](QmlScreen& screen) -> Arrival {
                    before(screen);
                    const auto selected = library_->selectedID();
                    captureByKeys(screen, QString::fromStdString(words));
                    return {newlySelected(selected), captured(words, " after")};
                }};
    }

    /// Every way a note comes into the editor.
    std::vector<Way> ways() {
        const Date today = library_->clock()->now();
        const std::string meeting = NoteTemplate::all()[1].markdown(today);
        return {
            {"a click on its row", " and eggs",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = added("# Groceries\n\nMilk");
                 clickRow(screen, note);
                 return {note.id, "# Groceries\n\nMilk and eggs"};
             }},
            {"a click on the row of a note read before", "Oat ",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = added("# Breakfast\n\nMilk and bread");
                 LibraryWorkflow::open(library_->repository()->root())->rememberPosition({13, 0}, note.id);
                 clickRow(screen, note);
                 return {note.id, "# Breakfast\n\nOat Milk and bread"};
             }},
            {"Ctrl+N", "Errands",
             [this](QmlScreen& screen) -> Arrival {
                 const auto selected = library_->selectedID();
                 screen.key(Qt::Key_N, Qt::ControlModifier);
                 const Uuid id = newlySelected(selected);
                 EXPECT_TRUE(eventually([&] { return inTheEditor(screen, id); }));
                 return {id, "# Errands\n\n"};
             }},
            {"a template", "Budget review",
             [this, meeting](QmlScreen& screen) -> Arrival {
                 const auto selected = library_->selectedID();
                 screen.key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
                 EXPECT_TRUE(clickVisible(screen, "template-meeting"));
                 return {newlySelected(selected), "# Budget review" + meeting.substr(meeting.find('\n'))};
             }},
            captureWay(
                "Quick Capture over a note",
                [this](QmlScreen& screen) { openAtItsEnd(screen, added("# Open\n\nwhile capturing")); },
                "Capture over a note QCP1"),
            captureWay(
                "Quick Capture over a protected note",
                [this](QmlScreen& screen) {
                    openNote(screen, protect(*library_, added("# Private diary\n\nentry")));
                    unlockByKeys(screen);
                    ASSERT_TRUE(eventually([&] { return visibleItem(screen, "mobile.note.editor") != nullptr; }));
                },
                "Capture over protected QCP2"),
            captureWay(
                "Quick Capture from the search field",
                [this](QmlScreen& screen) {
                    if (!navigation(screen)->regular()) navigation(screen)->showNotesList();
                    ASSERT_TRUE(clickVisible(screen, "mobile.note.search"));
                    ASSERT_TRUE(eventually([&] {
                        QQuickItem* focused = screen.window()->activeFocusItem();
                        return focused != nullptr && focused->objectName() == "mobile.note.search";
                    }));
                },
                "Capture from search QCP3"),
            {"a link", " and eggs",
             [this](QmlScreen& screen) -> Arrival {
                 // A title of its own at each width: a link to a title two notes share asks which.
                 const std::string title = "Shopping " + std::to_string(++shoppingLists_);
                 const Note target = added("# " + title + "\n\nBread");
                 openAtItsEnd(screen, added("# Plans\n\nSee [[" + title + "]]"));
                 noteView(screen)->links()->route(QString::fromStdString("yelk-wiki:" + title).replace(u' ', QStringLiteral("%20")));
                 return {target.id, "# " + title + "\n\nBread and eggs"};
             }},
            {"a note put back from the Trash by its menu", " first",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = trashedAndRead();
                 openNote(screen, note);
                 EXPECT_TRUE(openSubmenuEntry(screen, "mobile.note.trash"));
                 EXPECT_TRUE(eventually([&] { return !library_->repository()->note(note.id)->isTrashed; }));
                 return {note.id, readOnFromDoIt};
             }},
            {"a note put back from the Trash by its row", " first",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = trashedAndRead();
                 restoreByItsRow(screen, note);
                 EXPECT_TRUE(eventually([&] { return !library_->repository()->note(note.id)->isTrashed; }));
                 return {note.id, readOnFromDoIt};
             }},
            {"the open note put back from the Trash by its row beside it", " first",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = trashedAndRead();
                 if (navigation(screen)->regular()) openNote(screen, note);
                 restoreByItsRow(screen, note);
                 EXPECT_TRUE(eventually([&] { return !library_->repository()->note(note.id)->isTrashed; }));
                 return {note.id, readOnFromDoIt};
             }},
            restoreWay("a version restored from the history", " after", "# Diary\n\nRestored back words",
                       "# Diary\n\nshort", std::nullopt, "# Diary\n\nRestored back words after"),
            restoreWay("a version restored that differs at both ends, the caret between words", "oat ",
                       "# Plans\n\nBuy milk and bread #weekend", "# Plans A\n\nBuy milk and bread #weekend\n\nlater",
                       15, "# Plans\n\nBuy oat milk and bread #weekend"),
            {"an unlock after Protect", "P2",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = added("# Journal\n\nday one");
                 openAtItsEnd(screen, note);
                 typeText(screen, "P1");
                 noteView(screen)->setPasswordAction("protect");
                 QQuickItem* field = nullptr;
                 EXPECT_TRUE(eventually([&] {
                     field = visibleItem(screen, "mobile.note.password");
                     return field != nullptr && field->hasActiveFocus();
                 }));
                 typeText(screen, QString::fromLatin1(password));
                 QTest::keyClick(screen.window(), Qt::Key_Tab);
                 typeText(screen, QString::fromLatin1(password));
                 screen.key(Qt::Key_Return);
                 EXPECT_TRUE(eventually([&] { return library_->repository()->note(note.id)->isProtected(); }));
                 EXPECT_TRUE(eventually([&] { return !shown(screen, "mobile.note.password"); }));
                 noteView(screen)->lockNote();
                 unlockByKeys(screen);
                 return {note.id, "# Journal\n\nday oneP1P2"};
             }},
            {"an unlock after a restart", " safe",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = protect(*library_, added("# Secret\n\nkept here"));
                 LibraryWorkflow::open(library_->repository()->root())->rememberPosition({14, 0}, note.id);
                 openNote(screen, note);
                 unlockByKeys(screen);
                 return {note.id, "# Secret\n\nkept safe here"};
             }},
            {"an unlock after the window left the foreground", "W2",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = protect(*library_, added("# Private diary\n\nto the end"));
                 openNote(screen, note);
                 unlockByKeys(screen);
                 EXPECT_TRUE(eventually([&] { return inTheEditor(screen, note.id); }));
                 screen.key(Qt::Key_End, Qt::ControlModifier);
                 typeText(screen, "W1");
                 for (const auto phase : {YelkScenePhase::inactive, YelkScenePhase::background}) {
                     uitest::setScenePhase(scenePhase_, phase);
                 }
                 EXPECT_TRUE(eventually([&] { return library_->isLocked(); }));
                 for (const auto phase : {YelkScenePhase::inactive, YelkScenePhase::active}) {
                     uitest::setScenePhase(scenePhase_, phase);
                 }
                 unlockByKeys(screen);
                 return {note.id, "# Private diary\n\nto the endW1W2"};
             }},
            {"an unlock after the idle lock", "I2",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = protect(*library_, added("# Idle diary\n\nfirst last"));
                 openNote(screen, note);
                 unlockIntoTheEditor(screen, note.id);
                 textView(screen)->setSelectedRange({19, 0});
                 typeText(screen, "I1");
                 scheduler_->advance(MobileLibrary::automaticLockDelay);
                 EXPECT_TRUE(eventually([&] { return visibleItem(screen, "mobile.note.unlockPassword") != nullptr; }));
                 unlockByKeys(screen);
                 return {note.id, "# Idle diary\n\nfirstI1I2 last"};
             }},
            {"a table inserted at the end", "After the table",
             [this](QmlScreen& screen) -> Arrival {
                 const Note note = added("# Prices\n\nRent");
                 openAtItsEnd(screen, note);
                 EXPECT_TRUE(clickVisible(screen, "mobile.table"));
                 EXPECT_TRUE(eventually([&] {
                     QQuickItem* field = visibleItem(screen, "mobile.table.header.1");
                     return field != nullptr && field->hasActiveFocus();
                 }));
                 screen.key(Qt::Key_A, Qt::ControlModifier);
                 typeText(screen, "Item");
                 QTest::keyClick(screen.window(), Qt::Key_Tab);
                 screen.key(Qt::Key_A, Qt::ControlModifier);
                 typeText(screen, "Price");
                 screen.key(Qt::Key_S, Qt::ControlModifier);
                 EXPECT_TRUE(eventually([&] { return !shown(screen, "mobile.table.grid"); }));
                 return {note.id, "# Prices\n\nRent\n\n| Item | Price |\n| --- | --- |\n|  |  |\n\nAfter the table"};
             }},
        };
    }
    int shoppingLists_ = 0;
    /// Opens the note actions menu and clicks its entry `name`.
    static bool openSubmenuEntry(QmlScreen& screen, const char* name) {
        if (!clickVisible(screen, "mobile.note.more")) return false;
        return clickVisible(screen, name);
    }
};

TEST_F(WhereTypingLands, EveryWayANoteComesIntoTheEditorTakesTheNextWordsWhereTheUserGoesOn) {
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        for (const Way& way : ways()) {
            SCOPED_TRACE(way.name);
            auto screen = show(size.width(), size.height());
            const Arrival arrival = way.bring(*screen);
            EXPECT_TRUE(eventually([&] { return inTheEditor(*screen, arrival.id); })) << "the note takes the keys";
            typeText(*screen, way.typed);
            screen->saveGrab(QStringLiteral("WhereTypingLands-%1-%2")
                                 .arg(size.width())
                                 .arg(QString::fromLatin1(way.name).replace(u' ', u'-')));
            EXPECT_EQ(stored(arrival.id), arrival.expected);
            library_->lockAll();
            library_->chooseFilter("all");
        }
    }
}

// A window shown with no note open has the keyboard in the search field:
// the first words typed search, at a desktop's width and a phone's.
TEST_F(WhereTypingLands, AWindowShownWithNoNoteOpenTakesTheFirstWordsInTheSearchField) {
    added("# Garden plan\n\nBeans and yak wool");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        library_->setQuery(QString());
        auto screen = show(size.width(), size.height());
        EXPECT_TRUE(eventually([&] { return uitest::keyboardIn(*screen, "mobile.note.search"); }))
            << "the keyboard is not in the search field";
        typeText(*screen, "yak");
        EXPECT_TRUE(eventually([&] { return library_->query() == QStringLiteral("yak"); }))
            << library_->query().toStdString();
        screen->saveGrab(QStringLiteral("WhereTypingLands-start-%1").arg(size.width()));
    }
}

// Keys typed in the very turn a link opens another note in the same place
// never carry the note being left into the one that opens.
TEST_F(WhereTypingLands, KeysTypedAsALinkOpensAnotherNoteNeverCopyTheNoteLeft) {
    auto screen = show(1100, 760);
    const Note target = added("# Shopping list\n\nBread");
    const Note plans = added("# Plans\n\nSee [[Shopping list]]");
    openAtItsEnd(*screen, plans);
    noteView(*screen)->links()->route("yelk-wiki:Shopping%20list");
    typeText(*screen, " and eggs");
    ASSERT_TRUE(eventually([&] { return inTheEditor(*screen, target.id); }));
    const std::string shopping = stored(target.id);
    EXPECT_TRUE(shopping.starts_with("# Shopping list\n\nBread")) << shopping;
    EXPECT_EQ(stored(plans.id), "# Plans\n\nSee [[Shopping list]]");
}

// At a phone width the capture's note opens on its own over the note list,
// whatever note was open: "< Notes" goes back to the note list at once,
// never to the note that was open before, nor to a page left opening forever.
TEST_F(WhereTypingLands, BackFromACapturesNoteAtAPhoneWidthLeadsToTheNotes) {
    auto screen = show(390, 844);
    openAtItsEnd(*screen, added("# Open\n\nbefore the capture"));
    captureByKeys(*screen, "Back from the capture");
    ASSERT_TRUE(eventually([&] { return visibleItem(*screen, "mobile.note.editor") != nullptr; }));
    EXPECT_EQ(navigation(*screen)->path().size(), 1);
    ASSERT_TRUE(clickVisible(*screen, "notesBack"));
    EXPECT_TRUE(eventually([&] { return visibleItem(*screen, "noteScreen") == nullptr; })) << "the notes are shown";
    screen->saveGrab(QStringLiteral("WhereTypingLands-back"));
    EXPECT_EQ(visibleItem(*screen, "mobile.note.opening"), nullptr) << "no page waits for its note";
    EXPECT_NE(visibleItem(*screen, "mobile.note.list"), nullptr);
}

// Keys typed while the window's thread is still busy with the step that
// moves the keyboard (they come in behind it, before the text has the
// keyboard) wait for the text and go on where the user goes on, in order.
TEST_F(WhereTypingLands, KeysTypedWhileTheKeyboardIsOnItsWayGoIntoTheNote) {
    /// Keys that come in behind what the window's thread is busy with: now,
    /// or once the note's next change (of the selection or of its lock) sets going.
    struct Keys {
        std::function<void(const QString&)> now, next;
    };
    struct Case {
        const char* name;
        std::function<Arrival(QmlScreen&, const Keys& keys)> run;
    };
    const std::vector<Case> cases = {
        {"an unlock",
         [this](QmlScreen& screen, const Keys& keys) -> Arrival {
             const Note note = protect(*library_, added("# Journal\n\nday one"));
             openNote(screen, note);
             unlockIntoTheEditor(screen, note.id);
             screen.key(Qt::Key_End, Qt::ControlModifier);
             typeText(screen, "P1");
             noteView(screen)->lockNote();
             EXPECT_TRUE(eventually([&] { return visibleItem(screen, "mobile.note.unlockPassword") != nullptr; }));
             keys.next("P2");
             unlockByKeys(screen);
             return {note.id, "# Journal\n\nday oneP1P2"};
         }},
        {"the unlock running",
         [this](QmlScreen& screen, const Keys& keys) -> Arrival {
             const Note note = protect(*library_, added("# Journal\n\nday two"));
             openNote(screen, note);
             unlockByKeys(screen);
             keys.now("U1");
             return {note.id, "# Journal\n\nday twoU1"};
         }},
        {"a click on a row",
         [this](QmlScreen& screen, const Keys& keys) -> Arrival {
             const Note note = added("# Groceries\n\nMilk");
             keys.next(" and eggs");
             clickRow(screen, note);
             return {note.id, "# Groceries\n\nMilk and eggs"};
         }},
        {"a note put back from the Trash by its menu",
         [this](QmlScreen& screen, const Keys& keys) -> Arrival {
             const Note note = trashedAndRead();
             openNote(screen, note);
             keys.next(" first");
             EXPECT_TRUE(openSubmenuEntry(screen, "mobile.note.trash"));
             return {note.id, readOnFromDoIt};
         }},
        {"Quick Capture",
         [this](QmlScreen& screen, const Keys& keys) -> Arrival {
             const auto selected = library_->selectedID();
             keys.next(" after");
             captureByKeys(screen, "Captured QCP4");
             return {newlySelected(selected), captured("Captured QCP4", " after")};
         }},
    };
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            auto screen = show(size.width(), size.height());
            QWindow* window = screen->window();
            const auto post = [window](const QString& text) {
                for (const QChar c : text) {
                    const int key = c == u' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode());
                    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, {}, QString(c)));
                    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, key, {}, QString(c)));
                }
            };
            const auto next = [this, window, post](const QString& text) {
                auto once = std::make_shared<QList<QMetaObject::Connection>>();
                const auto postOnce = [post, text, once] {
                    for (const auto& connection : *once) QObject::disconnect(connection);
                    post(text);
                };
                for (const auto signal : {&MobileLibrary::selectedIDChanged, &MobileLibrary::selectedNoteChanged,
                                          &MobileLibrary::isLockedChanged}) {
                    once->append(QObject::connect(library_.get(), signal, window, postOnce));
                }
            };
            const Arrival arrival = test.run(*screen, {post, next});
            EXPECT_TRUE(eventually([&] { return inTheEditor(*screen, arrival.id); })) << "the note takes the keys";
            screen->saveGrab(QStringLiteral("WhereTypingLands-on-its-way-%1-%2")
                                 .arg(size.width())
                                 .arg(QString::fromLatin1(test.name).replace(u' ', u'-')));
            EXPECT_EQ(stored(arrival.id), arrival.expected);
            library_->lockAll();
        }
    }
}

}  // namespace
}  // namespace yelk
