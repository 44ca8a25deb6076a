#pragma once
// The keyboard host of the app's window: the one owner of the window's key
// chords. It registers each chord of the keyboard commands once, lets a
// library or note command run only while the window is usable (exposed,
// visible, active, the scene active, nothing presented over it) and no text
// is being composed, runs it through the router, and gives the keyboard back
// to the hosted screen whenever no text input holds it. An Edit command runs
// on the focused text of the active window, in a sheet too; "Quit" always
// runs. A focused text input that claims a chord through ShortcutOverride
// keeps it.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QShortcut>
#include <QtQmlIntegration>
#include <memory>
#include <vector>

#include "Keyboard/MobileKeyboardCommands.hpp"
#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Keyboard/YelkPresentations.hpp"
#include "Keyboard/YelkTextCommands.hpp"
#include "Shell/YelkScenePhase.hpp"

namespace yelk {

class MobileKeyboardHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileKeyboardRouter* router READ router WRITE setRouter NOTIFY routerChanged)
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(yelk::YelkScenePhase* scenePhase READ scenePhase WRITE setScenePhase NOTIFY scenePhaseChanged)
    Q_PROPERTY(QQuickItem* focusItem READ focusItem WRITE setFocusItem NOTIFY focusItemChanged)
    Q_PROPERTY(yelk::YelkPresentations* presentations READ presentations CONSTANT)
    Q_PROPERTY(yelk::YelkTextCommands* text READ text CONSTANT)
public:
    explicit MobileKeyboardHost(QObject* parent = nullptr);
    ~MobileKeyboardHost() override;

    MobileKeyboardRouter* router() const { return router_; }
    /// Reads `router` from now on and checks the keyboard focus after one yield.
    void setRouter(MobileKeyboardRouter* router);
    QQuickWindow* window() const { return window_; }
    /// Registers the chords in `window` (and drops those of the window before).
    void setWindow(QQuickWindow* window);
    YelkScenePhase* scenePhase() const { return scenePhase_; }
    void setScenePhase(YelkScenePhase* scenePhase);
    QQuickItem* focusItem() const { return focusItem_; }
    /// The hosted screen's item that holds the keyboard when no text input does.
    void setFocusItem(QQuickItem* item);
    YelkPresentations* presentations() const { return presentations_.get(); }
    /// The Edit commands of the window.
    YelkTextCommands* text() const { return text_.get(); }

    /// The window is usable and no text is being composed in it, and the
    /// router's bundles allow library commands.
    Q_INVOKABLE bool canNavigate() const;
    /// `canNavigate`, and the open note's bundle can edit.
    Q_INVOKABLE bool canEdit() const;
    /// Whether the key chord of `command` may run now.
    Q_INVOKABLE bool canPerform(yelk::MobileKeyboardCommands::Command command) const;
    /// Runs `command` as its chord does: re-checks its rule; a library command
    /// first ends text editing in the window, then runs, then recovers focus.
    Q_INVOKABLE void perform(yelk::MobileKeyboardCommands::Command command);

    /// Registers a command of the hosted screen; refused (false) when its chord
    /// is one of the host's own, which then stays the one that runs.
    Q_INVOKABLE bool addScreenCommand(const QString& sequence, const QJSValue& action);

    /// Checks once, after one yield, whether the hosted screen should take the keyboard.
    Q_INVOKABLE void recoverKeyboardFocus();
    /// Gives the keyboard to the focus item when the window is usable, no text
    /// input holds it and the focus item does not already hold it.
    Q_INVOKABLE void activateKeyboardFocusIfAppropriate();
    /// Ends hosting for good: no chord runs and the focus is never taken again.
    Q_INVOKABLE void stopKeyboardHosting();

    /// The window is exposed, visible, active, its scene active, and nothing
    /// is presented over it.
    bool windowIsUsable() const;

signals:
    void routerChanged();
    void windowChanged();
    void scenePhaseChanged();
    void focusItemChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void registerChords();
    void dropChords();
    void refreshChords();
    void endEditing();
    void watchWindow();

    bool hosting_ = true;
    QPointer<MobileKeyboardRouter> router_;
    QPointer<QQuickWindow> window_;
    QPointer<YelkScenePhase> scenePhase_;
    QPointer<QQuickItem> focusItem_;
    std::unique_ptr<YelkPresentations> presentations_;
    std::unique_ptr<YelkTextCommands> text_;
    std::vector<std::pair<MobileKeyboardCommands::Command, QPointer<QShortcut>>> chords_;
    std::vector<QPointer<QShortcut>> screenCommands_;
    std::vector<QMetaObject::Connection> windowConnections_;
};

}  // namespace yelk
