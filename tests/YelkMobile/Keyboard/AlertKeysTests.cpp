// The keys of every alert, in the app's window and in the share program's:
// Return and Enter press the button Tab put the keyboard on, exactly as Space
// does, the default button only while no button has the keyboard, and Escape
// answers every alert. Then what the answers pressed that way do, where they
// were seen going wrong: the quit question's Discard and Cancel, the rename
// alert's Cancel, and the share program's failure alert.

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "Editor/MobileNoteLinks.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Library/MobileUnsavedChanges.hpp"
#include "ShareViewController.hpp"
#include "Support/Ui/PressKeys.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkShare/ShareFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

/// The push buttons an open popup shows, in the order Tab reaches them.
std::vector<QQuickItem*> buttonsOf(QObject* popup) {
    std::vector<QQuickItem*> buttons;
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    if (content == nullptr || content->parentItem() == nullptr) return buttons;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickButton") && item->isVisible() && item->isEnabled()) buttons.push_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(content->parentItem());
    return buttons;
}

QString nameOf(QQuickItem* item) { return item ? item->objectName() : QStringLiteral("(none)"); }

class AlertKeys : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        auto environment = this->environment({"--uitesting"});
        environment.unsavedChangesPlaces = {data() / "state"};
        library_ = std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
        add(*library_, "# Plan the garden\n\n#home #work");
        library_->refresh();
        makeApp(YelkMobileApp::servicesOf(*library_));
    }

    /// One alert of either program: how its window comes up and how it is
    /// asked; the window and the alert, open.
    struct Shown {
        std::unique_ptr<QmlScreen> screen;
        QObject* alert = nullptr;
    };
    struct Row {
        const char* name;
        std::function<Shown()> show;
    };

    static bool isOpen(QObject* alert) { return alert != nullptr && alert->property("visible").toBool(); }
    /// Waits for `name` to come up in `screen` and its opening to end.
    static Shown waitFor(std::unique_ptr<QmlScreen> screen, const char* name) {
        QObject* alert = screen->window()->findChild<QObject*>(QString::fromLatin1(name));
        EXPECT_TRUE(eventually([&] { return isOpen(alert) && alert->property("opened").toBool(); })) << name;
        QTest::qWait(50);
        return {std::move(screen), alert};
    }
    /// Types `text` into the window key by key.
    static void typeKeys(QQuickWindow* window, const QString& text) {
        for (const QChar character : text)
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }

    /// The quit question about words in Quick Capture.
    Shown quitQuestion() {
        // Words an earlier row left (its Cancel keeps them) are not asked about twice.
        app_->quickCapture()->reset();
        auto screen = show(1024, 768);
        screen->key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        EXPECT_TRUE(eventually([&] {
            QQuickItem* text = screen->find("mobile.capture.text");
            return text != nullptr && text->hasActiveFocus();
        }));
        typeKeys(screen->window(), QStringLiteral("Call Ana"));
        screen->window()->close();
        return waitFor(std::move(screen), "quitAlert");
    }
    /// The sidebar's "Rename tag" alert for "home", its field holding the keyboard.
    Shown renameAlert() {
        auto screen = show(1024, 768);
        QMetaObject::invokeMethod(screen->find("mobile.sidebar"), "beginRename", Q_ARG(QVariant, "home"));
        auto shown = waitFor(std::move(screen), "mobile.sidebar.renameAlert");
        EXPECT_TRUE(eventually([&] { return shown.screen->find("mobile.sidebar.renameField")->hasActiveFocus(); }));
        return shown;
    }
    /// The alert of a message from the library.
    Shown messageAlert() {
        auto screen = show(1024, 768);
        library_->setErrorMessage(QStringLiteral("Couldn\u2019t export the note."));
        return waitFor(std::move(screen), "errorAlert");
    }
    /// "Choose the note to open", over a note whose wiki link two notes
    /// answer; new ones each time, as a choice binds the link.
    Shown noteChooser() {
        const std::string title = "Plans " + std::to_string(++chooserRound_);
        add(*library_, "# " + title + "\n\none");
        add(*library_, "# " + title + "\n\ntwo");
        const Note linking = add(*library_, "# Here\n\n[[" + title + "]]");
        library_->refresh();
        auto screen = show(1024, 768);
        const QString id = QString::fromStdString(linking.id.string());
        EXPECT_TRUE(navigation(*screen)->openNote(id));
        MobileNoteView* view = nullptr;
        EXPECT_TRUE(eventually([&] {
            QQuickItem* place = screen->find("noteScreen");
            view = place ? place->property("view").value<MobileNoteView*>() : nullptr;
            return view && view->hasCurrent();
        }));
        if (view) view->links()->route(QString::fromStdString("yelk-wiki:" + title).replace(' ', "%20"));
        return waitFor(std::move(screen), "mobile.noteChooser");
    }
    /// The share program's alert after a failed save.
    Shown shareFailure() {
        share_ = std::make_unique<ShareViewController>(
            QString(), std::vector<ShareItem>{ShareItem::file(shareSetup_.folder / "Folder")},
            [this] { return shareSetup_.setup; });
        fs::create_directories(shareSetup_.folder / "Folder");
        auto screen = std::make_unique<QmlScreen>(QStringLiteral("qrc:/qt/qml/YelkShare/ShareWindow.qml"),
                                                  QVariantMap{{"controller", QVariant::fromValue(share_.get())}},
                                                  480, 360);
        screen->window()->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen->window()));
        typeKeys(screen->window(), QStringLiteral("Keep me"));
        screen->key(Qt::Key_S, Qt::ControlModifier);
        return waitFor(std::move(screen), "errorAlert");
    }

    const std::vector<Row> rows() {
        return {{"quit question", [this] { return quitQuestion(); }},
                {"rename tag", [this] { return renameAlert(); }},
                {"message", [this] { return messageAlert(); }},
                {"note chooser", [this] { return noteChooser(); }},
                {"share failure", [this] { return shareFailure(); }}};
    }

    int chooserRound_ = 0;
    testing::ShareFixture shareSetup_;
    std::unique_ptr<ShareViewController> share_;
};

// Each button of each alert, reached with Tab, answers Return, Enter and
// Space alike: that button is pressed, no other (the default button least of
// all); with the keyboard in no button (a field, or the alert itself) Return
// presses the default button; Escape closes every alert.
TEST_F(AlertKeys, ReturnAndEnterPressTheFocusedButtonAsSpaceDoesAndEscapeAnswersEveryAlert) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        std::size_t count = 0;
        {
            auto shown = row.show();
            ASSERT_NE(shown.alert, nullptr);
            count = buttonsOf(shown.alert).size();
            ASSERT_GE(count, 1u);
            // Nothing has the keyboard but the alert or its field: Return is the default button's.
            auto* defaultButton = shown.alert->property("defaultButton").value<QQuickItem*>();
            ASSERT_NE(defaultButton, nullptr) << "every alert has a default button";
            QSignalSpy pressed(defaultButton, SIGNAL(clicked()));
            shown.screen->key(Qt::Key_Return);
            EXPECT_EQ(pressed.count(), 1) << "Return with no button focused";
        }
        {
            auto shown = row.show();
            shown.screen->key(Qt::Key_Escape);
            EXPECT_TRUE(eventually([&] { return !isOpen(shown.alert); })) << "Escape leaves the alert up";
        }
        for (std::size_t index = 0; index < count; ++index) {
            for (const uitest::PressKey& key : uitest::pressKeys) {
                auto shown = row.show();
                const auto buttons = buttonsOf(shown.alert);
                ASSERT_EQ(buttons.size(), count);
                QQuickItem* target = buttons[index];
                SCOPED_TRACE(std::string(key.name) + " on " + nameOf(target).toStdString());
                std::vector<std::unique_ptr<QSignalSpy>> spies;
                for (QQuickItem* button : buttons) spies.push_back(std::make_unique<QSignalSpy>(button, SIGNAL(clicked())));
                for (int tabs = 0; tabs < 8 && !target->hasActiveFocus(); ++tabs) shown.screen->key(Qt::Key_Tab);
                ASSERT_TRUE(target->hasActiveFocus()) << "Tab never reaches it; the keyboard is in "
                                                      << nameOf(shown.screen->window()->activeFocusItem()).toStdString();
                if (key.key == Qt::Key_Return && index + 1 == count)
                    shown.screen->saveGrab(QStringLiteral("AlertKeys-") + QString::fromLatin1(row.name).replace(' ', '-'));
                shown.screen->key(key.key, key.modifiers);
                for (std::size_t other = 0; other < count; ++other)
                    EXPECT_EQ(spies[other]->count(), other == index ? 1 : 0) << nameOf(buttons[other]).toStdString();
            }
        }
    }
}

// What the answers pressed with Return after Tab do: the quit question's
// Discard gives the words up and Cancel keeps the window and the words; the
// rename alert's Cancel renames nothing; the share program's failure alert
// goes back to the text on Escape and Return, which keep it.
TEST_F(AlertKeys, ReturnOnATabbedAnswerDoesWhatThatAnswerSays) {
    const auto before = library_->repository()->allNotes(true).size();
    {
        auto shown = quitQuestion();
        QQuickItem* discard = shown.screen->find("quitAlert.discard");
        while (!discard->hasActiveFocus()) shown.screen->key(Qt::Key_Tab);
        shown.screen->key(Qt::Key_Return);
        EXPECT_TRUE(eventually([&] { return !shown.screen->window()->isVisible(); }));
        EXPECT_EQ(library_->repository()->allNotes(true).size(), before) << "Discard saved the words";
        EXPECT_EQ(app_->quickCapture()->text(), "");
    }
    {
        auto shown = quitQuestion();
        QQuickItem* cancel = shown.screen->find("quitAlert.cancel");
        while (!cancel->hasActiveFocus()) shown.screen->key(Qt::Key_Tab);
        shown.screen->key(Qt::Key_Return);
        EXPECT_TRUE(eventually([&] { return !isOpen(shown.alert); }));
        EXPECT_TRUE(shown.screen->window()->isVisible()) << "Cancel quit";
        EXPECT_EQ(library_->repository()->allNotes(true).size(), before) << "Cancel saved the words";
        EXPECT_EQ(app_->quickCapture()->text(), "Call Ana");
        app_->quickCapture()->reset();
    }
    {
        auto shown = renameAlert();
        shown.screen->find("mobile.sidebar.renameField")->setProperty("text", "garden");
        QQuickItem* cancel = shown.screen->find("mobile.sidebar.renameCancel");
        while (!cancel->hasActiveFocus()) shown.screen->key(Qt::Key_Tab);
        shown.screen->key(Qt::Key_Return);
        EXPECT_TRUE(eventually([&] { return !isOpen(shown.alert); }));
        QTest::qWait(100);
        EXPECT_TRUE(library_->tags().contains("home")) << "Cancel renamed the tag";
        EXPECT_FALSE(library_->tags().contains("garden"));
    }
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        auto shown = shareFailure();
        QSignalSpy finished(share_.get(), &ShareViewController::finished);
        shown.screen->key(key);
        EXPECT_TRUE(eventually([&] { return !isOpen(shown.alert); }));
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(share_->errorMessage(), "");
        EXPECT_EQ(share_->text(), "Keep me");
        // The keyboard is back in the text, where typing goes on.
        EXPECT_TRUE(eventually([&] { return shown.screen->find("shareText")->hasActiveFocus(); }));
        typeKeys(shown.screen->window(), QStringLiteral(", please"));
        EXPECT_EQ(share_->text(), "Keep me, please");
    }
}

}  // namespace
}  // namespace yelk
