#pragma once
// Lets Escape and the accessibility escape close one sheet or cover: while
// the sheet is shown, topmost in its window's presentations with no popup
// open inside it (a drop-down, a menu, a picker: Escape is theirs first), in
// the active window of an active scene, and no text in it is being composed.

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include "Keyboard/YelkPresentations.hpp"

namespace yelk {

class YelkModalKeyboardHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(yelk::YelkPresentations* presentations READ presentations WRITE setPresentations NOTIFY
                   presentationsChanged)
public:
    explicit YelkModalKeyboardHost(QObject* parent = nullptr);

    QObject* sheet() const { return sheet_; }
    /// The popup this host closes; it joins the presentations.
    void setSheet(QObject* sheet);
    YelkPresentations* presentations() const { return presentations_; }
    /// The registry of the sheet's window.
    void setPresentations(YelkPresentations* presentations);

    /// Whether Escape may close the sheet now.
    Q_INVOKABLE bool canDismiss() const;
    /// The accessibility escape: closes the sheet and answers true when
    /// `canDismiss` holds; answers false and does nothing otherwise.
    Q_INVOKABLE bool performAccessibilityEscape();
    /// Asks the sheet to close (emits `escape`); the Escape rule has been checked.
    void dismiss();

signals:
    void sheetChanged();
    void presentationsChanged();
    /// Escape or the accessibility escape asks the sheet to close.
    void escape();

private:
    void join();

    QPointer<QObject> sheet_;
    QPointer<YelkPresentations> presentations_;
};

}  // namespace yelk
