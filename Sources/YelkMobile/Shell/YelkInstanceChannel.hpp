#pragma once
// One running app per user. The process that holds the instance lock (a file
// beside the socket, locked for as long as the process lives, so a crashed
// app leaves nothing held) runs the app and listens on a local socket in the
// user's runtime folder, reachable by that user only. Every later start hands
// the files and URLs it was given, or only a request to show the window, to
// that process and ends; it never opens the library itself while the lock is
// held. The listener acknowledges a list on a thread of its own as soon as
// the list has arrived, before the app does anything with it, so a window busy
// with an import never leaves a later start waiting.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "Shell/YelkLaunchArguments.hpp"

namespace yelk {

namespace files {
class LockFile;
}

class YelkInstanceChannel : public QObject {
    Q_OBJECT
public:
    /// How this start goes on after `claim`.
    enum class Role {
        /// No other process holds the instance: this one runs the app and listens.
        first,
        /// The running app took the list: this start ends.
        handedOver,
        /// Another process held the instance all along but acknowledged nothing.
        unanswered,
    };
    /// How long a later start waits for the running app to take its list.
    static constexpr std::chrono::milliseconds patience{60'000};

    /// The socket of the current user's instance; a run on a library folder
    /// of its own ("--library-path") is an instance of that folder,
    /// whatever path names it (ownLibraryFolder).
    static QString defaultName(const YelkLaunchArguments& arguments);
    /// The folder whose instance a run is: the real path (every link on the
    /// way followed) of the library folder "--library-path" names; nothing
    /// for the user's own libraries, also when the path names one of them.
    /// Fixed for the run, whether the folder exists yet or not.
    static std::optional<std::filesystem::path> ownLibraryFolder(const YelkLaunchArguments& arguments);

    /// A channel on the socket `name` (a full path); the lock file is `name` + ".lock".
    explicit YelkInstanceChannel(QString name, QObject* parent = nullptr);
    /// Stops listening, removes the socket and releases the lock.
    ~YelkInstanceChannel() override;

    /// Settles this start's role. When no other process holds the lock, takes
    /// it, replaces a socket left by an app that ended without closing it and
    /// listens: first. Otherwise hands `urls` (made absolute against `folder`;
    /// an empty list asks only for the window) to the holder, trying again
    /// while it starts up, for at most `wait`: handedOver once it acknowledged
    /// the list, unanswered when it never did. A holder that ends meanwhile
    /// leaves the lock, and the role first, to this start.
    Role claim(const QStringList& urls, const QString& folder, std::chrono::milliseconds wait = patience);
    /// `claim` without the listening, for a start that has no app object yet:
    /// first means this start holds the lock and calls `listen` once its app
    /// object exists; later starts wait for that meanwhile.
    Role settle(const QStringList& urls, const QString& folder, std::chrono::milliseconds wait = patience);
    /// Replaces a socket left by an app that ended without closing it and
    /// listens (once the role is first); false when the socket cannot be made.
    bool listen();
    /// Stops listening and removes the socket, while the app object still
    /// exists; the lock stays held until the channel goes.
    void close();

    /// Sends `urls`, made absolute against `folder`, to the app listening on
    /// `name`; true when it acknowledged them within `wait`.
    static bool handOff(const QString& name, const QStringList& urls, const QString& folder,
                        std::chrono::milliseconds wait);

signals:
    /// A later start handed its files and URLs over (none when it only asked
    /// for the window); the window should come forward.
    void received(const QStringList& urls);

private:
    QString name_;
    std::unique_ptr<files::LockFile> lock_;
    QThread thread_;
    /// Lives on `thread_`; null until `listen`.
    QLocalServer* server_ = nullptr;
};

/// Brings `window` in front of the others: restored when minimized, raised
/// and asked for the keyboard.
void bringToFront(QWindow& window);

}  // namespace yelk
