// Escape on sheets: the one Escape rule, the record that swallows the later
// phases of a consumed press, and sheets on a fixture window closing once per
// press, never under an alert or while text is being composed.

#include <QInputMethodEvent>
#include <QQmlListReference>
#include <QTest>
#include <gtest/gtest.h>

#include "YelkMobile/Keyboard/KeyboardBundles.hpp"
#include "Keyboard/MobileKeyboardHost.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "Keyboard/YelkKeyboardEscape.hpp"
#include "Keyboard/YelkModalKeyboardHost.hpp"

namespace yelk {
namespace {

using Outcome = YelkKeyboardEscape::Outcome;
using uitest::QmlScreen;

// Builds one key event from the given parts, leaving the native virtual key and native modifiers
// at 0. The scan code defaults to 9, so events built with the defaults count as the same physical
// key, and 77 below is a different one.
QKeyEvent keyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false,
                   quint32 scanCode = 9, const QString& text = {}) {
    return QKeyEvent(type, key, modifiers, scanCode, 0, 0, text, autoRepeat);
}

// Only modifiers decide here: Keypad Escape and a bare ESC character with an unknown key both
// count as Escape, while Shift, Control, Alt or Meta on the Escape key, or any other key, do not.
TEST(KeyboardEscape, TheRuleIgnoresKeypadButNotModifiers) {
    const std::tuple<const char*, int, Qt::KeyboardModifiers, QString, bool> cases[] = {
        {"Escape", Qt::Key_Escape, {}, {}, true},
        {"keypad Escape", Qt::Key_Escape, Qt::KeypadModifier, {}, true},
        {"ESC text", Qt::Key_unknown, {}, QStringLiteral("\x1b"), true},
        {"Shift", Qt::Key_Escape, Qt::ShiftModifier, {}, false},
        {"Ctrl", Qt::Key_Escape, Qt::ControlModifier, {}, false},
        {"Alt", Qt::Key_Escape, Qt::AltModifier, {}, false},
        {"Meta", Qt::Key_Escape, Qt::MetaModifier, {}, false},
        {"another key", Qt::Key_Q, {}, QStringLiteral("q"), false},
    };
    // The case name is streamed into each expectation, so a failure says which row broke.
    for (const auto& [name, key, modifiers, text, expected] : cases) {
        EXPECT_EQ(YelkKeyboardEscape::isEscapePress(keyEvent(QEvent::KeyPress, key, modifiers, false, 9, text)),
                  expected)
            << name;
    }
}

// The first real press asks the owner and gets handle. Every later phase with the same key and
// scan code 9 is swallowed without asking again. A non-repeat release with that scan code ends the
// record, after which a release is forwarded.
TEST(KeyboardEscape, AConsumedPressIsSwallowedUntilItsRelease) {
    YelkKeyboardEscape::Presses presses;
    int asked = 0;
    // The comma expression counts each call and still returns true, so the test can check how
    // often the owner was asked.
    auto can = [&] { return ++asked, true; };
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_Escape), can), Outcome::handle);
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_Escape), can), Outcome::swallow)
        << "a second first phase of the same press";
    // An auto-repeated release is swallowed but does not end the record, which is why the repeat
    // press after it is still swallowed.
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyRelease, Qt::Key_Escape, {}, true), can), Outcome::swallow);
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_Escape, {}, true), can), Outcome::swallow);
    // Another key at the same time goes on; the same key on another scan code too.
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_A), can), Outcome::forward);
    // Scan code 77 is a different physical key, so its release is forwarded and leaves the record
    // for scan code 9 in place.
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyRelease, Qt::Key_Escape, {}, false, 77), can), Outcome::forward);
    // Only the first press consulted the owner; none of the swallowed or forwarded phases asked.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyRelease, Qt::Key_Escape), [] { return false; }), Outcome::swallow)
        << "swallowed even when the owner could no longer handle it";
    // The matching release has removed the record, even though the owner answered false.
    EXPECT_TRUE(presses.empty());
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyRelease, Qt::Key_Escape), can), Outcome::forward);

    // With no record, a press the owner refuses is forwarded, and so are a modified Escape and an
    // auto-repeat press.
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_Escape), [] { return false; }), Outcome::forward);
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier), can), Outcome::forward);
    EXPECT_EQ(presses.sort(keyEvent(QEvent::KeyPress, Qt::Key_Escape, {}, true), can), Outcome::forward)
        << "an auto-repeat never starts a press";
}

// Loads KeyboardFixture.qml in a 720 by 480 window, handing it the router and the scene phase,
// then looks up the sheets the QML exposes as window properties.
class SheetEscape : public ::testing::Test {
protected:
    void SetUp() override {
        // The phase starts active: the alert test shows that an inactive phase makes canDismiss
        // false.
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        screen_ = std::make_unique<QmlScreen>(
            QUrl::fromLocalFile(YELK_TEST_DATA "/KeyboardFixture.qml").toString(),
            QVariantMap{{"router", QVariant::fromValue(&router_)}, {"scenePhase", QVariant::fromValue(&scenePhase_)}},
            720, 480);
        ASSERT_NE(screen_->window(), nullptr);
        screen_->window()->requestActivate();
        // Later tests move activation to another window and back, so each test starts from an
        // active fixture window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_->window()));
        sheet_ = object("sheet");
        inner_ = object("innerSheet");
    }

    // Yields null when the window has no such property or it holds no QObject.
    QObject* object(const char* name) const { return screen_->window()->property(name).value<QObject*>(); }
    // Waits for opened rather than visible, so keys sent afterwards meet a fully opened popup.
    static void show(QObject* popup) {
        popup->setProperty("visible", true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
    }
    static bool shown(QObject* popup) { return popup->property("visible").toBool(); }
    // Sends one key event to the window as the platform delivers it.
    void send(QEvent::Type type, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false) {
        // Every send uses scan code 9 and the ESC text, so all phases belong to one physical
        // Escape key.
        QKeyEvent event(type, Qt::Key_Escape, modifiers, 9, 0, 0, QStringLiteral("\x1b"), autoRepeat);
        QCoreApplication::sendEvent(screen_->window(), &event);
        // sendEvent delivers at once; processing pending events afterwards lets any queued
        // reaction land before the assertions run.
        QCoreApplication::processEvents();
    }
    YelkModalKeyboardHost* keyboard(QObject* sheet) const {
        // Null if the sheet has no keyboard property or it is not a YelkModalKeyboardHost.
        return qobject_cast<YelkModalKeyboardHost*>(sheet->property("keyboard").value<QObject*>());
    }

    // Declared before screen_, so both are destroyed after the QML screen that was handed pointers
    // to them.
    MobileKeyboardRouter router_;
    YelkScenePhase scenePhase_;
    std::unique_ptr<QmlScreen> screen_;
    QObject* sheet_ = nullptr;
    QObject* inner_ = nullptr;
};

TEST_F(SheetEscape, ClosesTheTopmostSheetOncePerPress) {
    show(sheet_);
    show(inner_);
    screen_->saveGrab("Keyboard-sheets");

    // One press closes only the inner sheet.
    send(QEvent::KeyPress);
    EXPECT_FALSE(shown(inner_));
    EXPECT_TRUE(shown(sheet_));
    // The held key repeats: the sheet below stays.
    send(QEvent::KeyRelease, {}, true);
    send(QEvent::KeyPress, {}, true);
    send(QEvent::KeyRelease);
    EXPECT_TRUE(shown(sheet_));

    // Shift plus Escape fails the Escape rule, so it is forwarded and the sheet stays.
    send(QEvent::KeyPress, Qt::ShiftModifier);
    send(QEvent::KeyRelease, Qt::ShiftModifier);
    EXPECT_TRUE(shown(sheet_)) << "Escape with a modifier";

    // Keypad Escape still counts, so this press closes the outer sheet; the release that follows
    // clears its record.
    send(QEvent::KeyPress, Qt::KeypadModifier);
    EXPECT_FALSE(shown(sheet_));
    send(QEvent::KeyRelease, Qt::KeypadModifier);
}

TEST_F(SheetEscape, APressWhoseReleaseWentToAnotherWindowIsForgotten) {
    show(sheet_);
    send(QEvent::KeyPress);
    ASSERT_FALSE(shown(sheet_));
    // The key comes up while another window has the keyboard: this window never sees the release.
    QQuickWindow other;
    other.resize(200, 200);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The release reaches only the other window, so the fixture window's record of the press never
    // sees its end.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0, QStringLiteral("\x1b"));
    QCoreApplication::sendEvent(&other, &release);
    other.hide();
    screen_->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen_->window()));

    // Had the old record survived, this new press would be swallowed as a later phase of it, as
    // the press-record test shows; the closing sheet shows it was dropped.
    show(sheet_);
    send(QEvent::KeyPress);
    EXPECT_FALSE(shown(sheet_)) << "the next real press closes the sheet";
    send(QEvent::KeyRelease);
}

TEST_F(SheetEscape, NothingClosesUnderAnAlertOrWhileTextIsComposed) {
    show(sheet_);
    QObject* alert = object("alert");
    show(alert);
    send(QEvent::KeyPress);
    send(QEvent::KeyRelease);
    EXPECT_TRUE(shown(sheet_)) << "Escape is the alert's";
    show(alert);
    // While the alert is open, the host refuses both the key path and the accessibility path.
    EXPECT_FALSE(keyboard(sheet_)->canDismiss());
    EXPECT_FALSE(keyboard(sheet_)->performAccessibilityEscape());
    EXPECT_TRUE(shown(sheet_));
    alert->setProperty("visible", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(alert); }));

    ASSERT_TRUE(screen_->type("sheetField", "k"));
    // A preedit of "ka" with no attributes leaves a composition in progress in the field.
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(screen_->find("sheetField"), &composing);
    send(QEvent::KeyPress);
    send(QEvent::KeyRelease);
    EXPECT_TRUE(shown(sheet_)) << "Escape goes to the composition";
    // A default input-method event carries an empty preedit and commit, which ends the composition
    // before the next checks.
    QInputMethodEvent cancelled;
    QCoreApplication::sendEvent(screen_->find("sheetField"), &cancelled);

    // An inactive scene phase alone also blocks dismissal; the phase is set back before the
    // accessibility escape.
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    EXPECT_FALSE(keyboard(sheet_)->canDismiss());
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);

    // The accessibility escape closes the sheet once it is free.
    EXPECT_TRUE(keyboard(sheet_)->performAccessibilityEscape());
    EXPECT_FALSE(shown(sheet_));
    // With the sheet already closed there is nothing left to dismiss, so the call returns false.
    EXPECT_FALSE(keyboard(sheet_)->performAccessibilityEscape());
}

TEST_F(SheetEscape, APopupOpenInsideTheSheetClosesFirstThenTheSheet) {
    // The drop-down's list and the menu, each opened from inside the sheet.
    const auto openers = {std::pair{"sheetPicker", "drop-down"}, std::pair{"sheetMenuButton", "menu"}};
    for (const auto& [opener, what] : openers) {
        SCOPED_TRACE(what);
        show(sheet_);
        // The grab forces a layout, so the opener has its final geometry before it is clicked.
        screen_->grab();  // lays the sheet out where it will be clicked
        ASSERT_TRUE(screen_->click(opener));
        // The menu is found by object name under the window; the drop-down's list is read from the
        // picker's popup property.
        QObject* popup = std::string(what) == "menu"
                             ? screen_->window()->findChild<QObject*>("sheetMenu")
                             : screen_->find("sheetPicker")->property("popup").value<QObject*>();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
        // An open inner popup blocks the sheet's dismissal on both paths.
        EXPECT_FALSE(keyboard(sheet_)->canDismiss());
        EXPECT_FALSE(keyboard(sheet_)->performAccessibilityEscape());
        screen_->saveGrab(QStringLiteral("Keyboard-sheet-") + what);

        send(QEvent::KeyPress);
        send(QEvent::KeyRelease);
        // The popup may finish closing after the events are processed, so the test waits for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(popup); }));
        EXPECT_TRUE(shown(sheet_)) << "one Escape closes only the innermost popup";

        send(QEvent::KeyPress);
        send(QEvent::KeyRelease);
        EXPECT_FALSE(shown(sheet_)) << "the next one closes the sheet";
    }
}

TEST_F(SheetEscape, GrabsTheWindowWithItsMenus) {
    keyboardtest::Calls calls;
    // The router gets library actions from the test bundle before any menu is opened.
    router_.setLibrary(keyboardtest::libraryActions(calls, true, false));
    const QQmlListReference menus(object("menus"), "menus");
    ASSERT_EQ(menus.count(), 4);
    // Only the first three of the four menus are opened and grabbed.
    for (const auto& [index, name] : {std::pair{0, "Keyboard-fileMenu"}, {1, "Keyboard-editMenu"}, {2, "Keyboard-navigateMenu"}}) {
        SCOPED_TRACE(name);
        menus.at(index)->setProperty("visible", true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menus.at(index)->property("opened").toBool(); }));
        const QImage grab = screen_->grab();
        EXPECT_FALSE(grab.isNull());
        screen_->saveGrab(QString::fromLatin1(name));
        menus.at(index)->setProperty("visible", false);
        // Each menu is closed and waited on before the next opens, so every grab shows a single
        // menu.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menus.at(index)->property("visible").toBool(); }));
    }
}

}  // namespace
}  // namespace yelk
