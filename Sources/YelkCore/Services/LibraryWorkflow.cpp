/*
 * Encodes and decodes the workflow document's records as JSON, and holds the one validation that
 * gates the whole document. Each `fromJson` reads every field through a `Reader` labelled with its
 * type, and `Document::fromJson` assembles the lists and the position map without checking any
 * limit. `validate` then checks counts, uniqueness, names, queries and position keys, and throws
 * the same `invalidArchive` error on every failure. `NoteReadingPosition::clamped` fits a stored
 * selection into the note's current text.
 */
#include "YelkCore/Services/LibraryWorkflow.hpp"

#include <algorithm>
#include <set>

#include "Platform/Text.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

using json::Json;
using json::Reader;

namespace {

// Limits checked by `validate`; the name and query lengths are counted by
// `text::hasMoreCharactersThan`, not in bytes.
constexpr std::size_t maximumSearches = 100;
constexpr std::size_t maximumRecentNotes = 100;
constexpr std::size_t maximumPositions = 1000;
constexpr std::int64_t maximumNameLength = 120;
constexpr std::int64_t maximumQueryLength = 2048;

/// Whether two records of `records` share an id.
template <class Record>
bool hasDuplicateIDs(const std::vector<Record>& records) {
    std::set<Uuid> seen;
    for (const auto& record : records) {
        // `insert` reports `false` for an id already seen, so the scan stops at the first repeat.
        if (!seen.insert(record.id).second) return true;
    }
    return false;
}

bool isValidSearch(const SavedSearch& search) {
    // A name made only of white space or line breaks fails here; the length check below measures
    // the untrimmed name.
    if (text::trimmingWhiteSpaceAndLineBreaks(search.name).empty()) return false;
    return !text::hasMoreCharactersThan(search.name, maximumNameLength) &&
           !text::hasMoreCharactersThan(search.query, maximumQueryLength);
}

}  // namespace

// --- SavedSearch ------------------------------------------------------------------

Json SavedSearch::toJson() const {
    return Json{{"id", json::encode(id)}, {"name", name}, {"query", query}, {"filter", filter.toJson()}};
}

SavedSearch SavedSearch::fromJson(const Json& object) {
    Reader r(object, "SavedSearch");
    SavedSearch search;
    search.id = r.uuid("id");
    search.name = r.string("name");
    search.query = r.string("query");
    search.filter = LibraryFilter::fromJson(r.objectValue("filter"));
    return search;
}

// --- RecentNote -------------------------------------------------------------------

Json RecentNote::toJson() const { return Json{{"id", json::encode(id)}, {"openedAt", json::encode(openedAt)}}; }

RecentNote RecentNote::fromJson(const Json& object) {
    Reader r(object, "RecentNote");
    return RecentNote{r.uuid("id"), r.date("openedAt")};
}

// --- NoteReadingPosition ----------------------------------------------------------

NoteReadingPosition::NoteReadingPosition(std::int64_t offset, std::int64_t length)
    : offset(std::max<std::int64_t>(offset, 0)), length(std::max<std::int64_t>(length, 0)) {}

TextRange NoteReadingPosition::clamped(const std::string& text) const {
    // Example: in a text of 10 UTF-16 units, offset 12 and length 5 give location 10 and length 0;
    // offset 4 and length 9 give location 4 and length 6.
    std::int64_t n = text::utf16Length(text);
    std::int64_t location = std::min(offset, n);
    return TextRange{location, std::min(length, n - location)};
}

Json NoteReadingPosition::toJson() const { return Json{{"offset", offset}, {"length", length}}; }

NoteReadingPosition NoteReadingPosition::fromJson(const Json& object) {
    Reader r(object, "NoteReadingPosition");
    NoteReadingPosition position;
    // The fields are assigned directly rather than through the clamping constructor, so negative
    // stored values survive for `validate` to reject.
    position.offset = r.integer("offset");
    position.length = r.integer("length");
    return position;
}

// --- LibraryWorkflow::Document ----------------------------------------------------

void LibraryWorkflow::Document::validate() const {
    // Each failing check throws a freshly built error carrying the same message.
    auto fail = [] { return YelkError::invalidArchive(invalidMessage); };
    if (version != 1) throw fail();
    if (searches.size() > maximumSearches || recent.size() > maximumRecentNotes ||
        positions.size() > maximumPositions) {
        throw fail();
    }
    if (hasDuplicateIDs(searches) || hasDuplicateIDs(recent)) throw fail();
    if (!std::all_of(searches.begin(), searches.end(), isValidSearch)) throw fail();
    for (const auto& [key, position] : positions) {
        // Keys are free text after decoding, so each must parse as a UUID here.
        if (!Uuid::parse(key) || position.offset < 0 || position.length < 0) throw fail();
    }
}

Json LibraryWorkflow::Document::toJson() const {
    Json encodedPositions = Json::object();
    for (const auto& [key, position] : positions) encodedPositions[key] = position.toJson();
    return Json{{"version", version},
                {"searches", encodedList(searches)},
                {"recent", encodedList(recent)},
                {"positions", std::move(encodedPositions)}};
}

LibraryWorkflow::Document LibraryWorkflow::Document::fromJson(const Json& object) {
    Reader r(object, "LibraryWorkflow.Document");
    Document document;
    document.version = r.integer("version");
    document.searches = decodedList<SavedSearch>(r.array("searches"));
    document.recent = decodedList<RecentNote>(r.array("recent"));
    // Keys are stored exactly as they appear in the file; their UUID form is checked only by
    // `validate`.
    for (const auto& [key, value] : r.objectValue("positions").items()) {
        document.positions[key] = NoteReadingPosition::fromJson(value);
    }
    return document;
}

}  // namespace yelk
