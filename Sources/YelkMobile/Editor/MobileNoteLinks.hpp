#pragma once
// Where the links of a note lead, and how the user makes one: a tapped link
// of the note text is routed (another note, a tag's notes, an attachment, a
// web page); a wiki link that several notes could mean offers the chooser;
// the link picker lists the notes a link can point to and types the chosen
// one in. Part of the note screen, which owns it.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>
#include <optional>
#include <vector>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

class MobileLibrary;
class MobileNoteView;

class MobileNoteLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note screen owns its links")
    /// The link picker is shown.
    Q_PROPERTY(bool showLinks READ showLinks WRITE setShowLinks NOTIFY presentationsChanged)
    /// The notes the picker offers, {"id", "title"} each, read when it opens.
    Q_PROPERTY(QVariantList linkChoices READ linkChoices NOTIFY linkChoicesChanged)
    /// The words typed in the picker's filter; empty again each time it opens.
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY linkChoicesChanged)
    /// The notes a tapped wiki link may mean, {"id", "title"} each, the title
    /// with the creation date; the chooser is shown while there are any.
    Q_PROPERTY(QVariantList ambiguous READ ambiguousValue NOTIFY presentationsChanged)
public:
    explicit MobileNoteLinks(MobileNoteView& screen);
    /// Follows the notes of `library`, so that an open picker lists them as they are.
    void setLibrary(MobileLibrary* library);

    /// Follows a tapped link: "yelk-wiki:" opens the one note of that title
    /// (or offers the chooser, or says no such note exists), "yelk-tag:"
    /// shows the tag's notes and closes the screen, "yelk-asset://" with an
    /// attachment id opens the attachment viewer, and an "https", "http" or
    /// "mailto" URL goes to the desktop. Anything else does nothing.
    Q_INVOKABLE void route(const QString& link);

    /// The text after a link prefix with its percent-escapes decoded; the
    /// text as it is when an escape is malformed or the bytes are no UTF-8.
    static QString linkName(const QString& encoded);

    const std::vector<Note>& ambiguous() const { return ambiguous_; }
    QVariantList ambiguousValue() const;
    /// A chooser button: binds the link to the note with `id` and opens it; a
    /// failed binding is the controller's message and opens nothing. The
    /// chooser closes either way; nothing is bound once the screen's note is
    /// no longer the open one.
    Q_INVOKABLE void choose(const QString& id);
    /// The chooser closed without a choice: nothing opens.
    Q_INVOKABLE void chooserClosed();

    bool showLinks() const { return showLinks_; }
    void setShowLinks(bool shown);
    /// Every note of the library's list but this screen's own and trashed or
    /// deleted ones (archived and protected ones stay), in list order; while
    /// a filter is typed, those whose title holds it, in any case.
    QVariantList linkChoices() const;
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    /// A picker row: types "[[title]]" at the selection, saves the draft and
    /// binds this note's link of that title to the note with `id`; a failed
    /// binding is the controller's message and the text stays. The picker
    /// closes. Nothing is typed or bound once the screen's note is no longer
    /// the open, unlocked one.
    Q_INVOKABLE void linkNote(const QString& id);

    /// A sheet or dialog of these is shown.
    bool hasModal() const { return showLinks_ || !ambiguous_.empty(); }
    /// Closes the picker and the chooser (the note locked, another library opened).
    void closeAll();

signals:
    void presentationsChanged();
    void linkChoicesChanged();
    /// Asks the container to show the note with `noteID`.
    void openNote(const QString& noteID);
    /// Asks the container to close the note screen.
    void dismiss();

private:
    void routeWiki(const QString& name);
    void setAmbiguous(std::vector<Note> notes);
    /// The listed note with the text id `id`, if any.
    std::optional<Note> listed(const QString& id) const;

    MobileNoteView& screen_;
    QMetaObject::Connection notesChanged_;
    bool showLinks_ = false;
    QString filter_;
    std::vector<Note> ambiguous_;
};

}  // namespace yelk
