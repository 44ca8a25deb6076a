#include "Editor/MobileEditorStyling.hpp"

#include <QQuickItem>

namespace yelk {

namespace {

std::optional<Uuid> uuidOf(const QUuid& id) { return Uuid::parse(id.toString(QUuid::WithoutBraces).toStdString()); }

}  // namespace

MobileEditorStyling& MobileEditorStyling::attach(MobileMarkdownEditorCoordinator& coordinator,
                                                 std::shared_ptr<MobileScheduler> scheduler,
                                                 MobileRestyleScheduler::Tokenizer tokenizer) {
    coordinator.cancelStyling();
    coordinator.clearPreviews();
    std::shared_ptr<MobileEditorStyling> styling(
        new MobileEditorStyling(coordinator, std::move(scheduler), std::move(tokenizer)));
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
                                         MobileRestyleScheduler::Tokenizer tokenizer)
    : coordinator_(&coordinator) {
    MobileRestyleScheduler::Editor editor;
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
    editor.style = [this](const QString& text, const std::vector<MarkdownToken>& tokens) { style(text, tokens); };
    restyles_ = std::make_unique<MobileRestyleScheduler>(std::move(editor), std::move(scheduler), std::move(tokenizer));
}

MobileEditorStyling::~MobileEditorStyling() {
    restyles_->cancel();
    previews_.clear();
}

void MobileEditorStyling::request(bool immediately) {
    if (!coordinator_) return;
    const MobileMarkdownEditor& value = coordinator_->parent;
    if (styledNote_ != value.noteID) {
        // Tokens and previews of another note never style this one.
        restyles_->discardCache();
        styledNote_ = value.noteID;
    }
    previewCache_.prepare(uuidOf(value.noteID), value.previewRevision, value.sourceMode);
    if (value.sourceMode || !value.attachmentPreview) previews_.clear();
    restyles_->request(immediately);
}

MobileStylingOptions MobileEditorStyling::options() const {
    MobileStylingOptions options;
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
    if (value.attachmentPreview && !value.sourceMode) {
        auto provider = value.attachmentPreview;
        auto* cache = &previewCache_;
        options.preview = [cache, provider](const QString& source) {
            return cache->preview(source, [&provider](const QString& wanted) -> std::optional<MobileInlineImage> {
                if (auto image = provider(wanted)) return *image;
                return std::nullopt;
            });
        };
    }
    return options;
}

void MobileEditorStyling::style(const QString& text, const std::vector<MarkdownToken>& tokens) {
    if (!coordinator_) return;
    MobileTextView* view = coordinator_->textView;
    if (!view || view->text() != text) return;
    const MobileStylingOptions styleOptions = options();
    const MobileStyledText styled = MobileMarkdownStyling::style(text, tokens, styleOptions);
    bool applied = false;
    coordinator_->changeAttributes(
        [&](QTextDocument& document) { applied = MobileMarkdownStyling::apply(document, text, styled); });
    if (!applied) return;
    coordinator_->cachedSource = text;
    coordinator_->cachedTokens = tokens;

    QQuickItem* layer = view->previewLayer();
    QQuickItem* item = view->item();
    if (styled.previews.empty() || !layer || !item) {
        previews_.clear();
        return;
    }
    QPointer<QQuickItem> textItem(item);
    const auto lineRect = [textItem, layer](int offset) -> std::optional<QRectF> {
        if (!textItem) return std::nullopt;
        QRectF rect;
        if (!QMetaObject::invokeMethod(textItem, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, offset)))
            return std::nullopt;
        return textItem->mapRectToItem(layer, rect);
    };
    QPointer<MobileMarkdownEditorCoordinator> coordinator = coordinator_;
    previews_.layout(styled.previews, layer, styleOptions.leftInset, lineRect, [coordinator](const QString& target) {
        if (coordinator && coordinator->textView) coordinator->textViewOpenLink(*coordinator->textView, target);
    });
}

void MobileEditorStyling::applyBaseAppearance() {
    if (!coordinator_ || !coordinator_->textView) return;
    QQuickItem* item = coordinator_->textView->item();
    if (!item) return;
    // The item's font stays the screen's (the text size it binds); every
    // character gets its styled font from the restyle itself.
    const MobileStyledText base = MobileMarkdownStyling::style(QString(), {}, options());
    item->setProperty("color", base.base.foreground);
}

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
