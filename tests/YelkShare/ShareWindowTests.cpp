// The compose window, headless: typing, saving, the error alert and another try.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "ShareFixture.hpp"
#include "ShareViewController.hpp"
#include "Support/Ui/PlainTextChecks.hpp"
#include "Support/Ui/PressKeys.hpp"
#include "Support/Ui/UiTestHarness.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::writeText;
using uitest::QmlScreen;

// Takes the temporary `folder`, the `setup`, `captures()` and `nothingLeftOver()` from
// `ShareFixture`. Here `captures()` returns parsed records with `text` and `files`.
class ShareWindowTest : public ::testing::Test, protected testing::ShareFixture {
protected:
    std::unique_ptr<ShareViewController> controller(std::vector<ShareItem> items = {}) {
        // The controller starts with no text. Because the setup callback captures `this`, the
        // controller must not outlive the fixture.
        return std::make_unique<ShareViewController>(QString(), std::move(items), [this] { return setup; });
    }
    static std::unique_ptr<QmlScreen> show(ShareViewController& controller) {
        // Loads the compose window from the QML module's resources, handing it the controller, at
        // a 480 by 360 size.
        return std::make_unique<QmlScreen>(QStringLiteral("qrc:/qt/qml/YelkShare/ShareWindow.qml"),
                                           QVariantMap{{"controller", QVariant::fromValue(&controller)}}, 480, 360);
    }
    static bool alertShown(QmlScreen& screen) {
        auto* alert = screen.find("errorMessage");
        // The alert counts as shown only when its message item exists and is visible; before the
        // alert opens the item may not be found at all.
        return alert != nullptr && alert->isVisible();
    }
};

TEST_F(ShareWindowTest, SavesWhatWasTyped) {
    writeText(folder / "Receipt.pdf", "%PDF");
    auto share = controller({ShareItem::url("https://example.com/article"), ShareItem::file(folder / "Receipt.pdf")});
    auto screen = show(*share);
    ASSERT_NE(screen->window(), nullptr);
    EXPECT_EQ(screen->window()->title(), "Save to Yelk");
    EXPECT_EQ(screen->text("shareTitle"), "Save to Yelk");
    EXPECT_EQ(screen->text("shareText", "placeholderText"), "Add a thought\u2026");
    EXPECT_EQ(screen->text("saveButton"), "Save");
    EXPECT_EQ(screen->text("cancelButton"), "Cancel");
    EXPECT_EQ(screen->find("shareItems")->property("count").toInt(), 2);
    // Saves a screenshot under this name for visual checking; it asserts nothing.
    screen->saveGrab("share-compose-empty");

    ASSERT_TRUE(screen->type("shareText", QStringLiteral("Read this later")));
    EXPECT_EQ(share->text(), "Read this later");
    screen->saveGrab("share-compose-typed");
    // The spy must exist before the click, because `finished` is emitted during the click itself.
    QSignalSpy finished(share.get(), &ShareViewController::finished);
    ASSERT_TRUE(screen->click("saveButton"));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), ShareViewController::saved);
    // `saving` stays true after `finished`, and that keeps Save disabled while the window closes.
    EXPECT_TRUE(share->saving());
    EXPECT_FALSE(screen->find("saveButton")->isEnabled());
    // A second press while the window goes away does nothing.
    screen->click("saveButton");
    EXPECT_EQ(finished.count(), 1);

    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    // As in the command-line program, the typed text and the link are joined with a blank line and
    // the file is stored alongside.
    EXPECT_EQ(saved[0].text, "Read this later\n\nhttps://example.com/article");
    EXPECT_EQ(saved[0].files.size(), 1u);
    EXPECT_TRUE(nothingLeftOver());
}

TEST_F(ShareWindowTest, AFailedSaveShowsTheAlertAndTryAgainKeepsTheText) {
    fs::create_directory(folder / "Folder");
    // A folder cannot be read as a shared item, so every save in this test fails.
    auto share = controller({ShareItem::file(folder / "Folder")});
    auto screen = show(*share);
    ASSERT_NE(screen->window(), nullptr);
    ASSERT_TRUE(screen->type("shareText", QStringLiteral("Keep me")));
    QSignalSpy finished(share.get(), &ShareViewController::finished);
    ASSERT_TRUE(screen->click("saveButton"));
    // A failed save keeps the window open: no `finished` is emitted, and the alert opens instead.
    EXPECT_EQ(finished.count(), 0);
    // The alert appears only after the click returns, so the test polls for up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alertShown(*screen); }, 2000));
    // The alert itself is looked up as a plain object by name; its message and buttons are found
    // through the screen.
    auto* alert = screen->window()->findChild<QObject*>("errorAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->property("title").toString(), "Couldn\u2019t save to Yelk");
    EXPECT_EQ(screen->text("errorMessage"),
              "This item couldn\u2019t be read. Try sharing a text selection, link, image, PDF, or file.");
    EXPECT_EQ(screen->text("tryAgainButton"), "Try Again");
    EXPECT_EQ(screen->text("alertCancelButton"), "Cancel");
    QTest::qWait(300);  // the alert's opening transition
    screen->saveGrab("share-error-alert");

    ASSERT_TRUE(screen->click("tryAgainButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alertShown(*screen); }, 2000));
    // Try Again closes the alert with the typed text kept, `saving` cleared and Save enabled
    // again.
    EXPECT_EQ(screen->text("shareText"), "Keep me");
    EXPECT_FALSE(share->saving());
    EXPECT_TRUE(screen->find("saveButton")->isEnabled());
    EXPECT_TRUE(captures().empty());
    EXPECT_TRUE(nothingLeftOver());
    QTest::qWait(300);
    screen->saveGrab("share-after-try-again");

    // Another failure, then the alert's "Cancel" ends the work as failed, with its message.
    ASSERT_TRUE(screen->click("saveButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alertShown(*screen); }, 2000));
    QTest::qWait(300);
    ASSERT_TRUE(screen->click("alertCancelButton"));
    // On cancel from the alert, `finished` carries `failed` and, as its second argument, the
    // message the alert showed.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), ShareViewController::failed);
    EXPECT_EQ(finished[0][1].toString().toStdString(),
              "This item couldn\u2019t be read. Try sharing a text selection, link, image, PDF, or file.");
}

// The window opens with the keyboard in its text box: what is typed at once
// lands there, and Save then saves it.
TEST_F(ShareWindowTest, TextTypedAtOnceLandsInTheTextBox) {
    auto share = controller({ShareItem::url("https://example.com/article")});
    auto screen = show(*share);
    ASSERT_NE(screen->window(), nullptr);
    screen->window()->requestActivate();
    // Keys are sent only once the window is active; nothing is clicked first, so they reach
    // whatever has focus when the window opens.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
    for (const char c : std::string("Read later")) QTest::keyClick(screen->window(), c);
    EXPECT_EQ(share->text().toStdString(), "Read later");
    QSignalSpy finished(share.get(), &ShareViewController::finished);
    ASSERT_TRUE(screen->click("saveButton"));
    ASSERT_EQ(finished.count(), 1);
    ASSERT_EQ(captures().size(), 1u);
    EXPECT_EQ(captures()[0].text, "Read later\n\nhttps://example.com/article");
}

// Save looks enabled, in the accent colour, exactly while it saves when
// pressed; while a save runs, when pressing it does nothing, it is faded.
TEST_F(ShareWindowTest, SaveLooksEnabledExactlyWhenItWorks) {
    auto share = controller({ShareItem::url("https://example.com/article")});
    auto screen = show(*share);
    ASSERT_NE(screen->window(), nullptr);
    QQuickItem* save = screen->find("saveButton");
    ASSERT_NE(save, nullptr);
    const auto background = [&] {
        // Samples a point 3 by 3 units inside Save. The grab is in device pixels, so the scene
        // point is scaled by the device pixel ratio.
        const QPoint inside = save->mapToScene(QPointF(3, 3)).toPoint();
        return screen->grab().pixelColor(inside * screen->window()->devicePixelRatio());
    };
    // The accent is the window palette's highlight colour.
    const QColor accent =
        screen->window()->property("palette").value<QObject*>()->property("highlight").value<QColor>();
    const QColor enabled = background();
    EXPECT_TRUE(save->isEnabled());
    // Comparing colour names compares only RGB, so alpha differences are not checked.
    EXPECT_EQ(enabled.name().toStdString(), accent.name().toStdString()) << "Save is drawn in the accent colour";
    screen->saveGrab("share-save-enabled");

    ASSERT_TRUE(screen->click("saveButton"));
    // Right after the click the save is still running, which disables Save; the second grab shows
    // that state.
    ASSERT_TRUE(share->saving());
    EXPECT_FALSE(save->isEnabled());
    const QColor disabled = background();
    EXPECT_NE(disabled.name().toStdString(), enabled.name().toStdString()) << "a Save that does nothing looks it";
    screen->saveGrab("share-save-disabled");
}

// "Save" is enabled exactly while pressing it saves: not with an empty or
// blank box and nothing shared; with a word or an item. Ctrl+S and
// Ctrl+Return save as it does, and do nothing while it is disabled.
TEST_F(ShareWindowTest, SaveIsEnabledExactlyWhileThereIsSomethingToSaveAndCtrlSOrCtrlReturnSaves) {
    struct Case {
        const char* name;
        QString typed;
        bool withItem;
        bool saves;
    };
    // Spaces and a tab alone count as nothing to save, just like an empty box.
    const Case cases[] = {
        {"empty", "", false, false},
        {"blank", "  \t ", false, false},
        {"a word", "Milk", false, true},
        {"an item", "", true, true},
    };
    for (const Case& test : cases) {
        // Each case runs once per shortcut, each time with a new controller and window, so a save
        // made by one shortcut cannot affect the other.
        for (const auto& [chord, key] : {std::pair{"Ctrl+S", Qt::Key_S}, std::pair{"Ctrl+Return", Qt::Key_Return}}) {
            SCOPED_TRACE(std::string(test.name) + ", " + chord);
            // Captures pile up in the shared folder across iterations, so each iteration counts
            // only what it adds.
            const auto before = captures().size();
            auto share = controller(test.withItem ? std::vector<ShareItem>{ShareItem::url("https://example.com/a")}
                                                  : std::vector<ShareItem>{});
            auto screen = show(*share);
            ASSERT_NE(screen->window(), nullptr);
            screen->window()->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
            for (const QChar character : test.typed)
                QTest::sendKeyEvent(QTest::Click, screen->window(), Qt::Key_unknown, QString(character), Qt::NoModifier);
            EXPECT_EQ(share->text(), test.typed);
            EXPECT_EQ(screen->find("saveButton")->isEnabled(), test.saves);
            QSignalSpy finished(share.get(), &ShareViewController::finished);
            screen->key(key, Qt::ControlModifier);
            EXPECT_EQ(finished.count(), test.saves ? 1 : 0);
            EXPECT_EQ(captures().size(), before + (test.saves ? 1 : 0));
            // Neither a disabled Save nor a shortcut that does nothing may open the error alert.
            EXPECT_FALSE(alertShown(*screen)) << "a save that cannot work is not offered";
        }
    }
}

TEST_F(ShareWindowTest, CancelEndsWithoutSaving) {
    auto share = controller();
    auto screen = show(*share);
    ASSERT_NE(screen->window(), nullptr);
    QSignalSpy finished(share.get(), &ShareViewController::finished);
    ASSERT_TRUE(screen->click("cancelButton"));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), ShareViewController::cancelled);
    // A cancel carries no message.
    EXPECT_EQ(finished[0][1].toString(), QString());
    EXPECT_TRUE(captures().empty());
}

// Every control of the window is reached and pressed by keys alone: Tab
// leaves the text box (typing no tab) and reaches each button, Shift+Tab goes
// back; Return, Enter and Space press the button that has the keyboard; and
// Escape cancels.
TEST_F(ShareWindowTest, KeysAloneReachAndPressEveryControl) {
    struct Control {
        const char* name;
        ShareViewController::Outcome outcome;
    };
    const Control controls[] = {{"cancelButton", ShareViewController::cancelled},
                                {"saveButton", ShareViewController::saved}};
    // Every pair of control and press key is tried, each in a new window, because a press ends the
    // work.
    for (const Control& control : controls) {
        for (const uitest::PressKey& key : uitest::pressKeys) {
            SCOPED_TRACE(std::string(key.name) + " on " + control.name);
            const auto before = captures().size();
            auto share = controller({ShareItem::url("https://example.com/article")});
            auto screen = show(*share);
            ASSERT_NE(screen->window(), nullptr);
            screen->window()->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
            // The text box has the keyboard when the window opens, so the Tabs start from there.
            ASSERT_TRUE(screen->find("shareText")->hasActiveFocus());
            QQuickItem* target = screen->find(control.name);
            // At most six Tabs, so a control that is never reached fails the assertion instead of
            // looping forever.
            for (int tabs = 0; tabs < 6 && !target->hasActiveFocus(); ++tabs) screen->key(Qt::Key_Tab);
            ASSERT_TRUE(target->hasActiveFocus()) << "Tab never reaches it";
            EXPECT_EQ(share->text(), QString()) << "Tab typed into the text";
            // One screenshot per control, taken only in the Return pass.
            if (key.key == Qt::Key_Return) screen->saveGrab(QStringLiteral("share-keys-") + control.name);
            QSignalSpy finished(share.get(), &ShareViewController::finished);
            screen->key(key.key, key.modifiers);
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished[0][0].toInt(), control.outcome);
            // Only pressing Save adds a capture.
            EXPECT_EQ(captures().size(), before + (control.outcome == ShareViewController::saved ? 1 : 0));
        }
    }
    {
        SCOPED_TRACE("Shift+Tab and Escape");
        auto share = controller();
        auto screen = show(*share);
        ASSERT_NE(screen->window(), nullptr);
        screen->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
        // One Tab must leave the text box; then Shift+Tab must find its way back within six
        // presses.
        screen->key(Qt::Key_Tab);
        ASSERT_FALSE(screen->find("shareText")->hasActiveFocus());
        for (int tabs = 0; tabs < 6 && !screen->find("shareText")->hasActiveFocus(); ++tabs)
            screen->key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(screen->find("shareText")->hasActiveFocus()) << "Shift+Tab never comes back to the text";
        QSignalSpy finished(share.get(), &ShareViewController::finished);
        screen->key(Qt::Key_Escape);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toInt(), ShareViewController::cancelled);
    }
}

// A text given to start with (--text) is there with the caret after it, so
// that what is typed goes on from its end.
TEST_F(ShareWindowTest, TypingGoesOnAfterAGivenText) {
    // Built directly with a starting text, as `--text` would give it.
    ShareViewController share(QStringLiteral("Given"), {}, [this] { return setup; });
    auto screen = show(share);
    ASSERT_NE(screen->window(), nullptr);
    screen->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
    for (const QChar character : QStringLiteral(" and typed"))
        QTest::sendKeyEvent(QTest::Click, screen->window(), Qt::Key_unknown, QString(character), Qt::NoModifier);
    EXPECT_EQ(share.text(), "Given and typed");
}

// What another program shares is listed as written: markup in a link, a
// file's name or a text draws nothing and fetches nothing.
TEST_F(ShareWindowTest, SharedItemsHoldingMarkupAreListedAsWritten) {
    // A local listener counts incoming connections. Any fetch of the markup's image would show up
    // as a connection.
    uitest::LocalListener listener;
    const std::string image = "<img src=\"" + listener.address().toStdString() + "/x.png\">";
    // The file's own name holds markup, so its listed label does too.
    writeText(folder / "<b>b<b> <img src=f.png>.txt", "text");
    auto share = controller({ShareItem::url(listener.address().toStdString() + "/?q=" + image),
                             ShareItem::file(folder / "<b>b<b> <img src=f.png>.txt"),
                             ShareItem::plainText("<b>b</b> " + image)});
    auto screen = show(*share);
    ASSERT_NE(screen->window(), nullptr);
    // Grabbing renders the window, so any image the markup caused would be requested before the
    // connection count is read.
    screen->grab();
    // The literal `<img src=` is expected three times as shown text, one for each shared item.
    uitest::expectShownAsWritten(*screen->window(), QStringLiteral("<img src="), 3);
    screen->saveGrab("share-compose-markup");
    EXPECT_EQ(listener.connections(), 0);
}

TEST(ShareViewController, TakesDroppedLinksAndFiles) {
    // The setup callback returns a default `ShareSetup`, since nothing is saved in this test.
    ShareViewController share(QString(), {}, [] { return ShareSetup(); });
    QSignalSpy changed(&share, &ShareViewController::itemsChanged);
    // A URL without a scheme is ignored, and the file URL's `%20` is decoded into a space in the
    // path.
    share.addDropped({QUrl("file:///tmp/Photo%201.jpeg"), QUrl("https://example.com/x"), QUrl("no scheme")});
    // The whole drop emits `itemsChanged` once, not once per item.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(share.items().size(), 2u);
    EXPECT_EQ(share.items()[0], ShareItem::file("/tmp/Photo 1.jpeg"));
    EXPECT_EQ(share.items()[1], ShareItem::url("https://example.com/x"));
    // A file is labelled by its file name alone and a link by its full URL.
    EXPECT_EQ(share.itemLabels(), QStringList({"Photo 1.jpeg", "https://example.com/x"}));
}

}  // namespace
}  // namespace yelk
