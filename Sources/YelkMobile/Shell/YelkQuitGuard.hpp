#pragma once
// Quitting while the open note's latest text is not saved. The window closes
// (File > Quit, Ctrl+Q, its close button) once the text is saved, was kept in
// a file of its own by an ending that could not wait (YelkShutdown), or was
// given up by the user. When saving fails, the app stays open and asks:
// "Try Again" saves again and closes once that worked, "Quit Without Saving"
// gives the text up and closes, "Cancel" goes back to the note. Should the
// library's own retry save the text while the question is up, the quit goes
// ahead as a Try Again that worked would.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include "Library/MobileLibrary.hpp"

namespace yelk {

class YelkQuitGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quit guard is the app's")
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
public:
    explicit YelkQuitGuard(QObject* parent = nullptr) : QObject(parent) {}

    /// Guards the draft of `library` from now on.
    void attach(MobileLibrary& library);

    /// The question is up.
    bool asking() const { return asking_; }
    /// What the question says: the library's message about the failed save.
    const QString& message() const { return message_; }

    /// Whether the window may close now: saves what is unsaved first. When
    /// the draft can neither be saved nor was kept, asks, and answers false.
    Q_INVOKABLE bool mayClose();
    /// Saves again: `closeAllowed` once that worked, else the question stays
    /// with the new reason.
    Q_INVOKABLE void tryAgain();
    /// Gives the unsaved text up, then `closeAllowed`.
    Q_INVOKABLE void quitWithoutSaving();
    /// Puts the question away; the app stays open.
    Q_INVOKABLE void cancel() { setAsking(false); }

signals:
    void askingChanged();
    void messageChanged();
    /// The user's answer lets the window close now.
    void closeAllowed();

private:
    /// Saves as quitting does; whether nothing unsaved is left.
    bool save();
    /// The draft is clean now: while the question is up, the quit goes ahead.
    void draftSettled();
    void setAsking(bool asking);

    QPointer<MobileLibrary> library_;
    QMetaObject::Connection dirtyConnection_;
    bool asking_ = false;
    QString message_;
};

}  // namespace yelk
