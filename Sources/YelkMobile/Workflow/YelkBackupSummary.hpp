#pragma once
// Which backup package a confirmation is about, in words a person tells
// backups apart by: what it is (an automatic backup, or its file's name) and
// when it was made (the time of the run for an automatic backup, else when
// the package was written).

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

namespace yelk {

class YelkBackupSummary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString made READ made NOTIFY changed)
public:
    explicit YelkBackupSummary(QObject* parent = nullptr) : QObject(parent) {}

    /// The package, as a file URL (or a bare path); empty for none.
    const QUrl& url() const { return url_; }
    void setUrl(const QUrl& url);
    /// "Automatic backup" for one (its file name holds only ids and a time),
    /// else the package's file name; empty for none.
    const QString& name() const { return name_; }
    /// "Made " and its date and time to the second in the user's locale;
    /// empty when there is no package there.
    const QString& made() const { return made_; }

signals:
    void changed();

private:
    QUrl url_;
    QString name_;
    QString made_;
};

}  // namespace yelk
