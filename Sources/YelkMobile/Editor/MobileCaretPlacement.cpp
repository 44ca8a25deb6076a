#include "Editor/MobileCaretPlacement.hpp"

#include <algorithm>

namespace yelk::MobileCaretPlacement {

namespace {

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c.isMark() || c == u'_' || c.isSurrogate(); }

/// The one span that differs between two texts: from `start`, `removed`
/// units of the old text gave way to `inserted` units of the new.
struct Change {
    std::int64_t start = 0;
    std::int64_t removed = 0;
    std::int64_t inserted = 0;
};

Change changeBetween(const QString& before, const QString& after) {
    const std::int64_t oldLength = before.size();
    const std::int64_t newLength = after.size();
    std::int64_t prefix = 0;
    while (prefix < oldLength && prefix < newLength && before[prefix] == after[prefix]) ++prefix;
    std::int64_t suffix = 0;
    while (suffix < oldLength - prefix && suffix < newLength - prefix &&
           before[oldLength - 1 - suffix] == after[newLength - 1 - suffix]) {
        ++suffix;
    }
    // Whole words: a word the change cuts into belongs to it in both texts.
    while (prefix > 0 && isWordCharacter(before[prefix - 1])) --prefix;
    while (suffix > 0 && isWordCharacter(before[oldLength - suffix])) --suffix;
    return {prefix, oldLength - prefix - suffix, newLength - prefix - suffix};
}

std::int64_t carried(std::int64_t offset, const Change& change) {
    if (offset <= change.start) return offset;
    if (offset >= change.start + change.removed) return offset - change.removed + change.inserted;
    return change.start + change.inserted;
}

}  // namespace

std::int64_t opening(std::optional<std::int64_t> remembered, std::int64_t length) {
    return remembered ? std::clamp<std::int64_t>(*remembered, 0, length) : length;
}

TextRange kept(const QString& before, const QString& after, TextRange selection) {
    const std::int64_t oldLength = before.size();
    const std::int64_t start = std::clamp<std::int64_t>(selection.location, 0, oldLength);
    const std::int64_t end = std::clamp<std::int64_t>(selection.location + std::max<std::int64_t>(selection.length, 0),
                                                      start, oldLength);
    if (before == after) return {start, end - start};
    const Change change = changeBetween(before, after);
    const std::int64_t newStart = carried(start, change);
    return {newStart, std::max(carried(end, change), newStart) - newStart};
}

}  // namespace yelk::MobileCaretPlacement
