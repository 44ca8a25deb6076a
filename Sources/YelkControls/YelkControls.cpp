#include "YelkControls.hpp"

#include <QNetworkRequest>
#include <QQmlEngine>
#include <QQuickStyle>

namespace yelk {

void YelkControls::useStyle() { QQuickStyle::setStyle(QStringLiteral("YelkControls")); }

void YelkControls::prepare(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine keeps the factory, never owns it; one serves every engine.
    static YelkLocalNetworkFactory localOnly;
    engine.setNetworkAccessManagerFactory(&localOnly);
}

bool YelkLocalNetwork::isLocal(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isLocalFile() || scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}

QNetworkReply* YelkLocalNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                               QIODevice* outgoingData) {
    if (isLocal(request.url())) return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // A scheme no network handles: the reply fails with an error of its own
    // without any connection being made.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("yelk-refused:")));
    return QNetworkAccessManager::createRequest(operation, refused, outgoingData);
}

QNetworkAccessManager* YelkLocalNetworkFactory::create(QObject* parent) { return new YelkLocalNetwork(parent); }

}  // namespace yelk
