#pragma once
// The lists of the "Inside this note" sheet: the open note's outline, tasks,
// attachments and the notes that link to it, and what their rows do. The
// lists are worked out again only while the sheet is shown, when the draft,
// the selection, the store or the library's generation change (never per
// frame); the sheet only draws them.

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQmlIntegration>
#include <optional>
#include <vector>

#include "Editor/MobileEditorController.hpp"
#include "Library/MobileLibrary.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

class MobileInspector : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::MobileEditorController* editor READ editor WRITE setEditor NOTIFY editorChanged)
    /// The sheet is shown: only then are the lists kept up to date.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    /// {"title", "indent", "level"} per heading.
    Q_PROPERTY(QVariantList headings READ headings NOTIFY listsChanged)
    /// {"title", "done"} per task.
    Q_PROPERTY(QVariantList tasks READ tasks NOTIFY listsChanged)
    /// {"name", "symbol"} per attachment.
    Q_PROPERTY(QVariantList assets READ assets NOTIFY listsChanged)
    /// {"title", "noteID"} per linking note.
    Q_PROPERTY(QVariantList backlinks READ backlinks NOTIFY listsChanged)
    /// The sheet's rows in order, each {"kind", "object", "index"} with the
    /// fields of its list: kind "section" (a section's name), "hint" (an
    /// empty section's hint), "heading", "task", "asset" or "backlink";
    /// "object" is the row's object name.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY listsChanged)
public:
    explicit MobileInspector(QObject* parent = nullptr);

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    MobileEditorController* editor() const { return editor_; }
    void setEditor(MobileEditorController* editor);
    bool active() const { return active_; }
    void setActive(bool active);

    QVariantList headings() const;
    QVariantList tasks() const;
    QVariantList assets() const;
    QVariantList backlinks() const;
    QVariantList rows() const;

    /// The text a task row shows: the task's line without its marker and box,
    /// trimmed; "Untitled task" when nothing is left, "Task" when the task no
    /// longer fits `draft`.
    static QString taskTitle(const QString& draft, const MarkdownToken& task);
    /// "photo" for a content type known to be an image, else "doc".
    static QString assetSymbol(const std::string& contentType);

    /// Ticks or unticks task `index` in the note and saves it at once; does
    /// nothing while the note is locked or when the task no longer fits.
    Q_INVOKABLE void toggleTask(int index);
    /// Puts the caret at heading `index` and scrolls it into view, without
    /// giving the editor the keyboard.
    Q_INVOKABLE void showHeading(int index);
    /// Attachment `index` as a QVariant holding an `Attachment`; null when there is none.
    Q_INVOKABLE QVariant asset(int index) const;

    /// Works the lists out again from the library.
    void refresh();

signals:
    void libraryChanged();
    void editorChanged();
    void activeChanged();
    void listsChanged();

private:
    void connectLibrary();

    QPointer<MobileLibrary> library_;
    QPointer<MobileEditorController> editor_;
    bool active_ = false;
    QString draft_;
    std::vector<MarkdownHeading> headings_;
    std::vector<MarkdownToken> tasks_;
    std::vector<Attachment> assets_;
    std::vector<Note> backlinks_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace yelk
