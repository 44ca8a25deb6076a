#pragma once
// What the note screen offers on its actions menu for the note's state, and
// the word count its formatting bar shows. Plain rules without a screen, so
// the menu of every state is checked without opening one.

#include <QString>
#include <QStringView>
#include <QVariantList>
#include <QVariantMap>

namespace yelk {

/// The state of the note screen's note that the actions menu follows.
struct MobileNoteMenuState {
    bool current = false;  ///< the screen's note is the selected one
    bool locked = false;
    bool isProtected = false;
    bool pinned = false;
    bool archived = false;
    bool trashed = false;
    bool sourceMode = false;
};

/// The entries of the note actions menu for `state`, in menu order, each
/// {"id", "title", "symbol", "destructive"}: none without a current note;
/// only pin, archive and trash while the note is locked; otherwise history,
/// source mode, find, the "Add to note" and "Export note" submenus ("add",
/// "export") and the protection entries that fit the note between them.
QVariantList mobileNoteMenu(const MobileNoteMenuState& state);

/// `mobileNoteMenu` keyed by id, for screens to look entries up by name.
QVariantMap mobileNoteMenuByID(const MobileNoteMenuState& state);

/// The number of words of `text`: the pieces left between runs of Unicode
/// whitespace (spaces, tabs, line breaks and the rest); Markdown marks count
/// as words like anything else.
qsizetype mobileWordCount(QStringView text);

/// The formatting bar's word count: "1 word", else "<n> words".
QString mobileWordCountLabel(QStringView text);

}  // namespace yelk
