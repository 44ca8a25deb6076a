#pragma once
// The editor bridge: `MobileMarkdownEditor` is the small value the note screen
// rebuilds whenever its state changes (text binding, note, theme, source mode,
// text size, controller, callbacks); it configures one long-lived text view,
// updates it and finally dismantles it. Its coordinator outlives the many
// values: it is the text view's delegate, keeps the latest value, the token
// cache of the current text and the preview cache, and sets `updating` while
// the editor itself changes the view so that its own changes never travel
// back as user edits. Styling and inline previews are not done here: the
// coordinator calls its styling hooks whenever the text must be restyled.

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Editor/MobileEditorController.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Editor/MobileTextView.hpp"
#include "YelkCore/Markdown/MarkdownEditing.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "Appearance/YelkTheme.hpp"

namespace yelk {

class MobileInlineImage;
class MobileMarkdownEditorCoordinator;

/// A two-way binding to a text: read the current value, write a new one.
struct MobileTextBinding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

/// The editor's inputs, as the note screen gives them.
struct MobileMarkdownEditor {
    using Coordinator = MobileMarkdownEditorCoordinator;

    /// The note's Markdown; every change of the text view is written back through it.
    MobileTextBinding text;
    /// The note being edited; a change of it is a note change.
    QUuid noteID;
    YelkTheme theme;
    /// Plain Markdown in a monospaced font, without styling or previews.
    bool sourceMode = false;
    /// The text size setting (the styling clamps it to 13...30).
    qreal fontSize = 17;
    QPointer<MobileEditorController> controller;
    /// Called with the text of a tapped link.
    std::function<void(const QString&)> onOpenLink;
    /// The provider of inline image previews for an image source; absent: no previews.
    std::function<std::shared_ptr<const MobileInlineImage>(const QString&)> attachmentPreview;
    /// Differs whenever the note's attachments change; a change empties the preview cache.
    qint64 previewRevision = 0;
    /// Receives the reading position (a UTF-16 offset) to remember for the note.
    std::function<void(std::int64_t)> onRememberPosition;
    /// The library-wide keyboard actions, handed on to the text view.
    std::optional<MobileLibraryActions> libraryKeyboardActions;

    /// A new coordinator holding a copy of this value.
    std::unique_ptr<Coordinator> makeCoordinator() const;
    /// Configures a new `view`, ties it to `coordinator` and the controller and installs the text.
    void makeView(MobileTextView& view, Coordinator& coordinator) const;
    /// Brings `view` up to this value: a note change installs the new note's
    /// text (caret at the top, undo emptied) after handing the old note's
    /// reading position to the old value's callback; a changed text of the
    /// same note is installed unless it only differs in normalisation or a
    /// composition is open; appearance changes restyle.
    void updateView(MobileTextView& view, Coordinator& coordinator) const;
    /// Tears `view` down: remembers the reading position, drops the caches and
    /// previews, empties the view and detaches it from the controller.
    static void dismantleView(MobileTextView& view, Coordinator& coordinator);
};

class MobileMarkdownEditorCoordinator : public MobileTextViewDelegate, private QAccessible::ActivationObserver {
    Q_OBJECT
public:
    /// What the styling pass and the inline previews plug into. The
    /// coordinator calls these at the moments the editor must be restyled or
    /// its previews dropped; each may be left empty.
    struct StylingHooks {
        /// Restyle the text: at once when `immediately`, else after the typing pause.
        std::function<void(MobileMarkdownEditorCoordinator&, bool immediately)> request;
        /// Drop a pending restyle (a composition opened, the note changed, the editor went).
        std::function<void(MobileMarkdownEditorCoordinator&)> cancel;
        /// Fonts and colours of the whole text view for the current value.
        std::function<void(MobileMarkdownEditorCoordinator&)> applyBaseAppearance;
        /// The text container insets for the current width.
        std::function<void(MobileMarkdownEditorCoordinator&)> updateInsets;
        /// Remove the preview views from the text view's preview layer.
        std::function<void(MobileMarkdownEditorCoordinator&)> clearPreviews;
    };

    /// A coordinator for `parent`; `voiceOverIsRunning` defaults to whether an assistive tool is active.
    explicit MobileMarkdownEditorCoordinator(MobileMarkdownEditor parent,
                                             std::function<bool()> voiceOverIsRunning = {});
    ~MobileMarkdownEditorCoordinator() override;

    MobileMarkdownEditor parent;
    QPointer<MobileTextView> textView;
    /// The text `cachedTokens` belong to.
    std::optional<QString> cachedSource;
    std::shared_ptr<const std::vector<MarkdownToken>> cachedTokens;
    /// Set while the editor itself changes the text view.
    bool updating = false;
    std::function<bool()> voiceOverIsRunning;
    StylingHooks styling;

    /// Puts `text` into the text view (replacing it only when it differs),
    /// then selects the top or restores the selection clamped to the new text,
    /// refreshes the controller's flags and restyles at once.
    void installSource(const QString& text, bool resetSelection);
    /// The list continuation edit for Return at `selection` of `text`; uses the
    /// cached code blocks while the token cache belongs to `text`.
    std::optional<MarkdownTextEdit> newlineEdit(const std::string& text, TextRange selection) const;
    /// Forgets the token cache and the preview cache.
    void discardDocumentCache();
    /// Stops listening for assistive tools starting or stopping.
    void stopObservingAccessibility();
    /// An assistive tool started or stopped: restyle at once.
    void voiceOverStatusDidChange();
    /// Asks the styling hook for a restyle.
    void requestStyling(bool immediately);
    /// Drops a pending restyle.
    void cancelStyling();
    void applyBaseAppearance();
    void updateInsets();
    void clearPreviews();
    /// Runs `change` on the view's document formats with `updating` set; the
    /// text, the undo history and the binding are untouched.
    void changeAttributes(const std::function<void(QTextDocument&)>& change);

    void textViewDidChange(MobileTextView& view) override;
    void textViewDidChangeSelection(MobileTextView& view) override;
    void textViewDidBeginEditing(MobileTextView& view) override;
    void textViewDidEndEditing(MobileTextView& view) override;
    void scrollViewDidEndDragging(MobileTextView& view, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(MobileTextView& view) override;
    bool textViewShouldChangeText(MobileTextView& view, TextRange range, const QString& replacement) override;
    bool textViewOpenLink(MobileTextView& view, const QString& href) override;

private:
    void accessibilityActiveChanged(bool active) override;
    void rememberPositionNow();

    bool observingAccessibility_ = false;
};

}  // namespace yelk
