/*
 * Keeps one editor value built from the properties QML sets, and turns each burst of changes into
 * a single deferred updateView on the text view. The view is made once both componentComplete and
 * setTextView have run, and the coordinator it needs lives until dismantle. Each value handed to
 * the editor carries closures that reach back through a QPointer to this host, so they do nothing
 * once it is gone. Text reads and edits go to the current source, and writing_ keeps the source's
 * echo of an edit from scheduling an update.
 */
#include "Editor/MobileMarkdownEditorHost.hpp"

#include <QTimer>

#include "Editor/MobileEditorStyling.hpp"

namespace yelk {

MobileMarkdownEditorHost::MobileMarkdownEditorHost(QObject* parent) : QObject(parent) {
    // Value and source changes both go through scheduleUpdate, so several property sets in one
    // event-loop turn give one update.
    connect(this, &MobileMarkdownEditorHost::valueChanged, this, &MobileMarkdownEditorHost::scheduleUpdate);
    connect(this, &MobileMarkdownEditorHost::sourceChanged, this, &MobileMarkdownEditorHost::scheduleUpdate);
}

// Destruction tears the view down exactly as an explicit dismantle does.
MobileMarkdownEditorHost::~MobileMarkdownEditorHost() { dismantle(); }

MobileMarkdownEditor MobileMarkdownEditorHost::currentValue() {
    // A copy of the stored value; only the copy gets the callbacks below, so value_ keeps whatever
    // provider setAttachmentPreview stored.
    MobileMarkdownEditor value = value_;
    QPointer<MobileMarkdownEditorHost> self(this);
    // Reading gives an empty string once the host or its source is gone.
    value.text = {[self] { return self && self->source_ ? self->source_->text() : QString(); },
                  [self, id = value_.noteID](const QString& edited) {
                      // A change typed into a note being left, before the
                      // next note's text is installed, never reaches the next note.
                      if (!self || !self->source_ || self->value_.noteID != id) return;
                      // The editor shows this text already: the source's echo needs no update.
                      self->writing_ = true;
                      // writing_ is raised around the edit so that sourceTextChanged skips the
                      // update the source's textChanged would otherwise schedule.
                      self->source_->edit(edited);
                      self->writing_ = false;
                  }};
    // A provider set through setAttachmentPreview takes precedence over the source's previews.
    if (!value.attachmentPreview) {
        // Without a provider of its own the editor shows the source's previews.
        value.attachmentPreview = [self](const QString& source) -> std::shared_ptr<const MobileInlineImage> {
            return self && self->source_ ? self->source_->inlineImage(source) : nullptr;
        };
    }
    value.onOpenLink = [self](const QString& link) {
        if (self) emit self->openLink(link);
    };
    // A position goes to the note of the value that showed it, through the
    // controller, which outlives the editor.
    value.onRememberPosition = [controller = QPointer<MobileEditorController>(value_.controller),
                                id = value_.noteID](std::int64_t position) {
        if (controller) emit controller->positionToRemember(id, position);
    };
    // Without a router the value keeps the library actions it already holds.
    if (router_) {
        value.libraryKeyboardActions = router_->library();
    }
    return value;
}

void MobileMarkdownEditorHost::setTextView(MobileTextView* view) {
    // A second view, a null view, or any view after dismantle is ignored.
    if (textView_ || !view || dismantled_) {
        return;
    }
    textView_ = view;
    makeView();
    emit textViewChanged();
}

// Clearing complete_ makes makeView wait for componentComplete. Since complete_ starts true, a
// host used from C++ without QML parsing makes its view as soon as it gets a text view.
void MobileMarkdownEditorHost::classBegin() { complete_ = false; }

void MobileMarkdownEditorHost::componentComplete() {
    complete_ = true;
    makeView();
}

void MobileMarkdownEditorHost::makeView() {
    // Whichever of setTextView and componentComplete comes last makes the view; the coordinator
    // check keeps it from being made twice.
    if (!complete_ || coordinator_ || !textView_) {
        return;
    }
    const MobileMarkdownEditor value = currentValue();
    coordinator_ = value.makeCoordinator();
    coordinator_->textView = textView_;
    attachStyling();
    value.makeView(*textView_, *coordinator_);
}

void MobileMarkdownEditorHost::attachStyling() {
    if (!stylingScheduler_) {
        // The default scheduler is made lazily, so one given earlier through setStylingClock is
        // kept.
        stylingScheduler_ = MobileScheduler::continuous();
    }
    MobileEditorStyling::attach(*coordinator_, stylingScheduler_, stylingWorker_);
}

void MobileMarkdownEditorHost::setStylingClock(std::shared_ptr<MobileScheduler> scheduler,
                                               MobileRestyleScheduler::Worker worker) {
    stylingScheduler_ = std::move(scheduler);
    stylingWorker_ = std::move(worker);
    // Without a coordinator the clock is only stored, and attachStyling picks it up when makeView
    // runs.
    if (coordinator_) {
        attachStyling();
        coordinator_->requestStyling(true);
    }
}

void MobileMarkdownEditorHost::setAttachmentPreview(
    std::function<std::shared_ptr<const MobileInlineImage>(const QString&)> provider) {
    value_.attachmentPreview = std::move(provider);
    if (coordinator_) {
        // The update runs at once rather than being scheduled, so the new provider is in the view
        // before the restyle request.
        update();
        coordinator_->requestStyling(true);
    }
}

void MobileMarkdownEditorHost::scheduleUpdate() {
    // Before the view exists there is nothing to update, because makeView reads the current value
    // itself.
    if (updatePending_ || !coordinator_) {
        return;
    }
    updatePending_ = true;
    // A zero-delay single shot runs after the current event handling. Every change made until then
    // is folded into one update, and the call is dropped if the host is destroyed first.
    QTimer::singleShot(0, this, &MobileMarkdownEditorHost::update);
}

void MobileMarkdownEditorHost::update() {
    // Cleared first, so a change made during updateView schedules a fresh update.
    updatePending_ = false;
    if (coordinator_ && textView_) {
        currentValue().updateView(*textView_, *coordinator_);
    }
}

void MobileMarkdownEditorHost::dismantle() {
    if (coordinator_ && textView_) {
        MobileMarkdownEditor::dismantleView(*textView_, *coordinator_);
    }
    coordinator_.reset();
    dismantled_ = true;
}

void MobileMarkdownEditorHost::setSource(MobileEditorText* source) {
    if (source_ == source) {
        return;
    }
    if (source_) {
        // Drops every connection from the old source to this host, so its textChanged no longer
        // reaches it.
        disconnect(source_, nullptr, this, nullptr);
    }
    source_ = source;
    if (source) {
        connect(source, &MobileEditorText::textChanged, this, &MobileMarkdownEditorHost::sourceTextChanged);
    }
    // Through the constructor's connection this also schedules an update with the new text.
    emit sourceChanged();
}

void MobileMarkdownEditorHost::sourceTextChanged() {
    if (!writing_) {
        scheduleUpdate();
    }
}

void MobileMarkdownEditorHost::setNoteID(const QString& id) {
    // A string that does not parse gives the null UUID.
    const QUuid uuid(id);
    if (value_.noteID != uuid) {
        value_.noteID = uuid;
        emit valueChanged();
    }
}

template <class T>
void MobileMarkdownEditorHost::assign(T& field, const std::type_identity_t<T>& value) {
    // Only operator== is needed, so any field type with equality works; an equal value emits
    // nothing.
    if (!(field == value)) {
        field = value;
        emit valueChanged();
    }
}

void MobileMarkdownEditorHost::setTheme(YelkTheme theme) { assign(value_.theme, theme); }

void MobileMarkdownEditorHost::setSourceMode(bool sourceMode) { assign(value_.sourceMode, sourceMode); }

void MobileMarkdownEditorHost::setFontSize(qreal size) { assign(value_.fontSize, size); }

void MobileMarkdownEditorHost::setController(MobileEditorController* controller) {
    assign(value_.controller, controller);
}

void MobileMarkdownEditorHost::setPreviewRevision(qint64 revision) { assign(value_.previewRevision, revision); }

void MobileMarkdownEditorHost::setRouter(MobileKeyboardRouter* router) {
    if (router_ == router) {
        return;
    }
    if (router_) {
        disconnect(router_, nullptr, this, nullptr);
    }
    router_ = router;
    if (router) {
        // A change of library actions schedules an update, so the text view receives the new
        // actions.
        connect(router, &MobileKeyboardRouter::libraryChanged, this, &MobileMarkdownEditorHost::scheduleUpdate);
    }
    emit valueChanged();
}

}  // namespace yelk
