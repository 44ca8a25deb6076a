// One running app per user: later starts hand their files and URLs over.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Shell/YelkInstanceChannel.hpp"

namespace yelk {
namespace {

/// Runs `handOff` on a thread of its own while this thread serves the socket.
bool handOffServed(const QString& name, const QStringList& urls) {
    auto result = std::async(std::launch::async, [&] { return YelkInstanceChannel::handOff(name, urls, "/home/me"); });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return result.get();
}

class InstanceChannel : public ::testing::Test {
protected:
    QString name() const { return folder_.filePath("yelk.instance"); }
    QTemporaryDir folder_;
    YelkIncomingURLs incoming_;
};

TEST_F(InstanceChannel, ALaterStartHandsItsFilesAndURLsToTheRunningApp) {
    EXPECT_FALSE(YelkInstanceChannel::handOff(name(), {"a.md"}, "/home/me")) << "nobody is running yet";
    YelkInstanceChannel channel(name(), incoming_);
    ASSERT_TRUE(channel.listen());
    QSignalSpy received(&channel, &YelkInstanceChannel::received);
    ASSERT_TRUE(handOffServed(name(), {"notes/a.md", "yelk://capture"}));
    EXPECT_EQ(incoming_.urls(), (QStringList{"file:///home/me/notes/a.md", "yelk://capture"}));
    EXPECT_EQ(received.count(), 1);
    ASSERT_TRUE(handOffServed(name(), {"/tmp/b.yelkbackup"}));
    EXPECT_EQ(incoming_.urls().size(), 3) << "the list only grows; the app drains it";
}

TEST_F(InstanceChannel, ALiveSocketIsKeptAndALeftOverOneReplaced) {
    YelkInstanceChannel first(name(), incoming_);
    ASSERT_TRUE(first.listen());
    YelkIncomingURLs other;
    YelkInstanceChannel second(name(), other);
    EXPECT_FALSE(second.listen()) << "a running instance keeps its socket";

    QTemporaryDir folder;
    const QString stale = folder.filePath("stale.instance");
    files::writeAtomically(stale.toStdString(), std::string_view(""));
    YelkInstanceChannel revived(stale, other);
    EXPECT_TRUE(revived.listen()) << "nothing answers on a left-over socket file";
}

}  // namespace
}  // namespace yelk
