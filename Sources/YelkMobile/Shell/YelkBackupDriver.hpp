#pragma once
// Runs the periodic automatic-backup check of the open library while the
// scene is active: it starts when the scene becomes active (or a library
// opens while it is), and ends when the scene leaves the active phase or
// another library opens, whose own check then starts; the controller of a
// library that closed lets go of its store.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include "Library/MobileLibrary.hpp"
#include "Settings/YelkBackupController.hpp"
#include "Shell/YelkScenePhase.hpp"

namespace yelk {

class YelkBackupDriver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::YelkScenePhase* scenePhase READ scenePhase WRITE setScenePhase NOTIFY scenePhaseChanged)
public:
    explicit YelkBackupDriver(QObject* parent = nullptr) : QObject(parent) {}
    /// Ends the check it runs.
    ~YelkBackupDriver() override;

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    YelkScenePhase* scenePhase() const { return scenePhase_; }
    void setScenePhase(YelkScenePhase* scenePhase);
    /// The controller whose check runs; null while none does.
    YelkBackupController* running() const { return running_; }

signals:
    void libraryChanged();
    void scenePhaseChanged();

private:
    /// Starts or ends the check to fit the phase and the open library.
    void follow();

    QPointer<MobileLibrary> library_;
    QPointer<YelkScenePhase> scenePhase_;
    QMetaObject::Connection libraryConnection_;
    QMetaObject::Connection phaseConnection_;
    QPointer<YelkBackupController> running_;
    const NoteRepository* runningStore_ = nullptr;
};

}  // namespace yelk
