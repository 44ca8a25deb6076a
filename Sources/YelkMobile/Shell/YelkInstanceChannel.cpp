#include "Shell/YelkInstanceChannel.hpp"

#include <QLocalSocket>
#include <QStandardPaths>

namespace yelk {

namespace {
constexpr int timeoutMs = 2000;
/// At most this much is read from one connection.
constexpr qint64 messageLimit = 1 << 20;
}  // namespace

QString YelkInstanceChannel::defaultName() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folder + QStringLiteral("/app.yelk.Yelk.instance");
}

YelkInstanceChannel::YelkInstanceChannel(QString name, YelkIncomingURLs& incoming, QObject* parent)
    : QObject(parent), name_(std::move(name)), incoming_(incoming) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &YelkInstanceChannel::accept);
}

bool YelkInstanceChannel::handOff(const QString& name, const QStringList& urls, const QString& folder) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    for (const QString& url : urls) message += YelkIncomingURLs::normalized(url, folder).toUtf8() + '\n';
    message += '\n';  // the end of the list
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The instance answers once it has taken the list.
    const bool taken = socket.waitForReadyRead(timeoutMs) && socket.readAll().startsWith("ok");
    socket.disconnectFromServer();
    return taken;
}

bool YelkInstanceChannel::listen() {
    // Listening would take the name over from a running instance: ask first.
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(timeoutMs)) return false;
    // What is left is a socket of an instance that ended without closing it.
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

void YelkInstanceChannel::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > messageLimit) {
                socket->abort();
                return;
            }
            const QByteArray buffered = socket->peek(messageLimit);
            if (!buffered.endsWith("\n\n") && buffered != "\n") return;
            const QList<QByteArray> lines = socket->readAll().split('\n');
            for (const QByteArray& line : lines) {
                if (!line.isEmpty()) incoming_.receive(QString::fromUtf8(line));
            }
            socket->write("ok\n");
            socket->flush();
            emit received();
        });
    }
}

}  // namespace yelk
