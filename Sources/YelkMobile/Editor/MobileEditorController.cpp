/*
 * Carries out the editor's commands on a weakly held MobileTextView. Edits select a range and then
 * go through platformInsertText, so they enter the view's history as typing does. wrap,
 * prefixLine, toggleTask and the table commands first need formattableView, while insert needs
 * only an editable view. setFlag mirrors four view states into properties and emits only on a
 * change. A reading position given to restorePosition is applied at once when there is a view,
 * else kept for a later applyPendingPosition.
 */
#include "Editor/MobileEditorController.hpp"

#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

namespace {

// Besides \n and \r, Unicode line and paragraph separators and NEL also end a line.
bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
           c == QChar(0x0085);
}

/// The whole lines `range` touches, with the last one's line break: the
/// lines a line command works on.
TextRange lineRange(const QString& text, TextRange range) {
    // Walks back to just after the previous line break, or to 0.
    qsizetype start = range.location;
    while (start > 0 && !isLineBreak(text[start - 1])) {
        --start;
    }
    // Example: in "ab\ncd\nef" the range {1,3} starts at 0, and end goes from 3 to the break at 5
    // and then to 6, giving {0,6}, which is "ab\ncd\n".
    qsizetype end = range.length > 0 ? range.end() - 1 : range.location;
    // A selection whose last unit is a break keeps the following line out: {0,3} over "ab\n" stays
    // {0,3}.
    if (range.length > 0 && isLineBreak(text[end])) {
        // The selection ends on a line break: that line ends there.
    } else {
        while (end < text.size() && !isLineBreak(text[end])) {
            ++end;
        }
    }
    if (end < text.size()) {
        // A \r\n pair counts as one break of two units.
        end += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
    }
    return {start, end - start};
}

}  // namespace

MobileEditorController::MobileEditorController(QObject* parent) : QObject(parent) {}

void MobileEditorController::setTextView(MobileTextView* view) {
    if (textView_ == view) {
        return;
    }
    textView_ = view;
    emit textViewChanged();
}

MobileTextView* MobileEditorController::formattableView() const {
    MobileTextView* view = textView_;
    return view && view->isEditable() && !view->hasMarkedText() ? view : nullptr;
}

// Emits through the member-function pointer only when the value really changes.
void MobileEditorController::setFlag(bool& flag, bool value, void (MobileEditorController::*changed)()) {
    if (flag != value) {
        flag = value;
        emit(this->*changed)();
    }
}

void MobileEditorController::refreshContext() {
    MobileTextView* view = textView_;
    setFlag(isEditing_, view && view->isFirstResponder(), &MobileEditorController::isEditingChanged);
    setFlag(hasSelection_, view && view->selectedRange().length > 0, &MobileEditorController::hasSelectionChanged);
    setFlag(canUndo_, view && view->canUndo(), &MobileEditorController::canUndoChanged);
    setFlag(canRedo_, view && view->canRedo(), &MobileEditorController::canRedoChanged);
}

void MobileEditorController::focus() {
    if (MobileTextView* view = textView_) {
        view->becomeFirstResponder();
    }
}

void MobileEditorController::dismissKeyboard() {
    if (MobileTextView* view = textView_) {
        view->resignFirstResponder();
    }
}

void MobileEditorController::undo() {
    if (MobileTextView* view = textView_) {
        view->undo();
    }
    // Also runs without a view, so all four flags drop to false.
    refreshContext();
}

void MobileEditorController::redo() {
    if (MobileTextView* view = textView_) {
        view->redo();
    }
    refreshContext();
}

void MobileEditorController::insert(const QString& text) {
    MobileTextView* view = textView_;
    if (!view || !view->isEditable()) {
        return;
    }
    view->becomeFirstResponder();
    view->platformInsertText(text);
}

void MobileEditorController::wrap(const QString& marker) {
    MobileTextView* view = formattableView();
    if (!view) {
        return;
    }
    const TextRange range = view->selectedRange();
    const QString selected = view->text().mid(range.location, range.length);
    view->becomeFirstResponder();
    view->platformInsertText(marker + selected + marker);
    // Reselects the wrapped text, moved past the opening marker: "**" around "hi" at 4 gives
    // "**hi**" with {6,2} selected.
    view->setSelectedRange({range.location + marker.size(), selected.size()});
}

void MobileEditorController::prefixLine(const QString& prefix) {
    MobileTextView* view = formattableView();
    if (!view) {
        return;
    }
    const TextRange lines = lineRange(view->text(), view->selectedRange());
    QString block = view->text().mid(lines.location, lines.length);
    // The final break is taken off before splitting, so no empty last piece gets a prefix.
    const bool endsWithBreak = block.endsWith(u'\n');
    if (endsWithBreak) {
        block.chop(1);
    }
    // Empty lines between breaks get the prefix too: "a\n\nb" with "> " becomes "> a\n> \n> b".
    QStringList pieces = block.split(u'\n');
    for (QString& piece : pieces) {
        piece.prepend(prefix);
    }
    QString replacement = pieces.join(u'\n');
    if (endsWithBreak) {
        replacement += u'\n';
    }
    view->becomeFirstResponder();
    // Selecting the whole lines makes the insertion replace them in one step.
    view->setSelectedRange(lines);
    view->platformInsertText(replacement);
}

void MobileEditorController::toggleTask() {
    MobileTextView* view = formattableView();
    if (!view) {
        return;
    }
    const QString text = view->text();
    // Only the caret's line is looked at, with the caret clamped to the text; the selection's
    // length plays no part here.
    const TextRange caretLine = lineRange(text, {std::min<std::int64_t>(view->selectedRange().location, text.size()), 0});
    for (const MarkdownToken& token : MarkdownEngine::tokens(text.toStdString())) {
        if (!token.kind.is(MarkdownToken::Kind::Case::task)) {
            continue;
        }
        // Positive only when the token and the line share at least one unit.
        const std::int64_t overlap = std::min(token.range.end(), caretLine.end()) -
                                     std::max(token.range.location, caretLine.location);
        if (overlap <= 0) {
            continue;
        }
        const qsizetype bracket = text.mid(token.range.location, token.range.length).indexOf(u'[');
        if (bracket < 0) {
            // A task token with no '[' leaves the text as it is, and no new task is added.
            return;
        }
        const TextRange remembered = view->selectedRange();
        view->setSelectedRange({token.range.location + bracket + 1, 1});
        view->platformInsertText(token.kind.isDone() ? QStringLiteral(" ") : QStringLiteral("x"));
        // One unit replaced by one unit leaves every offset in place, so the old selection still
        // fits.
        view->setSelectedRange(remembered);
        return;
    }
    // No task touches the caret's line, so the lines are turned into unticked tasks instead.
    prefixLine(QStringLiteral("- [ ] "));
}

void MobileEditorController::find() {
    if (MobileTextView* view = textView_) {
        view->presentFindNavigator(false);
    }
}

std::optional<MarkdownTableDraft> MobileEditorController::tableDraft() const {
    MobileTextView* view = formattableView();
    if (!view) {
        return std::nullopt;
    }
    return MarkdownEditing::table(view->text().toStdString(), view->selectedRange());
}

bool MobileEditorController::applyTable(const MarkdownTableDraft& draft) {
    MobileTextView* view = formattableView();
    if (!view) {
        return false;
    }
    const std::optional<MarkdownTextEdit> edit = draft.edit(view->text().toStdString());
    // No edit means false, with the view left untouched.
    if (!edit) {
        return false;
    }
    apply(*edit, *view);
    return true;
}

void MobileEditorController::apply(const MarkdownTextEdit& edit, MobileTextView& view) {
    view.becomeFirstResponder();
    view.setSelectedRange(edit.range);
    view.platformInsertText(QString::fromStdString(edit.replacement));
    view.setSelectedRange(edit.selection);
    refreshContext();
}

std::int64_t MobileEditorController::sourcePosition() const {
    if (const MobileTextView* view = textView_) {
        return sourcePosition(*view);
    }
    return pendingPosition_.value_or(0);
}

std::int64_t MobileEditorController::sourcePosition(const MobileTextView& view) {
    // The caret in view is where the reader works, with or without the
    // keyboard (which a desktop editor keeps while the wheel scrolls it);
    // otherwise they read from the first character in view.
    const std::int64_t caret = view.selectedRange().location;
    // The caret counts only while it is shown on screen.
    if (view.isInView(caret)) {
        return caret;
    }
    const std::int64_t first = view.scrollAnchor().position;
    // A negative anchor position means there is none, and the caret is used instead.
    return first < 0 ? caret : first;
}

void MobileEditorController::restorePosition(qint64 offset) {
    // A negative offset becomes 0.
    pendingPosition_ = std::max<std::int64_t>(offset, 0);
    applyPendingPosition();
}

void MobileEditorController::applyPendingPosition() {
    MobileTextView* view = textView_;
    if (!pendingPosition_ || !view) {
        return;
    }
    // Clamped to the text: a pending 500 in a 120-unit text puts the caret at 120.
    const TextRange caret{std::min(*pendingPosition_, view->length()), 0};
    view->setSelectedRange(caret);
    // Its line first in view, as the reader left it (the position is the
    // first character in view unless the note was being edited).
    view->scrollRangeToTop(caret);
    // Cleared so that the position is applied only once.
    pendingPosition_.reset();
}

}  // namespace yelk
