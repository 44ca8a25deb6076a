#pragma once
// The tags of a list of notes, counted note by note, so that a refresh that
// changed a few notes updates the sidebar's tag tree and counts without
// visiting the others.

#include <QStringList>
#include <map>
#include <string>
#include <unordered_map>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

/// Counts the tags of the notes added and not removed since; only notes that
/// are neither archived, trashed nor deleted count.
class MobileTagTally {
public:
    /// Counts `note` in.
    void add(const Note& note) { count(note, 1); }
    /// Counts `note`, added earlier, out again.
    void remove(const Note& note) { count(note, -1); }

    /// The tag tree of the counted notes: every tag split at "/" into its
    /// non-empty parts, each leading run of parts joined with "/" once,
    /// canonically composed and sorted by code point.
    const QStringList& tree() const;
    /// For each tag path, how many counted notes carry it or a tag below it
    /// (its text up to a "/"), each note once; paths no note carries are absent.
    const std::map<std::string, int>& paths() const { return paths_; }

private:
    void count(const Note& note, int step);

    /// How many counted notes carry each tag text.
    std::unordered_map<std::string, int> tags_;
    std::map<std::string, int> paths_;
    mutable QStringList tree_;
    mutable bool treeCurrent_ = true;
};

}  // namespace yelk
