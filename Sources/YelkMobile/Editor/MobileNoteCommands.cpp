/*
 * Builds the note actions menu as a list of QVariantMap entries chosen by the flags of
 * MobileNoteMenuState, offers the same entries keyed by id, and counts words for the formatting
 * bar's label. Pin always comes first, and archive and trash always come last; the other entries
 * appear only for an unlocked note.
 */
#include "Editor/MobileNoteCommands.hpp"

namespace yelk {

namespace {

// Each menu row is built here. The title is read as UTF-8 so it can hold curly quotes and other
// non-Latin text, while the id and symbol are Latin-1.
QVariantMap entry(const char* id, const char* title, const char* symbol, bool destructive = false) {
    return {{"id", QString::fromLatin1(id)},
            {"title", QString::fromUtf8(title)},
            {"symbol", QString::fromLatin1(symbol)},
            {"destructive", destructive}};
}

}  // namespace

QVariantList mobileNoteMenu(const MobileNoteMenuState& state) {
    if (!state.current) return {};
    QVariantList entries;
    entries << (state.pinned ? entry("pin", "Unpin note", "pin.slash") : entry("pin", "Pin note", "pin"));
    if (!state.locked) {
        entries << entry("history", "Note history", "clock.arrow.circlepath")
                << entry("source", state.sourceMode ? "Show styled Markdown" : "Show Markdown source",
                         "chevron.left.forwardslash.chevron.right")
                << entry("find", "Find in note", "magnifyingglass") << entry("add", "Add to note", "paperclip")
                << entry("export", "Export note", "square.and.arrow.up");
        if (state.isProtected) {
            entries << entry("lock", "Lock note", "lock")
                    << entry("removeProtection", "Remove password protection", "lock.open");
        } else {
            entries << entry("protect", "Protect with a password", "lock");
        }
    }
    // Trash is marked destructive only when it moves the note to Trash; the restore entry is not.
    entries << entry("archive", state.archived ? "Move out of Archive" : "Archive note", "archivebox")
            << (state.trashed ? entry("trash", "Restore note", "arrow.uturn.backward")
                              : entry("trash", "Move to Trash", "trash", true));
    return entries;
}

QVariantMap mobileNoteMenuByID(const MobileNoteMenuState& state) {
    QVariantMap byID;
    // The ids in the list are all distinct, so no entry overwrites another in the map.
    for (const QVariant& value : mobileNoteMenu(state)) {
        const QVariantMap item = value.toMap();
        byID.insert(item.value("id").toString(), item);
    }
    return byID;
}

qsizetype mobileWordCount(QStringView text) {
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A word is counted at each switch from whitespace to non-whitespace. For example, "a
        // b\n" gives 2, and empty or all-space text gives 0.
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

QString mobileWordCountLabel(QStringView text) {
    const auto count = mobileWordCount(text);
    return count == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(count);
}

}  // namespace yelk
