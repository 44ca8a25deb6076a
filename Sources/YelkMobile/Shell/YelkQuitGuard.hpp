#pragma once
// Quitting while something typed is not in the library. The window closes
// (File > Quit, Ctrl+Q, its close button) once the open note's latest text is
// saved, was kept in a file of its own by an ending that could not wait
// (YelkShutdown), or was given up by the user, and once Quick Capture holds
// no words, or only words such an ending kept. When saving the note's text
// fails, the app stays open and asks: "Try Again" saves again and closes once
// that worked, "Quit Without Saving" gives the text up and closes, "Cancel"
// goes back to the note. Should the library's own retry save the text while
// the question is up, the quit goes ahead as a Try Again that worked would.
// Words in Quick Capture ask next: "Save to Inbox" stores them as the sheet
// does and closes, "Discard" gives them up and closes, "Cancel" goes back to
// them.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include "Library/MobileLibrary.hpp"
#include "Workflow/MobileQuickCapture.hpp"

namespace yelk {

class YelkQuitGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quit guard is the app's")
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(Question question READ question NOTIFY askingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
public:
    /// What the question is about.
    enum Question { NoQuestion, Draft, Capture };
    Q_ENUM(Question)

    /// What the question about Quick Capture says.
    static constexpr const char* captureMessage =
        "What you typed in Quick Capture isn\u2019t in your Inbox yet. If you discard it, it is lost.";

    explicit YelkQuitGuard(QObject* parent = nullptr) : QObject(parent) {}

    /// Guards the draft of `library` and the words of `capture` from now on.
    void attach(MobileLibrary& library, MobileQuickCapture& capture);

    /// A question is up.
    bool asking() const { return question_ != NoQuestion; }
    /// The question that is up; NoQuestion while none is.
    Question question() const { return question_; }
    /// What the question says: the library's message about the failed save,
    /// or `captureMessage`.
    const QString& message() const { return message_; }

    /// Whether the window may close now: saves what is unsaved first. When
    /// the draft can neither be saved nor was kept, or Quick Capture holds
    /// words nothing kept, asks, and answers false.
    Q_INVOKABLE bool mayClose();
    /// Saves again: `closeAllowed` once that worked, else the question stays
    /// with the new reason.
    Q_INVOKABLE void tryAgain();
    /// Gives the unsaved text up, then `closeAllowed`.
    Q_INVOKABLE void quitWithoutSaving();
    /// Stores Quick Capture's words as its "Save to Inbox" does, then
    /// `closeAllowed`, also when they could only be kept for the next start
    /// (no library open, a full disk); otherwise the question goes and the
    /// sheet says why.
    Q_INVOKABLE void saveToInbox();
    /// Gives Quick Capture's words up, then `closeAllowed`.
    Q_INVOKABLE void discardCapture();
    /// Puts the question away; the app stays open.
    Q_INVOKABLE void cancel() { setQuestion(NoQuestion); }

    /// For an ending that cannot ask (the session's end, a signal): saves the
    /// draft or keeps it in a file of its own, and keeps Quick Capture's words
    /// in one (MobileQuickCapture::keep).
    void saveOrKeepBeforeEnding();

signals:
    void askingChanged();
    void messageChanged();
    /// The user's answer lets the window close now.
    void closeAllowed();

private:
    /// Saves as quitting does; whether nothing unsaved is left.
    bool save();
    /// The draft is clean now: while its question is up, the quit goes ahead.
    void draftSettled();
    void setQuestion(Question question);
    void setMessage(const QString& message);

    QPointer<MobileLibrary> library_;
    QPointer<MobileQuickCapture> capture_;
    QMetaObject::Connection dirtyConnection_;
    Question question_ = NoQuestion;
    QString message_;
};

}  // namespace yelk
