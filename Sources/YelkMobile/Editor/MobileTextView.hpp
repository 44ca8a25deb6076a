#pragma once
// The text view a note's Markdown body is edited in: it drives a QML TextEdit
// item but keeps the note's raw text itself. The item's document is only the
// display of that text, one document position per UTF-16 unit: a line feed is
// a block break, and characters the document would turn into block breaks (a
// carriage return, a paragraph separator among them) are shown as an
// invisible stand-in while the raw text keeps them. So U+00A0, U+2028 and
// CR LF survive a load and a save byte for byte. The document's own undo is
// off for good (styling changes formats without recording anything); the view
// keeps its own undo history of text changes. On top of the item it adds list
// continuation on Return, the editor's key commands (claimed through
// ShortcutOverride), the rules for when they may run, and a width callback.
// The window's Edit commands reach the view's text and undo history through
// the YelkTextEditing it attaches to its item.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTextDocument>
#include <QtQmlIntegration>
#include <functional>
#include <optional>
#include <vector>

#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Keyboard/YelkTextCommands.hpp"
#include "Platform/Types.hpp"

namespace yelk {

class MobileEditorController;
class MobileMarkdownEditorCoordinator;
class MobileTextView;

/// What a text view tells the object that manages it. Every call is made on
/// the main thread after the view's own state is up to date.
class MobileTextViewDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// The text changed by the user (typing, a committed composition, undo, a command).
    virtual void textViewDidChange(MobileTextView&) {}
    /// The selected range changed.
    virtual void textViewDidChangeSelection(MobileTextView&) {}
    /// The view took the keyboard focus.
    virtual void textViewDidBeginEditing(MobileTextView&) {}
    /// The view lost the keyboard focus.
    virtual void textViewDidEndEditing(MobileTextView&) {}
    /// A drag of the view's scroll area ended; `willDecelerate` when it goes on moving.
    virtual void scrollViewDidEndDragging(MobileTextView&, bool /*willDecelerate*/) {}
    /// The scroll area stopped moving after a drag or a flick.
    virtual void scrollViewDidEndDecelerating(MobileTextView&) {}
    /// Asked before a typed line feed replaces `range`; false when the delegate made the change itself.
    virtual bool textViewShouldChangeText(MobileTextView&, TextRange /*range*/, const QString& /*replacement*/) {
        return true;
    }
    /// A tap on the link `href`; true when the delegate handled it.
    virtual bool textViewOpenLink(MobileTextView&, const QString& /*href*/) { return false; }
};

class MobileTextView : public QObject, public YelkTextEditing {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(QQuickItem* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    Q_PROPERTY(QQuickItem* previewLayer READ previewLayer WRITE setPreviewLayer NOTIFY previewLayerChanged)
    Q_PROPERTY(bool findNavigatorVisible READ findNavigatorVisible WRITE setFindNavigatorVisible NOTIFY
                   findNavigatorVisibleChanged)
    Q_PROPERTY(bool editable READ isEditable WRITE setEditable NOTIFY editableChanged)
public:
    /// The editor's key commands and the library commands it knows.
    enum class Action {
        makeBold,
        makeItalic,
        makeUnderline,
        findInNote,
        searchNotes,
        showNotes,
        showBrowse,
        backToNotes,
        showSettings,
        newNote,
        newFromTemplate,
        quickCapture,
    };
    /// One key command: its title, its chord and what it runs.
    struct KeyCommand {
        QString title;
        QKeySequence chord;
        Action action;
    };

    /// The character the display shows for a raw character that the document would break a block at.
    static constexpr char16_t displayStandIn = u'\u200B';
    /// From this length on, the item draws only the lines in view (and those
    /// around them), as a TextEdit does by itself for a long text given through
    /// its text property; otherwise a keystroke redraws the whole text.
    static constexpr qsizetype longText = 10000;

    explicit MobileTextView(QObject* parent = nullptr);
    ~MobileTextView() override;

    QQuickItem* item() const { return item_; }
    /// Drives `item`, a QML TextEdit: its document shows this view's text from now on.
    void setItem(QQuickItem* item);
    QQuickItem* flickable() const { return flickable_; }
    /// The Flickable the item scrolls in, if any: reading positions and scrolling use it.
    void setFlickable(QQuickItem* flickable);

    QQuickItem* previewLayer() const { return previewLayer_; }
    /// The item over the text, scrolling with it, that inline preview views are placed in.
    void setPreviewLayer(QQuickItem* layer);

    /// The raw text, exactly as installed and edited (for C++ only: the
    /// whole text never crosses into QML).
    const QString& text() const { return text_; }
    /// Replaces the whole text without telling the delegate; the undo history is emptied,
    /// since its ranges no longer fit.
    void setText(const QString& text);
    /// Replaces the text as `setText` does, for a text that a change of
    /// attributes (its styling) follows at once. A long one is then laid out
    /// once, with its formats: the display stays empty until that change fills
    /// it in the same edit, or until anything reads or changes the display
    /// (input, positions, editing), which fills it plain first, or until
    /// `heldAtMost` milliseconds have passed. The text, the selection and a
    /// scroll to the top are the view's own meanwhile.
    void setTextStyledNext(const QString& text);
    /// How long a display waits for its styling at most, in milliseconds.
    static constexpr int heldAtMost = 3000;
    /// The UTF-16 length of the text.
    std::int64_t length() const { return text_.size(); }

    /// The selected range (a caret when empty).
    TextRange selectedRange() const;
    /// Selects `range`, clamped to the text.
    void setSelectedRange(TextRange range);
    /// `range` clamped to a text of `length` units.
    static TextRange clamped(TextRange range, std::int64_t length);

    /// An input-method composition is open (its text is not part of `text` yet).
    bool hasMarkedText() const;
    /// Ends an open composition, keeping what was composed as typed text.
    void unmarkText();
    bool isEditable() const;
    /// Lets the user change the text or not, keeping the caret, the selection
    /// (with its direction) and the scroll offset as they were: the item on
    /// its own moves the caret to the end whenever it changes.
    void setEditable(bool editable);
    /// The view holds the keyboard focus.
    bool isFirstResponder() const;
    void becomeFirstResponder();
    void resignFirstResponder();

    /// Inserts `text` at the selection as typed text does; a lone line feed
    /// outside a composition first asks for a list continuation edit.
    void insertText(const QString& text);
    /// The plain insertion: replaces the selection with `text`, records one undo
    /// step, puts the caret after it and tells the delegate.
    void platformInsertText(const QString& text);

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    /// Undoes the last step and tells the delegate; nothing when there is none.
    void undo();
    /// Redoes the last undone step and tells the delegate; nothing when there is none.
    void redo();
    /// Forgets every undo and redo step.
    void removeAllUndoActions();

    /// Puts the selected raw text on the clipboard; nothing without a selection.
    void copy();
    /// Copies the selection, then removes it as one undo step.
    void cut();
    /// Inserts the clipboard's text as it is at the selection, as one undo step.
    void paste();
    /// Selects the whole text.
    void selectAll();

    bool canPerformTextAction(YelkTextAction action) const override;
    void performTextAction(YelkTextAction action) override;

    /// The document that displays the text, for attribute changes only.
    QTextDocument* document() const { return document_; }
    /// Runs `change`, which may change character formats of the document but
    /// never its text, without recording anything or telling anyone.
    void changeAttributes(const std::function<void(QTextDocument&)>& change);

    /// Insets of the text inside the item (its padding).
    QMarginsF textContainerInset() const;
    /// The vertical scroll offset.
    qreal contentOffsetY() const;
    void setContentOffsetY(qreal y);
    /// The text position closest to `point` in the item's coordinates; -1 when there is none.
    std::int64_t closestPosition(QPointF point) const;
    /// Scrolls so that the start of `range` is visible.
    void scrollRangeToVisible(TextRange range);
    /// Scrolls so that the line of the start of `range` is the first in view,
    /// as far as the text allows: where a reader who left it there was.
    void scrollRangeToTop(TextRange range);

    /// The first character in view and how far below the top of the view its line starts.
    struct ScrollAnchor {
        std::int64_t position = -1;
        qreal offset = 0;
    };
    /// Where the text in view is anchored now: the first character in view,
    /// or the one last scrolled to the top while the view stayed there; no
    /// position without a scroll area.
    ScrollAnchor scrollAnchor() const;
    /// Scrolls so that the anchor's character is as far below the top as it was,
    /// as far as the text allows (after formats changed the lines above it).
    void scrollTo(const ScrollAnchor& anchor);
    /// Whether the line of `position` is in view (always without a scroll area).
    bool isInView(std::int64_t position) const;

    QPointer<MobileEditorController> editorController;
    QPointer<MobileMarkdownEditorCoordinator> markdownCoordinator;
    std::optional<MobileLibraryActions> libraryKeyboardActions;
    /// Run when the item's width changes.
    std::function<void()> onLayoutChange;
    /// Run by the editor bridge when the text size setting changes; never by the view itself.
    std::function<void()> onContentSizeCategoryChange;
    /// Whether Find in Note is offered.
    bool isFindInteractionEnabled = true;

    void setDelegate(MobileTextViewDelegate* delegate) { delegate_ = delegate; }
    MobileTextViewDelegate* delegate() const { return delegate_; }

    /// The key commands the view claims: the editor's four, then the library's
    /// eight while library actions are published, less every chord the
    /// window's keyboard host registers itself (those stay the host's).
    std::vector<KeyCommand> keyCommands() const;
    /// Whether `action` may run now.
    bool canPerformAction(Action action) const;
    /// Library actions are published and available, no composition is open and
    /// this view is its controller's text view.
    bool acceptsLibraryCommands() const;
    /// Runs `action` when its rule holds now; a library action first gives up the keyboard.
    void perform(Action action);

    bool findNavigatorVisible() const { return findNavigatorVisible_; }
    void setFindNavigatorVisible(bool visible);
    /// Shows the find bar (the replace field is never offered).
    void presentFindNavigator(bool showingReplace);
    /// Selects the next (or previous) occurrence of `needle`, ignoring case,
    /// from the selection on, wrapping around; false when there is none.
    Q_INVOKABLE bool findNext(const QString& needle, bool backwards = false);

    /// The raw text as the document shows it: same length, block breaks as line feeds.
    static QString displayed(const QString& raw);
    /// `text` with CR LF, lone CR, U+2028 and U+2029 as line feeds and U+00A0 as a space.
    static QString normalised(const QString& text);

signals:
    void itemChanged();
    void flickableChanged();
    void previewLayerChanged();
    void findNavigatorVisibleChanged();
    void editableChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void itemSelectionChanged();
    void itemWidthChanged();
    void itemFocusChanged();
    void scrollMovementEnded();

private:
    struct Step {
        std::int64_t location;
        QString removed;
        QString inserted;
        TextRange selectionBefore;
        bool typed;
    };

    void documentChanged(int position, int removed, int added);
    /// Replaces `range` as one recorded step and puts the caret after the replacement.
    void replace(TextRange range, const QString& replacement, bool typed);
    /// Replaces `removed` units at `location` with `inserted` in the text and
    /// the display, selects `selection` and tells the delegate.
    void change(std::int64_t location, std::int64_t removed, const QString& inserted, TextRange selection);
    void mirror(std::int64_t location, std::int64_t removed, const QString& inserted);
    /// Marks the document's changes as the view's own, with the document's undo
    /// off; returns whether they already were, to restore afterwards.
    bool startMirroring();
    /// The text put in without its display yet: fills the display with it,
    /// and with `change` in the same edit when given. Nothing otherwise.
    void fillDisplay(const std::function<void(QTextDocument&)>& change = {}) const;
    void record(Step step);
    void textDidChange();
    /// Lets the item draw only what is in view while the text is long.
    void drawOnlyWhatIsInView();
    std::optional<Action> commandFor(const QKeyEvent& event) const;
    bool handleKey(QKeyEvent& event);
    QString clipboardText() const;
    /// A link written on the text: where it leads and the position after its
    /// last character.
    struct LinkRun {
        QString href;
        std::int64_t end = 0;
    };
    /// The link written on the character under `point` (item coordinates); nothing for none.
    std::optional<LinkRun> linkAt(QPointF point) const;
    /// The caret rectangle of `position` in the item's coordinates.
    QRectF caretRect(std::int64_t position) const;
    /// The largest scroll offset the text allows.
    qreal maximumOffsetY() const;
    /// Keeps the caret in view when the scrolling view gets shorter.
    void viewportResized();

    QPointer<QQuickItem> item_;
    QPointer<QQuickItem> flickable_;
    QPointer<QQuickItem> previewLayer_;
    QPointer<QTextDocument> document_;
    QPointer<MobileTextViewDelegate> delegate_;
    QString text_;
    QPointF pressPoint_;
    bool mirroring_ = false;
    /// The display is empty: `text_` waits for it (setTextStyledNext).
    mutable bool held_ = false;
    /// The read-only state the item takes back once filled.
    mutable bool heldReadOnly_ = false;
    /// Counts the holds, so that a late fallback fills only its own.
    quint64 holds_ = 0;
    TextRange lastSelection_;
    qreal previousWidth_ = 0;
    qreal viewportHeight_ = 0;
    bool findNavigatorVisible_ = false;
    /// The character last scrolled to the top and the offset that put it
    /// there, until the view scrolls elsewhere or the text changes.
    std::optional<ScrollAnchor> topRequest_;
    qreal topRequestOffsetY_ = 0;
    std::vector<Step> undoStack_;
    std::vector<Step> redoStack_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace yelk
