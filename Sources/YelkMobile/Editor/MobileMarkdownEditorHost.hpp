#pragma once
// The editor bridge as a QML element: the note screen binds its state to the
// properties here, and each change (gathered within one turn of the event
// loop) becomes one update of the editor value; the element owns the
// coordinator and configures the text view once it is given one. The text
// itself goes between the editor and the `source` it is given in C++.

#include <QObject>
#include <QQmlParserStatus>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>
#include <memory>
#include <type_traits>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileEditorText.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Editor/MobileMarkdownEditor.hpp"
#include "Editor/MobileRestyleScheduler.hpp"
#include "Library/MobileScheduler.hpp"
#include "Editor/MobileTextView.hpp"
#include "Appearance/YelkColors.hpp"
#include "Appearance/YelkTheme.hpp"

namespace yelk {

class MobileMarkdownEditorHost : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(yelk::MobileTextView* textView READ textView WRITE setTextView NOTIFY textViewChanged)
    Q_PROPERTY(yelk::MobileEditorText* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString noteID READ noteID WRITE setNoteID NOTIFY valueChanged)
    Q_PROPERTY(yelk::YelkTheme theme READ theme WRITE setTheme NOTIFY valueChanged)
    Q_PROPERTY(yelk::YelkColors colors READ colors NOTIFY valueChanged)
    Q_PROPERTY(bool sourceMode READ sourceMode WRITE setSourceMode NOTIFY valueChanged)
    Q_PROPERTY(qreal fontSize READ fontSize WRITE setFontSize NOTIFY valueChanged)
    Q_PROPERTY(yelk::MobileEditorController* controller READ controller WRITE setController NOTIFY valueChanged)
    Q_PROPERTY(qint64 previewRevision READ previewRevision WRITE setPreviewRevision NOTIFY valueChanged)
    Q_PROPERTY(yelk::MobileKeyboardRouter* router READ router WRITE setRouter NOTIFY valueChanged)
public:
    explicit MobileMarkdownEditorHost(QObject* parent = nullptr);
    /// Dismantles the text view, if one was made.
    ~MobileMarkdownEditorHost() override;

    MobileTextView* textView() const { return textView_; }
    void classBegin() override;
    /// Makes the text view once every property has its first value.
    void componentComplete() override;

    /// Makes `view` the editor's text view (once; a second view is refused).
    void setTextView(MobileTextView* view);
    MobileEditorText* source() const { return source_; }
    /// Where the text comes from and every change of the user's goes to.
    void setSource(MobileEditorText* source);
    QString noteID() const { return value_.noteID.toString(QUuid::WithoutBraces); }
    void setNoteID(const QString& id);
    YelkTheme theme() const { return value_.theme; }
    void setTheme(YelkTheme theme);
    YelkColors colors() const { return YelkColors(value_.theme); }
    bool sourceMode() const { return value_.sourceMode; }
    void setSourceMode(bool sourceMode);
    qreal fontSize() const { return value_.fontSize; }
    void setFontSize(qreal size);
    MobileEditorController* controller() const { return value_.controller; }
    void setController(MobileEditorController* controller);
    qint64 previewRevision() const { return value_.previewRevision; }
    void setPreviewRevision(qint64 revision);
    MobileKeyboardRouter* router() const { return router_; }
    /// The router whose library actions the text view is given.
    void setRouter(MobileKeyboardRouter* router);

    /// The coordinator, once the text view exists (for the styling to plug into).
    MobileMarkdownEditorCoordinator* coordinator() const { return coordinator_.get(); }
    /// The provider of inline image previews (absent: no previews); a change takes effect with the next update.
    void setAttachmentPreview(std::function<std::shared_ptr<const MobileInlineImage>(const QString&)> provider);
    /// Runs the typing pause of the styling on `scheduler` and its tokenising
    /// and styling passes on `worker` (by default off the GUI thread) from now on.
    void setStylingClock(std::shared_ptr<MobileScheduler> scheduler, MobileRestyleScheduler::Worker worker = {});
    /// Runs a pending update now.
    Q_INVOKABLE void update();
    /// Tears the text view down now (the host then stays without one).
    Q_INVOKABLE void dismantle();

signals:
    void textViewChanged();
    void sourceChanged();
    void valueChanged();
    void openLink(const QString& link);

private:
    /// Stores `value` in one of the editor value's fields and announces it, if it differs.
    template <class T>
    void assign(T& field, const std::type_identity_t<T>& value);
    MobileMarkdownEditor currentValue();
    void scheduleUpdate();
    /// The source's text changed elsewhere than in this editor.
    void sourceTextChanged();
    void makeView();
    void attachStyling();

    MobileMarkdownEditor value_;
    QPointer<MobileEditorText> source_;
    /// Set while the editor hands a change to the source.
    bool writing_ = false;
    QPointer<MobileTextView> textView_;
    QPointer<MobileKeyboardRouter> router_;
    std::unique_ptr<MobileMarkdownEditorCoordinator> coordinator_;
    std::shared_ptr<MobileScheduler> stylingScheduler_;
    MobileRestyleScheduler::Worker stylingWorker_;
    bool updatePending_ = false;
    bool dismantled_ = false;
    bool complete_ = true;
};

}  // namespace yelk
