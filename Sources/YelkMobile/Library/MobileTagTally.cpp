#include "Library/MobileTagTally.hpp"

#include <set>
#include <string_view>

#include "Platform/Text.hpp"

namespace yelk {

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
        auto& tagged = tags_[tag];
        tagged += step;
        // The tree changes only when a tag text comes or goes.
        if (tagged == 0 || (tagged == 1 && step == 1)) treeCurrent_ = false;
        if (tagged == 0) tags_.erase(tag);
    }
    for (const std::string_view path : paths) {
        const auto at = paths_.try_emplace(std::string(path), 0).first;
        at->second += step;
        if (at->second == 0) paths_.erase(at);
    }
}

const QStringList& MobileTagTally::tree() const {
    if (treeCurrent_) return tree_;
    // UTF-8 byte order of composed forms is the order of their code points.
    std::set<std::string> paths;
    for (const auto& [tag, notes] : tags_) {
        const std::string composed = text::nfc(tag);
        std::string path;
        std::size_t start = 0;
        while (start <= composed.size()) {
            const std::size_t slash = std::min(composed.find('/', start), composed.size());
            if (slash > start) {
                if (!path.empty()) path += '/';
                path.append(composed, start, slash - start);
                paths.insert(path);
            }
            start = slash + 1;
        }
    }
    tree_.clear();
    tree_.reserve(static_cast<qsizetype>(paths.size()));
    for (const auto& path : paths) tree_ << QString::fromStdString(path);
    treeCurrent_ = true;
    return tree_;
}

}  // namespace yelk
