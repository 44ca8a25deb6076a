#include "Shell/YelkIncomingURLs.hpp"

#include <QDir>
#include <QUrl>

namespace yelk {

void YelkIncomingURLs::setUrls(QStringList urls) {
    if (urls == urls_) return;
    urls_ = std::move(urls);
    emit urlsChanged();
}

QString YelkIncomingURLs::normalized(const QString& url, const QString& folder) {
    const QUrl parsed(url);
    // Text with a scheme of more than one letter is a URL; anything else is a file path.
    if (parsed.isValid() && parsed.scheme().size() > 1) return url;
    const QString base = folder.isEmpty() ? QDir::currentPath() : folder;
    return QUrl::fromLocalFile(QDir(base).absoluteFilePath(url)).toString();
}

void YelkIncomingURLs::receive(const QString& url, const QString& folder) { receiveAll({url}, folder); }

void YelkIncomingURLs::receiveAll(const QStringList& urls, const QString& folder) {
    QStringList grown = urls_;
    for (const QString& url : urls) grown << normalized(url, folder);
    setUrls(std::move(grown));
}

}  // namespace yelk
