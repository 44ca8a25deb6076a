#include "Library/MobileTagTally.hpp"

#include <set>
#include <string_view>

#include "Platform/Text.hpp"

namespace yelk {

namespace {

/// The tree paths of one tag text: composed, split at "/" into its non-empty
/// parts, each leading run of parts joined with "/".
std::vector<std::string> treePathsOf(const std::string& tag) {
    const std::string composed = text::nfc(tag);
    std::vector<std::string> out;
    std::string path;
    std::size_t start = 0;
    while (start <= composed.size()) {
        const std::size_t slash = std::min(composed.find('/', start), composed.size());
        if (slash > start) {
            if (!path.empty()) path += '/';
            path.append(composed, start, slash - start);
            out.push_back(path);
        }
        start = slash + 1;
    }
    return out;
}

}  // namespace

void MobileTagTally::count(const Note& note, int step) {
    if (note.isArchived || note.isTrashed || note.isDeleted) return;
    // A note counts once under each path, however many of its tags lie below it.
    std::set<std::string_view> paths;
    for (const std::string& tag : note.tags) {
        const std::string_view text = tag;
        for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
            paths.insert(text.substr(0, slash));
        }
        paths.insert(text);
        const auto at = tags_.try_emplace(tag).first;
        Tag& tagged = at->second;
        tagged.notes += step;
        // The tree changes only when a tag text comes or goes.
        if (tagged.notes == 1 && step == 1) {
            tagged.treePaths = treePathsOf(tag);
            countTreePaths(tagged.treePaths, 1);
        } else if (tagged.notes == 0) {
            countTreePaths(tagged.treePaths, -1);
            tags_.erase(at);
        }
    }
    for (const std::string_view path : paths) {
        const auto at = paths_.try_emplace(std::string(path), 0).first;
        at->second += step;
        if (at->second == 0) paths_.erase(at);
    }
    if (!paths.empty()) ++pathsRevision_;
}

void MobileTagTally::countTreePaths(const std::vector<std::string>& treePaths, int step) {
    // A path that goes and comes back before the tree is read again (a note
    // counted out and in with its tags) leaves the tree as it was.
    const auto cameOrWent = [this](const std::string& path) {
        if (!changedPaths_.erase(path)) changedPaths_.insert(path);
    };
    for (const std::string& path : treePaths) {
        const auto at = treePaths_.try_emplace(path, 0).first;
        at->second += step;
        if (at->second == step && step == 1) cameOrWent(path);
        if (at->second == 0) {
            treePaths_.erase(at);
            cameOrWent(path);
        }
    }
}

const QStringList& MobileTagTally::tree() const {
    if (changedPaths_.empty()) return tree_;
    // UTF-8 byte order of composed forms is the order of their code points,
    // so the map holds the tree in order.
    QStringList tree;
    tree.reserve(static_cast<qsizetype>(treePaths_.size()));
    for (const auto& [path, texts] : treePaths_) tree << QString::fromStdString(path);
    tree_ = std::move(tree);
    changedPaths_.clear();
    return tree_;
}

}  // namespace yelk
