// A note's reading position through the app's window: leaving a note for
// another and coming back to it, and quitting and starting the app again,
// bring the reader back where they were, and "Workflow.json" keeps it.

#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "Appearance/YelkAppearance.hpp"
#include "Editor/MobileMarkdownEditorHost.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkMobile/AppInChild.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

/// A note long enough to scroll through several screens.
std::string longNote(const char* title) {
    std::string text = std::string("# ") + title + "\n\n";
    for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the note, with a few words on it.\n";
    return text;
}

qsizetype unitsOf(const std::string& text) { return QString::fromStdString(text).size(); }

/// The app's window over a library.
class AppWindow {
public:
    explicit AppWindow(MobileLibrary& library)
        : app_(YelkPreferences::standard(), appearance_, system_, scenePhase_, "test") {
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        app_.attach(library, YelkMobileApp::servicesOf(library));
        screen_ = std::make_unique<uitest::QmlScreen>("Main.qml", QVariantMap{{"app", QVariant::fromValue(&app_)}},
                                                      1024, 768);
        if (screen_->window()) {
            screen_->window()->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(screen_->window()));
        }
    }

    QQuickWindow* window() const { return screen_->window(); }
    /// Opens the note `id` and waits until its text is in the editor, styled.
    bool open(const Note& note, const std::string& text) {
        auto* navigation = screen_->find("rootView")->property("navigation").value<MobileRootNavigation*>();
        if (!navigation->openNote(QString::fromStdString(note.id.string()))) return false;
        return QTest::qWaitFor([&] {
            MobileTextView* view = textView();
            return view && view->text() == QString::fromStdString(text) && styled();
        });
    }
    /// The editor's text is styled.
    bool styled() const {
        QObject* content = screen_->find("mobile.note.content");
        auto* editor = content ? content->property("item").value<QObject*>() : nullptr;
        auto* host = editor ? editor->property("host").value<MobileMarkdownEditorHost*>() : nullptr;
        return host && host->coordinator() && textView() && host->coordinator()->cachedSource == textView()->text();
    }
    /// The start of the line of `position` in the editor's text.
    qsizetype lineStart(qsizetype position) const {
        return position <= 0 ? 0 : textView()->text().lastIndexOf(u'\n', position - 1) + 1;
    }
    /// The start of the first line in view.
    qsizetype lineInView() const {
        QCoreApplication::processEvents();
        return lineStart(textView()->scrollAnchor().position);
    }
    MobileNoteView* noteView() const {
        QQuickItem* screen = screen_->find("noteScreen");
        return screen ? screen->property("view").value<MobileNoteView*>() : nullptr;
    }
    MobileTextView* textView() const {
        MobileNoteView* view = noteView();
        return view ? view->editor()->textView() : nullptr;
    }
    /// How far the note's text is scrolled.
    qreal scrolled() const {
        QQuickItem* scroll = screen_->find("mobile.note.editor.scroll");
        return scroll ? scroll->property("contentY").toReal() : -1;
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { screen_->key(key, modifiers); }

private:
    uitest::ManualColorScheme system_;
    YelkScenePhase scenePhase_;
    YelkAppearance appearance_{YelkPreferences::standard()};
    YelkMobileApp app_;
    std::unique_ptr<uitest::QmlScreen> screen_;
};

/// The child: the app on the library YELK_TEST_LIBRARY; opens the note
/// YELK_TEST_NOTE, goes to its end, opens the note YELK_TEST_OTHER in its
/// place, says "read" on standard output and quits with Ctrl+Q.
int readThenQuit() {
    uitest::AppInChild app(qEnvironmentVariable("YELK_TEST_LIBRARY").toStdString());
    if (app.failure() != 0) return app.failure();
    if (!app.openNote(qEnvironmentVariable("YELK_TEST_NOTE"))) return 5;
    QTest::keyClick(app.window(), Qt::Key_End, Qt::ControlModifier);
    // The position kept is the caret's once it is in view (the view follows
    // it a frame or two later, longer on a busy machine); until then it is
    // the first character in view.
    QQuickItem* noteScreen = app.screen().find("noteScreen");
    auto* noteView = noteScreen ? noteScreen->property("view").value<MobileNoteView*>() : nullptr;
    MobileTextView* text = noteView ? noteView->editor()->textView() : nullptr;
    if (text == nullptr) return 7;
    if (!QTest::qWaitFor([text] { return text->isInView(text->selectedRange().location); }, 10'000)) return 8;
    if (!app.openNote(qEnvironmentVariable("YELK_TEST_OTHER"))) return 6;
    QTest::qWait(50);
    std::fputs("read\n", stdout);
    std::fflush(stdout);
    QMetaObject::invokeMethod(
        app.window(), [window = app.window()] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); },
        Qt::QueuedConnection);
    return QGuiApplication::exec();
}

constexpr const char* readingChild = "read-then-quit";
const uitest::ChildProgram reader(readingChild, readThenQuit);

class ReadingPosition : public uitest::LibraryFixture {};

TEST_F(ReadingPosition, ComesBackWhenTheNoteOpensAgainInTheSamePlace) {
    auto library = open({"--uitesting"}, data() / "Lib" / "Local", false);
    const std::string first = longNote("First");
    const std::string second = longNote("Second");
    const Note a = add(*library, first);
    const Note b = add(*library, second);
    AppWindow window(*library);
    ASSERT_NE(window.window(), nullptr);

    // Read to the end of the first note, then scroll the second to its middle.
    ASSERT_TRUE(window.open(a, first));
    window.noteView()->editor()->focus();
    window.key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(window.textView()->selectedRange(), (TextRange{unitsOf(first), 0}));
    ASSERT_TRUE(window.open(b, second));
    window.textView()->scrollRangeToTop({unitsOf(second) / 2, 0});
    const qsizetype middleLine = window.lineInView();
    ASSERT_GT(middleLine, 0);

    // Back to the first: the caret at its end, in view.
    ASSERT_TRUE(window.open(a, first));
    EXPECT_EQ(window.textView()->selectedRange(), (TextRange{unitsOf(first), 0}));
    EXPECT_TRUE(window.textView()->isInView(unitsOf(first)));
    const auto workflow = LibraryWorkflow::open(library->repository()->root());
    ASSERT_TRUE(workflow->position(a.id).has_value());
    EXPECT_EQ(workflow->position(a.id)->offset, unitsOf(first));

    // And the second at its middle line, where the caret is not.
    ASSERT_TRUE(window.open(b, second));
    EXPECT_EQ(window.lineInView(), middleLine);
    ASSERT_TRUE(workflow->position(b.id).has_value());
    EXPECT_EQ(window.lineStart(workflow->position(b.id)->offset), middleLine);
}

TEST_F(ReadingPosition, OutlivesQuittingAndComesBackAfterAStart) {
    const fs::path root = data() / "Lib" / "Local";
    const std::string text = longNote("Diary");
    const auto [note, other] = [&] {
        NoteRepository repository(root);
        return std::pair{repository.save(Note(Uuid::random(), text, clock_->now()), true),
                         repository.save(Note(Uuid::random(), longNote("Other"), clock_->now()), true)};
    }();
    const auto process = uitest::ChildProgram::make(readingChild, [&] {
        QProcessEnvironment variables;
        variables.insert("YELK_TEST_LIBRARY", QString::fromStdString(root.string()));
        variables.insert("YELK_TEST_NOTE", QString::fromStdString(note.id.string()));
        variables.insert("YELK_TEST_OTHER", QString::fromStdString(other.id.string()));
        return variables;
    }());
    process->start();
    ASSERT_TRUE(process->waitForStarted());
    ASSERT_TRUE(process->waitForFinished(60'000));
    ASSERT_TRUE(process->readAllStandardOutput().contains("read\n")) << process->readAllStandardError().toStdString();
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();

    // "Workflow.json" holds where the note was left for the other.
    const auto position = LibraryWorkflow::make(root)->position(note.id);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->offset, unitsOf(text));

    // A new start opens the note there.
    auto library = open({"--uitesting"}, root, false);
    AppWindow window(*library);
    ASSERT_NE(window.window(), nullptr);
    ASSERT_TRUE(window.open(note, text));
    EXPECT_EQ(window.textView()->selectedRange(), (TextRange{unitsOf(text), 0}));
    EXPECT_TRUE(window.textView()->isInView(unitsOf(text)));
}

}  // namespace
}  // namespace yelk
