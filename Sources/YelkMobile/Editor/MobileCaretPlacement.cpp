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

bool hasWords(QStringView text) { return std::any_of(text.begin(), text.end(), isWordCharacter); }

/// Where `words` stand whole in `text` within [from, to), else -1.
std::int64_t wholeWordsAt(const QString& text, QStringView words, std::int64_t from, std::int64_t to) {
    for (auto at = text.indexOf(words, from); at >= 0 && at + words.size() <= to; at = text.indexOf(words, at + 1)) {
        const auto end = at + words.size();
        const bool startsWhole = at == 0 || !isWordCharacter(text[at - 1]) || !isWordCharacter(words.front());
        const bool endsWhole = end == text.size() || !isWordCharacter(text[end]) || !isWordCharacter(words.back());
        if (startsWhole && endsWhole) return at;
    }
    return -1;
}

/// A caret between words inside the replaced span goes before the words that
/// followed it on its line, else after the words that led to it, wherever the
/// new text still holds them whole; -1 when it holds neither.
std::int64_t besideItsWords(std::int64_t offset, const Change& change, const QString& before, const QString& after) {
    if (isWordCharacter(before[offset - 1]) && isWordCharacter(before[offset])) return -1;
    const std::int64_t oldEnd = change.start + change.removed;
    const std::int64_t newEnd = change.start + change.inserted;
    const auto lineEnd = before.indexOf(u'\n', offset);
    const QStringView following =
        QStringView(before).mid(offset, std::min<std::int64_t>(lineEnd < 0 ? oldEnd : lineEnd, oldEnd) - offset);
    if (hasWords(following)) {
        if (const auto at = wholeWordsAt(after, following, change.start, newEnd); at >= 0) return at;
    }
    const std::int64_t lineStart = std::max<std::int64_t>(before.lastIndexOf(u'\n', offset - 1) + 1, change.start);
    const QStringView leading = QStringView(before).mid(lineStart, offset - lineStart);
    if (hasWords(leading)) {
        if (const auto at = wholeWordsAt(after, leading, change.start, newEnd); at >= 0) return at + leading.size();
    }
    return -1;
}

std::int64_t carried(std::int64_t offset, const Change& change, const QString& before, const QString& after) {
    if (offset <= change.start) return offset;
    if (offset >= change.start + change.removed) return offset - change.removed + change.inserted;
    if (const auto beside = besideItsWords(offset, change, before, after); beside >= 0) return beside;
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
    const std::int64_t newStart = carried(start, change, before, after);
    return {newStart, std::max(carried(end, change, before, after), newStart) - newStart};
}

}  // namespace yelk::MobileCaretPlacement
