#pragma once
// The Escape rule of the note search field: while the field holds the
// keyboard focus in the active window of an active application and no text
// is being composed in it, an Escape press without modifiers cancels the
// search once and never reaches anything else, from its press to its
// release; every other key passes unchanged.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration>

#include "Keyboard/YelkKeyboardEscape.hpp"

namespace yelk {

class MobileSearchInput : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* field READ field WRITE setField NOTIFY fieldChanged)
public:
    explicit MobileSearchInput(QObject* parent = nullptr);

    QQuickItem* field() const { return field_; }
    /// The text input whose key events this rule watches.
    void setField(QQuickItem* field);

    /// Whether Escape cancels the search now: the field has the active
    /// focus, holds no composition, and its window and the application are active.
    Q_INVOKABLE bool canCancelSearch() const;

signals:
    void fieldChanged();
    /// Escape asks to clear the search and leave the field.
    void cancelSearch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickItem> field_;
    YelkKeyboardEscape::Presses presses_;
};

}  // namespace yelk
