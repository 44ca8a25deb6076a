#pragma once
// The list of URLs the app was asked to open and has not handled yet.

#include <QObject>
#include <QStringList>
#include <QtQmlIntegration>

namespace yelk {

/// The URLs the app was asked to open, oldest first; the app owns one list for its run.
class YelkIncomingURLs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The list belongs to the app")
    Q_PROPERTY(QStringList urls READ urls WRITE setUrls NOTIFY urlsChanged)
public:
    using QObject::QObject;
    const QStringList& urls() const { return urls_; }
    void setUrls(QStringList urls);
    /// `url` as stored: a URL as given, a file path made absolute against
    /// `folder` (the working folder when empty) as a file URL.
    static QString normalized(const QString& url, const QString& folder);
    /// Appends `url` (a URL, or a file path made absolute against `folder`).
    Q_INVOKABLE void receive(const QString& url, const QString& folder = QString());
    /// Appends every one of `urls` (as `receive` does), in order, as one change of the list.
    void receiveAll(const QStringList& urls, const QString& folder = QString());

signals:
    void urlsChanged();

private:
    QStringList urls_;
};

}  // namespace yelk
