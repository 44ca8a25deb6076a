#pragma once
// The Quick Capture sheet's text and its save: the typed thought becomes a new
// note tagged #inbox, written through the open library's store, but only into
// the library that was open when the sheet appeared. A failed save keeps the
// text, shows why and keeps the words in a file as an ending that cannot wait
// does; the message stays until the sheet closes. The app has one, whose
// words quitting asks about and an ending that cannot wait keeps. A file of
// kept words goes once they are saved or discarded.

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>
#include <filesystem>
#include <optional>

#include "Library/MobileLibrary.hpp"

namespace yelk {

class MobileQuickCapture : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY textChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    /// What follows the trimmed text in the stored note.
    static constexpr const char* inboxSuffix = "\n\n#inbox\n";
    /// What a refused save did not do, before why.
    static constexpr const char* notSavedWords = "Your capture wasn\u2019t saved to the Inbox";
    /// A refused save's words kept in a file, said after why.
    static constexpr const char* keptWords =
        "Yelk keeps these words outside the library until they are saved, and brings them into the Inbox at the "
        "next start if it has to end first.";
    /// A save while no library is open.
    static constexpr const char* noLibraryMessage = "No library is open to take these words.";
    /// The refusal to write into a library other than the one captured.
    static constexpr const char* libraryChangedMessage =
        "Your library changed while capture was open. Copy this text, then reopen Quick Capture for the current "
        "library.";

    explicit MobileQuickCapture(QObject* parent = nullptr);

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    /// The text holds more than white space and line breaks.
    bool canSave() const;
    /// The message of the last failed save; empty when none.
    const QString& errorMessage() const { return errorMessage_; }

    /// The sheet came on screen: remembers the open library's folder, unless
    /// one was remembered already; none is remembered while no library is open.
    Q_INVOKABLE void appeared();
    /// The sheet closed: forgets the text, the message and the remembered
    /// folder. A file `keep` wrote stays (the app may be ending).
    Q_INVOKABLE void reset();
    /// The user gave the words up (Cancel, Escape, "Discard"): the file
    /// `keep` wrote goes too, then as `reset`.
    Q_INVOKABLE void discard();
    /// Saves the open note's draft (stops when that fails), then writes the
    /// trimmed text followed by "\n\n#inbox\n" as a new note queued for sync,
    /// keeps its reading position after the words (where the user goes on
    /// once it opens), refreshes the lists, empties the text, removes a file `keep` wrote and
    /// emits `saved`. Does nothing while the text is blank; refuses a library
    /// other than the remembered one. Whatever keeps it from saving (no
    /// library open, the draft or the note not saved) is said in the app's
    /// words; the text stays, and unless the library changed, `keep` keeps
    /// it as an ending would, which the message says.
    Q_INVOKABLE void save();

    /// For an ending that cannot ask: keeps the words, as `save` would store
    /// them, in a file of its own outside the library (as the open note's
    /// unsaved draft is kept), among the kept texts of the library the sheet
    /// appeared over, so that the next start opening it brings them back as
    /// an Inbox note. The file, or nothing when the text is blank or nothing
    /// could be written; the file written before while that is `kept`, and
    /// in place of one written for earlier words.
    std::optional<std::filesystem::path> keep();
    /// The words, as they are now, are in the file `keep` wrote, and that
    /// file is still there.
    bool kept() const;

signals:
    void libraryChanged();
    void textChanged();
    void errorMessageChanged();
    /// The note `noteID` was written; the sheet closes, then opens it.
    void saved(const QString& noteID);

private:
    void setErrorMessage(const QString& message);
    /// The stored note's text: the trimmed words and `inboxSuffix`.
    std::string markdown() const;
    /// Shows `why` the words were not saved, kept in a file when they can be.
    void refuse(const QString& why);
    /// Removes the file `keep` wrote, if any.
    void dropKept();

    QPointer<MobileLibrary> library_;
    QString text_;
    QString errorMessage_;
    std::optional<std::filesystem::path> capturedRoot_;
    /// The words `keep` kept, and where.
    std::optional<std::pair<QString, std::filesystem::path>> kept_;
};

}  // namespace yelk
