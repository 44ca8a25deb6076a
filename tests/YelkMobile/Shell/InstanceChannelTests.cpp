// One running app per user: later starts hand their files and URLs (or only a
// request for the window) to the app that holds the instance and end; the
// app acknowledges a list at once, also while its window is busy; a start
// never runs beside an app that holds the instance, and a socket left by an
// app that crashed does not keep the next one from starting. A library
// folder is one instance however its path is written.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Shell/YelkInstanceChannel.hpp"
#include "Support/ScopedVariable.hpp"

namespace yelk {
namespace {

using Role = YelkInstanceChannel::Role;
using std::chrono::milliseconds;

class InstanceChannel : public ::testing::Test {
protected:
    QString name() const { return folder_.filePath("yelk.instance"); }
    /// Lets the lists the listener acknowledged reach the main thread.
    static void deliver() {
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
    QTemporaryDir folder_;
};

TEST_F(InstanceChannel, ALaterStartHandsItsFilesAndURLsToTheRunningApp) {
    YelkInstanceChannel first(name());
    ASSERT_EQ(first.claim({}, "/home/me"), Role::first) << "nobody is running yet";
    QSignalSpy received(&first, &YelkInstanceChannel::received);

    YelkInstanceChannel second(name());
    EXPECT_EQ(second.claim({"notes/a.md", "yelk://capture"}, "/home/me"), Role::handedOver);
    deliver();
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][0].toStringList(), (QStringList{"file:///home/me/notes/a.md", "yelk://capture"}));

    // A plain start asks only for the window.
    YelkInstanceChannel third(name());
    EXPECT_EQ(third.claim({}, "/home/me"), Role::handedOver);
    deliver();
    ASSERT_EQ(received.count(), 2);
    EXPECT_TRUE(received[1][0].toStringList().isEmpty());
}

TEST_F(InstanceChannel, AListIsAcknowledgedOnArrivalWhileTheAppIsBusy) {
    YelkInstanceChannel app(name());
    ASSERT_EQ(app.claim({}, "/"), Role::first);
    QStringList files;
    for (int i = 0; i < 500; ++i) files << QStringLiteral("/home/me/Imports/note %1.md").arg(i);

    // The first list keeps the window busy, as a long import does; a start
    // with 500 files arrives meanwhile and must be answered all the same.
    std::vector<QStringList> lists;
    std::optional<Role> later;
    QObject::connect(&app, &YelkInstanceChannel::received, [&](const QStringList& urls) {
        lists.push_back(urls);
        if (lists.size() == 1) {
            YelkInstanceChannel start(name());
            later = start.claim(files, "/", milliseconds(3000));
        }
    });
    YelkInstanceChannel opener(name());
    ASSERT_EQ(opener.claim({"/home/me/first.md"}, "/"), Role::handedOver);
    deliver();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(*later, Role::handedOver) << "the start would otherwise run a second app on the same library";
    deliver();
    ASSERT_EQ(lists.size(), 2u) << "each list arrives once";
    ASSERT_EQ(lists[1].size(), 500);
    EXPECT_EQ(lists[1].front(), "file:///home/me/Imports/note 0.md");
    EXPECT_EQ(lists[1].back(), "file:///home/me/Imports/note 499.md");
}

TEST_F(InstanceChannel, AStartNeverRunsBesideTheHolderAndALeftOverSocketIsReplaced) {
    {
        // An app that holds the instance but is not listening (yet, or any more).
        files::LockFile holder((name() + ".lock").toStdString());
        ASSERT_TRUE(holder.tryExclusive());
        YelkInstanceChannel start(name());
        EXPECT_EQ(start.claim({"a.md"}, "/", milliseconds(300)), Role::unanswered);
    }
    // An app that crashed left its socket file; its lock went with it.
    files::writeAtomically(name().toStdString(), std::string_view(""));
    YelkInstanceChannel revived(name());
    ASSERT_EQ(revived.claim({}, "/"), Role::first);
    QSignalSpy received(&revived, &YelkInstanceChannel::received);
    EXPECT_TRUE(YelkInstanceChannel::handOff(name(), {"b.md"}, "/home/me", milliseconds(3000)));
    deliver();
    EXPECT_EQ(received.count(), 1);
}

TEST_F(InstanceChannel, OfTwoStartsAtOnceOneRunsAndTheOtherHandsOver) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QString instance = folder_.filePath(QStringLiteral("race%1.instance").arg(round));
        YelkInstanceChannel a(instance);
        YelkInstanceChannel b(instance);
        auto roleA = std::async(std::launch::async, [&] { return a.claim({"/a.md"}, "/"); });
        auto roleB = std::async(std::launch::async, [&] { return b.claim({"/b.md"}, "/"); });
        const Role first = roleA.get();
        const Role second = roleB.get();
        EXPECT_TRUE((first == Role::first && second == Role::handedOver) ||
                    (first == Role::handedOver && second == Role::first));
    }
}

TEST_F(InstanceChannel, ARunOnALibraryFolderOfItsOwnIsAnInstanceOfThatFolder) {
    const auto nameFor = [](const QStringList& flags) {
        return YelkInstanceChannel::defaultName(YelkLaunchArguments::parse(QStringList{"yelk"} + flags));
    };
    EXPECT_EQ(nameFor({}), nameFor({"--uitesting", "a.md"})) << "the user's library";
    EXPECT_NE(nameFor({"--library-path", "/tmp/Lib"}), nameFor({}));
    EXPECT_EQ(nameFor({"--library-path", "/tmp/Lib/"}), nameFor({"--library-path", "/tmp/./Lib"}));
    EXPECT_NE(nameFor({"--library-path", "/tmp/Lib"}), nameFor({"--library-path", "/tmp/Other"}));
}

// Every spelling of one library folder names one instance: a link to it, a
// link on the way, a path inside the data folder, and for the user's own
// library (the folder of an account scope) the user's instance.
TEST_F(InstanceChannel, EveryPathToOneLibraryFolderNamesOneInstance) {
    namespace fs = std::filesystem;
    const fs::path top = folder_.path().toStdString();
    const fs::path data = top / "data";
    testing::ScopedVariable dataHome("XDG_DATA_HOME", data.string());
    const auto nameFor = [](const QStringList& flags) {
        return YelkInstanceChannel::defaultName(YelkLaunchArguments::parse(QStringList{"yelk"} + flags)).toStdString();
    };
    const auto path = [](const fs::path& folder) { return QString::fromStdString(folder.string()); };
    const fs::path library = top / "Libraries" / "Trip";
    // Named before the folder exists, as the first start names it before opening makes it.
    const std::string first = nameFor({"--library-path", path(library)});
    files::createFolders(library);
    files::createFolders(data / "Yelk" / "Fixtures");
    fs::create_directory_symlink(library, top / "Link to Trip");
    fs::create_directory_symlink(top / "Libraries", top / "Link to Libraries");
    fs::create_directory_symlink(library, data / "Yelk" / "Fixtures" / "Trip");
    for (const QStringList& flags :
         {QStringList{"--library-path", path(library)}, QStringList{"--library-path", path(top / "Link to Trip")},
          QStringList{"--library-path", path(top / "Link to Trip") + "/"},
          QStringList{"--library-path", path(top / "Link to Libraries" / "Trip")},
          QStringList{"--library-path", path(top / "Libraries" / "." / ".." / "Libraries" / "Trip")},
          QStringList{"--library-path", "Fixtures/Trip"}, QStringList{"--uitesting", "--library-path", "Fixtures/Trip"}}) {
        SCOPED_TRACE(flags.join(' ').toStdString());
        EXPECT_EQ(nameFor(flags), first);
    }
    EXPECT_NE(nameFor({"--library-path", path(top / "Libraries" / "Other")}), first);

    // The user's own library, named by its path, by a link or inside the data
    // folder, also before the user's first start makes it.
    const std::string users = nameFor({});
    EXPECT_NE(first, users);
    EXPECT_EQ(nameFor({"--library-path", "Local"}), users);
    files::createFolders(data / "Yelk" / "Local");
    fs::create_directory_symlink(data / "Yelk" / "Local", top / "Link to Local");
    fs::create_directory_symlink(data, top / "Link to data");
    const std::string account = "Account-0123456789abcdef01234567";
    for (const QStringList& flags :
         {QStringList{"--library-path", "Local"}, QStringList{"--library-path", path(data / "Yelk" / "Local")},
          QStringList{"--library-path", path(top / "Link to Local")},
          QStringList{"--library-path", path(top / "Link to data" / "Yelk" / "Local")},
          QStringList{"--library-path", QString::fromStdString(account)},
          QStringList{"--library-path", path(data / "Yelk" / account)}, QStringList{"--uitesting"}}) {
        SCOPED_TRACE(flags.join(' ').toStdString());
        EXPECT_EQ(nameFor(flags), users);
    }
    EXPECT_NE(nameFor({"--library-path", "Fixtures/Local"}), users) << "not the folder of an account scope";
}

}  // namespace
}  // namespace yelk
