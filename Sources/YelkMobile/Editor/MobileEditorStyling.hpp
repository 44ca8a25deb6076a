#pragma once
// The live styling of one note editor: it fills the coordinator's styling
// hooks with the restyle scheduler (when), the Markdown styling (what, made
// off the GUI thread and written into the text view's document under the
// coordinator's `updating` guard, only where it changed since the last
// restyle) and the inline preview views (placed in the text view's preview
// layer). The coordinator's hooks own it, so it lives exactly as long as they do.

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
    /// on `scheduler` and whose tokenising and styling passes run on `worker`
    /// (by default off the GUI thread); replaces whatever styling was plugged in before.
    static MobileEditorStyling& attach(MobileMarkdownEditorCoordinator& coordinator,
                                       std::shared_ptr<MobileScheduler> scheduler,
                                       MobileRestyleScheduler::Worker worker = {});
    ~MobileEditorStyling();

    /// When restyles run; exposed so callers can tell whether one is pending.
    const MobileRestyleScheduler& restyles() const { return *restyles_; }
    /// The preview views placed by the last restyle.
    const MobileInlinePreviews& previews() const { return previews_; }

private:
    MobileEditorStyling(MobileMarkdownEditorCoordinator& coordinator, std::shared_ptr<MobileScheduler> scheduler,
                        MobileRestyleScheduler::Worker worker);

    /// The options of a pass for the view as it is now, without previews.
    MobileStylingOptions options() const;
    /// A pass for the view as it is now, with the previews at hand.
    MobileRestyleScheduler::Pass pass() const;
    void style(const QString& text, const MobileRestyleScheduler::Tokens& tokens, MobileStyledText styled);
    /// Asks for the previews a pass was not given; true when one is at hand now.
    bool fetchPreviews(const std::vector<QString>& sources);
    /// Follows the changes of the view's document from now on.
    void followDocument(QTextDocument* document);
    void request(bool immediately);
    void applyBaseAppearance();
    void updateInsets();

    QPointer<MobileMarkdownEditorCoordinator> coordinator_;
    std::unique_ptr<MobileRestyleScheduler> restyles_;
    /// The previews of the note, filled on the GUI thread; passes get a copy.
    MobileInlinePreviewCache previewCache_;
    MobileInlinePreviews previews_;
    std::optional<QUuid> styledNote_;
    /// The document followed, the styling last written into it and what of its text stayed as styled since.
    QPointer<QTextDocument> document_;
    QMetaObject::Connection documentChanges_;
    std::optional<MobileStyledText> written_;
    MobileTextChanges changes_;
    /// Set while this styling writes formats, which are no changes of the text.
    bool writing_ = false;
};

}  // namespace yelk
