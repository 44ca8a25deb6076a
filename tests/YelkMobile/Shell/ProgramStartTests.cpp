// The built program `yelk` as the desktop starts it: "--help" and "--version"
// answer without a display, a later start, plain or with files, hands over
// to the app that runs and ends instead of opening a second window (and needs
// no display for it), a start that would open the window without a display
// says so and ends, and what an earlier run exported or handed over goes at
// the next start.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <map>
#include <gtest/gtest.h>

#include "Library/MobileLibrary.hpp"
#include "Platform/Files.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk {
namespace {

#ifdef YELK_APP_PROGRAM

/// Runs the program with `arguments` to its end; its exit code and what it printed.
struct Finished {
    int exitCode = -1;
    QString output;
    QString errors;
};

class ProgramStart : public ::testing::Test {
protected:
    ProgramStart() {
        QDir(folder_.path()).mkpath("runtime");
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        variables_.insert("XDG_RUNTIME_DIR", runtime());
        variables_.insert("XDG_CONFIG_HOME", folder_.filePath("config"));
        variables_.insert("XDG_DATA_HOME", folder_.filePath("data"));
        variables_.insert("QT_QPA_PLATFORM", "offscreen");
    }
    QString runtime() const { return folder_.filePath("runtime"); }
    std::unique_ptr<QProcess> start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(variables_);
        process->setWorkingDirectory(folder_.path());
        process->start(YELK_APP_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
    /// Runs the program to its end; false when it did not end in time.
    bool run(const QStringList& arguments, Finished& finished) {
        const auto process = start(arguments);
        if (!process->waitForFinished(30'000)) {
            process->kill();
            process->waitForFinished();
            return false;
        }
        finished = {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                    QString::fromUtf8(process->readAllStandardOutput()),
                    QString::fromUtf8(process->readAllStandardError())};
        return true;
    }

    /// Takes the display away from the starts that follow.
    void withoutDisplay() {
        variables_.remove("DISPLAY");
        variables_.remove("WAYLAND_DISPLAY");
        variables_.insert("QT_QPA_PLATFORM", "xcb");
    }
    QStringList sockets() const { return QDir(runtime()).entryList({"*.instance"}, QDir::System); }
    /// Starts the program with `arguments` while an app runs: true when it
    /// handed over and ended, false when it went on as an app of its own.
    bool handsOver(const QStringList& arguments) {
        const auto later = start(arguments);
        const auto ended = [&] { return later->state() == QProcess::NotRunning; };
        // A start that does not hand over listens on a socket of its own.
        if (!QTest::qWaitFor([&] { return ended() || sockets().size() > 1; }, 60'000) || !ended()) {
            later->kill();
            later->waitForFinished();
            return false;
        }
        EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
        return later->exitStatus() == QProcess::NormalExit && later->exitCode() == 0;
    }
    /// Whether another program can take the lock of the library `folder` in any way.
    static bool lockTakeable(const QString& folder) {
        const int file = ::open(QFile::encodeName(folder + "/Library.lock").constData(), O_RDONLY | O_CLOEXEC);
        if (file < 0) return true;
        const bool taken = ::flock(file, LOCK_SH | LOCK_NB) == 0;
        ::close(file);
        return taken;
    }
    /// The titles of the notes in the library `folder`, read as any program using SQLite reads them.
    static QStringList titles(const QString& folder) {
        QStringList found;
        sqlite3* db = nullptr;
        const QByteArray file = QFile::encodeName(folder + "/Library.sqlite");
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT title FROM notes", -1, &query, nullptr) == SQLITE_OK) {
                while (sqlite3_step(query) == SQLITE_ROW) {
                    found << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
                }
            }
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        return found;
    }
    /// Ends the app `running` as the desktop does, and waits for its end.
    static void end(QProcess& running) {
        ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
        ASSERT_TRUE(running.waitForFinished(30'000));
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(running.exitCode(), 0);
    }

    QTemporaryDir folder_;
    QProcessEnvironment variables_ = QProcessEnvironment::systemEnvironment();
};

TEST_F(ProgramStart, HelpAndVersionAnswerWithoutADisplay) {
    variables_.remove("DISPLAY");
    variables_.remove("WAYLAND_DISPLAY");
    variables_.insert("QT_QPA_PLATFORM", "xcb");
    Finished help;
    ASSERT_TRUE(run({"--help"}, help));
    EXPECT_EQ(help.exitCode, 0) << help.errors.toStdString();
    EXPECT_TRUE(help.output.startsWith("Usage: yelk [OPTION...] [FILE | URL...]\n")) << help.output.toStdString();
    EXPECT_TRUE(help.output.contains("--version")) << help.output.toStdString();
    Finished version;
    ASSERT_TRUE(run({"--library-path", "Lib", "--version"}, version));
    EXPECT_EQ(version.exitCode, 0) << version.errors.toStdString();
    EXPECT_EQ(version.output, "Yelk " + YelkBuildInfo::label(YelkBuildInfo::compiledIn()) + "\n");
    EXPECT_FALSE(QDir(folder_.filePath("data")).exists()) << "nothing was opened";
}

TEST_F(ProgramStart, ALaterStartHandsOverToTheRunningAppAndEnds) {
    const QString library = folder_.filePath("Lib");
    const auto running = start({"--library-path", library});
    // The app holds the instance once its socket is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(runtime()).entryList({"*.instance"}, QDir::System).isEmpty(); },
                                30'000))
        << running->readAllStandardError().toStdString();
    QFile note(folder_.filePath("Trip.md"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("# Trip\n\nDay one\n");
    note.close();
    for (const QStringList& arguments : {QStringList{"--library-path", library},
                                         QStringList{"--library-path", library, "Trip.md", "yelk://capture"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Finished later;
        ASSERT_TRUE(run(arguments, later)) << "a second window was opened on the same library";
        EXPECT_EQ(later.exitCode, 0) << later.errors.toStdString();
    }
    EXPECT_EQ(running->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(running->processId()), SIGTERM);
    ASSERT_TRUE(running->waitForFinished(30'000));
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0);
    EXPECT_TRUE(QDir(runtime()).entryList({"*.instance"}, QDir::System).isEmpty()) << "the socket goes with the app";
}

TEST_F(ProgramStart, AStartThatWouldOpenTheWindowWithoutADisplaySaysSoAndEnds) {
    withoutDisplay();
    const QString library = folder_.filePath("Lib");
    // Twice: the first start leaves nothing that the second takes for a running app.
    for (int start = 0; start < 2; ++start) {
        Finished first;
        ASSERT_TRUE(run({"--library-path", library, "Trip.md"}, first));
        EXPECT_EQ(first.exitCode, 1) << first.errors.toStdString();
        EXPECT_TRUE(first.errors.contains("yelk: Yelk cannot open its window: no display could be reached.\n"))
            << first.errors.toStdString();
        EXPECT_TRUE(sockets().isEmpty()) << "its socket went with it";
        EXPECT_FALSE(QDir(library).exists()) << "nothing was opened";
    }
}

TEST_F(ProgramStart, ALaterStartHandsItsFilesOverWithoutADisplay) {
    const QString library = folder_.filePath("Lib");
    const auto running = start({"--library-path", library});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sockets().isEmpty(); }, 30'000))
        << running->readAllStandardError().toStdString();
    QFile note(folder_.filePath("Trip.md"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("# Trip\n\nDay one\n");
    note.close();

    withoutDisplay();
    Finished later;
    ASSERT_TRUE(run({"--library-path", library, "Trip.md"}, later));
    EXPECT_EQ(later.exitCode, 0) << later.errors.toStdString();
    EXPECT_EQ(running->state(), QProcess::Running);
    // The running app took the file in as a note (read as another program
    // using SQLite reads it: the library is the app's alone).
    EXPECT_TRUE(QTest::qWaitFor([&] { return titles(library).contains("Trip"); }, 30'000));
    ::kill(static_cast<pid_t>(running->processId()), SIGTERM);
    ASSERT_TRUE(running->waitForFinished(30'000));
    EXPECT_EQ(running->exitCode(), 0);
}

// One window per library, whatever path names its folder: a start on a link
// to it, on a link on the way, on a path inside the data folder, and on the
// user's own library by its path, hands over to the app that has it open; and
// while the app has it, no other program takes the library's lock.
TEST_F(ProgramStart, AStartOnAnotherPathToTheOpenLibraryHandsOverToTheAppThatHasIt) {
    const QString top = folder_.path();
    const QString data = folder_.filePath("data");
    const QString library = top + "/Libraries/Trip";
    const QString users = data + "/Yelk/Local";
    ASSERT_TRUE(QDir().mkpath(data + "/Yelk/Fixtures"));
    ASSERT_TRUE(QFile::link(top + "/Libraries", top + "/Link to Libraries"));
    ASSERT_TRUE(QFile::link(library, top + "/Link to Trip"));
    ASSERT_TRUE(QFile::link(library, data + "/Yelk/Fixtures/Trip"));
    ASSERT_TRUE(QFile::link(users, top + "/Link to Local"));
    struct Case {
        QStringList running;
        QString folder;
        std::vector<QStringList> later;
    };
    const std::vector<Case> cases = {
        // The folder is made by the first start.
        {{"--library-path", library},
         library,
         {{"--library-path", top + "/Link to Trip"},
          {"--library-path", top + "/Link to Libraries/Trip/"},
          {"--library-path", "Fixtures/Trip"},
          {"--uitesting", "--library-path", top + "/Libraries/../Link to Trip"}}},
        {{},
         users,
         {{"--library-path", "Local"}, {"--library-path", users}, {"--library-path", top + "/Link to Local"}}},
        {{"--library-path", top + "/Link to Local"}, users, {{}, {"--library-path", "Local"}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.running.join(' ').toStdString());
        const auto running = start(each.running);
        // The app has the library once no other program can take its lock.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sockets().size() == 1 && !lockTakeable(each.folder); }, 60'000))
            << running->readAllStandardError().toStdString();
        for (const QStringList& later : each.later) {
            SCOPED_TRACE(later.join(' ').toStdString());
            EXPECT_TRUE(handsOver(later)) << "a second window was opened on the same library";
            EXPECT_FALSE(lockTakeable(each.folder)) << "the lock is exclusive while the window has the library";
        }
        EXPECT_EQ(running->state(), QProcess::Running);
        end(*running);
        EXPECT_TRUE(lockTakeable(each.folder)) << "the lock goes with the app";
        EXPECT_TRUE(sockets().isEmpty());
    }
}

TEST_F(ProgramStart, WhatAnEarlierRunExportedOrHandedOverGoesAtTheNextStart) {
    // What an interrupted run left: an export and a copy handed to another application.
    const QString privateFolder = runtime() + "/yelk";
    ASSERT_TRUE(QDir().mkpath(privateFolder + "/YelkExports/A") && QDir().mkpath(privateFolder + "/YelkHandOff/B"));
    QFile::setPermissions(privateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& file : {privateFolder + "/YelkExports/A/Trip.md", privateFolder + "/YelkHandOff/B/Trip.md"}) {
        QFile left(file);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write("# Trip\n");
    }
    Finished run;
    ASSERT_TRUE(this->run({"--library-path", folder_.filePath("Lib"), "--quit-after-first-frame"}, run));
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_FALSE(QDir(privateFolder + "/YelkExports").exists());
    EXPECT_FALSE(QDir(privateFolder + "/YelkHandOff").exists());
}

TEST_F(ProgramStart, TheNoticeOfOpeningIsSaidAgainAfterARunThatEndedBeforeTheUserDismissedIt) {
    // A library whose database was lost while an attachment file stayed.
    const std::filesystem::path root = folder_.filePath("Lost").toStdString();
    { NoteRepository created(root); }
    files::writeAtomically(root / "Attachments" / (Uuid::random().string() + ".png"), std::string("picture"));
    files::writeAtomically(root / "Library.sqlite", std::string());
    // What the next start says.
    const auto notice = [&] {
        MobileLibrary library(MobileLibraryEnvironment{YelkPreferences::standard(),
                                                       YelkLaunchArguments::parse({"yelk", "--uitesting"}),
                                                       std::nullopt,
                                                       platform::InfoProperties(),
                                                       std::make_shared<uitest::VirtualScheduler>(),
                                                       Clock::system(),
                                                       nullptr,
                                                       std::make_shared<MemoryKeyStore>(),
                                                       {}},
                              root, false);
        return library.notice();
    };
    const QString arguments[] = {"--library-path", QString::fromStdString(root.string())};
    // Quitting once the window is up, and the signal to end.
    Finished quit;
    ASSERT_TRUE(run({arguments[0], arguments[1], "--quit-after-first-frame"}, quit));
    EXPECT_EQ(quit.exitCode, 0) << quit.errors.toStdString();
    EXPECT_TRUE(notice().startsWith(QString::fromUtf8(MobileLibrary::missingDatabaseNotice))) << notice().toStdString();
    const auto running = start({arguments[0], arguments[1]});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sockets().isEmpty(); }, 30'000))
        << running->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(running->processId()), SIGTERM);
    ASSERT_TRUE(running->waitForFinished(30'000));
    EXPECT_TRUE(notice().startsWith(QString::fromUtf8(MobileLibrary::missingDatabaseNotice))) << notice().toStdString();
}

#ifdef YELK_START_CHECK
/// Every file below `folder` with its bytes, and every folder, by path.
std::map<std::string, QByteArray> everythingBelow(const QString& folder) {
    std::map<std::string, QByteArray> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.toStdString())) {
        QFile file(QString::fromStdString(entry.path().string()));
        found[entry.path().string()] = entry.is_regular_file() && file.open(QIODevice::ReadOnly) ? file.readAll() : "folder";
    }
    return found;
}

TEST_F(ProgramStart, TheTestCommandsStartCheckLeavesTheUsersDraftsAndLibraryAsTheyWere) {
    // A user with a library, a draft kept from it, and one kept before each
    // library had a folder of its own.
    const QString user = folder_.filePath("user");
    for (const char* folder : {"home", "config", "data", "state", "runtime"}) {
        QDir(user).mkpath(folder);
        QFile::setPermissions(user + "/" + folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    variables_.insert("HOME", user + "/home");
    variables_.insert("XDG_CONFIG_HOME", user + "/config");
    variables_.insert("XDG_DATA_HOME", user + "/data");
    variables_.insert("XDG_STATE_HOME", user + "/state");
    variables_.insert("XDG_RUNTIME_DIR", user + "/runtime");
    const std::filesystem::path library = std::filesystem::path(user.toStdString()) / "data" / "Yelk" / "Local";
    NoteRepository(library).save(Note(Uuid::random(), "# Plan\n\nsaved", Date::fromUnix(1714555800)), true);
    const std::filesystem::path kept = std::filesystem::path(user.toStdString()) / "state" / "Yelk" / "Unsaved Changes";
    for (const auto& folder : {kept, kept / UnsavedChanges::libraryFolderName(files::followLinks(library))}) {
        files::createFolders(folder, 0700);
        files::writeAtomically(folder / (folder.filename().string() + " (unsaved 2024-05-01 09.30.00).md"),
                               std::string_view("# Plan\n\nunsaved words"));
    }
    const auto before = everythingBelow(user);

    QProcess check;
    check.setProcessEnvironment(variables_);
    check.start("bash", {YELK_START_CHECK, YELK_APP_PROGRAM});
    ASSERT_TRUE(check.waitForFinished(180'000));
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    EXPECT_EQ(everythingBelow(user), before) << "the user's drafts and library are as they were";
}
#endif

#endif

}  // namespace
}  // namespace yelk
