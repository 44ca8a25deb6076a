#pragma once
// The command surface of the note editor: the note screen, its menus and
// formatting bar and the editor's key commands make every change that is not
// typed through here. It turns formatting requests into insertions made
// through the text view's own insertion (the path typing takes, so each is
// one undo step), applies table drafts, publishes the four flags the
// formatting bar draws from, and remembers and restores reading positions.
// It holds no note data: the text lives in the text view, held weakly.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQmlIntegration>
#include <optional>

#include "Editor/MobileTextView.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"

namespace yelk {

class MobileEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileTextView* textView READ textView WRITE setTextView NOTIFY textViewChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY isEditingChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
public:
    explicit MobileEditorController(QObject* parent = nullptr);

    /// The text view the commands act on; none once it is gone.
    MobileTextView* textView() const { return textView_; }
    void setTextView(MobileTextView* view);

    bool isEditing() const { return isEditing_; }
    bool hasSelection() const { return hasSelection_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }

    /// Gives the text view the keyboard focus.
    Q_INVOKABLE void focus();
    /// Takes the keyboard focus away from the text view.
    Q_INVOKABLE void dismissKeyboard();
    /// Undoes the text view's last step, then refreshes the flags (also without a view).
    Q_INVOKABLE void undo();
    /// Redoes the text view's last undone step, then refreshes the flags (also without a view).
    Q_INVOKABLE void redo();
    /// Inserts `text` at the selection of an editable view, even while a composition is open.
    Q_INVOKABLE void insert(const QString& text);
    /// Puts `marker` before and after the selection and keeps the wrapped text selected.
    Q_INVOKABLE void wrap(const QString& marker);
    /// Puts `prefix` at the start of every selected line, empty lines included.
    Q_INVOKABLE void prefixLine(const QString& prefix);
    /// Ticks or unticks the task on the caret's line, or makes the selected lines tasks.
    Q_INVOKABLE void toggleTask();
    /// Shows the find bar of the text view.
    Q_INVOKABLE void find();
    /// The table around the selection, or a new one to insert there; none
    /// without an editable view or while a composition is open.
    std::optional<MarkdownTableDraft> tableDraft() const;
    /// Writes `draft` into the text; false (and nothing changed) when the text
    /// no longer is the draft's snapshot or the view cannot take it.
    bool applyTable(const MarkdownTableDraft& draft);

    /// The reading position to remember: of the text view, else the pending one, else 0.
    std::int64_t sourcePosition() const;
    /// The reading position of `view`: the caret while it is in view, else the first character in view.
    static std::int64_t sourcePosition(const MobileTextView& view);
    /// Shows `offset` (at least 0) now, or as soon as a text view holds the note's text.
    Q_INVOKABLE void restorePosition(qint64 offset);
    /// A position given to `restorePosition` waits for a text view.
    bool positionPending() const { return pendingPosition_.has_value(); }

    /// Recomputes the four flags from the text view (all false without one).
    Q_INVOKABLE void refreshContext();
    /// Applies `edit` to `view`: selects its range, inserts its replacement as
    /// typed text, selects its selection clamped to the new text, refreshes the flags.
    void apply(const MarkdownTextEdit& edit, MobileTextView& view);
    /// Applies a pending reading position to the text view, if both exist.
    void applyPendingPosition();

signals:
    /// The editor that showed the note `noteID` reports its reading position
    /// to remember (it left the note, stopped editing or scrolling, or went away).
    void positionToRemember(const QUuid& noteID, qint64 offset);
    void textViewChanged();
    void isEditingChanged();
    void hasSelectionChanged();
    void canUndoChanged();
    void canRedoChanged();

private:
    /// The text view when it is editable and no composition is open.
    MobileTextView* formattableView() const;
    void setFlag(bool& flag, bool value, void (MobileEditorController::*changed)());

    QPointer<MobileTextView> textView_;
    bool isEditing_ = false;
    bool hasSelection_ = false;
    bool canUndo_ = false;
    bool canRedo_ = false;
    std::optional<std::int64_t> pendingPosition_;
};

}  // namespace yelk
