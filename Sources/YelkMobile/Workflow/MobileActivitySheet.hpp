#pragma once
// The share sheet's state and actions for one written file (an exported
// note, a backup package): "Save a Copy…" copies it where the user picks,
// asking before it replaces anything there; "Open in Default App" hands a
// copy of it to the desktop's application for its type. The file itself
// never leaves the app's export folder, which every dismissal of the sheet
// empties.

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQmlIntegration>
#include <functional>

namespace yelk {

class MobileActivitySheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY urlChanged)
    Q_PROPERTY(QStringList suffixes READ suffixes NOTIFY urlChanged)
    Q_PROPERTY(QStringList packageSuffixes READ packageSuffixes NOTIFY urlChanged)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
public:
    explicit MobileActivitySheet(QObject* parent = nullptr);

    /// The file offered.
    const QUrl& url() const { return url_; }
    void setUrl(const QUrl& url);
    QString fileName() const { return nameOf(url_); }
    /// The last part of a file URL's path.
    Q_INVOKABLE static QString nameOf(const QUrl& url);
    /// What the save picker lists beside folders, so that the user sees what
    /// a copy would replace: files of the offered file's type, or packages
    /// of its type when it is a package folder.
    QStringList suffixes() const;
    QStringList packageSuffixes() const;
    /// Where the save picker starts.
    static QUrl startFolder();
    /// Why the last action failed; empty when it did not.
    const QString& failure() const { return failure_; }

    /// Whether something is at `destination` already.
    Q_INVOKABLE bool exists(const QUrl& destination) const;
    /// Saves a copy of the file as `destination` (replacing what is there
    /// only with `replace`); false with `failure` set when it fails.
    Q_INVOKABLE bool saveCopy(const QUrl& destination, bool replace);
    /// Hands a copy of the file to the desktop's default application; false
    /// with `failure` set when it fails.
    Q_INVOKABLE bool openInDefaultApp();
    /// The sheet was dismissed, whichever way: empties the export folder.
    Q_INVOKABLE void finish();

signals:
    void urlChanged();
    void failureChanged();

private:
    /// Runs `action`: true when it succeeds, else false with its message as `failure`.
    bool attempt(const std::function<void()>& action);
    void setFailure(const QString& failure);

    QUrl url_;
    QString failure_;
};

}  // namespace yelk
