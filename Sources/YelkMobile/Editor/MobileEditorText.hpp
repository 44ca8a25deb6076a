#pragma once
// The text a note editor shows, kept in C++ on both sides of QML: the editor
// reads it when it installs a text, hands every change the user makes back
// through `edit`, and learns of changes made elsewhere from `textChanged`,
// which carries no text. So a note's whole text never crosses into QML while
// the user types; QML only hands the editor the object that keeps it (the
// note screen's view model keeps the library's draft).

#include <QObject>
#include <QString>
#include <QtQmlIntegration>
#include <memory>

namespace yelk {

class MobileInlineImage;

class MobileEditorText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A screen's view model keeps the text its editor shows")
public:
    using QObject::QObject;

    /// The text the editor is to show.
    virtual QString text() const = 0;
    /// Takes the editor's whole text after a change the user made. The editor
    /// shows it already, so no `textChanged` need follow.
    virtual void edit(const QString& text) = 0;
    /// The inline preview of the image with the source `source`; none by
    /// default. The editor keeps what it gets until the preview revision changes.
    virtual std::shared_ptr<const MobileInlineImage> inlineImage(const QString& source) const {
        Q_UNUSED(source);
        return nullptr;
    }

signals:
    /// The text changed other than through `edit` (another note, a reload): read `text()`.
    void textChanged();
};

}  // namespace yelk
