#pragma once
// The state and handlers of the screen that shows and edits one note: it
// follows the library controller's selection, owns the editor controller,
// publishes the note's keyboard actions and keeps the reading position. It is
// its editor's text source: the editor reads the draft and hands each change
// to the library in C++.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQmlIntegration>
#include <filesystem>
#include <functional>
#include <memory>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileEditorText.hpp"
#include "Editor/MobileNoteLinks.hpp"
#include "Editor/MobileNoteCommands.hpp"
#include "Editor/MobileTableEditor.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Library/MobileLibrary.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

class LibraryWorkflow;

class MobileNoteView : public MobileEditorText {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::MobileKeyboardRouter* keyboard READ keyboard WRITE setKeyboard NOTIFY keyboardChanged)
    Q_PROPERTY(QString noteID READ noteID WRITE setNoteID NOTIFY noteIDChanged)
    Q_PROPERTY(yelk::MobileEditorController* editor READ editor CONSTANT)
    /// The table sheet's working copy; the sheet is shown while it holds a draft.
    Q_PROPERTY(yelk::MobileTableEditor* table READ table CONSTANT)
    Q_PROPERTY(bool showInfo READ showInfo WRITE setShowInfo NOTIFY presentationsChanged)
    Q_PROPERTY(bool showHistory READ showHistory WRITE setShowHistory NOTIFY presentationsChanged)
    Q_PROPERTY(bool showFiles READ showFiles WRITE setShowFiles NOTIFY presentationsChanged)
    /// The image picker of "From Photos" is shown.
    Q_PROPERTY(bool showPhotos READ showPhotos WRITE setShowPhotos NOTIFY presentationsChanged)
    Q_PROPERTY(QUrl photosFolder READ photosFolder CONSTANT)
    Q_PROPERTY(QStringList photoSuffixes READ photoSuffixes CONSTANT)
    /// Routing of tapped links, the note chooser and the link picker.
    Q_PROPERTY(yelk::MobileNoteLinks* links READ links CONSTANT)
    /// Changes whenever the inline previews may need to be made again.
    Q_PROPERTY(qint64 previewRevision READ previewRevision NOTIFY previewRevisionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QUrl filesFolder READ filesFolder CONSTANT)
    Q_PROPERTY(QString passwordAction READ passwordAction WRITE setPasswordAction NOTIFY presentationsChanged)
    Q_PROPERTY(QVariant asset READ assetValue NOTIFY presentationsChanged)
    Q_PROPERTY(QVariantMap share READ shareValue NOTIFY presentationsChanged)
    Q_PROPERTY(QVariantList exportFormats READ exportFormats CONSTANT)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY stateChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY stateChanged)
    Q_PROPERTY(bool isProtected READ isProtected NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool hasModal READ hasModal NOTIFY presentationsChanged)
    /// The note actions menu's entries by id (see `mobileNoteMenu`).
    Q_PROPERTY(QVariantMap menu READ menu NOTIFY stateChanged)
    Q_PROPERTY(bool fullFormatting READ fullFormatting NOTIFY formattingChanged)
    Q_PROPERTY(QString wordCount READ wordCount NOTIFY wordCountChanged)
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
    MobileTableEditor* table() const { return table_; }
    MobileNoteLinks* links() const { return links_; }

    bool showInfo() const { return showInfo_; }
    void setShowInfo(bool shown);
    bool showHistory() const { return showHistory_; }
    void setShowHistory(bool shown);
    /// The file picker for attachments is shown.
    bool showFiles() const { return showFiles_; }
    void setShowFiles(bool shown);
    /// The folder the attachment picker starts in.
    static QUrl filesFolder();
    bool showPhotos() const { return showPhotos_; }
    void setShowPhotos(bool shown);
    /// The folder the photo picker starts in: the user's pictures folder,
    /// else the files picker's.
    static QUrl photosFolder();
    /// The image files the photo picker offers.
    static QStringList photoSuffixes();
    /// "Add to note": "files" opens the file picker, "photos" the photo picker.
    Q_INVOKABLE void requestAttach(const QString& source);
    /// A library operation runs on this note (adding a file, protecting, ...).
    bool busy() const;
    /// "protect", "unlock" or empty; any other text is taken as empty.
    const QString& passwordAction() const { return passwordAction_; }
    void setPasswordAction(const QString& action);

    /// The attachment the viewer shows; none closes it.
    const std::optional<Attachment>& asset() const { return asset_; }
    void setAsset(std::optional<Attachment> asset);
    /// The attachment as a QVariant holding an `Attachment`, or null.
    QVariant assetValue() const;
    /// The file the share sheet offers; none closes it.
    const std::optional<MobileShareItem>& share() const { return share_; }
    void setShare(std::optional<MobileShareItem> share);
    /// The share item as {"id", "url"}; empty for none.
    QVariantMap shareValue() const;
    /// The export menu's formats, {"format", "name"} each, in order.
    static QVariantList exportFormats();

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
    /// What the note actions menu follows: the current note's flags, the lock and the source mode.
    MobileNoteMenuState menuState() const;
    QVariantMap menu() const { return mobileNoteMenuByID(menuState()); }
    /// The formatting bar shows its full set: while the editor has the
    /// keyboard or a selection, or once "Format" was used.
    bool fullFormatting() const;
    /// The draft's word count as the formatting bar shows it.
    const QString& wordCount() const { return wordCount_; }
    /// hasModal, isLocked and sourceMode, the selected id and the own id, joined by "-".
    QString keyboardContext() const;

    /// Selects the note (asking to be closed when it cannot be), records the
    /// opening, and gives its text the keyboard: a fresh note's title
    /// selected, any other at its reading position (a locked one waits for its unlock).
    Q_INVOKABLE void load();
    /// The editor shows this note's text with the caret where it opens: what
    /// is typed now goes where the user goes on.
    Q_INVOKABLE bool editorSettled() const;
    /// Hands the note's keyboard actions to the router, when there is one.
    Q_INVOKABLE void publishKeyboardActions();
    /// The screen came on screen.
    Q_INVOKABLE void appeared();
    /// The screen went away: gives up the router's note bundle, stores the
    /// reading position and saves the draft and the workflow document.
    Q_INVOKABLE void disappeared();
    /// "Note history": saves the draft (going on whatever the result), takes
    /// the keyboard away and presents the history sheet.
    Q_INVOKABLE void openHistory();
    /// Opens the attachment viewer for a "yelk-asset://" link to an
    /// attachment (of this note or another); a link whose id no attachment
    /// has says "This attachment is missing or its path is invalid.", a link
    /// with no id does nothing, and a failed lookup goes to the controller's
    /// message.
    Q_INVOKABLE void openAsset(const QString& link);
    /// The viewer closed.
    Q_INVOKABLE void assetClosed() { setAsset(std::nullopt); }
    /// "Edit or insert table": opens the table sheet for the table under the
    /// caret, or for a new one there; nothing opens while the editor cannot
    /// take the table (no editable text view, an open composition).
    Q_INVOKABLE void openTable();
    /// The inspector's choice of an attachment (a QVariant holding an
    /// `Attachment`), kept until the inspector has closed.
    Q_INVOKABLE void keepAsset(const QVariant& attachment);
    /// The inspector closed: clears `showInfo` and opens the viewer for a
    /// kept attachment.
    Q_INVOKABLE void infoClosed();
    /// An item of the export menu: writes the note as `format` (a raw format
    /// value) and offers the file in the share sheet; a failure is the
    /// controller's message and opens nothing.
    Q_INVOKABLE void exportNote(const QString& format);
    /// The share sheet closed.
    Q_INVOKABLE void shareClosed() { setShare(std::nullopt); }
    /// Turns the current note's flag `flag` ("pinned", "archived" or
    /// "trashed") on or off in the store; archiving, unarchiving and
    /// trashing then ask for the screen to be closed, pinning keeps it, and
    /// a note put back from the Trash stays open as a note that opens does.
    Q_INVOKABLE void toggleFlag(const QString& flag);
    /// Shows the Markdown source, or the styled text again.
    Q_INVOKABLE void toggleSource();
    /// "Lock note": takes the keyboard away and locks every unlocked note.
    Q_INVOKABLE void lockNote();
    /// "Protect with a password": saves the draft (going on whatever the
    /// result) and presents the password sheet to protect the note.
    Q_INVOKABLE void protectNote();
    /// "Format": shows the formatting bar's full set for good and gives the editor the keyboard.
    Q_INVOKABLE void format();
    /// "Done": takes the keyboard away and saves the draft.
    Q_INVOKABLE void done();
    /// The scene left the active phase.
    Q_INVOKABLE void sceneLeftActive();
    /// A text change from the editor; dropped unless this note is selected.
    void edit(const QString& text) override;
    /// The preview of an image reference "yelk-asset://<id>" to an image
    /// attachment of this note, at most `MobileInlineImage::maximumPixelSize`
    /// pixels on its longer side; none while the note is locked or not
    /// selected, and for a missing, unreadable, foreign or non-image attachment.
    std::shared_ptr<const MobileInlineImage> inlineImage(const QString& source) const override;
    /// A hash of this note's id, its lock state and its attachments (fields
    /// and file size and time), worked out again when the selection, the
    /// library's generation or the lock state changes, never per keystroke.
    qint64 previewRevision() const { return previewRevision_; }
    /// Stores the editor's current reading position.
    Q_INVOKABLE void rememberPosition();
    /// The files picked for attachments: each attached in turn, in the order given.
    Q_INVOKABLE void attachFiles(const QList<QUrl>& urls);
    /// The picked photo: its bytes are copied into the private temporary
    /// folder off the window's thread, attached from there, and the copy is
    /// removed whatever happened; a failure goes to the controller's message.
    /// `then` runs at the end.
    Q_INVOKABLE void attachPhoto(const QUrl& url) { attachPhoto(url, {}); }
    void attachPhoto(const QUrl& url, std::function<void()> then);
    /// Adds the file `url` to this note: refused with the controller's
    /// message when this note is no longer the selected one or the editor has
    /// no text view; otherwise copied in by the controller's worker, its
    /// reference then typed into the text on a line of its own and the draft
    /// saved; a failure goes to the controller's message. `then` runs after.
    void attach(const std::filesystem::path& url, std::function<void()> then = {});

signals:
    void libraryChanged();
    void keyboardChanged();
    void noteIDChanged();
    void presentationsChanged();
    void stateChanged();
    void keyboardContextChanged();
    void busyChanged();
    void previewRevisionChanged();
    void formattingChanged();
    void wordCountChanged();
    /// The note opened: its text should take the keyboard once the editor
    /// shows it (the caret is placed by then).
    void keyboardWanted();
    /// The container should close the screen: the note cannot be shown, or it
    /// was archived or trashed (or taken back out) from the menu.
    void dismissRequested();

private:
    void connectLibrary();
    void closeLockedSheets();
    /// The one way a note that opens (or opens again: unlocked, put back
    /// from the Trash) takes the keyboard: the caret where the reader goes
    /// on, then its text holds the keyboard.
    void takeKeyboardWhereTheReaderGoesOn();
    /// Puts the caret where the reader of the note goes on (see
    /// `MobileCaretPlacement::opening`), once the editor shows its text;
    /// nothing while it is locked.
    void restoreReadingPosition();
    /// Sets a presentation flag, telling the screen and the keyboard when it changes.
    void setFlag(bool& flag, bool shown);
    void contextMayHaveChanged();
    void countWords();
    /// Stores `offset` as the reading position of the note `noteID` in the open library.
    void rememberOffset(const QUuid& noteID, qint64 offset);
    /// Stores `offset` as the reading position of the note `noteID`, also while it is locked.
    void keepPosition(const QUuid& noteID, qint64 offset);
    std::optional<Uuid> ownID() const;
    /// The attachment id a "yelk-asset://<id>" link names, if it is one.
    static std::optional<Uuid> assetID(const QString& link);
    void updatePreviewRevision();

    QPointer<MobileLibrary> library_;
    QPointer<MobileKeyboardRouter> keyboard_;
    QString noteID_;
    MobileEditorController* editor_;  // a child of this screen
    MobileTableEditor* table_;        // a child of this screen
    MobileNoteLinks* links_;          // a child of this screen
    bool showInfo_ = false;
    bool showHistory_ = false;
    bool showFiles_ = false;
    bool showPhotos_ = false;
    qint64 previewRevision_ = 0;
    /// "Format" was used: the formatting bar keeps its full set for the rest of this screen's life.
    bool showFormatting_ = false;
    QString wordCount_ = mobileWordCountLabel(u"");
    QString passwordAction_;
    std::optional<Attachment> asset_;
    std::optional<Attachment> pendingAsset_;
    std::optional<MobileShareItem> share_;
    bool appeared_ = false;
    bool lastLocked_ = false;
    /// The caret of the note that opens is placed after a turn.
    bool caretPending_ = false;
    /// The current note was in the Trash when last seen.
    bool lastTrashed_ = false;
    QString lastRoot_;
    QString lastContext_;
    std::shared_ptr<LibraryWorkflow> workflow_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace yelk
