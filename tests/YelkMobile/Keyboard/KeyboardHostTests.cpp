// The keyboard host and the menu bar on a fixture window: the chords run once
// per press only while the window is usable and the bundles allow it, the
// menus follow the router, and the keyboard goes back to the root screen
// without being taken from a text input.

#include <QClipboard>
#include <QInputMethodEvent>
#include <QQmlListReference>
#include <QTest>
#include <gtest/gtest.h>

#include "YelkMobile/Keyboard/KeyboardBundles.hpp"
#include "Keyboard/MobileKeyboardHost.hpp"
#include "Support/Ui/UiTestHarness.hpp"

namespace yelk {
namespace {

using keyboardtest::Calls;
using keyboardtest::libraryActions;
using keyboardtest::noteActions;
using uitest::QmlScreen;
using Command = MobileKeyboardCommands::Command;

// publish() always uses this one ID, so a republished note bundle keeps the same owner.
const QUuid noteID = QUuid::fromString(QStringLiteral("{0c0c0c0c-0000-4000-8000-00000000000c}"));

// YELK_TEST_DATA is a directory path pasted in as a string literal; the QML engine gets the
// fixture as a file URL.
QString fixture() { return QUrl::fromLocalFile(YELK_TEST_DATA "/KeyboardFixture.qml").toString(); }

// Each chord and the action it runs.
const std::pair<QKeyCombination, const char*> chords[] = {
    {Qt::CTRL | Qt::SHIFT | Qt::Key_F, "search"},
    {Qt::CTRL | Qt::Key_1, "notes"},
    {Qt::CTRL | Qt::Key_2, "browse"},
    {Qt::CTRL | Qt::Key_BracketLeft, "back"},
    {Qt::CTRL | Qt::Key_Comma, "settings"},
    {Qt::CTRL | Qt::Key_N, "newNote"},
    {Qt::CTRL | Qt::ALT | Qt::Key_N, "templates"},
    {Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_N, "capture"},
    {Qt::CTRL | Qt::META | Qt::Key_E, "focus"},
    {Qt::CTRL | Qt::META | Qt::Key_M, "toggleSource"},
    {Qt::CTRL | Qt::ALT | Qt::Key_I, "information"},
};

// Each test gets a fresh router, scene phase, counter and QML window. The window receives the
// router and scene phase as initial properties, and nothing is published until a test calls
// publish().
class KeyboardHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The phase is made active before the screen loads, so the host starts out usable.
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        screen_ = std::make_unique<QmlScreen>(
            fixture(),
            QVariantMap{{"router", QVariant::fromValue(&router_)}, {"scenePhase", QVariant::fromValue(&scenePhase_)}},
            720, 480);
        // The host also depends on window activation: another active window turns canNavigate off,
        // so setup waits for activation before any key is sent.
        ASSERT_NE(screen_->window(), nullptr);
        screen_->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_->window()));
        // The fixture exposes its objects as window properties; qobject_cast gives null for a
        // missing name or the wrong type, which this assertion catches.
        host_ = object<MobileKeyboardHost>("host");
        ASSERT_NE(host_, nullptr);
    }
    // Puts the phase back to active in case a test left the scene inactive.
    void TearDown() override { uitest::setScenePhase(scenePhase_, YelkScenePhase::active); }

    template <typename T = QObject>
    T* object(const char* name) const {
        return qobject_cast<T*>(screen_->window()->property(name).value<QObject*>());
    }
    // Replaces both bundles with fresh counting actions. With the defaults every chord is allowed,
    // and the note bundle is always registered under noteID with source mode off.
    void publish(bool isAvailable = true, bool canGoBack = true, bool hasModal = false, bool canEdit = true) {
        router_.setLibrary(libraryActions(calls_, isAvailable, canGoBack));
        router_.setNote(noteActions(calls_, hasModal, canEdit), noteID);
    }
    // The click goes to the window, so whichever item has the keyboard receives it, as with a real
    // key press.
    void press(QKeyCombination chord) { QTest::keyClick(screen_->window(), chord.key(), chord.keyboardModifiers()); }
    // Presses every chord once; the number of actions that ran.
    int pressAll() {
        // Clears the counter first, so the total covers only this round.
        calls_.reset();
        for (const auto& [chord, action] : chords) {
            press(chord);
        }
        // With everything allowed this is 11, one run for each entry of chords.
        return calls_.total();
    }
    QQuickItem* focused() const { return screen_->window()->activeFocusItem(); }
    /// The menu of the menu bar at `index`.
    QObject* menu(int index) const { return QQmlListReference(object("menus"), "menus").at(index); }
    /// The item at `index` of `menu`.
    static QQuickItem* menuItem(QObject* menu, int index) {
        QQuickItem* item = nullptr;
        // itemAt is called through the meta-object because the menu is a QML type; item stays null
        // if the call fails.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        return item;
    }
    /// The titles of the enabled items of `menu` as they show when it opens.
    QStringList enabledItems(QObject* menu) const {
        // The enabled state is read from an open menu, because that is the state a person sees.
        QMetaObject::invokeMethod(menu, "open");
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
        QStringList titles;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = menuItem(menu, i);
            // Only QQuickMenuItem entries count; any other item in the menu is skipped.
            if (item->inherits("QQuickMenuItem") && item->isEnabled()) titles << item->property("text").toString();
        }
        QMetaObject::invokeMethod(menu, "close");
        // Waits until the menu is fully hidden, so the next open starts from a closed menu.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
        return titles;
    }
    /// Opens `menu` and clicks its item titled `title`, as a person chooses it.
    void choose(QObject* menu, const QString& title) const {
        QMetaObject::invokeMethod(menu, "open");
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
        // count is read again on each turn, not cached.
        for (int i = 0; i < menu->property("count").toInt(); ++i) {
            QQuickItem* item = menuItem(menu, i);
            if (item->property("text").toString() != title) continue;
            ASSERT_TRUE(item->isEnabled()) << title.toStdString();
            // Clicks the middle of the item in scene coordinates, so the menu's own click handling
            // runs instead of a direct trigger.
            QTest::mouseClick(screen_->window(), Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
            return;
        }
        // Reached only when no item carries that title.
        FAIL() << "no item " << title.toStdString();
    }

    // Declared before screen_, so members are destroyed in reverse order and the window that
    // refers to the router and scene phase goes first.
    MobileKeyboardRouter router_;
    YelkScenePhase scenePhase_;
    Calls calls_;
    std::unique_ptr<QmlScreen> screen_;
    // Not owned here; it points into the window that screen_ owns.
    MobileKeyboardHost* host_ = nullptr;
};

// Each chord, pressed alone, must run its own action once and nothing else.
TEST_F(KeyboardHost, EachChordRunsItsActionOncePerPress) {
    publish();
    for (const auto& [chord, action] : chords) {
        SCOPED_TRACE(action);
        calls_.reset();
        press(chord);
        EXPECT_EQ(calls_[action], 1);
        EXPECT_EQ(calls_.total(), 1);
    }
    // A focused text field does not hold the chords back.
    ASSERT_TRUE(screen_->type("searchField", "x"));
    // All 11 chords still run while the search field has the keyboard.
    EXPECT_EQ(pressAll(), 11);
}

TEST_F(KeyboardHost, NoChordRunsWhileTheWindowIsNotUsableOrTheBundlesSayNo) {
    publish();
    auto* sheet = object("sheet");
    // Showing the sheet counts as a presentation, and while it is up no chord runs.
    sheet->setProperty("visible", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }));
    EXPECT_EQ(pressAll(), 0) << "a sheet is up";
    sheet->setProperty("visible", false);
    // Waits for the host's own view of presentations, not just the sheet, because the chords
    // follow the host.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host_->presentations()->presenting(); }));
    EXPECT_EQ(pressAll(), 11);

    // An inactive scene blocks every chord even though the bundles allow them.
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    EXPECT_EQ(pressAll(), 0) << "the scene is inactive";
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);

    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Checked through canNavigate rather than by pressing keys.
    EXPECT_FALSE(host_->canNavigate()) << "another window is active";
    other.close();
    // The fixture window takes activation back for the rest of the test.
    screen_->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen_->window()));

    // An input method composing text in the search field.
    ASSERT_TRUE(screen_->type("searchField", "k"));
    // A preedit string with no attributes opens a composition, as an input method does while the
    // user is still choosing characters.
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(screen_->find("searchField"), &composing);
    EXPECT_EQ(pressAll(), 0) << "a composition is open";
    // A commit with no preedit ends the composition, and the chords work again.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("か"));
    QCoreApplication::sendEvent(screen_->find("searchField"), &committed);
    EXPECT_EQ(pressAll(), 11) << "the composition ended";

    // An unavailable library blocks every chord, including the note chords.
    publish(false);
    EXPECT_EQ(pressAll(), 0) << "the library is not available";
    // The third argument sets hasModal on the note bundle, which blocks every chord.
    publish(true, true, true);
    EXPECT_EQ(pressAll(), 0) << "the note shows a sheet";
    // canGoBack and canEdit are off: the 8 library chords in the table lose back, giving 7, and
    // the three note chords (focus, toggleSource, information) give 0.
    publish(true, false, false, false);
    EXPECT_EQ(pressAll(), 7) << "locked note at the top of the list: library chords but back";
    EXPECT_EQ(calls_["back"], 0);

    // After hosting stops, even a freshly published bundle gets no chord.
    host_->stopKeyboardHosting();
    publish();
    EXPECT_EQ(pressAll(), 0) << "hosting ended";
}

TEST_F(KeyboardHost, TheHostsChordWinsOverAScreenCommandWithTheSameKeys) {
    publish();
    QJSEngine& engine = screen_->engine();
    // The counter lives on the JS global object, so the JS function can increment it and C++ can
    // read it back.
    QJSValue ran = engine.newObject();
    ran.setProperty("count", 0);
    engine.globalObject().setProperty("ran", ran);
    const QJSValue action = engine.evaluate(QStringLiteral("(function () { ran.count += 1 })"));
    // Refused because the host already owns Ctrl+N; the lowercase text still collides with it.
    EXPECT_FALSE(host_->addScreenCommand(QStringLiteral("ctrl+n"), action));
    // Ctrl+Shift+N is not one of the host's chords, so the screen may take it.
    EXPECT_TRUE(host_->addScreenCommand(QStringLiteral("Ctrl+Shift+N"), action));

    // The host's action runs and the screen command does not.
    press(Qt::CTRL | Qt::Key_N);
    EXPECT_EQ(calls_["newNote"], 1);
    EXPECT_EQ(ran.property("count").toInt(), 0);
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
    EXPECT_EQ(ran.property("count").toInt(), 1);
    EXPECT_EQ(calls_["newNote"], 1);
}

TEST_F(KeyboardHost, GivesTheKeyboardBackWithoutTakingItFromATextInput) {
    publish();
    QQuickItem* rootScreen = screen_->find("rootScreen");
    QQuickItem* search = screen_->find("searchField");
    // At start, with no text input focused, the root screen holds the keyboard.
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused() == rootScreen; }));

    // A library chord ends editing, runs, and the root screen takes the keyboard.
    ASSERT_TRUE(screen_->type("searchField", "x"));
    // A library chord pressed while the field is editing takes the keyboard back to the root
    // screen.
    press(Qt::CTRL | Qt::Key_1);
    EXPECT_EQ(calls_["notes"], 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused() == rootScreen; }));

    // A search action that focuses the field keeps it there.
    router_.setLibrary(MobileLibraryActions{true, {}, {}, {}, [&] { search->forceActiveFocus(); }, {}, {}, {}, {}, true, {}});
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_F);
    // A fixed wait gives any deferred focus move time to happen; a qWaitFor on the same check
    // would pass at once.
    QTest::qWait(20);
    EXPECT_EQ(focused(), search);
    // A republished bundle or an activation checks again, and leaves the field alone.
    publish();
    // Neither republishing nor a recovery pass may pull the keyboard out of a focused text input.
    host_->recoverKeyboardFocus();
    QTest::qWait(20);
    EXPECT_EQ(focused(), search);

    // The field stops editing: the root screen has the keyboard again.
    search->setFocus(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused() == rootScreen; }));
}

TEST_F(KeyboardHost, MenusEnableByTheRuleAndTheSourceToggleKeepsItsBinding) {
    auto* menus = object("menus");
    auto* commands = object<MobileKeyboardCommands>("commands");
    ASSERT_NE(menus, nullptr);
    const QQmlListReference menuList(menus, "menus");
    // The bar holds exactly four menus, in the order checked below.
    ASSERT_EQ(menuList.count(), 4);
    QStringList titles;
    for (qsizetype i = 0; i < menuList.count(); ++i) {
        titles << menuList.at(i)->property("title").toString();
    }
    EXPECT_EQ(titles, QStringList({"File", "Edit", "Navigate", "Note"}));

    // The fourth menu is Note; items 0, 1 and 2 are information, history and the source toggle.
    QObject* noteMenu = menuList.at(3);
    QQuickItem* information = nullptr;
    QMetaObject::invokeMethod(noteMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, information), Q_ARG(int, 0));
    ASSERT_NE(information, nullptr);
    EXPECT_EQ(information->property("text").toString(), "Note Information");
    QQuickItem* history = nullptr;
    QMetaObject::invokeMethod(noteMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, history), Q_ARG(int, 1));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->property("text").toString(), "Note History\u2026");
    QQuickItem* source = nullptr;
    QMetaObject::invokeMethod(noteMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, source), Q_ARG(int, 2));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->property("text").toString(), "Markdown Source");
    EXPECT_FALSE(source->isEnabled()) << "nothing published";
    EXPECT_FALSE(source->property("checked").toBool());

    // The library bundle alone does not enable the toggle; it needs a note screen.
    router_.setLibrary(libraryActions(calls_));
    EXPECT_FALSE(source->isEnabled()) << "no note screen";
    // sourceMode true in the bundle is what makes the item checked.
    router_.setNote(noteActions(calls_, false, true, true), noteID);
    EXPECT_TRUE(source->isEnabled());
    EXPECT_TRUE(source->property("checked").toBool());
    // The item shows the same chord text that the commands report for ToggleSource.
    EXPECT_EQ(source->property("chord").toString(), commands->chordText(Command::ToggleSource));

    // Choosing it runs the toggle once; the item shows what the note republishes.
    noteMenu->setProperty("visible", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->isVisible(); }));
    // The toggle's title begins in line with the other titles of its menu.
    const auto titleStart = [](QQuickItem* item) {
        QQuickItem* content = item->property("contentItem").value<QQuickItem*>();
        return content->childItems().at(0)->mapToScene(QPointF(0, 0)).x();
    };
    EXPECT_EQ(titleStart(source), titleStart(information));
    EXPECT_EQ(titleStart(source), titleStart(history));
    QTest::mouseClick(screen_->window(), Qt::LeftButton, {},
                      source->mapToScene(QPointF(source->width() / 2, source->height() / 2)).toPoint());
    EXPECT_EQ(calls_["toggleSource"], 1);
    // Clicking does not flip the check by itself; it shows sourceMode from the last published
    // bundle.
    EXPECT_TRUE(source->property("checked").toBool()) << "still the published state";
    // Republishing with sourceMode false unchecks it, and publishing true again checks it.
    router_.setNote(noteActions(calls_, false, true, false), noteID);
    EXPECT_FALSE(source->property("checked").toBool());
    router_.setNote(noteActions(calls_, false, true, true), noteID);
    EXPECT_TRUE(source->property("checked").toBool());
    EXPECT_TRUE(commands->sourceMode());
}

TEST_F(KeyboardHost, TheEditMenuActsOnTheFocusedTextOnlyWhenItCan) {
    QObject* edit = menu(1);
    // The clipboard holds text so Paste can be offered once a field has the keyboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    EXPECT_EQ(enabledItems(edit), QStringList()) << "no text has the keyboard";
    // The File menu offers only Quit while nothing is published.
    EXPECT_EQ(enabledItems(menu(0)), QStringList({"Quit"})) << "nothing published; quitting is always offered";

    QQuickItem* field = screen_->find("searchField");
    ASSERT_TRUE(screen_->type("searchField", "hello"));
    const auto text = [&] { return field->property("text").toString(); };
    // Text but no selection and nothing undone yet: no Cut, Copy or Redo.
    EXPECT_EQ(enabledItems(edit), QStringList({"Undo", "Paste", "Select All"}));
    choose(edit, "Select All");
    EXPECT_EQ(field->property("selectedText").toString(), "hello");
    EXPECT_EQ(focused(), field) << "the field keeps the keyboard";
    // With all the text selected, Cut and Copy appear and Select All drops out.
    EXPECT_EQ(enabledItems(edit), QStringList({"Undo", "Cut", "Copy", "Paste"}));
    choose(edit, "Cut");
    EXPECT_EQ(text(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
    choose(edit, "Undo");
    EXPECT_EQ(text(), "hello");
    // Redo appears only after an undo.
    EXPECT_EQ(enabledItems(edit), QStringList({"Undo", "Redo", "Cut", "Copy", "Paste"}));
    choose(edit, "Redo");
    EXPECT_EQ(text(), "");
    // Both Redo chords, on every desktop.
    for (const QKeyCombination redo : {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y}) {
        press(Qt::CTRL | Qt::Key_Z);
        EXPECT_EQ(text(), "hello");
        press(redo);
        EXPECT_EQ(text(), "") << QKeySequence(redo).toString().toStdString();
    }
    // The clipboard is reset so the pasted text can be told apart from the cut text.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    choose(edit, "Paste");
    EXPECT_EQ(text(), "pasted");
    choose(edit, "Select All");
    choose(edit, "Copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "pasted");

    // A password never leaves its field.
    ASSERT_TRUE(screen_->type("passwordField", "secret"));
    choose(edit, "Select All");
    const QStringList offered = enabledItems(edit);
    EXPECT_FALSE(offered.contains("Copy"));
    EXPECT_FALSE(offered.contains("Cut"));

    // Text in a sheet is edited too, while the library chords wait.
    publish();
    auto* sheet = object("sheet");
    sheet->setProperty("visible", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }));
    ASSERT_TRUE(screen_->type("sheetField", "abc"));
    EXPECT_TRUE(host_->canPerform(Command::Undo));
    EXPECT_TRUE(host_->canPerform(Command::Quit));
    EXPECT_FALSE(host_->canPerform(Command::NewNote));
    // The edit chords reach the sheet's field, so its text lands on the clipboard.
    press(Qt::CTRL | Qt::Key_A);
    press(Qt::CTRL | Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc");
}

TEST_F(KeyboardHost, TheEditMenuReadsAFieldOnlyOnceItsTextHasChanged) {
    // A text item tells of its new selection while its document is still
    // changing; the menus must not read the item then, only after the event.
    QObject* edit = menu(1);
    // Each kind of text item goes through the same two typed-over cases.
    for (const char* name : {"searchField", "passwordField", "notesArea", "sheetField"}) {
        SCOPED_TRACE(name);
        // The sheet's field can only take text while the sheet is open.
        if (std::string(name) == "sheetField") {
            auto* sheet = object("sheet");
            sheet->setProperty("visible", true);
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }));
        }
        QQuickItem* field = screen_->find(name);
        ASSERT_TRUE(screen_->type(name, "alpha beta"));
        // Flushes pending notifications from typing, so the probe counts only what follows.
        QCoreApplication::processEvents();
        bool typing = false;
        int toldWhileTyping = 0;
        int told = 0;
        // told counts every state change; toldWhileTyping counts those that arrive between the
        // key's press and release.
        const auto probe = QObject::connect(host_->text(), &YelkTextCommands::stateChanged, [&] {
            ++told;
            if (typing) ++toldWhileTyping;
        });
        // The key goes down and up as the platform delivers it, with no event handled in between.
        const auto typeOver = [&](Qt::Key key) {
            const QString text = QKeySequence(key).toString().toLower();
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
            typing = true;
            QCoreApplication::sendEvent(screen_->window(), &down);
            QCoreApplication::sendEvent(screen_->window(), &up);
            typing = false;
        };

        // Everything selected by the Edit command's chord, then typed over.
        press(Qt::CTRL | Qt::Key_A);
        // 10 is the length of "alpha beta", so the whole text is selected.
        ASSERT_EQ(field->property("selectionEnd").toInt() - field->property("selectionStart").toInt(), 10);
        typeOver(Qt::Key_X);
        EXPECT_EQ(toldWhileTyping, 0);
        // Only now may the deferred notification arrive.
        QCoreApplication::processEvents();
        EXPECT_GT(told, 0) << "the menus hear of the change after it";
        EXPECT_EQ(field->property("text").toString(), "x");
        // After the selection is typed over nothing is selected, so Copy is off while Select All
        // stays on.
        EXPECT_FALSE(host_->text()->canPerform(YelkTextAction::copy));
        EXPECT_TRUE(host_->text()->canPerform(YelkTextAction::selectAll));

        // A word selected by a double click, then typed over.
        ASSERT_TRUE(screen_->type(name, " gamma"));
        QCoreApplication::processEvents();
        // The point lies 2 pixels past the left padding, inside the first word, so the double
        // click selects that word.
        QTest::mouseDClick(screen_->window(), Qt::LeftButton, {},
                           field->mapToScene(QPointF(field->property("leftPadding").toReal() + 2,
                                                     field->height() / 2)).toPoint());
        const int start = field->property("selectionStart").toInt();
        const int end = field->property("selectionEnd").toInt();
        ASSERT_LT(start, end) << "the double click selects";
        const QString before = field->property("text").toString();
        toldWhileTyping = 0;
        typeOver(Qt::Key_Y);
        EXPECT_EQ(toldWhileTyping, 0);
        QCoreApplication::processEvents();
        // The selected range [start, end) is replaced by "y"; with start 0 and end 1, only the
        // first character becomes "y".
        EXPECT_EQ(field->property("text").toString(), before.left(start) + "y" + before.mid(end));
        EXPECT_EQ(enabledItems(edit).contains("Copy"), false) << "nothing is selected any more";
        // The probe's lambda holds references to locals of this iteration, so it must be
        // disconnected before they go out of scope.
        QObject::disconnect(probe);
    }
}

TEST_F(KeyboardHost, AfterEscapeClosedAMenuOneClickOpensAnother) {
    QObject* bar = object("menus");
    // Gives the scene point at the centre of the bar's title at index.
    const auto title = [&](int index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    const auto isOpen = [&](int index) { return menu(index)->property("opened").toBool(); };
    // The titles follow the pointer, as on a desktop whose style hints ask for hover effects.
    for (int index = 0; index < 4; ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        // Hover is turned on for each title so the pointer state affects the bar.
        item->setProperty("hoverEnabled", true);
    }
    // The pointer rests on the title that was clicked while Escape closes its menu.
    for (const auto& [first, second] : {std::pair{0, 1}, std::pair{1, 3}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        QTest::mouseMove(screen_->window(), title(first));
        QTest::mouseClick(screen_->window(), Qt::LeftButton, {}, title(first));
        ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(first); }));
        // Escape closes the menu while the pointer still rests on its title.
        QTest::keyClick(screen_->window(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu(first)->property("visible").toBool(); }));

        QTest::mouseMove(screen_->window(), title(second));
        QCoreApplication::processEvents();
        QTest::mouseClick(screen_->window(), Qt::LeftButton, {}, title(second));
        EXPECT_TRUE(QTest::qWaitFor([&] { return isOpen(second); })) << "one click opens it";
        // A short wait catches a menu that opens and then closes again straight after the click.
        QTest::qWait(50);
        EXPECT_TRUE(isOpen(second)) << "and it stays open";
        QTest::keyClick(screen_->window(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu(second)->property("visible").toBool(); }));
        // The pointer leaves the bar.
        QTest::mouseMove(screen_->window(), QPoint(10, 400));
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace yelk
