/*
 * Connects one note editor's coordinator to a restyle scheduler. `attach` fills the coordinator's
 * styling hooks with lambdas that share one heap object. The scheduler reads the editor through
 * the `Editor` callbacks and runs a pass built from a snapshot of the options and the cached
 * previews. It then hands the result to `style`. `style` writes the result into the view's
 * document only if the view's text still matches, keeping the scroll position. It then records
 * what it wrote, asks for missing previews and places the preview views. `followDocument` tracks
 * the user's edits between restyles, so the next write can skip what stayed unchanged.
 */
#include "Editor/MobileEditorStyling.hpp"

#include <QQuickItem>
#include <QTextDocument>
#include <QThreadPool>

namespace yelk {

namespace {

// Formats the id without braces and parses it into the core `Uuid`; a string that does not parse
// gives nullopt.
std::optional<Uuid> uuidOf(const QUuid& id) { return Uuid::parse(id.toString(QUuid::WithoutBraces).toStdString()); }

}  // namespace

MobileEditorStyling& MobileEditorStyling::attach(MobileMarkdownEditorCoordinator& coordinator,
                                                 std::shared_ptr<MobileScheduler> scheduler,
                                                 MobileRestyleScheduler::Worker worker) {
    // The old styling's pending restyle and preview views go first, before its hooks are
    // overwritten and it may be destroyed with them.
    coordinator.cancelStyling();
    coordinator.clearPreviews();
    // Built with `new` because the constructor is private, which `std::make_shared` cannot reach.
    std::shared_ptr<MobileEditorStyling> styling(
        new MobileEditorStyling(coordinator, std::move(scheduler), std::move(worker)));
    // All five hooks copy the same `shared_ptr`, so the styling lives until the last hook is
    // replaced or destroyed. The returned reference is only valid that long.
    coordinator.styling = {
        [styling](MobileMarkdownEditorCoordinator&, bool immediately) { styling->request(immediately); },
        [styling](MobileMarkdownEditorCoordinator&) { styling->restyles_->cancel(); },
        [styling](MobileMarkdownEditorCoordinator&) { styling->applyBaseAppearance(); },
        [styling](MobileMarkdownEditorCoordinator&) { styling->updateInsets(); },
        [styling](MobileMarkdownEditorCoordinator&) { styling->previews_.clear(); },
    };
    return *styling;
}

MobileEditorStyling::MobileEditorStyling(MobileMarkdownEditorCoordinator& coordinator,
                                         std::shared_ptr<MobileScheduler> scheduler,
                                         MobileRestyleScheduler::Worker worker)
    : coordinator_(&coordinator) {
    MobileRestyleScheduler::Editor editor;
    // Every callback checks `coordinator_`, a `QPointer`, because the coordinator can go away
    // while a restyle is pending. Capturing `this` is bounded by `restyles_`, which this object
    // owns.
    editor.text = [this]() -> std::optional<QString> {
        if (!coordinator_ || !coordinator_->textView) return std::nullopt;
        return coordinator_->textView->text();
    };
    editor.composing = [this] { return coordinator_ && coordinator_->textView && coordinator_->textView->hasMarkedText(); };
    editor.sourceMode = [this] { return coordinator_ && coordinator_->parent.sourceMode; };
    editor.noteID = [this]() -> std::optional<Uuid> {
        if (!coordinator_) return std::nullopt;
        return uuidOf(coordinator_->parent.noteID);
    };
    editor.prepare = [this] { applyBaseAppearance(); };
    editor.pass = [this] { return pass(); };
    editor.style = [this](const QString& text, const MobileRestyleScheduler::Tokens& tokens, MobileStyledText styled) {
        style(text, tokens, std::move(styled));
    };
    restyles_ = std::make_unique<MobileRestyleScheduler>(std::move(editor), std::move(scheduler), std::move(worker));
}

// The scheduler is cancelled first so that no pending pass calls back into a half-destroyed
// object. The connection is cut because its lambda captures `this`.
MobileEditorStyling::~MobileEditorStyling() {
    restyles_->cancel();
    previews_.clear();
    QObject::disconnect(documentChanges_);
}

void MobileEditorStyling::request(bool immediately) {
    if (!coordinator_) return;
    const MobileMarkdownEditor& value = coordinator_->parent;
    // `styledNote_` starts empty, so the first request always discards the cache and records the
    // note.
    if (styledNote_ != value.noteID) {
        // Tokens and previews of another note never style this one.
        restyles_->discardCache();
        styledNote_ = value.noteID;
    }
    // Empties the preview cache when the note, the preview revision or the source mode changed
    // since the last request.
    previewCache_.prepare(uuidOf(value.noteID), value.previewRevision, value.sourceMode);
    // Preview views are removed at once in source mode or without a provider, rather than waiting
    // for the restyle.
    if (value.sourceMode || !value.attachmentPreview) previews_.clear();
    restyles_->request(immediately);
}

MobileStylingOptions MobileEditorStyling::options() const {
    MobileStylingOptions options;
    // Dereferences `coordinator_` unchecked, so callers check it first. Without a view or item,
    // selection, width and insets keep the defaults of `MobileStylingOptions`.
    const MobileMarkdownEditor& value = coordinator_->parent;
    options.theme = value.theme;
    options.sourceMode = value.sourceMode;
    options.fontSize = value.fontSize;
    options.screenReaderRunning = coordinator_->voiceOverIsRunning && coordinator_->voiceOverIsRunning();
    if (MobileTextView* view = coordinator_->textView) {
        options.selection = view->selectedRange();
        if (QQuickItem* item = view->item()) {
            options.viewWidth = item->width();
            if (const auto insets = MobileMarkdownStyling::insets(item->width())) {
                options.leftInset = insets->left();
                options.rightInset = insets->right();
            }
        }
    }
    return options;
}

MobileRestyleScheduler::Pass MobileEditorStyling::pass() const {
    if (!coordinator_) return {};
    // Both values are read now on the calling thread, not inside the pass.
    const bool previews = coordinator_->parent.attachmentPreview && !coordinator_->parent.sourceMode;
    // The pass runs elsewhere on copies: the options and the previews at hand.
    return [options = options(), previews, atHand = previewCache_](const QString& text,
                                                                   const std::vector<MarkdownToken>& tokens) {
        MobileStylingOptions withPreviews = options;
        if (previews) {
            // The pass's preview lookup has an empty provider, so it only finds previews already
            // cached. `mutable` is needed because `preview` is non-const on the captured copy.
            withPreviews.preview = [atHand](const QString& source) mutable { return atHand.preview(source, {}); };
        }
        return MobileMarkdownStyling::style(text, tokens, withPreviews);
    };
}

// Asks the editor's provider for each source; usable results enter `previewCache_`. Returns false
// without a provider or in source mode.
bool MobileEditorStyling::fetchPreviews(const std::vector<QString>& sources) {
    const auto& provider = coordinator_->parent.attachmentPreview;
    if (!provider || coordinator_->parent.sourceMode) return false;
    bool found = false;
    for (const QString& source : sources) {
        // The call comes before `|| found` so every source is fetched even after one was found.
        found = previewCache_
                    .preview(source,
                             [&provider](const QString& wanted) -> std::optional<MobileInlineImage> {
                                 if (auto image = provider(wanted)) return *image;
                                 return std::nullopt;
                             })
                    .has_value() ||
                found;
    }
    return found;
}

void MobileEditorStyling::followDocument(QTextDocument* document) {
    // Switching documents drops `written_`, since the styling last written describes another
    // document and cannot be diffed against.
    if (document_ == document) return;
    QObject::disconnect(documentChanges_);
    document_ = document;
    written_.reset();
    if (!document) return;
    documentChanges_ = QObject::connect(document, &QTextDocument::contentsChange, document,
                                        [this](int position, int removed, int added) {
                                            // Writing formats also emits `contentsChange`;
                                            // `writing_` keeps those writes from being counted as
                                            // text edits.
                                            if (!writing_) changes_.changed(position, removed, added);
                                        });
}

void MobileEditorStyling::style(const QString& text, const MobileRestyleScheduler::Tokens& tokens,
                                MobileStyledText styled) {
    if (!coordinator_) return;
    MobileTextView* view = coordinator_->textView;
    // A result for stale text is dropped: the user typed after the pass started, and its ranges
    // would not match.
    if (!view || view->text() != text) return;
    followDocument(view->document());
    // The lines in view stay in view while the formats change the lines above them.
    const MobileTextView::ScrollAnchor anchor = view->scrollAnchor();
    bool applied = false;
    coordinator_->changeAttributes([&](QTextDocument& document) {
        writing_ = true;
        // The previous styling and the ranges unchanged since let `apply` write only the
        // differences. With no previous styling (null), it has nothing to diff against.
        applied = MobileMarkdownStyling::apply(document, text, styled, written_ ? &*written_ : nullptr,
                                               changes_.unchanged());
        writing_ = false;
    });
    // When nothing was applied, `written_`, the change record and the coordinator's caches stay as
    // they were.
    if (!applied) return;
    view->scrollTo(anchor);
    // From here on, edits are measured against the text just styled.
    changes_.reset(text.size());
    coordinator_->cachedSource = text;
    coordinator_->cachedTokens = tokens;
    // Previews the pass was not given are asked for now; one at hand restyles at once.
    const bool restyle = fetchPreviews(styled.previewsToFetch);
    // Without an item the width is 0, and when `insets` gives nothing the left inset falls back to
    // 22.
    const double leftInset = MobileMarkdownStyling::insets(view->item() ? view->item()->width() : 0)
                                 .value_or(QMarginsF(22, 0, 22, 0))
                                 .left();
    if (written_) {
        // The styling of a long note takes milliseconds to free: the one replaced goes on a worker.
        QThreadPool::globalInstance()->start([old = std::make_shared<const MobileStyledText>(std::move(*written_))] {});
    }
    written_ = std::move(styled);

    QQuickItem* layer = view->previewLayer();
    QQuickItem* item = view->item();
    // With no preview records, no preview layer or no text item, every view is removed.
    if (written_->previews.empty() || !layer || !item) {
        previews_.clear();
    } else {
        // `QPointer` makes the measurement give nothing once the text item is gone.
        // `positionToRectangle` is reached by name through the meta-object, and a failed call also
        // gives nothing, so `layout` skips that record.
        QPointer<QQuickItem> textItem(item);
        const auto lineRect = [textItem, layer](int offset) -> std::optional<QRectF> {
            if (!textItem) return std::nullopt;
            QRectF rect;
            if (!QMetaObject::invokeMethod(textItem, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                                           Q_ARG(int, offset)))
                return std::nullopt;
            return textItem->mapRectToItem(layer, rect);
        };
        // A tap on a preview after the coordinator is gone does nothing.
        QPointer<MobileMarkdownEditorCoordinator> coordinator = coordinator_;
        previews_.layout(written_->previews, layer, leftInset, lineRect, [coordinator](const QString& target) {
            if (coordinator && coordinator->textView) coordinator->textViewOpenLink(*coordinator->textView, target);
        });
    }
    // A preview fetched just now is in the cache, so an immediate restyle copies it into its pass.
    if (restyle) restyles_->request(true);
}

// Styles an empty text only to read the theme's base colours for the current options; nothing
// happens without a view or item.
void MobileEditorStyling::applyBaseAppearance() {
    if (!coordinator_ || !coordinator_->textView) return;
    QQuickItem* item = coordinator_->textView->item();
    if (!item) return;
    // The item's font stays the screen's (the text size it binds); every
    // character gets its styled font from the restyle itself.
    const MobileStyledText base = MobileMarkdownStyling::style(QString(), {}, options());
    item->setProperty("color", base.base.foreground);
}

// When `insets` gives nothing for the width, the paddings set earlier stay.
void MobileEditorStyling::updateInsets() {
    if (!coordinator_ || !coordinator_->textView) return;
    QQuickItem* item = coordinator_->textView->item();
    if (!item) return;
    const auto insets = MobileMarkdownStyling::insets(item->width());
    if (!insets) return;
    item->setProperty("leftPadding", insets->left());
    item->setProperty("rightPadding", insets->right());
    item->setProperty("topPadding", insets->top());
    item->setProperty("bottomPadding", insets->bottom());
}

}  // namespace yelk
