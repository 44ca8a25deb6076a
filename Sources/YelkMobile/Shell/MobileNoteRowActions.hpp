#pragma once
// What a note row of the note list offers besides opening the note: its
// swipe actions, its context menu and its accessibility actions, each
// toggling one flag of the note, and what releasing a swipe does.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>
#include <vector>

namespace yelk {

class MobileNoteRowActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit MobileNoteRowActions(QObject* parent = nullptr) : QObject(parent) {}

    /// One action: its title, symbol, the flag it toggles ("pinned",
    /// "archived", "trashed") and its role ("destructive", "archive", "accent", "").
    struct Action {
        QString title;
        QString symbol;
        QString flag;
        QString role;
        friend bool operator==(const Action&, const Action&) = default;
    };
    /// The flags of the note a row shows.
    struct State {
        bool isPinned = false;
        bool isArchived = false;
        bool isTrashed = false;
    };
    /// What releasing a swipe does.
    enum class Release { close, open, leadingFirst, trailingFirst };

    /// The leading swipe: the pin toggle alone.
    static std::vector<Action> leading(State state);
    /// The trailing swipe, first at the trailing edge: the trash toggle, then
    /// (not for a note in the Trash) the archive toggle.
    static std::vector<Action> trailing(State state);
    /// The context menu: the pin toggle, then the trash toggle.
    static std::vector<Action> contextMenu(State state);
    /// The accessibility actions: pin, trash and archive toggles.
    static std::vector<Action> accessibility(State state);
    /// A swipe released at `offset` (positive: towards the trailing edge,
    /// showing the leading actions) on a row `width` wide whose revealed side
    /// holds actions `actionsWidth` wide: past 60% of the width runs that
    /// side's first action; past half the actions keeps them open; else closes.
    static Release release(double offset, double width, double actionsWidth);

    Q_INVOKABLE QVariantList leadingActions(bool isPinned, bool isArchived, bool isTrashed) const;
    Q_INVOKABLE QVariantList trailingActions(bool isPinned, bool isArchived, bool isTrashed) const;
    Q_INVOKABLE QVariantList menuActions(bool isPinned, bool isArchived, bool isTrashed) const;
    Q_INVOKABLE QVariantList accessibilityActions(bool isPinned, bool isArchived, bool isTrashed) const;
    /// `release` for screens: "close", "open", "leading" or "trailing".
    Q_INVOKABLE QString releaseSwipe(double offset, double width, double actionsWidth) const;
};

}  // namespace yelk
