#pragma once
// The protection-change sheet's state: which pending issue is on screen, the
// passwords typed for it, the removal confirmation, whether a resolution runs
// and the message of the last failed one. Resolving hands the passwords to the
// controller, whose worker derives the keys; the answer is taken only while
// the same library is still open, and the typed passwords are wiped after
// use, on a change of note and on closing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration>
#include <filesystem>

#include "Library/MobileLibrary.hpp"

namespace yelk {

class MobileProtectionResolution : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QVariantList issues READ issues NOTIFY issuesChanged)
    Q_PROPERTY(QVariantMap issue READ issue NOTIFY changed)
    Q_PROPERTY(QString selectedID READ selectedID WRITE select NOTIFY selectedIDChanged)
    Q_PROPERTY(QString localPassword READ localPassword WRITE setLocalPassword NOTIFY changed)
    Q_PROPERTY(QString remotePassword READ remotePassword WRITE setRemotePassword NOTIFY changed)
    Q_PROPERTY(bool allowRemoval READ allowRemoval WRITE setAllowRemoval NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canResolve READ canResolve NOTIFY changed)
public:
    explicit MobileProtectionResolution(QObject* parent = nullptr) : QObject(parent) {}
    ~MobileProtectionResolution() override;

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);

    /// Every pending issue as {"id", "title", "localProtected", "remoteProtected"}.
    QVariantList issues() const;
    /// The issue on screen: the selected one, else the first; empty without any.
    QVariantMap issue() const;
    const QString& selectedID() const { return selectedID_; }
    /// Selects the issue `id`, emptying the passwords, the confirmation and the error.
    void select(const QString& id);
    const QString& localPassword() const { return localPassword_; }
    void setLocalPassword(const QString& text);
    const QString& remotePassword() const { return remotePassword_; }
    void setRemotePassword(const QString& text);
    bool allowRemoval() const { return allowRemoval_; }
    void setAllowRemoval(bool allow);
    bool working() const { return working_; }
    const QString& error() const { return error_; }
    /// Whether the action may run: not working, and every shown field filled
    /// (spaces count) or, where the other side is unprotected, removal allowed.
    bool canResolve() const;

    /// Selects the first pending issue, as when the sheet appears.
    Q_INVOKABLE void start();
    /// Resolves the issue on screen with the typed passwords.
    Q_INVOKABLE void resolve();
    /// Empties the passwords, the confirmation and the error, as when the sheet closes.
    Q_INVOKABLE void clear();

signals:
    void libraryChanged();
    void issuesChanged();
    void changed();
    /// Another note was chosen: the typed passwords are gone.
    void selectedIDChanged();
    /// The last issue was resolved: the sheet closes.
    void allResolved();

private:
    void wipe();

    QPointer<MobileLibrary> library_;
    QMetaObject::Connection issuesConnection_;
    QString selectedID_;
    QString localPassword_;
    QString remotePassword_;
    bool allowRemoval_ = false;
    bool working_ = false;
    QString error_;
};

}  // namespace yelk
