#pragma once
// The live styling of one note editor: it fills the coordinator's styling
// hooks with the restyle scheduler (when), the Markdown styling (what, written
// into the text view's document under the coordinator's `updating` guard) and
// the inline preview views (placed in the text view's preview layer). The
// coordinator's hooks own it, so it lives exactly as long as they do.

#include <memory>

#include "Editor/MobileInlineImage.hpp"
#include "Editor/MobileInlineImageView.hpp"
#include "Editor/MobileMarkdownEditor.hpp"
#include "Editor/MobileMarkdownStyling.hpp"
#include "Editor/MobileRestyleScheduler.hpp"
#include "Library/MobileScheduler.hpp"

namespace yelk {

class MobileEditorStyling {
public:
    /// Fills `coordinator.styling` with a new styling whose typing pause runs
    /// on `scheduler` and whose tokens come from `tokenizer` (by default off
    /// the GUI thread); replaces whatever styling was plugged in before.
    static MobileEditorStyling& attach(MobileMarkdownEditorCoordinator& coordinator,
                                       std::shared_ptr<MobileScheduler> scheduler,
                                       MobileRestyleScheduler::Tokenizer tokenizer = {});
    ~MobileEditorStyling();

    /// When restyles run; exposed so callers can tell whether one is pending.
    const MobileRestyleScheduler& restyles() const { return *restyles_; }
    /// The preview views placed by the last restyle.
    const MobileInlinePreviews& previews() const { return previews_; }

private:
    MobileEditorStyling(MobileMarkdownEditorCoordinator& coordinator, std::shared_ptr<MobileScheduler> scheduler,
                        MobileRestyleScheduler::Tokenizer tokenizer);

    MobileStylingOptions options() const;
    void style(const QString& text, const std::vector<MarkdownToken>& tokens);
    void request(bool immediately);
    void applyBaseAppearance();
    void updateInsets();

    QPointer<MobileMarkdownEditorCoordinator> coordinator_;
    std::unique_ptr<MobileRestyleScheduler> restyles_;
    /// Filled while a restyle asks for previews.
    mutable MobileInlinePreviewCache previewCache_;
    MobileInlinePreviews previews_;
    std::optional<QUuid> styledNote_;
};

}  // namespace yelk
