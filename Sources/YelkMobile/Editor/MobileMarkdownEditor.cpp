/*
 * Drives one long-lived text view from an editor value that the note screen keeps rebuilding.
 * makeView wires view, coordinator and controller together and installs the text. updateView
 * compares the coordinator's stored value with the new one to choose between a same-note
 * reinstall, a note switch and a restyle; dismantleView undoes the wiring. Callbacks that leave
 * the editor are posted with later, and those capturing the coordinator hold a QPointer. The
 * coordinator raises updating around its own writes so its delegate methods skip them, and routes
 * every styling need to hooks that may be unset.
 */
#include "Editor/MobileMarkdownEditor.hpp"

#include <QCoreApplication>
#include <QTimer>

#include "Editor/MobileCaretPlacement.hpp"

namespace yelk {

namespace {

/// Runs `work` on the main thread once the current update has finished.
void later(const QObject* context, std::function<void()> work) {
    // With a context object, Qt drops the call if the context is destroyed before the zero-delay
    // timer fires.
    QTimer::singleShot(0, context, std::move(work));
}

}  // namespace

// ---------------------------------------------------------------------------
// The value's operations

std::unique_ptr<MobileMarkdownEditorCoordinator> MobileMarkdownEditor::makeCoordinator() const {
    return std::make_unique<Coordinator>(*this);
}

void MobileMarkdownEditor::makeView(MobileTextView& view, Coordinator& coordinator) const {
    view.setDelegate(&coordinator);
    view.editorController = controller;
    view.markdownCoordinator = &coordinator;
    view.libraryKeyboardActions = libraryKeyboardActions;
    view.setEditable(true);
    view.isFindInteractionEnabled = true;
    if (QQuickItem* item = view.item()) {
        item->setProperty("objectName", QStringLiteral("mobile.note.editor"));
    }
    // textView is set before installSource below, which does nothing without a view.
    coordinator.textView = &view;
    if (controller) {
        controller->setTextView(&view);
    }
    // The view's callbacks hold a QPointer, so they do nothing once the coordinator is gone.
    QPointer<Coordinator> weak(&coordinator);
    view.onLayoutChange = [weak] {
        if (weak) {
            weak->updateInsets();
            weak->requestStyling(true);
        }
    };
    view.onContentSizeCategoryChange = [weak] {
        if (weak) {
            weak->requestStyling(true);
        }
    };
    // An unset getter installs empty text; true puts the caret and scroll at the top.
    coordinator.installSource(text.get ? text.get() : QString(), true);
    if (controller) {
        controller->applyPendingPosition();
    }
}

void MobileMarkdownEditor::updateView(MobileTextView& view, Coordinator& coordinator) const {
    // Copied before parent is overwritten below: the note, appearance and callback comparisons all
    // need the old value.
    const MobileMarkdownEditor previous = coordinator.parent;
    const bool noteChanged = previous.noteID != noteID;
    if (noteChanged && previous.onRememberPosition) {
        // The position goes to the note being left, through the value that showed it.
        const std::int64_t position = MobileEditorController::sourcePosition(view);
        later(QCoreApplication::instance(), [remember = previous.onRememberPosition, position] { remember(position); });
    }
    coordinator.parent = *this;
    if (controller) {
        controller->setTextView(&view);
    }
    view.editorController = controller;
    view.markdownCoordinator = &coordinator;
    view.libraryKeyboardActions = libraryKeyboardActions;

    const QString wanted = text.get ? text.get() : QString();
    if (!noteChanged) {
        // Equal up to normalisation is equal: a binding that normalises the
        // text must not make the editor reinstall what it just wrote.
        const bool same = view.text() == wanted ||
                          MobileTextView::normalised(view.text()) == MobileTextView::normalised(wanted);
        // While a composition is open the text is not replaced; false keeps the caret at its place
        // in the words.
        if (!same && !view.hasMarkedText()) {
            coordinator.installSource(wanted, false);
        }
    } else {
        // Switching notes drops the pending restyle, the token cache's text (so newlineEdit cannot
        // reuse the old note's code blocks) and the previews.
        coordinator.cancelStyling();
        coordinator.cachedSource.reset();
        coordinator.clearPreviews();
        // Undo never crosses notes; emptied before the install, whose flag
        // refresh then sees it (also when both notes hold the same text).
        view.removeAllUndoActions();
        coordinator.installSource(wanted, true);
    }
    // A change of theme, source mode, preview revision or font size restyles at once, even when
    // the text is unchanged.
    if (!(previous.theme == theme) || previous.sourceMode != sourceMode || previous.previewRevision != previewRevision ||
        previous.fontSize != fontSize) {
        coordinator.requestStyling(true);
    }
    coordinator.updateInsets();
    if (controller) {
        controller->applyPendingPosition();
    }
}

void MobileMarkdownEditor::dismantleView(MobileTextView& view, Coordinator& coordinator) {
    const MobileMarkdownEditor& parent = coordinator.parent;
    if (parent.onRememberPosition) {
        // Read before the view's text is emptied further down.
        const std::int64_t position = MobileEditorController::sourcePosition(view);
        later(QCoreApplication::instance(), [remember = parent.onRememberPosition, position] { remember(position); });
    }
    coordinator.stopObservingAccessibility();
    coordinator.parent.libraryKeyboardActions.reset();
    view.libraryKeyboardActions.reset();
    coordinator.cancelStyling();
    coordinator.discardDocumentCache();
    coordinator.clearPreviews();
    // The delegate is detached before setText empties the view, so the emptying never reaches
    // textViewDidChange or the text binding.
    view.setDelegate(nullptr);
    view.resignFirstResponder();
    view.removeAllUndoActions();
    view.setText(QString());
    QPointer<MobileEditorController> controller = parent.controller;
    // Detached only when the controller still points at this view; another editor may have taken
    // it over.
    if (controller && controller->textView() == &view) {
        controller->setTextView(nullptr);
        later(controller, [controller] {
            if (controller && !controller->textView()) {
                controller->refreshContext();
            }
        });
    }
}

// ---------------------------------------------------------------------------
// The coordinator

MobileMarkdownEditorCoordinator::MobileMarkdownEditorCoordinator(MobileMarkdownEditor parentValue,
                                                                 std::function<bool()> voiceOverQuery)
    : parent(std::move(parentValue)), voiceOverIsRunning(std::move(voiceOverQuery)) {
    if (!voiceOverIsRunning) {
        voiceOverIsRunning = [] { return QAccessible::isActive(); };
    }
    QAccessible::installActivationObserver(this);
    // The flag lets stopObservingAccessibility remove the observer once, whether dismantleView or
    // the destructor gets there first.
    observingAccessibility_ = true;
}

MobileMarkdownEditorCoordinator::~MobileMarkdownEditorCoordinator() { stopObservingAccessibility(); }

void MobileMarkdownEditorCoordinator::stopObservingAccessibility() {
    if (observingAccessibility_) {
        QAccessible::removeActivationObserver(this);
        observingAccessibility_ = false;
    }
}

void MobileMarkdownEditorCoordinator::accessibilityActiveChanged(bool) { voiceOverStatusDidChange(); }

void MobileMarkdownEditorCoordinator::voiceOverStatusDidChange() { requestStyling(true); }

void MobileMarkdownEditorCoordinator::installSource(const QString& text, bool resetSelection) {
    MobileTextView* view = textView;
    if (!view) {
        return;
    }
    // With updating set, delegate callbacks raised by the text and selection changes below are
    // ignored.
    updating = true;
    view->unmarkText();
    // Selection and previous text are captured before the replacement so the kept caret can be
    // mapped from the old text to the new.
    const TextRange remembered = view->selectedRange();
    const QString previous = view->text();
    if (previous != text) {
        // A restyle follows at once: a long text is laid out once, styled.
        if (styling.request) {
            view->setTextStyledNext(text);
        } else {
            view->setText(text);
        }
    }
    if (resetSelection) {
        view->setSelectedRange({0, 0});
        view->setContentOffsetY(0);
    } else {
        // The same note's text replaced in place: the caret stays at its place in the words.
        view->setSelectedRange(MobileCaretPlacement::kept(previous, view->text(), remembered));
    }
    updating = false;
    // The text, the selection and the undo history changed behind the guard,
    // so the flags the formatting bar draws from are told here.
    if (parent.controller) {
        parent.controller->refreshContext();
    }
    applyBaseAppearance();
    requestStyling(true);
}

std::optional<MarkdownTextEdit> MobileMarkdownEditorCoordinator::newlineEdit(const std::string& text,
                                                                             TextRange selection) const {
    std::optional<std::vector<TextRange>> codeBlocks;
    // Code blocks are passed only while the cache belongs to exactly this text; otherwise no list
    // is given.
    if (cachedSource && cachedTokens && cachedSource->toStdString() == text) {
        codeBlocks.emplace();
        for (const MarkdownToken& token : *cachedTokens) {
            if (token.kind.is(MarkdownToken::Kind::Case::codeBlock)) {
                codeBlocks->push_back(token.range);
            }
        }
    }
    return MarkdownEditing::newline(text, selection, codeBlocks);
}

void MobileMarkdownEditorCoordinator::discardDocumentCache() {
    cachedSource.reset();
    cachedTokens.reset();
}

// Each hook may be unset; these wrappers then do nothing.
void MobileMarkdownEditorCoordinator::requestStyling(bool immediately) {
    if (styling.request) {
        styling.request(*this, immediately);
    }
}

void MobileMarkdownEditorCoordinator::cancelStyling() {
    if (styling.cancel) {
        styling.cancel(*this);
    }
}

void MobileMarkdownEditorCoordinator::applyBaseAppearance() {
    if (styling.applyBaseAppearance) {
        styling.applyBaseAppearance(*this);
    }
}

void MobileMarkdownEditorCoordinator::updateInsets() {
    if (styling.updateInsets) {
        styling.updateInsets(*this);
    }
}

void MobileMarkdownEditorCoordinator::clearPreviews() {
    if (styling.clearPreviews) {
        styling.clearPreviews(*this);
    }
}

void MobileMarkdownEditorCoordinator::changeAttributes(const std::function<void(QTextDocument&)>& change) {
    MobileTextView* view = textView;
    if (!view) {
        return;
    }
    // The previous flag is restored rather than cleared, so a call nested inside another guarded
    // change keeps the guard up.
    const bool wasUpdating = updating;
    updating = true;
    view->changeAttributes(change);
    updating = wasUpdating;
}

void MobileMarkdownEditorCoordinator::textViewDidChange(MobileTextView& view) {
    // The editor's own writes are skipped so they are not sent back through the binding as user
    // edits.
    if (updating) {
        return;
    }
    if (parent.text.set) {
        parent.text.set(view.text());
    }
    QPointer<MobileMarkdownEditorCoordinator> weak(this);
    later(this, [weak] {
        if (weak && weak->parent.controller) {
            weak->parent.controller->refreshContext();
        }
    });
    // Marked text cancels a pending restyle; otherwise a restyle is requested for after the typing
    // pause.
    if (view.hasMarkedText()) {
        cancelStyling();
    } else {
        requestStyling(false);
    }
}

void MobileMarkdownEditorCoordinator::textViewDidChangeSelection(MobileTextView& view) {
    // Selection moves inside a composition are ignored, as are the editor's own.
    if (updating || view.hasMarkedText()) {
        return;
    }
    if (parent.controller) {
        parent.controller->refreshContext();
    }
    requestStyling(false);
}

void MobileMarkdownEditorCoordinator::textViewDidBeginEditing(MobileTextView&) {
    if (parent.controller) {
        parent.controller->refreshContext();
    }
}

void MobileMarkdownEditorCoordinator::rememberPositionNow() {
    if (parent.onRememberPosition) {
        parent.onRememberPosition(parent.controller ? parent.controller->sourcePosition() : 0);
    }
}

void MobileMarkdownEditorCoordinator::textViewDidEndEditing(MobileTextView&) {
    rememberPositionNow();
    if (parent.controller) {
        parent.controller->refreshContext();
    }
}

void MobileMarkdownEditorCoordinator::scrollViewDidEndDragging(MobileTextView&, bool willDecelerate) {
    // A drag that goes on decelerating is remembered later by scrollViewDidEndDecelerating, once
    // the scroll settles.
    if (!willDecelerate) {
        rememberPositionNow();
    }
}

void MobileMarkdownEditorCoordinator::scrollViewDidEndDecelerating(MobileTextView&) { rememberPositionNow(); }

bool MobileMarkdownEditorCoordinator::textViewShouldChangeText(MobileTextView& view, TextRange range,
                                                               const QString& replacement) {
    // Only a plain Return typed outside a composition, with a controller present, is taken over;
    // the view applies everything else itself.
    if (updating || replacement != QStringLiteral("\n") || view.hasMarkedText() || !parent.controller) {
        return true;
    }
    // When there is no list continuation for this Return, the view inserts the newline normally.
    const std::optional<MarkdownTextEdit> edit = newlineEdit(view.text().toStdString(), range);
    if (!edit) {
        return true;
    }
    // The controller applies the edit under the guard, so textViewDidChange is then called by hand
    // to write the text back and restyle; returning false stops the view inserting its own
    // newline.
    updating = true;
    parent.controller->apply(*edit, view);
    updating = false;
    textViewDidChange(view);
    return false;
}

bool MobileMarkdownEditorCoordinator::textViewOpenLink(MobileTextView&, const QString& href) {
    if (!parent.onOpenLink) {
        return false;
    }
    // The value current when the tap is handled receives it.
    QPointer<MobileMarkdownEditorCoordinator> weak(this);
    later(this, [weak, href] {
        if (weak && weak->parent.onOpenLink) {
            weak->parent.onOpenLink(href);
        }
    });
    // The tap counts as handled at once, although the handler runs later.
    return true;
}

}  // namespace yelk
