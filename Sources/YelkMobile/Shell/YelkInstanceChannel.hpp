#pragma once
// One running app per user: the first instance listens on a local socket in
// the user's runtime folder (reachable by that user only); a later instance
// hands the files and URLs it was started with to the first and quits.

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include "Shell/YelkIncomingURLs.hpp"

namespace yelk {

class YelkInstanceChannel : public QObject {
    Q_OBJECT
public:
    /// The socket of the current user's instance.
    static QString defaultName();

    /// A channel on the socket `name` (a full path) that delivers to `incoming`.
    YelkInstanceChannel(QString name, YelkIncomingURLs& incoming, QObject* parent = nullptr);

    /// Sends `urls`, made absolute against `folder`, to a running instance;
    /// true when one took them.
    static bool handOff(const QString& name, const QStringList& urls, const QString& folder);
    /// Starts listening, replacing a socket no instance answers on; false when
    /// the socket cannot be made.
    bool listen();

signals:
    /// A later instance handed URLs over; the window should come forward.
    void received();

private:
    void accept();

    QString name_;
    YelkIncomingURLs& incoming_;
    QLocalServer server_;
};

}  // namespace yelk
