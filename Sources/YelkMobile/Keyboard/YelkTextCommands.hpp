#pragma once
// The Edit menu's commands of one window (Undo, Redo, Cut, Copy, Paste and
// Select All): they act on the text input that holds the keyboard, or held it
// until a menu took the keyboard, each through the input's own undo history.
// An item that keeps its text and undo history itself (the note editor)
// attaches a YelkTextEditing, which answers in the item's place.

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQmlIntegration>
#include <optional>
#include <vector>

namespace yelk {

class YelkPresentations;

/// What the Edit commands can do to a text.
enum class YelkTextAction { undo, redo, cut, copy, paste, selectAll };

/// An item's text as a keeper of its own text and undo history offers it to
/// the Edit commands. Main thread only.
class YelkTextEditing {
public:
    virtual ~YelkTextEditing();
    /// Whether `action` would change or copy something now.
    virtual bool canPerformTextAction(YelkTextAction action) const = 0;
    /// Runs `action`; callers check `canPerformTextAction` first.
    virtual void performTextAction(YelkTextAction action) = 0;

    /// The editing attached to `item`; null when none is.
    static YelkTextEditing* of(const QQuickItem* item);

protected:
    /// Answers for `item` from now on (for none when null), until this is destroyed.
    void attachTo(const QQuickItem* item);
};

class YelkTextCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each keyboard host owns the Edit commands of its window")
    Q_PROPERTY(QQuickItem* target READ target NOTIFY stateChanged)
public:
    /// Commands of the window whose menus `presentations` tracks.
    explicit YelkTextCommands(const YelkPresentations& presentations, QObject* parent = nullptr);

    /// Follows the keyboard focus of `window` from now on.
    void setWindow(QQuickWindow* window);

    /// The text input the commands act on; null when there is none.
    QQuickItem* target() const { return target_; }
    /// Whether `action` can act on the target now: the target exists, is not
    /// composing text, and has something to undo, redo, cut (editable, with a
    /// selection), copy (a selection that is not a hidden password), paste
    /// (editable, with text on the clipboard) or select.
    bool canPerform(YelkTextAction action) const;
    /// Runs `action` on the target when `canPerform`; returns whether it ran.
    bool perform(YelkTextAction action);
    /// Tells the menus to read the commands' state again.
    Q_INVOKABLE void refresh() { emit stateChanged(); }

    /// The Edit action a key press asks for: the desktop's standard keys, and
    /// Ctrl+Shift+Z and Ctrl+Y for Redo on every desktop.
    static std::optional<YelkTextAction> actionFor(const QKeyEvent& event);

signals:
    /// The target changed, or something that decides what it allows may have.
    /// A change inside the target is told after the event that made it, never
    /// while the target's text is changing.
    void stateChanged();

private slots:
    void followFocus();
    /// Something of the target changed: tells the menus after the current event.
    void targetChanged();

private:
    void setTarget(QQuickItem* item);
    /// `item` belongs to a menu or the menu bar, which take the keyboard only while they are open.
    bool belongsToMenu(const QQuickItem* item) const;

    const YelkPresentations& presentations_;
    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> target_;
    bool refreshPending_ = false;
    std::vector<QMetaObject::Connection> windowConnections_;
    std::vector<QMetaObject::Connection> targetConnections_;
};

}  // namespace yelk
