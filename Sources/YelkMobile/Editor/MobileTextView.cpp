/*
 * Bridges a QML text item and its QTextDocument to an editor that works on a plain QString held in
 * text_. text_ is the source of truth: each edit the view makes is mirrored into the document with
 * block-breaking characters swapped for displayStandIn, and mirroring_ stops documentChanged and
 * itemSelectionChanged from treating those writes as user input. Edits the item makes itself, such
 * as typing, arrive through documentChanged and are folded back into text_. The view keeps its own
 * undo and redo stacks of Step records and merges runs of typing. For long texts setTextStyledNext
 * empties the display and holds it read-only until fillDisplay inserts the text, which input
 * events, geometry queries and attribute changes trigger first.
 */
#include "Editor/MobileTextView.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTimer>
#include <QTextCursor>
#include <algorithm>
#include <array>

#include "Editor/MobileEditorController.hpp"
#include "Keyboard/MobileKeyboardCommands.hpp"
#include "Editor/MobileMarkdownEditor.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"

namespace yelk {

namespace {

using Action = MobileTextView::Action;

/// Characters a QTextCursor insertion turns into a block break besides the
/// line feed (and a CR before a line feed, which it swallows).
bool breaksBlock(QChar c) {
    return c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

struct CommandRow {
    const char* title;
    QKeyCombination chord;
    Action action;
};

// Editor commands are offered whenever their chord is free; perform sends them to the editor
// controller.
constexpr std::array<CommandRow, 4> editorCommands{{
    {"Bold", Qt::CTRL | Qt::Key_B, Action::makeBold},
    {"Italic", Qt::CTRL | Qt::Key_I, Action::makeItalic},
    {"Underline", Qt::CTRL | Qt::Key_U, Action::makeUnderline},
    {"Find in Note", Qt::CTRL | Qt::Key_F, Action::findInNote},
}};

// Library commands are only offered when libraryKeyboardActions is set, and only run while it
// reports them available.
constexpr std::array<CommandRow, 8> libraryCommands{{
    {"Search Notes", Qt::CTRL | Qt::SHIFT | Qt::Key_F, Action::searchNotes},
    {"Notes", Qt::CTRL | Qt::Key_1, Action::showNotes},
    {"Browse", Qt::CTRL | Qt::Key_2, Action::showBrowse},
    {"Back to Notes", Qt::CTRL | Qt::Key_BracketLeft, Action::backToNotes},
    {"Settings", Qt::CTRL | Qt::Key_Comma, Action::showSettings},
    {"New Note", Qt::CTRL | Qt::Key_N, Action::newNote},
    {"New Note from Template\u2026", Qt::CTRL | Qt::ALT | Qt::Key_N, Action::newFromTemplate},
    {"Quick Capture\u2026", Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_N, Action::quickCapture},
}};

// Matches exactly the four actions in editorCommands; perform uses it to send these to the
// controller instead of the library actions.
bool isEditorAction(Action action) {
    return action == Action::makeBold || action == Action::makeItalic || action == Action::makeUnderline ||
           action == Action::findInNote;
}

// Maps each of the eight library actions to its member of the actions struct and returns nullptr
// for any other action.
const MobileKeyboardAction* libraryAction(const MobileLibraryActions& actions, Action action) {
    switch (action) {
        case Action::searchNotes: return &actions.search;
        case Action::showNotes: return &actions.notes;
        case Action::showBrowse: return &actions.browse;
        case Action::backToNotes: return &actions.back;
        case Action::showSettings: return &actions.settings;
        case Action::newNote: return &actions.newNote;
        case Action::newFromTemplate: return &actions.templates;
        case Action::quickCapture: return &actions.capture;
        default: return nullptr;
    }
}

}  // namespace

MobileTextView::MobileTextView(QObject* parent) : QObject(parent) {}

// Removing the filter stops the item from calling into an object that is being destroyed.
MobileTextView::~MobileTextView() {
    if (item_) {
        item_->removeEventFilter(this);
    }
}

void MobileTextView::setItem(QQuickItem* item) {
    if (item_ == item) {
        return;
    }
    // The document connection is kept in connections_ so it can be dropped here; the item's own
    // connections are dropped through the disconnect call below.
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    if (item_) {
        item_->removeEventFilter(this);
        disconnect(item_, nullptr, this, nullptr);
    }
    item_ = item;
    attachTo(item);
    // Reset before the lookup, so a null item, or one without a textDocument property, leaves no
    // pointer to the old document.
    document_ = nullptr;
    if (item) {
        auto* quickDocument = qobject_cast<QQuickTextDocument*>(item->property("textDocument").value<QObject*>());
        document_ = quickDocument ? quickDocument->textDocument() : nullptr;
        item->installEventFilter(this);
        connect(item, SIGNAL(selectionStartChanged()), this, SLOT(itemSelectionChanged()));
        connect(item, SIGNAL(selectionEndChanged()), this, SLOT(itemSelectionChanged()));
        connect(item, SIGNAL(cursorPositionChanged()), this, SLOT(itemSelectionChanged()));
        connect(item, SIGNAL(widthChanged()), this, SLOT(itemWidthChanged()));
        connect(item, SIGNAL(activeFocusChanged(bool)), this, SLOT(itemFocusChanged()));
    }
    // Any hold ends here because the new document is filled with the full text right below.
    held_ = false;
    if (document_) {
        connections_.push_back(connect(document_, &QTextDocument::contentsChange, this, &MobileTextView::documentChanged));
        // mirroring_ keeps documentChanged from recording this fill as typing, and the document's
        // undo is turned off because the view keeps its own stack.
        mirroring_ = true;
        document_->setUndoRedoEnabled(false);
        document_->setPlainText(displayed(text_));
        mirroring_ = false;
    }
    drawOnlyWhatIsInView();
    // Seeded from the new item so the next itemSelectionChanged compares against it and does not
    // report a change that never happened.
    lastSelection_ = selectedRange();
    emit itemChanged();
    emit editableChanged();
}

void MobileTextView::setFlickable(QQuickItem* flickable) {
    if (flickable_ == flickable) {
        return;
    }
    if (flickable_) {
        disconnect(flickable_, nullptr, this, nullptr);
    }
    flickable_ = flickable;
    // Seeded so viewportResized can compare each new height with the previous one.
    viewportHeight_ = flickable ? flickable->height() : 0;
    if (flickable) {
        connect(flickable, SIGNAL(movementEnded()), this, SLOT(scrollMovementEnded()));
        connect(flickable, &QQuickItem::heightChanged, this, &MobileTextView::viewportResized);
    }
    emit flickableChanged();
}

void MobileTextView::setPreviewLayer(QQuickItem* layer) {
    if (previewLayer_ != layer) {
        previewLayer_ = layer;
        emit previewLayerChanged();
    }
}

QString MobileTextView::displayed(const QString& raw) {
    QString shown = raw;
    for (QChar& c : shown) {
        if (breaksBlock(c)) {
            c = QChar(displayStandIn);
        }
    }
    return shown;
}

// Unlike displayed this may shorten the text: "a\r\nb" becomes "a\nb", a lone CR becomes a line
// feed, line and paragraph separators become line feeds, and no-break spaces become plain spaces.
QString MobileTextView::normalised(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += u'\n';
        } else if (c == QChar::Nbsp) {
            out += u' ';
        } else {
            out += c;
        }
    }
    return out;
}

void MobileTextView::setText(const QString& text) {
    // Both stacks are dropped on every call, even when the text is unchanged; in that case a
    // pending deferred display is filled at once.
    undoStack_.clear();
    redoStack_.clear();
    if (text_ == text) {
        fillDisplay();
        return;
    }
    // Ending a hold restores the read-only state saved when it began; the document is overwritten
    // just below.
    if (held_) {
        held_ = false;
        item_->setProperty("readOnly", heldReadOnly_);
    }
    text_ = text;
    // A new text voids any pending scroll-to-top request.
    topRequest_.reset();
    if (document_) {
        mirroring_ = true;
        document_->setUndoRedoEnabled(false);
        document_->setPlainText(displayed(text_));
        mirroring_ = false;
    }
    drawOnlyWhatIsInView();
    // Reports the selection the item is left with after the replacement.
    itemSelectionChanged();
}

void MobileTextView::setTextStyledNext(const QString& text) {
    // Only texts of at least longText characters are deferred; short or unchanged texts, or a view
    // with no item or document, take the plain setText path.
    if (text.size() < longText || text_ == text || !item_ || !document_) {
        setText(text);
        return;
    }
    undoStack_.clear();
    redoStack_.clear();
    text_ = text;
    topRequest_.reset();
    // While held, selectedRange reads lastSelection_, so it is clamped to the new length here.
    lastSelection_ = clamped(lastSelection_, length());
    // Only the first hold saves the read-only state; a second call during the hold keeps the
    // earlier value instead of the forced true.
    if (!held_) {
        held_ = true;
        heldReadOnly_ = item_->property("readOnly").toBool();
        // Read-only while empty: nothing can be typed into the empty display.
        item_->setProperty("readOnly", true);
        mirroring_ = true;
        document_->setUndoRedoEnabled(false);
        document_->setPlainText(QString());
        mirroring_ = false;
    }
    // Each call bumps holds_, so only the latest timer fills the display. If two calls give holds
    // 1 and 2, the timer carrying 1 sees holds_ at 2 and does nothing.
    const quint64 hold = ++holds_;
    QTimer::singleShot(heldAtMost, this, [this, hold] {
        if (hold == holds_) fillDisplay();
    });
    drawOnlyWhatIsInView();
}

// Const so geometry queries can fill first; held_ is cleared before anything else, so a call that
// re-enters during the fill returns at once.
void MobileTextView::fillDisplay(const std::function<void(QTextDocument&)>& change) const {
    if (!held_) {
        return;
    }
    held_ = false;
    auto* self = const_cast<MobileTextView*>(this);
    // The previous flag is restored at the end, so the select below is not reported to the
    // delegate and an outer mirrored edit stays quiet.
    const bool wasMirroring = self->startMirroring();
    {
        QTextCursor cursor(document_);
        cursor.beginEditBlock();
        cursor.insertText(displayed(text_));
        // The formats go in before the edit ends, so the text is laid out once.
        if (change) change(*document_);
        cursor.endEditBlock();
    }
    // The real read-only state comes back, then the remembered selection is applied to the
    // now-filled text.
    item_->setProperty("readOnly", heldReadOnly_);
    const TextRange selection = clamped(lastSelection_, length());
    QMetaObject::invokeMethod(item_, "select", Q_ARG(int, static_cast<int>(selection.location)),
                              Q_ARG(int, static_cast<int>(selection.end())));
    self->mirroring_ = wasMirroring;
}

// The location is clamped to [0, length] and the length to what remains. With length 10, {8, 5}
// gives {8, 2} and {-3, 4} gives {0, 4}.
TextRange MobileTextView::clamped(TextRange range, std::int64_t length) {
    const std::int64_t location = std::min(std::max<std::int64_t>(range.location, 0), length);
    return {location, std::min(std::max<std::int64_t>(range.length, 0), length - location)};
}

TextRange MobileTextView::selectedRange() const {
    // While held the item shows an empty document, so its selection properties are meaningless and
    // the remembered range is used instead.
    if (!item_ || held_) {
        return clamped(lastSelection_, length());
    }
    const std::int64_t start = item_->property("selectionStart").toInt();
    const std::int64_t end = item_->property("selectionEnd").toInt();
    // The item reports start and end; they become a location and length, clamped to the text.
    return clamped({start, end - start}, length());
}

void MobileTextView::setSelectedRange(TextRange range) {
    range = clamped(range, length());
    // With no item, or while held, the range is only remembered and is applied when the display is
    // filled.
    if (!item_ || held_) {
        lastSelection_ = range;
        return;
    }
    if (range.length == 0) {
        item_->setProperty("cursorPosition", static_cast<int>(range.location));
        // Setting the same caret keeps a selection around it; selecting it empties that.
        QMetaObject::invokeMethod(item_, "select", Q_ARG(int, static_cast<int>(range.location)),
                                  Q_ARG(int, static_cast<int>(range.location)));
    } else {
        QMetaObject::invokeMethod(item_, "select", Q_ARG(int, static_cast<int>(range.location)),
                                  Q_ARG(int, static_cast<int>(range.end())));
    }
    // Reports the new selection to the delegate unless mirroring_ is set.
    itemSelectionChanged();
}

bool MobileTextView::hasMarkedText() const {
    // Marked text is any composition the input method has under way, seen as a composing flag or a
    // non-empty preedit.
    return item_ && (item_->property("inputMethodComposing").toBool() ||
                     !item_->property("preeditText").toString().isEmpty());
}

void MobileTextView::unmarkText() {
    if (!hasMarkedText()) {
        return;
    }
    QInputMethodEvent commit;
    // Sending the preedit as a commit string turns it into real text; the platform input method is
    // then reset only when this item has focus.
    commit.setCommitString(item_->property("preeditText").toString());
    QCoreApplication::sendEvent(item_, &commit);
    if (isFirstResponder()) {
        QGuiApplication::inputMethod()->reset();
    }
}

bool MobileTextView::isEditable() const {
    // While held, the item is forced read-only, so the saved state is the one that counts.
    return item_ && !(held_ ? heldReadOnly_ : item_->property("readOnly").toBool());
}

void MobileTextView::setEditable(bool editable) {
    if (!item_ || isEditable() == editable) {
        return;
    }
    // Filling first makes the selection properties read below refer to the real text.
    fillDisplay();
    // The item puts the caret at the end on every change of its read-only
    // state, and scrolls there when it has the focus: both are put back.
    const int anchor = item_->property("selectionStart").toInt() == item_->property("cursorPosition").toInt()
                           ? item_->property("selectionEnd").toInt()
                           : item_->property("selectionStart").toInt();
    const int caret = item_->property("cursorPosition").toInt();
    const qreal offset = contentOffsetY();
    item_->setProperty("readOnly", !editable);
    // The anchor is the end of the selection away from the caret. For a backward selection with
    // start 4, end 10 and caret 4, the anchor is 10 and select(10, 4) keeps the caret at 4.
    QMetaObject::invokeMethod(item_, "select", Q_ARG(int, anchor), Q_ARG(int, caret));
    setContentOffsetY(offset);
    emit editableChanged();
}

bool MobileTextView::isFirstResponder() const { return item_ && item_->hasActiveFocus(); }

void MobileTextView::becomeFirstResponder() {
    if (item_ && !item_->hasActiveFocus()) {
        item_->forceActiveFocus();
    }
}

void MobileTextView::resignFirstResponder() {
    if (!item_ || !item_->hasActiveFocus()) {
        return;
    }
    // The pending composition is committed before focus leaves, so it is not lost.
    QGuiApplication::inputMethod()->commit();
    item_->setFocus(false);
    // Inside a focus scope the item keeps the active focus; hand it to the window.
    if (item_->hasActiveFocus() && item_->window()) {
        item_->window()->contentItem()->forceActiveFocus();
    }
}

void MobileTextView::insertText(const QString& text) {
    // Only a single line feed with no composition under way goes through the Markdown newline
    // rules; everything else is inserted as it is.
    if (text != QStringLiteral("\n") || hasMarkedText()) {
        platformInsertText(text);
        return;
    }
    const std::string current = text_.toStdString();
    const TextRange selection = selectedRange();
    // The coordinator's newline edit is used when there is one; otherwise the plain rules run with
    // no extra context.
    const std::optional<MarkdownTextEdit> edit =
        markdownCoordinator ? markdownCoordinator->newlineEdit(current, selection)
                            : MarkdownEditing::newline(current, selection, std::nullopt);
    if (!edit) {
        platformInsertText(text);
        return;
    }
    // The replacement goes through platformInsertText, so it is recorded as a separate, untyped
    // undo step, and the selection the edit asks for is applied afterwards.
    setSelectedRange(edit->range);
    platformInsertText(QString::fromStdString(edit->replacement));
    setSelectedRange(edit->selection);
    if (editorController) {
        editorController->refreshContext();
    }
}

void MobileTextView::platformInsertText(const QString& text) {
    // Recorded as untyped, so an insert, paste or cut never merges with typing and is undone on
    // its own.
    replace(selectedRange(), text, false);
}

void MobileTextView::replace(TextRange range, const QString& replacement, bool typed) {
    range = clamped(range, length());
    // The step keeps the removed text and the selection before the edit, so undo can restore both.
    Step step{range.location, text_.mid(range.location, range.length), replacement, selectedRange(), typed};
    record(std::move(step));
    change(range.location, range.length, replacement, {range.location + replacement.size(), 0});
}

void MobileTextView::change(std::int64_t location, std::int64_t removed, const QString& inserted,
                            TextRange selection) {
    // text_ changes first and the document follows; the selection is set with mirroring_ on, then
    // reported once by the itemSelectionChanged call after the delegate has heard of the text
    // change.
    text_.replace(location, removed, inserted);
    mirror(location, removed, inserted);
    mirroring_ = true;
    setSelectedRange(selection);
    mirroring_ = false;
    textDidChange();
    itemSelectionChanged();
}

bool MobileTextView::startMirroring() {
    // Returns the old flag so callers restore it instead of clearing it, which keeps nested
    // mirrored edits quiet.
    const bool wasMirroring = mirroring_;
    mirroring_ = true;
    // The view keeps its own undo stack; the document records nothing.
    if (document_->isUndoRedoEnabled()) {
        document_->setUndoRedoEnabled(false);
    }
    return wasMirroring;
}

void MobileTextView::mirror(std::int64_t location, std::int64_t removed, const QString& inserted) {
    if (!document_ || held_) {
        // A held display is filled from the text, which holds the change already.
        return;
    }
    const bool wasMirroring = startMirroring();
    QTextCursor cursor(document_);
    // Positions carry over unchanged because displayed keeps the length.
    cursor.setPosition(static_cast<int>(location));
    cursor.setPosition(static_cast<int>(location + removed), QTextCursor::KeepAnchor);
    if (inserted.isEmpty()) {
        cursor.removeSelectedText();
    } else {
        // Passing through displayed keeps a CR or separator from splitting a block, which would
        // shift every later position.
        cursor.insertText(displayed(inserted));
    }
    mirroring_ = wasMirroring;
}

// Any new step empties redo. Typed steps merge: with the last step inserting "ab" at 5 (end 7),
// typing "c" at 7 makes it "abc". Deleting one character at 6 chops it back to "ab". After a pure
// deletion of "x" at 5, deleting "y" at 4 moves it to 4 with "yx" removed, and deleting "z" at 5
// extends it to "xz".
void MobileTextView::record(Step step) {
    redoStack_.clear();
    if (!undoStack_.empty() && step.typed && undoStack_.back().typed) {
        Step& last = undoStack_.back();
        const std::int64_t lastEnd = last.location + last.inserted.size();
        // A line feed is never merged into the last step, so each typed newline starts a new undo
        // step.
        const bool insertion = step.removed.isEmpty() && !step.inserted.contains(u'\n');
        const bool deletion = step.inserted.isEmpty();
        if (insertion && !last.inserted.isEmpty() && step.location == lastEnd) {
            last.inserted += step.inserted;  // typing on
            return;
        }
        if (deletion && !last.inserted.isEmpty() && step.location + step.removed.size() == lastEnd &&
            step.location >= last.location) {
            last.inserted.chop(step.removed.size());  // deleting what was just typed
            return;
        }
        if (deletion && last.inserted.isEmpty() && step.location + step.removed.size() == last.location) {
            last.location = step.location;  // deleting backwards
            last.removed.prepend(step.removed);
            return;
        }
        if (deletion && last.inserted.isEmpty() && step.location == last.location) {
            last.removed += step.removed;  // deleting forwards
            return;
        }
    }
    undoStack_.push_back(std::move(step));
}

void MobileTextView::undo() {
    if (undoStack_.empty()) {
        return;
    }
    redoStack_.push_back(std::move(undoStack_.back()));
    undoStack_.pop_back();
    const Step step = redoStack_.back();
    // The step's inserted text is swapped back for its removed text, and the selection from before
    // the step returns.
    change(step.location, step.inserted.size(), step.removed, step.selectionBefore);
}

void MobileTextView::redo() {
    if (redoStack_.empty()) {
        return;
    }
    undoStack_.push_back(std::move(redoStack_.back()));
    redoStack_.pop_back();
    const Step step = undoStack_.back();
    // Redo reapplies the step and puts the caret after the inserted text.
    change(step.location, step.removed.size(), step.inserted, {step.location + step.inserted.size(), 0});
}

void MobileTextView::removeAllUndoActions() {
    undoStack_.clear();
    redoStack_.clear();
}

void MobileTextView::copy() {
    const TextRange selection = selectedRange();
    if (selection.length > 0 && QGuiApplication::clipboard()) {
        QGuiApplication::clipboard()->setText(text_.mid(selection.location, selection.length));
    }
}

void MobileTextView::cut() {
    if (selectedRange().length == 0) {
        return;
    }
    copy();
    // Cut is a copy followed by an untyped deletion of the selection.
    platformInsertText(QString());
}

void MobileTextView::paste() {
    // Pasted text goes in as it is: the item would turn a CR LF into one block break.
    const QString pasted = clipboardText();
    if (!pasted.isEmpty()) {
        platformInsertText(pasted);
    }
}

void MobileTextView::selectAll() { setSelectedRange({0, length()}); }

bool MobileTextView::canPerformTextAction(YelkTextAction action) const {
    const std::int64_t selected = selectedRange().length;
    switch (action) {
        case YelkTextAction::undo: return isEditable() && canUndo();
        case YelkTextAction::redo: return isEditable() && canRedo();
        case YelkTextAction::cut: return isEditable() && selected > 0;
        case YelkTextAction::copy: return selected > 0;
        case YelkTextAction::paste: return isEditable() && !clipboardText().isEmpty();
        // Offered while not everything is selected; for an empty text 0 < 0 is false.
        case YelkTextAction::selectAll: return selected < length();
    }
    return false;
}

void MobileTextView::performTextAction(YelkTextAction action) {
    switch (action) {
        case YelkTextAction::undo: undo(); break;
        case YelkTextAction::redo: redo(); break;
        case YelkTextAction::cut: cut(); break;
        case YelkTextAction::copy: copy(); break;
        case YelkTextAction::paste: paste(); break;
        case YelkTextAction::selectAll: selectAll(); break;
    }
}

void MobileTextView::changeAttributes(const std::function<void(QTextDocument&)>& change) {
    if (!document_) {
        return;
    }
    if (held_) {
        // While held, the attribute change goes into the same edit block as the fill.
        fillDisplay(change);
        return;
    }
    const bool wasMirroring = startMirroring();
    change(*document_);
    mirroring_ = wasMirroring;
}

void MobileTextView::documentChanged(int position, int removed, int added) {
    if (mirroring_ || !document_) {
        return;
    }
    // The item changed the display itself: typing, a committed composition,
    // a drop. The document may report its final block break in the counts, so
    // the inserted length follows from the lengths before and after.
    const std::int64_t location = std::clamp<std::int64_t>(position, 0, length());
    const std::int64_t removedLength = std::min<std::int64_t>(std::max(removed, 0), length() - location);
    const std::int64_t documentLength = document_->characterCount() - 1;
    const std::int64_t insertedLength = documentLength - (length() - removedLength);
    Q_UNUSED(added);
    // A negative result means the counts do not fit text_, and the change is not recorded.
    if (insertedLength < 0) {
        return;
    }
    QString inserted;
    inserted.reserve(insertedLength);
    for (std::int64_t i = 0; i < insertedLength; ++i) {
        const QChar c = document_->characterAt(static_cast<int>(location + i));
        // Block breaks read back from the document as paragraph separators and are stored in text_
        // as line feeds.
        inserted += c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
    }
    const QString before = text_.mid(location, removedLength);
    if (inserted == displayed(before)) {
        return;  // formats only
    }
    // lastSelection_ still holds the selection from before the item moved its caret; the step is
    // marked typed so consecutive keys merge.
    Step step{location, before, inserted, lastSelection_, true};
    text_.replace(location, removedLength, inserted);
    record(std::move(step));
    textDidChange();
}

void MobileTextView::drawOnlyWhatIsInView() {
    // Viewport observation is on only for texts of at least longText characters, so the item lays
    // out just the visible part; the flag is only written when it differs.
    const bool inView = text_.size() >= longText;
    if (item_ && item_->flags().testFlag(QQuickItem::ItemObservesViewport) != inView) {
        item_->setFlag(QQuickItem::ItemObservesViewport, inView);
    }
}

void MobileTextView::textDidChange() {
    // Any text change cancels a pending scroll-to-top request.
    topRequest_.reset();
    drawOnlyWhatIsInView();
    if (delegate_) {
        delegate_->textViewDidChange(*this);
    }
}

void MobileTextView::itemSelectionChanged() {
    if (mirroring_) {
        return;
    }
    const TextRange range = selectedRange();
    // Comparing with lastSelection_ means the delegate hears once per real change.
    if (range == lastSelection_) {
        return;
    }
    lastSelection_ = range;
    if (delegate_) {
        delegate_->textViewDidChangeSelection(*this);
    }
}

void MobileTextView::itemWidthChanged() {
    // Repeated width signals with an equal width do not reach onLayoutChange.
    if (!item_ || item_->width() == previousWidth_) {
        return;
    }
    previousWidth_ = item_->width();
    if (onLayoutChange) {
        onLayoutChange();
    }
}

void MobileTextView::itemFocusChanged() {
    if (!delegate_ || !item_) {
        return;
    }
    if (item_->hasActiveFocus()) {
        delegate_->textViewDidBeginEditing(*this);
    } else {
        delegate_->textViewDidEndEditing(*this);
    }
}

void MobileTextView::scrollMovementEnded() {
    if (delegate_) {
        delegate_->scrollViewDidEndDecelerating(*this);
    }
}

QMarginsF MobileTextView::textContainerInset() const {
    if (!item_) {
        return {};
    }
    return {item_->property("leftPadding").toReal(), item_->property("topPadding").toReal(),
            item_->property("rightPadding").toReal(), item_->property("bottomPadding").toReal()};
}

qreal MobileTextView::contentOffsetY() const { return flickable_ ? flickable_->property("contentY").toReal() : 0; }

void MobileTextView::setContentOffsetY(qreal y) {
    if (flickable_) {
        flickable_->setProperty("contentY", y);
    }
}

std::int64_t MobileTextView::closestPosition(QPointF point) const {
    if (!item_) {
        return -1;
    }
    // Filling first, because positionAt on the empty held document would give wrong positions; the
    // result is -1 or clamped to the text length.
    fillDisplay();
    int position = -1;
    QMetaObject::invokeMethod(item_, "positionAt", Q_RETURN_ARG(int, position), Q_ARG(qreal, point.x()),
                              Q_ARG(qreal, point.y()));
    return position < 0 ? -1 : std::min<std::int64_t>(position, length());
}

QRectF MobileTextView::caretRect(std::int64_t position) const {
    QRectF rect;
    fillDisplay();
    if (item_) {
        QMetaObject::invokeMethod(item_, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                                  Q_ARG(int, static_cast<int>(std::clamp<std::int64_t>(position, 0, length()))));
    }
    return rect;
}

qreal MobileTextView::maximumOffsetY() const {
    // contentHeight minus the view height, never below 0: content 800 high in a view 1000 high
    // gives 0.
    return flickable_ ? std::max<qreal>(0, flickable_->property("contentHeight").toReal() - flickable_->height()) : 0;
}

void MobileTextView::scrollRangeToVisible(TextRange range) {
    if (!item_ || !flickable_) {
        return;
    }
    const QRectF rect = caretRect(range.location);
    const qreal height = flickable_->height();
    const qreal top = contentOffsetY();
    // Scrolls as little as needed: a caret above the view aligns to the top and one below aligns
    // to the bottom. With view height 1000 at offset 0, a caret spanning 1200 to 1220 gives offset
    // 220.
    if (rect.top() < top) {
        setContentOffsetY(std::clamp<qreal>(rect.top(), 0, maximumOffsetY()));
    } else if (rect.bottom() > top + height) {
        setContentOffsetY(std::clamp<qreal>(rect.bottom() - height, 0, maximumOffsetY()));
    }
}

void MobileTextView::scrollRangeToTop(TextRange range) {
    if (!item_ || !flickable_) {
        return;
    }
    // Kept as asked, not as reached: near the end the text may not scroll
    // that far until its lines have their final formats.
    const ScrollAnchor anchor{clamped(range, length()).location, textContainerInset().top()};
    if (held_) {
        // Reached once the display is filled (the restyle keeps the request).
        topRequest_ = anchor;
        topRequestOffsetY_ = contentOffsetY();
        return;
    }
    scrollTo(anchor);
    topRequest_ = anchor;
    topRequestOffsetY_ = contentOffsetY();
}

MobileTextView::ScrollAnchor MobileTextView::scrollAnchor() const {
    if (!item_ || !flickable_) {
        return {};
    }
    const qreal top = contentOffsetY();
    // While the view has not moved since the request, the request itself is returned; once the
    // user scrolls, the offsets differ and the top line is measured instead.
    if (topRequest_ && top == topRequestOffsetY_) {
        return *topRequest_;
    }
    if (held_) {
        return {};  // nothing shown yet to keep in view
    }
    const QMarginsF inset = textContainerInset();
    // Probes 3 points inside the top-left padding to find the first visible position; the offset
    // is its caret top relative to the view.
    const std::int64_t position = closestPosition({inset.left() + 3, top + inset.top() + 3});
    return position < 0 ? ScrollAnchor{} : ScrollAnchor{position, caretRect(position).top() - top};
}

void MobileTextView::scrollTo(const ScrollAnchor& anchor) {
    if (!item_ || !flickable_ || anchor.position < 0) {
        return;
    }
    // Checked before scrolling: an active request takes the new offset as its own, so it stays
    // active.
    const bool asked = topRequest_ && contentOffsetY() == topRequestOffsetY_;
    setContentOffsetY(std::clamp<qreal>(caretRect(anchor.position).top() - anchor.offset, 0, maximumOffsetY()));
    if (asked) {
        topRequestOffsetY_ = contentOffsetY();
    }
}

void MobileTextView::viewportResized() {
    const qreal before = viewportHeight_;
    viewportHeight_ = flickable_ ? flickable_->height() : 0;
    if (!item_ || !flickable_) {
        return;
    }
    // A position asked for stays asked for: the view's new height moves the
    // most the text can scroll, which would otherwise end the request.
    if (topRequest_ && contentOffsetY() == topRequestOffsetY_) {
        scrollTo(*topRequest_);
        return;
    }
    // A caret that was in view stays there when the view shrinks, as when
    // the formatting bar under it grows to a second line.
    const TextRange selection = selectedRange();
    const std::int64_t caret = selection.location + selection.length;
    const QRectF rect = caretRect(caret);
    const qreal top = contentOffsetY();
    // Only a shrinking view counts, and only when the caret was inside the old view.
    if (viewportHeight_ < before && rect.bottom() > top && rect.top() < top + before) {
        scrollRangeToVisible({caret, 0});
    }
}

bool MobileTextView::isInView(std::int64_t position) const {
    if (!item_ || !flickable_) {
        // Without an item or flickable, every position counts as in view.
        return true;
    }
    const QRectF rect = caretRect(position);
    const qreal top = contentOffsetY();
    return rect.bottom() > top && rect.top() < top + flickable_->height();
}

std::vector<MobileTextView::KeyCommand> MobileTextView::keyCommands() const {
    std::vector<KeyCommand> commands;
    auto add = [&](const CommandRow& row) {
        const QKeySequence chord(row.chord);
        // Chords the window's keyboard host registers stay the host's.
        if (!MobileKeyboardCommands::hasChord(chord)) {
            commands.push_back({QString::fromUtf8(row.title), chord, row.action});
        }
    };
    std::for_each(editorCommands.begin(), editorCommands.end(), add);
    // Library chords are added only when the library actions are set.
    if (libraryKeyboardActions) {
        std::for_each(libraryCommands.begin(), libraryCommands.end(), add);
    }
    return commands;
}

bool MobileTextView::acceptsLibraryCommands() const {
    // Library commands need available actions, no composition under way, and this view being the
    // controller's current view.
    return libraryKeyboardActions && libraryKeyboardActions->isAvailable && !hasMarkedText() && editorController &&
           editorController->textView() == this;
}

bool MobileTextView::canPerformAction(Action action) const {
    const bool mine = editorController && editorController->textView() == this;
    switch (action) {
        case Action::makeBold:
        case Action::makeItalic:
        case Action::makeUnderline: return isEditable() && !hasMarkedText() && mine;
        case Action::findInNote: return isFindInteractionEnabled && !hasMarkedText() && mine;
        // Back also needs the library to report that it can go back.
        case Action::backToNotes: return acceptsLibraryCommands() && libraryKeyboardActions->canGoBack;
        default: return acceptsLibraryCommands();
    }
}

void MobileTextView::perform(Action action) {
    if (!canPerformAction(action)) {
        return;
    }
    if (isEditorAction(action)) {
        switch (action) {
            case Action::makeBold: editorController->wrap(QStringLiteral("**")); break;
            case Action::makeItalic: editorController->wrap(QStringLiteral("*")); break;
            case Action::makeUnderline: editorController->wrap(QStringLiteral("~")); break;
            default: editorController->find(); break;
        }
        return;
    }
    // The keyboard goes away first; the action may replace this very view.
    const MobileKeyboardAction run = *libraryAction(*libraryKeyboardActions, action);
    resignFirstResponder();
    if (run) {
        run();
    }
}

void MobileTextView::setFindNavigatorVisible(bool visible) {
    if (findNavigatorVisible_ == visible) {
        return;
    }
    findNavigatorVisible_ = visible;
    emit findNavigatorVisibleChanged();
}

void MobileTextView::presentFindNavigator(bool showingReplace) {
    Q_UNUSED(showingReplace);  // the find bar has no replace field
    if (isFindInteractionEnabled) {
        setFindNavigatorVisible(true);
    }
}

bool MobileTextView::findNext(const QString& needle, bool backwards) {
    if (needle.isEmpty() || text_.isEmpty()) {
        return false;
    }
    const TextRange selection = selectedRange();
    qsizetype found = -1;
    if (backwards) {
        // Backward search ends before the selection start, and forward search starts at its end;
        // both wrap around. In "abcab" with "ab" selected at 0, forward finds 3, then from 5 finds
        // nothing and wraps to 0.
        found = selection.location > 0 ? text_.lastIndexOf(needle, selection.location - 1, Qt::CaseInsensitive) : -1;
        if (found < 0) {
            found = text_.lastIndexOf(needle, -1, Qt::CaseInsensitive);
        }
    } else {
        found = text_.indexOf(needle, selection.end(), Qt::CaseInsensitive);
        if (found < 0) {
            found = text_.indexOf(needle, 0, Qt::CaseInsensitive);
        }
    }
    if (found < 0) {
        return false;
    }
    setSelectedRange({found, needle.size()});
    scrollRangeToVisible({found, needle.size()});
    return true;
}

std::optional<Action> MobileTextView::commandFor(const QKeyEvent& event) const {
    const QKeySequence pressed(event.keyCombination());
    // The whole key combination must match, modifiers included; the command list is rebuilt on
    // every call.
    for (const KeyCommand& command : keyCommands()) {
        if (command.chord == pressed) {
            return command.action;
        }
    }
    return std::nullopt;
}

std::optional<MobileTextView::LinkRun> MobileTextView::linkAt(QPointF point) const {
    const std::int64_t position = closestPosition(point);
    if (!document_ || position < 0) {
        return std::nullopt;
    }
    // The closest position may lie after the character under the point.
    const QRectF caret = caretRect(position);
    // A point left of the caret at the closest position lies over the previous character: a tap on
    // the right half of character 4 gives position 5, so index 4.
    const std::int64_t index = point.x() < caret.x() ? position - 1 : position;
    if (index < 0 || index >= length() || text_[index] == u'\n') {
        return std::nullopt;
    }
    // The format of the character before a position is the cursor's there.
    const auto hrefBefore = [this](std::int64_t end) {
        QTextCursor cursor(document_);
        cursor.setPosition(static_cast<int>(end));
        const QTextCharFormat format = cursor.charFormat();
        return format.isAnchor() ? format.anchorHref() : QString();
    };
    LinkRun run{hrefBefore(index + 1), index + 1};
    if (run.href.isEmpty()) {
        return std::nullopt;
    }
    // The run starts at the tapped character and grows right while each next character has the
    // same href, stopping at a line feed.
    while (run.end < length() && text_[run.end] != u'\n' && hrefBefore(run.end + 1) == run.href) {
        ++run.end;
    }
    return run;
}

QString MobileTextView::clipboardText() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

bool MobileTextView::handleKey(QKeyEvent& event) {
    if (hasMarkedText()) {
        return false;  // the input method owns the keys while it composes
    }
    if (const std::optional<Action> action = commandFor(event)) {
        perform(*action);
        return true;
    }
    if (const std::optional<YelkTextAction> edit = YelkTextCommands::actionFor(event)) {
        if (canPerformTextAction(*edit)) {
            performTextAction(*edit);
        }
        // Consumed even when the action is not available, so the item never handles an Edit key
        // itself.
        return true;
    }
    const bool isReturn = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    // Return or Enter with no modifiers other than Shift or keypad; the delegate may refuse the
    // line feed, and the key is consumed even when the view is read-only.
    if (isReturn && !(event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        if (isEditable()) {
            const QString lineFeed = QStringLiteral("\n");
            if (!delegate_ || delegate_->textViewShouldChangeText(*this, selectedRange(), lineFeed)) {
                insertText(lineFeed);
            }
        }
        return true;
    }
    return false;
}

bool MobileTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != item_) {
        return false;
    }
    // Input reaches the display as the text is.
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        // These events fill a held display first, so they act on the real text.
        case QEvent::FocusIn: fillDisplay(); break;
        default: break;
    }
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (hasMarkedText()) {
                return false;
            }
            const std::optional<Action> action = commandFor(*key);
            // The Edit keys act on this view's own text and undo history.
            if ((action && canPerformAction(*action)) || YelkTextCommands::actionFor(*key)) {
                key->accept();
                return true;
            }
            return false;
        }
        case QEvent::KeyPress: return handleKey(*static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress: pressPoint_ = static_cast<QMouseEvent*>(event)->position(); return false;
        case QEvent::MouseButtonRelease: {
            const QPointF point = static_cast<QMouseEvent*>(event)->position();
            // Movement of more than 6 points is a drag, not a tap, and is left to the item.
            if ((point - pressPoint_).manhattanLength() > 6 || !delegate_) {
                return false;
            }
            const std::optional<LinkRun> link = linkAt(point);
            if (!link) {
                return false;
            }
            // The press put the caret inside the link: once it is followed the
            // caret waits after it, so that nothing typed or inserted on
            // coming back splits it.
            const TextRange before = selectedRange();
            setSelectedRange({link->end, 0});
            if (delegate_->textViewOpenLink(*this, link->href)) {
                return true;
            }
            // If the delegate does not open the link, the selection from before the tap is put
            // back.
            setSelectedRange(before);
            return false;
        }
        default: return false;
    }
}

}  // namespace yelk
