#include "Keyboard/YelkTextCommands.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMetaProperty>
#include <cstdlib>

#include "Keyboard/YelkPresentations.hpp"

namespace yelk {

namespace {

/// Which editing answers for which item.
QHash<const QQuickItem*, YelkTextEditing*>& attached() {
    static QHash<const QQuickItem*, YelkTextEditing*> editings;
    return editings;
}

/// The invokable method of Qt's text items that runs `action`.
const char* methodName(YelkTextAction action) {
    switch (action) {
        case YelkTextAction::undo: return "undo";
        case YelkTextAction::redo: return "redo";
        case YelkTextAction::cut: return "cut";
        case YelkTextAction::copy: return "copy";
        case YelkTextAction::paste: return "paste";
        case YelkTextAction::selectAll: return "selectAll";
    }
    return "";
}

/// The properties of Qt's text items that decide what an action can do. A
/// text item tells of its selection while its document is still changing,
/// when its selected text is not safe to copy: the selection is known by its
/// bounds only.
constexpr const char* watchedProperties[] = {"canUndo",        "canRedo",      "canPaste",       "readOnly",
                                             "selectionStart", "selectionEnd", "cursorPosition", "length"};

/// How many characters `item` has selected. A text field's selection
/// properties lag behind an undo, but the bounds it gives the input method do
/// not; a text area counts those within one paragraph, but its selection
/// properties are always current.
int selectionLength(const QQuickItem& item) {
    if (item.inherits("QQuickTextInput")) {
        return std::abs(item.inputMethodQuery(Qt::ImCursorPosition).toInt() -
                        item.inputMethodQuery(Qt::ImAnchorPosition).toInt());
    }
    return item.property("selectionEnd").toInt() - item.property("selectionStart").toInt();
}

/// Whether Qt's own text item `item` (a text field or text area) can run `action`.
bool itemAllows(const QQuickItem& item, YelkTextAction action) {
    const bool editable = !item.property("readOnly").toBool();
    const int selected = selectionLength(item);
    // A password field shows stand-ins: its text never leaves it.
    const QVariant echo = item.property("echoMode");
    const bool hidden = echo.isValid() && echo.toInt() != 0;
    switch (action) {
        case YelkTextAction::undo: return editable && item.property("canUndo").toBool();
        case YelkTextAction::redo: return editable && item.property("canRedo").toBool();
        case YelkTextAction::cut: return editable && selected > 0 && !hidden;
        case YelkTextAction::copy: return selected > 0 && !hidden;
        case YelkTextAction::paste: return editable && item.property("canPaste").toBool();
        case YelkTextAction::selectAll: return selected < item.property("length").toInt();
    }
    return false;
}

}  // namespace

YelkTextEditing::~YelkTextEditing() { attachTo(nullptr); }

YelkTextEditing* YelkTextEditing::of(const QQuickItem* item) { return item ? attached().value(item) : nullptr; }

void YelkTextEditing::attachTo(const QQuickItem* item) {
    auto& editings = attached();
    for (auto it = editings.begin(); it != editings.end();) {
        it = it.value() == this ? editings.erase(it) : std::next(it);
    }
    if (item) editings.insert(item, this);
}

YelkTextCommands::YelkTextCommands(const YelkPresentations& presentations, QObject* parent)
    : QObject(parent), presentations_(presentations) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::dataChanged, this, &YelkTextCommands::stateChanged);
    }
}

void YelkTextCommands::setWindow(QQuickWindow* window) {
    for (const auto& connection : windowConnections_) disconnect(connection);
    windowConnections_.clear();
    window_ = window;
    if (window) {
        windowConnections_.push_back(
            connect(window, &QQuickWindow::activeFocusItemChanged, this, &YelkTextCommands::followFocus));
    }
    followFocus();
}

void YelkTextCommands::followFocus() {
    QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
    if (YelkPresentations::isTextInput(focused)) {
        setTarget(focused);
    } else if (!belongsToMenu(focused)) {
        setTarget(nullptr);
    }
}

bool YelkTextCommands::belongsToMenu(const QQuickItem* item) const {
    // An open menu holds the keyboard while it is the topmost presentation.
    const QObject* top = presentations_.topmost();
    if (top != nullptr && top->inherits("QQuickMenu")) return true;
    for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
        if (at->inherits("QQuickMenuBar") || at->inherits("QQuickMenuBarItem")) return true;
    }
    return false;
}

void YelkTextCommands::setTarget(QQuickItem* item) {
    if (target_ == item) return;
    for (const auto& connection : targetConnections_) disconnect(connection);
    targetConnections_.clear();
    target_ = item;
    if (item) {
        const QMetaObject* type = item->metaObject();
        const QMetaMethod notify = metaObject()->method(metaObject()->indexOfSlot("targetChanged()"));
        for (const char* name : watchedProperties) {
            const int index = type->indexOfProperty(name);
            if (index >= 0 && type->property(index).hasNotifySignal()) {
                targetConnections_.push_back(connect(item, type->property(index).notifySignal(), this, notify));
            }
        }
        targetConnections_.push_back(connect(item, &QObject::destroyed, this, [this] { setTarget(nullptr); }));
    }
    emit stateChanged();
}

void YelkTextCommands::targetChanged() {
    // The item tells of a change while its document is in the middle of it:
    // the menus read the item again once the change is over, and once for a
    // burst of changes.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshPending_ = false;
            emit stateChanged();
        },
        Qt::QueuedConnection);
}

bool YelkTextCommands::canPerform(YelkTextAction action) const {
    const QQuickItem* item = target_;
    // The input method owns the keys while it composes.
    if (item == nullptr || !item->property("preeditText").toString().isEmpty()) return false;
    if (const YelkTextEditing* editing = YelkTextEditing::of(item)) return editing->canPerformTextAction(action);
    return itemAllows(*item, action);
}

bool YelkTextCommands::perform(YelkTextAction action) {
    if (!canPerform(action)) return false;
    if (YelkTextEditing* editing = YelkTextEditing::of(target_)) {
        editing->performTextAction(action);
    } else {
        QMetaObject::invokeMethod(target_, methodName(action));
    }
    emit stateChanged();
    return true;
}

std::optional<YelkTextAction> YelkTextCommands::actionFor(const QKeyEvent& event) {
    const QKeySequence pressed(event.keyCombination());
    if (event.matches(QKeySequence::Undo)) return YelkTextAction::undo;
    if (event.matches(QKeySequence::Redo) || pressed == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z) ||
        pressed == QKeySequence(Qt::CTRL | Qt::Key_Y)) {
        return YelkTextAction::redo;
    }
    if (event.matches(QKeySequence::Cut)) return YelkTextAction::cut;
    if (event.matches(QKeySequence::Copy)) return YelkTextAction::copy;
    if (event.matches(QKeySequence::Paste)) return YelkTextAction::paste;
    if (event.matches(QKeySequence::SelectAll)) return YelkTextAction::selectAll;
    return std::nullopt;
}

}  // namespace yelk
