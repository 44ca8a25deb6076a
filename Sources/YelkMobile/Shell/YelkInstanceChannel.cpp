#include "Shell/YelkInstanceChannel.hpp"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>
#include <functional>

#include "Library/MobileLibrary.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Shell/YelkIncomingURLs.hpp"
#include "YelkCore/Store/LibraryAccountScope.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

/// At most this much is read from one connection: more than a command line can hold.
constexpr qsizetype messageLimit = 16 << 20;
/// How long a start waits between tries while the holder of the lock is not listening yet.
constexpr milliseconds retryPause{50};
/// How long a start that cannot use the lock file waits for an answer before it runs the app itself.
constexpr milliseconds unlockedWait{2000};

/// `path` with every link on the way followed (what does not exist yet as
/// it is written), so that each spelling of one folder gives one path; as
/// written when a link leads nowhere (opening the library says so).
fs::path realPath(const fs::path& path) {
    try {
        return files::followLinks(path);
    } catch (const std::exception&) {
        return fs::absolute(path).lexically_normal();
    }
}

/// One line of a hand-off: the URL as the app stores it, fully encoded when
/// it holds a line break, which would end the line.
QByteArray lineFor(const QString& url, const QString& folder) {
    const QString stored = YelkIncomingURLs::normalized(url, folder);
    const bool breaks = stored.contains(u'\n') || stored.contains(u'\r');
    return (breaks ? QUrl(stored).toEncoded() : stored.toUtf8()) + '\n';
}

/// Answers every hand-off that reaches `server` (on the server's thread):
/// once a whole list has arrived it is acknowledged, then given to `deliver`.
void serve(QLocalServer& server, const std::function<void(QStringList)>& deliver) {
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, deliver] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, deliver] {
                *buffer += socket->readAll();
                if (buffer->size() > messageLimit) {
                    socket->abort();
                    return;
                }
                // A list ends with an empty line; a lone line feed is the empty list.
                if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
                socket->write("ok\n");
                socket->flush();
                QStringList urls;
                for (const QByteArray& line : buffer->split('\n')) {
                    if (!line.isEmpty()) urls << QString::fromUtf8(line);
                }
                buffer->clear();
                deliver(std::move(urls));
            });
        }
    });
}

}  // namespace

QString YelkInstanceChannel::defaultName(const YelkLaunchArguments& arguments) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    QString name = QStringLiteral("app.yelk.Yelk");
    if (const auto library = ownLibraryFolder(arguments)) {
        const QByteArray key = QFile::encodeName(QString::fromStdString(library->string()));
        name += u'.' + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    }
    return folder + u'/' + name + u".instance"_qs;
}

std::optional<fs::path> YelkInstanceChannel::ownLibraryFolder(const YelkLaunchArguments& arguments) {
    if (!arguments.libraryPath) return std::nullopt;
    const fs::path base = platform::AppFolders::applicationSupport().value_or(fs::path()) / "Yelk";
    const fs::path library = realPath(MobileLibrary::namedFolder(base, *arguments.libraryPath));
    // The user's own libraries are the folders of the account scopes in the
    // data folder (which open only as folders of their own, never as links).
    const bool own = library.parent_path() == realPath(base) &&
                     LibraryAccountScope::isValid(library.filename().string());
    if (own) return std::nullopt;
    return library;
}

YelkInstanceChannel::YelkInstanceChannel(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

YelkInstanceChannel::~YelkInstanceChannel() {
    close();
    thread_.quit();
    thread_.wait();
    // Released last: the socket is gone before another start may take over.
    lock_.reset();
}

void YelkInstanceChannel::close() {
    if (server_ != nullptr) {
        QMetaObject::invokeMethod(
            server_,
            [server = server_] {
                server->close();
                delete server;
            },
            Qt::BlockingQueuedConnection);
        server_ = nullptr;
    }
}

YelkInstanceChannel::Role YelkInstanceChannel::claim(const QStringList& urls, const QString& folder,
                                                     milliseconds wait) {
    const Role role = settle(urls, folder, wait);
    if (role == Role::first) listen();
    return role;
}

YelkInstanceChannel::Role YelkInstanceChannel::settle(const QStringList& urls, const QString& folder,
                                                      milliseconds wait) {
    try {
        lock_ = std::make_unique<files::LockFile>(QFile::encodeName(name_ + u".lock"_qs).toStdString());
    } catch (const std::exception&) {
        lock_.reset();
    }
    const QDeadlineTimer deadline(wait);
    for (;;) {
        bool holder = false;
        try {
            holder = !lock_ || lock_->tryExclusive();
        } catch (const std::exception&) {
            lock_.reset();
            holder = true;
        }
        if (holder) {
            // Without a lock file the socket alone tells whether an app runs.
            if (!lock_ && handOff(name_, urls, folder, std::min(wait, unlockedWait))) return Role::handedOver;
            return Role::first;
        }
        if (handOff(name_, urls, folder, milliseconds(deadline.remainingTime()))) return Role::handedOver;
        if (deadline.hasExpired()) return Role::unanswered;
        // The holder is still starting up, or is just ending: try again.
        QThread::msleep(static_cast<unsigned long>(retryPause.count()));
    }
}

bool YelkInstanceChannel::listen() {
    if (server_ != nullptr) return true;
    // What is left is a socket of an app that ended without closing it.
    QLocalServer::removeServer(name_);
    auto* server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->moveToThread(&thread_);
    thread_.start();
    server_ = server;
    bool listening = false;
    const auto deliver = [this](QStringList urls) {
        QMetaObject::invokeMethod(this, [this, urls = std::move(urls)] { emit received(urls); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        server,
        [&] {
            listening = server->listen(name_);
            if (listening) serve(*server, deliver);
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

bool YelkInstanceChannel::handOff(const QString& name, const QStringList& urls, const QString& folder,
                                  milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
    QByteArray message;
    for (const QString& url : urls) message += lineFor(url, folder);
    message += '\n';  // the end of the list
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    }
    // The app answers as soon as it has the whole list.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    return answer.startsWith("ok");
}

void bringToFront(QWindow& window) {
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    if (!window.isVisible()) window.show();
    window.raise();
    window.requestActivate();
}

}  // namespace yelk
