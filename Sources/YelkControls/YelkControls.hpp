#pragma once
// The style the programs draw their controls in and the engine set-up that
// goes with it: every control's text is shown as written, and nothing the
// window shows is fetched from the network.

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

namespace yelk {

class YelkControls {
public:
    /// Chooses the style; before any QML that imports the controls is loaded.
    static void useStyle();
    /// Lets `engine` find the compiled-in modules and limits its network to
    /// the program's own files.
    static void prepare(QQmlEngine& engine);
};

/// The network of a QML engine that reaches only local files, the
/// program's resources and data URLs; a request for anything else fails at
/// once and sends nothing.
class YelkLocalNetwork final : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    /// Whether a request for `url` stays on this machine.
    static bool isLocal(const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData = nullptr) override;
};

/// Makes every network of the engine it is given a `YelkLocalNetwork`.
class YelkLocalNetworkFactory final : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};

}  // namespace yelk
