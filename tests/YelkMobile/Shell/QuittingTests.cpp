// However the app's process ends - SIGTERM (logout, shutdown), SIGINT, SIGHUP,
// closing the window or File > Quit - the word typed an instant before is in
// the library afterwards, and so is the pending write of "Workflow.json".
// When the disk is full, quitting and closing the window ask and end only on
// the user's answer, and the signals keep the text in a file of its own; so
// they do with words typed in Quick Capture, which the next start brings back
// as an Inbox note.
// Each ending runs in a child process of this program, with timers that never
// fire, so only the ending itself can have saved.

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <sys/stat.h>
#include <cctype>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "Library/MobileUnsavedChanges.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "YelkMobile/AppInChild.hpp"
#include "YelkMobile/FullDisk.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* typedWord = "lastword";
constexpr const char* childName = "type-then-end";

/// The child: the app's window on the library YELK_TEST_LIBRARY, wired to end
/// as the program does; opens the note YELK_TEST_NOTE, types the word at its
/// end, says "typed" on standard output and ends as YELK_TEST_ENDING says
/// ("signal": the parent sends one; "close": the window closes; "quit": Ctrl+Q).
int typeThenEnd() {
    const fs::path root = qEnvironmentVariable("YELK_TEST_LIBRARY").toStdString();
    const QString ending = qEnvironmentVariable("YELK_TEST_ENDING");
    uitest::AppInChild app(root);
    if (app.failure() != 0) return app.failure();
    if (!app.openNote(qEnvironmentVariable("YELK_TEST_NOTE"))) return 5;
    QQuickWindow* window = app.window();
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    for (const char letter : std::string_view(typedWord)) {
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key(std::toupper(letter)), QString(QChar(letter)), Qt::NoModifier);
    }
    if (!QTest::qWaitFor([&] { return app.library().draft().contains(QString::fromLatin1(typedWord)); })) return 7;

    std::fputs("typed\n", stdout);
    std::fflush(stdout);
    if (ending == u"close") {
        QMetaObject::invokeMethod(window, &QWindow::close, Qt::QueuedConnection);
    } else if (ending == u"quit") {
        QMetaObject::invokeMethod(
            window, [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }, Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}

const uitest::ChildProgram child(childName, typeThenEnd);

class Quitting : public uitest::LibraryFixture {};

TEST_F(Quitting, TheLastEditAndThePendingWorkflowWriteOutliveEveryEnding) {
    struct Case {
        const char* name;
        const char* ending;
        int signal;
    } const cases[] = {
        {"SIGTERM", "signal", SIGTERM},           {"SIGINT", "signal", SIGINT}, {"SIGHUP", "signal", SIGHUP},
        {"closing the window", "close", 0}, {"File > Quit", "quit", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = data() / c.name / "Local";
        Note note = [&] {
            NoteRepository repository(root);
            return repository.save(Note(Uuid::random(), "# Plan\n\nfirst", clock_->now()), true);
        }();
        const auto process = uitest::ChildProgram::make(childName, [&] {
            QProcessEnvironment variables;
            variables.insert("YELK_TEST_LIBRARY", QString::fromStdString(root.string()));
            variables.insert("YELK_TEST_NOTE", QString::fromStdString(note.id.string()));
            variables.insert("YELK_TEST_ENDING", QString::fromLatin1(c.ending));
            return variables;
        }());
        process->start();
        ASSERT_TRUE(process->waitForStarted());
        QByteArray said;
        while (!said.contains("typed\n") && process->waitForReadyRead(60'000)) said += process->readAllStandardOutput();
        ASSERT_TRUE(said.contains("typed\n")) << process->readAllStandardError().toStdString();
        if (c.signal != 0) ::kill(static_cast<pid_t>(process->processId()), c.signal);
        ASSERT_TRUE(process->waitForFinished(60'000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();

        NoteRepository reopened(root);
        EXPECT_EQ(reopened.note(note.id).value_or(Note()).markdown, std::string("# Plan\n\nfirst") + typedWord);
        const auto recent = LibraryWorkflow::make(root)->recent();
        EXPECT_TRUE(!recent.empty() && recent.front().id == note.id) << "opening the note waited to be written";
    }
}

// --- A full disk ------------------------------------------------------------------------

/// What the child pastes after the disk filled: more than the database file has room for.
const std::string refusedPaste = "\nSECOND LINE\n" + std::string(20000, 'x');
constexpr const char* refusingChildName = "refused-then-end";

/// Says `line` on standard output at once.
void sayToParent(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

/// The child: the app's window on YELK_TEST_LIBRARY with its note
/// YELK_TEST_NOTE open; the word typed is saved, then the disk fills, a
/// long text is pasted that cannot be saved, and it says "refused". With
/// YELK_TEST_ENDING "signal" the parent's signal ends it. With "quit"
/// (Ctrl+Q) or "close" (the window's close button) it then says "asked: "
/// and what the question says when the question is up over the open
/// window, grabs it, and answers YELK_TEST_ANSWER: "try again" (once while
/// the disk is still full, which asks again, then with room) or "quit
/// without saving".
int refusedThenEnd() {
    const std::filesystem::path root = qEnvironmentVariable("YELK_TEST_LIBRARY").toStdString();
    const QString ending = qEnvironmentVariable("YELK_TEST_ENDING");
    const QString answer = qEnvironmentVariable("YELK_TEST_ANSWER");
    uitest::AppInChild app(root);
    if (app.failure() != 0) return app.failure();
    if (!app.openNote(qEnvironmentVariable("YELK_TEST_NOTE"))) return 5;
    QQuickWindow* window = app.window();
    MobileLibrary& library = app.library();
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    for (const char letter : std::string_view(typedWord)) {
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key(std::toupper(letter)), QString(QChar(letter)), Qt::NoModifier);
    }
    if (!library.flush()) return 6;
    uitest::fillDisk(*library.repository());
    QGuiApplication::clipboard()->setText(QString::fromStdString(refusedPaste));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    if (!QTest::qWaitFor([&] { return library.draft().endsWith(QString::fromStdString(refusedPaste)); })) return 7;
    if (library.flush()) return 8;  // the disk was not full
    sayToParent(QStringLiteral("refused"));
    if (ending == u"signal") return QGuiApplication::exec();

    uitest::QmlScreen& screen = app.screen();
    const auto asked = [&] {
        QQuickItem* message = screen.find("quitAlert.message");
        return QTest::qWaitFor([&] { return message != nullptr && message->isVisible(); }) && window->isVisible();
    };
    QMetaObject::invokeMethod(
        window,
        [&] {
            if (ending == u"close") {
                window->close();
            } else {
                QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            }
            if (!asked()) std::_Exit(9);
            screen.saveGrab(QStringLiteral("Quitting-full-disk-") + ending);
            sayToParent(QStringLiteral("asked: ") + screen.text("quitAlert.message"));
            if (answer == u"quit without saving") {
                screen.click("quitAlert.quitWithoutSaving");
                return;
            }
            screen.click("quitAlert.tryAgain");
            QCoreApplication::processEvents();
            if (!asked()) std::_Exit(10);
            uitest::freeDisk(*library.repository());
            screen.click("quitAlert.tryAgain");
        },
        Qt::QueuedConnection);
    return QGuiApplication::exec();
}

const uitest::ChildProgram refusingChild(refusingChildName, refusedThenEnd);

/// Runs the child `name` with `variables`, sending `signal` (none for 0) once
/// it said `waitFor`; what it said, after it ended with status 0.
QByteArray runChild(const char* name, const QProcessEnvironment& variables, const char* waitFor, int signal) {
    const auto process = uitest::ChildProgram::make(name, variables);
    process->start();
    EXPECT_TRUE(process->waitForStarted());
    QByteArray said;
    while (!said.contains(waitFor) && process->waitForReadyRead(60'000)) said += process->readAllStandardOutput();
    EXPECT_TRUE(said.contains(waitFor)) << process->readAllStandardError().toStdString();
    // Never the test's own process group, should the child have ended already.
    if (signal != 0 && process->processId() > 0) ::kill(static_cast<pid_t>(process->processId()), signal);
    EXPECT_TRUE(process->waitForFinished(60'000));
    said += process->readAllStandardOutput();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    return said;
}

std::string quittingRead(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QuittingOnAFullDisk : public uitest::LibraryFixture {
protected:
    /// Runs the child over a new library in `name`, with `variables` and
    /// XDG_STATE_HOME at `state`, sending `signal` once it said "refused";
    /// what it said, after it ended with status 0.
    QByteArray run(const char* name, const QString& ending, const QString& answer, int signal, const fs::path& state) {
        root_ = data() / name / "Local";
        note_ = NoteRepository(root_).save(Note(Uuid::random(), "# " + title_ + "\n\nfirst", clock_->now()), true);
        QProcessEnvironment variables;
        variables.insert("YELK_TEST_LIBRARY", QString::fromStdString(root_.string()));
        variables.insert("YELK_TEST_NOTE", QString::fromStdString(note_.id.string()));
        variables.insert("YELK_TEST_ENDING", ending);
        variables.insert("YELK_TEST_ANSWER", answer);
        variables.insert("XDG_STATE_HOME", QString::fromStdString(state.string()));
        return runChild(refusingChildName, variables, "refused\n", signal);
    }
    std::string stored() { return NoteRepository(root_).note(note_.id).value_or(Note()).markdown; }
    std::string typed() const { return "# " + title_ + "\n\nfirst" + typedWord; }

    /// Names the note, so that its kept text is told apart from any other in /var/tmp.
    std::string title_ = "Plan " + Uuid::random().string().substr(0, 8);
    fs::path root_;
    Note note_;
};

TEST_F(QuittingOnAFullDisk, QuittingAndClosingAskAndEndOnlyOnTheUsersAnswer) {
    struct Case {
        const char* name;
        const char* ending;
        const char* answer;
        bool saved;
    } const cases[] = {
        {"File > Quit, then Try Again", "quit", "try again", true},
        {"closing the window, then Try Again", "close", "try again", true},
        {"File > Quit, then Quit Without Saving", "quit", "quit without saving", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path state = data() / c.name / "state";
        const QByteArray said = run(c.name, c.ending, c.answer, 0, state);
        const QString question = QString::fromUtf8(said.mid(said.indexOf("asked: ")).trimmed());
        EXPECT_EQ(question.toStdString(),
                  "asked: Yelk couldn\u2019t save your latest changes to \u201C" + title_ +
                      "\u201D: the disk is full. Free some space on the disk, then try again. If you quit without "
                      "saving, these changes are lost.");
        EXPECT_EQ(stored(), c.saved ? typed() + refusedPaste : typed());
        EXPECT_FALSE(fs::exists(state / "Yelk" / "Unsaved Changes")) << "the user's answer needs no file of its own";
    }
}

TEST_F(QuittingOnAFullDisk, TheSignalsKeepTheTextOwnerOnlyInTheFirstPlaceThatTakesIt) {
    // A file where the state folder should be: the kept text goes to the
    // user's own folder in the shared temporary folder (/var/tmp for the app).
    const fs::path blocked = data() / "blocked";
    { std::ofstream(blocked) << "x"; }
    struct Case {
        const char* name;
        int signal;
        fs::path state;
        fs::path place;
    } const cases[] = {
        {"SIGTERM", SIGTERM, data() / "state", data() / "state" / "Yelk" / "Unsaved Changes"},
        {"SIGINT", SIGINT, data() / "state", data() / "state" / "Yelk" / "Unsaved Changes"},
        {"SIGHUP", SIGHUP, data() / "state", data() / "state" / "Yelk" / "Unsaved Changes"},
        {"SIGTERM without a state folder", SIGTERM, blocked, uitest::AppInChild::keptPlaces().back()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.name, "signal", {}, c.signal, c.state);
        EXPECT_EQ(stored(), typed()) << "the disk was full";
        std::vector<fs::path> kept;
        for (const fs::path& file : uitest::keptDrafts({c.place}, root_)) {
            if (file.filename().string().starts_with(title_)) kept.push_back(file);
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(quittingRead(kept.front()), typed() + refusedPaste);
        struct stat status {};
        ASSERT_EQ(::lstat(kept.front().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        // Only the user sees even the names of the kept texts.
        ASSERT_EQ(::lstat(kept.front().parent_path().c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        fs::remove(kept.front());
    }
}

// --- Words in Quick Capture ------------------------------------------------------------

constexpr const char* capturingChildName = "capture-then-end";
/// What the child types into Quick Capture, spaces and a line break around it.
constexpr const char* capturedWords = " Call Ana about the prints\n";

/// The child: the app's window on YELK_TEST_LIBRARY; opens Quick Capture with
/// its keys, types the words and says "typed". With YELK_TEST_ENDING "signal"
/// the parent's signal ends it. With "quit" it presses Ctrl+Q, says "asked: "
/// and the question's title once the question is up over the open window,
/// grabs it, and answers YELK_TEST_ANSWER: "save" presses Return, "none"
/// leaves the question up for the parent's signal.
int captureThenEnd() {
    const std::filesystem::path root = qEnvironmentVariable("YELK_TEST_LIBRARY").toStdString();
    const QString ending = qEnvironmentVariable("YELK_TEST_ENDING");
    const QString answer = qEnvironmentVariable("YELK_TEST_ANSWER");
    uitest::AppInChild app(root);
    if (app.failure() != 0) return app.failure();
    QQuickWindow* window = app.window();
    uitest::QmlScreen& screen = app.screen();
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!QTest::qWaitFor([&] {
            QQuickItem* text = screen.find("mobile.capture.text");
            return text != nullptr && text->hasActiveFocus();
        })) {
        return 6;
    }
    for (const char letter : std::string_view(capturedWords)) {
        if (letter == '\n') {
            QTest::keyClick(window, Qt::Key_Return);
        } else {
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(QChar(letter)), Qt::NoModifier);
        }
    }
    if (screen.text("mobile.capture.text") != QString::fromLatin1(capturedWords)) return 7;
    sayToParent(QStringLiteral("typed"));
    if (ending == u"signal") return QGuiApplication::exec();

    QMetaObject::invokeMethod(
        window,
        [&] {
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            QQuickItem* message = nullptr;
            const bool asked = QTest::qWaitFor([&] {
                message = screen.find("quitAlert.message");
                return message != nullptr && message->isVisible();
            });
            if (!asked || !window->isVisible()) std::_Exit(9);
            screen.saveGrab(QStringLiteral("Quitting-quick-capture"));
            sayToParent(QStringLiteral("asked: ") + screen.text("quitAlert.title"));
            if (answer == u"save") QTest::keyClick(window, Qt::Key_Return);
        },
        Qt::QueuedConnection);
    return QGuiApplication::exec();
}

const uitest::ChildProgram capturingChild(capturingChildName, captureThenEnd);

class QuittingWithQuickCapture : public uitest::LibraryFixture {
protected:
    /// Runs the child over a new library in `name` with `ending` and
    /// `answer`, XDG_STATE_HOME at the case's own folder, sending `signal`
    /// once it said `waitFor`; what it said, after it ended with status 0.
    QByteArray run(const char* name, const QString& ending, const QString& answer, const char* waitFor, int signal) {
        root_ = data() / name / "Local";
        state_ = data() / name / "state";
        QProcessEnvironment variables;
        variables.insert("YELK_TEST_LIBRARY", QString::fromStdString(root_.string()));
        variables.insert("YELK_TEST_ENDING", ending);
        variables.insert("YELK_TEST_ANSWER", answer);
        variables.insert("XDG_STATE_HOME", QString::fromStdString(state_.string()));
        return runChild(capturingChildName, variables, waitFor, signal);
    }
    /// Where the child keeps what cannot wait.
    fs::path place() const { return state_ / "Yelk" / "Unsaved Changes"; }
    /// The words as the Inbox note holds them.
    static std::string inboxText() { return "Call Ana about the prints\n\n#inbox\n"; }

    fs::path root_;
    fs::path state_;
};

TEST_F(QuittingWithQuickCapture, QuitAsksAndEndingsThatCannotWaitKeepTheWordsForTheNextStart) {
    struct Case {
        const char* name;
        const char* ending;
        const char* answer;
        int signal;
        bool stored;  // in the library at once, else kept for the next start
    } const cases[] = {
        {"Ctrl+Q, then SIGTERM while asked", "quit", "none", SIGTERM, false},
        {"SIGTERM", "signal", "", SIGTERM, false},
        {"SIGINT", "signal", "", SIGINT, false},
        {"SIGHUP", "signal", "", SIGHUP, false},
        {"Ctrl+Q, then Return", "quit", "save", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool asks = std::string_view(c.ending) == "quit";
        const QByteArray said = run(c.name, c.ending, c.answer, asks ? "asked: " : "typed\n", c.signal);
        if (asks) {
            EXPECT_TRUE(said.contains("asked: Your Quick Capture isn\u2019t saved")) << said.toStdString();
        }
        const std::vector<fs::path> kept = uitest::keptDrafts({place()}, root_);
        const auto notes = NoteRepository(root_).allNotes(true);
        if (c.stored) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes.front().markdown, inboxText());
            EXPECT_TRUE(kept.empty());
            continue;
        }
        EXPECT_TRUE(notes.empty());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(quittingRead(kept.front()), inboxText());
        struct stat status {};
        ASSERT_EQ(::lstat(kept.front().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        ASSERT_EQ(::lstat(kept.front().parent_path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);

        // The next start brings the words back as the Inbox note saving them
        // would have made, says so, and the file goes.
        auto environment = this->environment();
        environment.unsavedChangesPlaces = {place()};
        const auto library = std::make_unique<MobileLibrary>(std::move(environment), root_, false);
        ASSERT_TRUE(runUntil([&] { return !library->busy(); }));
        ASSERT_EQ(library->allNotes().size(), 1u);
        const Note back = library->allNotes().front();
        EXPECT_EQ(back.markdown, inboxText());
        EXPECT_EQ(back.title, "Call Ana about the prints");
        EXPECT_EQ(back.tags, std::vector<std::string>{"inbox"});
        EXPECT_EQ(library->notice().toStdString(),
                  "Yelk saved the words left in Quick Capture earlier into your Inbox, as the note \u201CCall Ana "
                  "about the prints\u201D.");
        EXPECT_TRUE(uitest::keptDrafts({place()}, root_).empty());
    }
}

}  // namespace
}  // namespace yelk
