#pragma once
// The tags of a list of notes, counted note by note, so that a refresh that
// changed a few notes updates the sidebar's tag tree and counts without
// visiting the others.

#include <QStringList>
#include <cstdint>
#include <map>
#include <set>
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
    /// canonically composed and sorted by code point. Made again only after
    /// a path came or went.
    const QStringList& tree() const;
    /// For each tag path, how many counted notes carry it or a tag below it
    /// (its text up to a "/"), each note once; paths no note carries are absent.
    const std::map<std::string, int>& paths() const { return paths_; }
    /// Raised by every change of `paths()`.
    std::uint64_t pathsRevision() const { return pathsRevision_; }

private:
    struct Tag {
        /// How many counted notes carry the tag text.
        int notes = 0;
        /// The tree paths the text brings, composed.
        std::vector<std::string> treePaths;
    };
    void count(const Note& note, int step);
    /// A tag text came (`step` 1) or went (-1): its tree paths follow.
    void countTreePaths(const std::vector<std::string>& treePaths, int step);

    std::unordered_map<std::string, Tag> tags_;
    /// Each tree path with the number of tag texts that bring it, in code point order.
    std::map<std::string, int> treePaths_;
    std::map<std::string, int> paths_;
    std::uint64_t pathsRevision_ = 0;
    /// The tree paths that came or went since `tree_` was made.
    mutable std::set<std::string> changedPaths_;
    mutable QStringList tree_;
};

}  // namespace yelk
