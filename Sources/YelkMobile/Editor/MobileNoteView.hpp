#pragma once
// The state and handlers of the screen that shows and edits one note: it
// follows the library controller's selection, owns the editor controller,
// publishes the note's keyboard actions and keeps the reading position. It is
// its editor's text source: the editor reads the draft and hands each change
// to the library in C++.

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>
#include <memory>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileEditorText.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Library/MobileLibrary.hpp"

namespace yelk {

class LibraryWorkflow;

class MobileNoteView : public MobileEditorText {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::MobileKeyboardRouter* keyboard READ keyboard WRITE setKeyboard NOTIFY keyboardChanged)
    Q_PROPERTY(QString noteID READ noteID WRITE setNoteID NOTIFY noteIDChanged)
    Q_PROPERTY(yelk::MobileEditorController* editor READ editor CONSTANT)
    Q_PROPERTY(bool showInfo READ showInfo WRITE setShowInfo NOTIFY presentationsChanged)
    Q_PROPERTY(bool showHistory READ showHistory WRITE setShowHistory NOTIFY presentationsChanged)
    Q_PROPERTY(QString passwordAction READ passwordAction WRITE setPasswordAction NOTIFY presentationsChanged)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY stateChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY stateChanged)
    Q_PROPERTY(bool isProtected READ isProtected NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool hasModal READ hasModal NOTIFY presentationsChanged)
    Q_PROPERTY(QString keyboardContext READ keyboardContext NOTIFY keyboardContextChanged)
public:
    explicit MobileNoteView(QObject* parent = nullptr);
    ~MobileNoteView() override;

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    MobileKeyboardRouter* keyboard() const { return keyboard_; }
    void setKeyboard(MobileKeyboardRouter* keyboard);
    const QString& noteID() const { return noteID_; }
    /// Shows another note in the same place: closes the history sheet and loads
    /// it (only once the screen has appeared).
    void setNoteID(const QString& id);
    MobileEditorController* editor() const { return editor_; }

    bool showInfo() const { return showInfo_; }
    void setShowInfo(bool shown);
    bool showHistory() const { return showHistory_; }
    void setShowHistory(bool shown);
    /// "protect", "unlock" or empty; any other text is taken as empty.
    const QString& passwordAction() const { return passwordAction_; }
    void setPasswordAction(const QString& action);

    /// The controller's selected note is this screen's note.
    bool hasCurrent() const;
    bool isLocked() const;
    /// The current note is protected with a password.
    bool isProtected() const;
    /// The current note's title, "Note" without a current note.
    QString title() const;
    /// The draft while this screen's note is selected, else empty.
    QString text() const override;
    /// A sheet or dialog of this screen is shown.
    bool hasModal() const;
    /// hasModal, isLocked and sourceMode, the selected id and the own id, joined by "-".
    QString keyboardContext() const;

    /// Selects the note (asking to be closed when it cannot be), records the
    /// opening, restores the reading position and focuses a fresh note's title.
    Q_INVOKABLE void load();
    /// Hands the note's keyboard actions to the router, when there is one.
    Q_INVOKABLE void publishKeyboardActions();
    /// The screen came on screen.
    Q_INVOKABLE void appeared();
    /// The screen went away: gives up the router's note bundle, stores the
    /// reading position and saves the draft and the workflow document.
    Q_INVOKABLE void disappeared();
    /// "Done": takes the keyboard away and saves the draft.
    Q_INVOKABLE void done();
    /// The scene left the active phase.
    Q_INVOKABLE void sceneLeftActive();
    /// A text change from the editor; dropped unless this note is selected.
    void edit(const QString& text) override;
    /// Stores the editor's current reading position.
    Q_INVOKABLE void rememberPosition();

signals:
    void libraryChanged();
    void keyboardChanged();
    void noteIDChanged();
    void presentationsChanged();
    void stateChanged();
    void keyboardContextChanged();
    /// The note cannot be shown: the container should close the screen.
    void dismissRequested();

private:
    void connectLibrary();
    void closeLockedSheets();
    void contextMayHaveChanged();
    /// Stores `offset` as the reading position of the note `noteID` in the open library.
    void rememberOffset(const QUuid& noteID, qint64 offset);
    std::optional<Uuid> ownID() const;

    QPointer<MobileLibrary> library_;
    QPointer<MobileKeyboardRouter> keyboard_;
    QString noteID_;
    MobileEditorController* editor_;  // a child of this screen
    bool showInfo_ = false;
    bool showHistory_ = false;
    QString passwordAction_;
    bool appeared_ = false;
    bool lastLocked_ = false;
    QString lastRoot_;
    QString lastContext_;
    std::shared_ptr<LibraryWorkflow> workflow_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace yelk
