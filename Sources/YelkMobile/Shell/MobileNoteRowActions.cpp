/*
 * Builds the actions a note row offers from the note's pinned, archived and trashed flags, and
 * decides what a released swipe does. Each action carries a title, a symbol, the flag it toggles
 * and a role. The static builders return plain Action vectors. The Q_INVOKABLE wrappers turn those
 * vectors into lists of maps through toList, and turn the release result into a string for QML.
 */
#include "Shell/MobileNoteRowActions.hpp"

#include <QVariantMap>
#include <cmath>

namespace yelk {

namespace {

using Action = MobileNoteRowActions::Action;

// Shared by the leading swipe and the menus. The title flips with isPinned, while the symbol and
// flag stay "pin" and "pinned". The role comes from the caller: "accent" for the swipe and empty
// in the menus.
Action pin(const MobileNoteRowActions::State& s, const char* on, const char* off, const char* role) {
    return {QString::fromLatin1(s.isPinned ? off : on), QStringLiteral("pin"), QStringLiteral("pinned"),
            QString::fromLatin1(role)};
}

// Moving to the Trash, or out of it with the symbol of going back.
Action trash(const MobileNoteRowActions::State& s) {
    return s.isTrashed ? Action{QStringLiteral("Restore note"), QStringLiteral("arrow.uturn.backward"),
                                QStringLiteral("trashed"), QString()}
                       : Action{QStringLiteral("Move to Trash"), QStringLiteral("trash"), QStringLiteral("trashed"),
                                QString()};
}

// Each action becomes a map with the keys title, symbol, flag and role, the form QML reads.
QVariantList toList(const std::vector<Action>& actions) {
    QVariantList list;
    for (const Action& action : actions) {
        list << QVariantMap{{QStringLiteral("title"), action.title},
                            {QStringLiteral("symbol"), action.symbol},
                            {QStringLiteral("flag"), action.flag},
                            {QStringLiteral("role"), action.role}};
    }
    return list;
}

}  // namespace

std::vector<Action> MobileNoteRowActions::leading(State s) { return {pin(s, "Pin", "Unpin", "accent")}; }

std::vector<Action> MobileNoteRowActions::trailing(State s) {
    // A trashed note offers Restore alone, so archiving is not offered from the Trash.
    if (s.isTrashed) {
        return {{QStringLiteral("Restore"), QStringLiteral("arrow.uturn.backward"), QStringLiteral("trashed"),
                 QStringLiteral("destructive")}};
    }
    // Trash comes first, so a full trailing swipe runs it.
    return {{QStringLiteral("Trash"), QStringLiteral("trash"), QStringLiteral("trashed"), QStringLiteral("destructive")},
            {s.isArchived ? QStringLiteral("Unarchive") : QStringLiteral("Archive"), QStringLiteral("archivebox"),
             QStringLiteral("archived"), QStringLiteral("archive")}};
}

std::vector<Action> MobileNoteRowActions::contextMenu(State s) {
    return {pin(s, "Pin note", "Unpin note", ""), trash(s)};
}

std::vector<Action> MobileNoteRowActions::accessibility(State s) {
    return {pin(s, "Pin note", "Unpin note", ""),
            trash(s),
            {s.isArchived ? QStringLiteral("Unarchive note") : QStringLiteral("Archive note"),
             QStringLiteral("archivebox"), QStringLiteral("archived"), QString()}};
}

MobileNoteRowActions::Release MobileNoteRowActions::release(double offset, double width, double actionsWidth) {
    // A zero, negative or NaN width, or an infinite or NaN offset, closes the row; the negated
    // comparison is what catches a NaN width.
    if (!(width > 0) || !std::isfinite(offset)) {
        return Release::close;
    }
    // Example: width 300 puts the threshold at 180, so offset 200 runs the first leading action
    // and offset -200 the first trailing one.
    if (offset > 0.6 * width) return Release::leadingFirst;
    if (offset < -0.6 * width) return Release::trailingFirst;
    // Otherwise the row stays open when the swipe went past half the revealed actions: with
    // actionsWidth 80, offset 50 opens and offset 30 closes.
    return std::abs(offset) > actionsWidth / 2 ? Release::open : Release::close;
}

// The three bools fill State in order: pinned, archived, trashed.
QVariantList MobileNoteRowActions::leadingActions(bool p, bool a, bool t) const { return toList(leading({p, a, t})); }
QVariantList MobileNoteRowActions::trailingActions(bool p, bool a, bool t) const { return toList(trailing({p, a, t})); }
QVariantList MobileNoteRowActions::menuActions(bool p, bool a, bool t) const { return toList(contextMenu({p, a, t})); }
QVariantList MobileNoteRowActions::accessibilityActions(bool p, bool a, bool t) const {
    return toList(accessibility({p, a, t}));
}

QString MobileNoteRowActions::releaseSwipe(double offset, double width, double actionsWidth) const {
    switch (release(offset, width, actionsWidth)) {
        case Release::close: return QStringLiteral("close");
        case Release::open: return QStringLiteral("open");
        case Release::leadingFirst: return QStringLiteral("leading");
        case Release::trailingFirst: return QStringLiteral("trailing");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("close");
}

}  // namespace yelk
