/*
 * Codes history records to JSON and compares a stored version's text with the current note's.
 * Versions serialize their note, attachments, links and optional sealed links into one object.
 * Comparisons count lines as multisets keyed by NFC form, so line order does not affect the
 * counts; hasChanges instead compares the two whole texts canonically.
 */
#include "YelkCore/Store/NoteHistory.hpp"

#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "Platform/Text.hpp"

namespace yelk {

using json::Json;
using json::Reader;

// --- Reasons --------------------------------------------------------------------

std::string title(NoteHistoryReason reason) {
    // The table is indexed by the reason's numeric value, so its order has to follow the order of
    // the enum's values.
    static constexpr std::array<const char*, 6> titles{
        "Earlier edit",          "Before organization change", "Before attachment change",
        "Before link update",    "Before protection change",   "Before version restore",
    };
    return titles[static_cast<std::size_t>(reason)];
}

// --- NoteHistoryAttachment, NoteHistoryAsset ----------------------------------------

Json NoteHistoryAttachment::toJson() const { return Json{{"attachment", attachment.toJson()}, {"contentID", contentID}}; }

// The bytes go through json::encode, which gives the Base64 form the record conventions use.
Json NoteHistoryAsset::toJson() const { return Json{{"id", id}, {"data", json::encode(data)}}; }

NoteHistoryAsset NoteHistoryAsset::fromJson(const Json& object) {
    Reader r(object, "NoteHistoryAsset");
    return NoteHistoryAsset{r.string("id"), r.data("data")};
}

// --- NoteVersion ------------------------------------------------------------------

NoteVersion::NoteVersion(Uuid id, Note note, Date recordedAt, NoteHistoryReason reason,
                         std::vector<NoteHistoryAttachment> attachments, std::vector<NoteLink> links)
    : id(id),
      note(std::move(note)),
      recordedAt(recordedAt),
      reason(reason),
      attachments(std::move(attachments)),
      links(std::move(links)) {}

// Every field except attachmentCount comes from the stored note, so the title and time shown are
// the version's own, not the current note's.
NoteVersionSummary NoteVersion::summary() const {
    return NoteVersionSummary{id,     note.id, recordedAt, note.modifiedAt, note.title, reason, note.isProtected(),
                              static_cast<std::int64_t>(attachments.size())};
}

Json NoteVersion::toJson() const {
    Json attachmentList = Json::array();
    for (const auto& entry : attachments) attachmentList.push_back(entry.toJson());
    Json linkList = Json::array();
    for (const auto& link : links) linkList.push_back(link.toJson());
    Json out{{"id", json::encode(id)},
             {"note", note.toJson()},
             {"recordedAt", json::encode(recordedAt)},
             {"reason", rawValue(reason)},
             {"attachments", std::move(attachmentList)},
             {"links", std::move(linkList)}};
    // The key is left out entirely when there are no sealed links.
    if (encryptedLinks) out["encryptedLinks"] = json::encode(*encryptedLinks);
    return out;
}

// --- NoteVersionComparison ----------------------------------------------------------

namespace {

/// How often each line occurs in `text`, lines split at every line feed and
/// keyed by their composed form so that canonically equivalent lines count as one.
std::map<std::string, std::int64_t> lineCounts(std::string_view text) {
    // A trailing line feed yields an empty last line that is counted: "a\nb\n" gives {"a":1,
    // "b":1, "":1}, and an empty text gives {"":1}. A "\r" stays part of its line.
    std::map<std::string, std::int64_t> counts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        counts[text::nfc(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))] += 1;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return counts;
}

/// The lines of `from` beyond those of `other`, each line counted once per extra copy.
std::int64_t extraLines(const std::map<std::string, std::int64_t>& from,
                        const std::map<std::string, std::int64_t>& other) {
    // With from {"x":3} and other {"x":1} the result is 2; a line missing from `other` counts in
    // full, and a surplus in `other` subtracts nothing.
    std::int64_t total = 0;
    for (const auto& [line, count] : from) {
        auto found = other.find(line);
        std::int64_t extra = count - (found == other.end() ? 0 : found->second);
        if (extra > 0) total += extra;
    }
    return total;
}

}  // namespace

NoteVersionComparison::NoteVersionComparison(NoteVersionSummary version, std::string currentTitle,
                                             std::string historicalMarkdown, std::string currentMarkdown)
    : version(std::move(version)),
      currentTitle(std::move(currentTitle)),
      historicalMarkdown(std::move(historicalMarkdown)),
      currentMarkdown(std::move(currentMarkdown)) {
    // Historical "a\na" against current "a\nb" gives 1 added ("b") and 1 removed (the second "a");
    // a line that only moved counts as neither.
    auto historical = lineCounts(this->historicalMarkdown);
    auto current = lineCounts(this->currentMarkdown);
    addedLines = extraLines(current, historical);
    removedLines = extraLines(historical, current);
}

bool NoteVersionComparison::hasChanges() const {
    // This is independent of the counts: texts that differ only in line order have changes, even
    // though both counts are 0.
    return !text::canonicallyEqual(historicalMarkdown, currentMarkdown);
}

}  // namespace yelk
