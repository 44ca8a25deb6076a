// The question closing the window asks when the open note's latest text
// cannot be saved, in the window: up over the note at every width, its three
// answers readable, Cancel keeping everything; the one it asks about words
// left in Quick Capture; and the next start bringing back a text an earlier
// ending kept, said once in the notice.

#include <QQuickWindow>
#include <QTest>
#include <algorithm>

#include "Library/MobileUnsavedChanges.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "Platform/Files.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/FullDisk.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

class QuitQuestion : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        auto environment = this->environment({"--uitesting"});
        environment.unsavedChangesPlaces = {state()};
        library_ = std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    fs::path state() const { return data() / "state"; }
    static bool questionShown(uitest::QmlScreen& screen) {
        QQuickItem* message = screen.find("quitAlert.message");
        return message != nullptr && message->isVisible();
    }
    /// Opens "# Plan\n\nfirst", fills the disk and types a text that cannot be saved.
    std::pair<Note, QString> typeOnAFullDisk() {
        const Note note = add(*library_, "# Plan\n\nfirst");
        EXPECT_TRUE(library_->select(note.id));
        uitest::fillDisk(*library_->repository());
        const QString refused = "# Plan\n\nfirst\nSECOND LINE\n" + QString(20000, u'x');
        library_->edit(refused);
        return {note, refused};
    }
    /// Closes `screen`'s window once the alert of its becoming active (which
    /// saved too, and said so) is put away; whether the question came up.
    bool closeUntilAsked(uitest::QmlScreen& screen) {
        QCoreApplication::processEvents();
        library_->setErrorMessage(QString());
        screen.window()->close();
        return eventually([&] { return questionShown(screen); });
    }
};

TEST_F(QuitQuestion, ClosingOnARefusedSaveAsksAndCancelKeepsEverything) {
    const auto [note, refused] = typeOnAFullDisk();
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto screen = show(look);
        QQuickWindow* window = screen->window();
        ASSERT_TRUE(closeUntilAsked(*screen));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(library_->errorMessage().isEmpty()) << "said twice";
        // Each answer is whole on screen, inside the alert.
        const QRectF alert = uitest::sceneRect(*screen->find("quitAlert.message")->parentItem());
        for (const char* name : {"quitAlert.tryAgain", "quitAlert.quitWithoutSaving", "quitAlert.cancel"}) {
            QQuickItem* button = screen->find(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            EXPECT_GE(button->width(), button->implicitWidth()) << name << " is cut";
            EXPECT_TRUE(alert.contains(uitest::sceneRect(*button))) << name << " lies outside the alert";
        }
        EXPECT_EQ(screen->text("quitAlert.quitWithoutSaving"), "Quit Without Saving");
        screen->saveGrab(QStringLiteral("QuitQuestion-") + QString::fromLatin1(look.name));

        // Tab goes through the answers in reading order: along a row from the
        // left, then the row below.
        std::vector<QQuickItem*> answers;
        for (const char* name : {"quitAlert.tryAgain", "quitAlert.quitWithoutSaving", "quitAlert.cancel"})
            answers.push_back(screen->find(name));
        std::sort(answers.begin(), answers.end(), [](QQuickItem* one, QQuickItem* other) {
            const QRectF a = uitest::sceneRect(*one);
            const QRectF b = uitest::sceneRect(*other);
            return qRound(a.top()) != qRound(b.top()) ? a.top() < b.top() : a.left() < b.left();
        });
        QStringList reading;
        QStringList tabbed;
        for (QQuickItem* answer : answers) {
            reading << answer->objectName();
            screen->key(Qt::Key_Tab);
            QQuickItem* focused = window->activeFocusItem();
            tabbed << (focused ? focused->objectName() : QStringLiteral("(none)"));
        }
        EXPECT_EQ(tabbed.join(", ").toStdString(), reading.join(", ").toStdString());

        ASSERT_TRUE(screen->click("quitAlert.cancel"));
        ASSERT_TRUE(eventually([&] { return !questionShown(*screen); }));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(app_->quitGuard()->asking());
        EXPECT_TRUE(library_->dirty());
        EXPECT_EQ(library_->draft(), refused);
    }
    EXPECT_FALSE(fs::exists(state())) << "nothing is kept while the user can answer";
}

// Space freed while the question is up: the library's own retry saves the
// text, and the quit the user asked for goes ahead, as Try Again would.
TEST_F(QuitQuestion, ARetryThatSavesWhileTheQuestionIsUpFinishesTheQuit) {
    const auto [note, refused] = typeOnAFullDisk();
    auto screen = show(1024, 768);
    QQuickWindow* window = screen->window();
    ASSERT_TRUE(closeUntilAsked(*screen));
    ASSERT_TRUE(window->isVisible());

    uitest::freeDisk(*library_->repository());
    scheduler_->advance(MobileLibrary::saveRetryDelay);
    EXPECT_TRUE(eventually([&] { return !window->isVisible(); })) << "the question waits on a saved text";
    EXPECT_FALSE(app_->quitGuard()->asking());
    EXPECT_FALSE(library_->dirty());
    EXPECT_EQ(library_->repository()->note(note.id)->markdown, refused.toStdString());
    EXPECT_FALSE(fs::exists(state())) << "nothing needed keeping";
}

// Closing the window (as the window manager does) with words in Quick
// Capture asks first; Escape goes back to the words, keyboard and all, and
// Return stores them in the Inbox as "Save to Inbox" does; Discard gives them
// up. Either way the window then closes.
TEST_F(QuitQuestion, WordsInQuickCaptureAskBeforeTheWindowClosesAndEscapeGoesBackToThem) {
    struct Answer {
        const char* name;
        bool saved;
    };
    for (const Look& look : {looks[0], looks[3]}) {
        for (const Answer& answer : {Answer{"Return", true}, Answer{"Discard", false}}) {
            SCOPED_TRACE(std::string(look.name) + ", " + answer.name);
            const auto before = library_->repository()->allNotes(true).size();
            auto screen = show(look);
            QQuickWindow* window = screen->window();
            const auto typeKeys = [&](const QString& text) {
                for (const QChar character : text) {
                    QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(character), Qt::NoModifier);
                }
            };
            QQuickItem* text = nullptr;
            screen->key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            ASSERT_TRUE(eventually([&] {
                text = screen->find("mobile.capture.text");
                return text != nullptr && text->isVisible() && text->hasActiveFocus();
            }));
            typeKeys("Call Ana");
            ASSERT_EQ(app_->quickCapture()->text(), "Call Ana");

            window->close();
            ASSERT_TRUE(eventually([&] { return questionShown(*screen); }));
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(screen->text("quitAlert.title"), QString::fromUtf8("Your Quick Capture isn\u2019t saved"));
            EXPECT_EQ(screen->text("quitAlert.message"), QString::fromUtf8(YelkQuitGuard::captureMessage));
            const QRectF alert = uitest::sceneRect(*screen->find("quitAlert.message")->parentItem());
            for (const auto& [name, label] : {std::pair{"quitAlert.saveToInbox", "Save to Inbox"},
                                              std::pair{"quitAlert.discard", "Discard"},
                                              std::pair{"quitAlert.cancel", "Cancel"}}) {
                QQuickItem* button = screen->find(name);
                ASSERT_NE(button, nullptr) << name;
                EXPECT_EQ(screen->text(name), label);
                EXPECT_TRUE(button->isVisible()) << name;
                EXPECT_GE(button->width(), button->implicitWidth()) << name << " is cut";
                EXPECT_TRUE(alert.contains(uitest::sceneRect(*button))) << name << " lies outside the alert";
            }
            screen->saveGrab(QStringLiteral("QuitQuestion-capture-") + QString::fromLatin1(look.name));

            // Escape: back to the words, where typing goes on.
            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(eventually([&] { return !questionShown(*screen); }));
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(shown(*screen, "mobile.capture.text")) << "Escape answered the question, not the sheet";
            ASSERT_TRUE(eventually([&] { return text->hasActiveFocus(); }));
            typeKeys(" at nine");
            EXPECT_EQ(screen->text("mobile.capture.text"), "Call Ana at nine");

            window->close();
            ASSERT_TRUE(eventually([&] { return questionShown(*screen); }));
            if (answer.saved) {
                screen->key(Qt::Key_Return);
            } else {
                ASSERT_TRUE(screen->click("quitAlert.discard"));
            }
            ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
            const auto notes = library_->repository()->allNotes(true);
            ASSERT_EQ(notes.size(), before + (answer.saved ? 1 : 0));
            if (answer.saved) {
                EXPECT_TRUE(std::ranges::any_of(
                    notes, [](const Note& note) { return note.markdown == "Call Ana at nine\n\n#inbox\n"; }));
            }
            EXPECT_EQ(app_->quickCapture()->text(), "");
            EXPECT_FALSE(app_->quitGuard()->asking());
        }
    }
    EXPECT_FALSE(fs::exists(state())) << "nothing is kept while the user can answer";
}

// Only words ask: an empty or blank Quick Capture, or none open, lets the window close.
TEST_F(QuitQuestion, ABlankQuickCaptureLetsTheWindowClose) {
    for (const char* typed : {"", "  \n "}) {
        SCOPED_TRACE(typed);
        auto screen = show(1024, 768);
        navigation(*screen)->setShowCapture(true);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.capture.text"); }));
        ASSERT_TRUE(screen->type("mobile.capture.text", QString::fromUtf8(typed)));
        screen->window()->close();
        EXPECT_FALSE(screen->window()->isVisible());
        EXPECT_FALSE(app_->quitGuard()->asking());
    }
}

TEST_F(QuitQuestion, TheNextStartBringsBackTheTextAnEarlierEndingKeptAndSaysSo) {
    const fs::path folder = uitest::keptFolder(state(), data() / "Lib" / "Local");
    files::createFolders(folder);
    const fs::path kept = folder / MobileUnsavedChanges::fileName("Plan", clock_->now(), "md");
    files::writeAtomically(kept, std::string_view("# Plan\n\nkept"));
    auto environment = this->environment({"--uitesting"});
    environment.unsavedChangesPlaces = {state()};
    library_ = std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
    makeApp(YelkMobileApp::servicesOf(*library_));
    auto screen = show(1024, 768);
    QObject* alert = screen->window()->property("noticeAlert").value<QObject*>();
    ASSERT_TRUE(eventually([&] { return alert->property("visible").toBool(); }));
    const std::string title =
        "Plan" + UnsavedChanges::titleSuffix(*UnsavedChanges::keptName(kept.filename().string()));
    EXPECT_EQ(screen->text("noticeAlertMessage").toStdString(),
              "Yelk brought back the changes it couldn\u2019t save into your library earlier, as the new note \u201C" + title +
                  "\u201D beside the original.");
    screen->saveGrab("QuitQuestion-brought-back-notice");
    EXPECT_FALSE(files::itemExists(kept));
    ASSERT_EQ(library_->allNotes().size(), 1u);
    EXPECT_EQ(library_->allNotes().front().title, title);

    // Seen once OK is pressed: a later start says nothing.
    ASSERT_TRUE(screen->click("noticeAlertOK"));
    ASSERT_TRUE(eventually([&] { return !alert->property("visible").toBool(); }));
    EXPECT_TRUE(library_->notice().isEmpty());
}

}  // namespace
}  // namespace yelk
