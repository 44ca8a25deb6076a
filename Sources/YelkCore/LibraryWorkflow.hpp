#pragma once
// The library's navigation document ("Workflow.json"): saved searches, notes
// opened recently and the reading position of each note, with their JSON and
// the one validation every reader and writer of the document applies.
//
// JSON: the field names as keys, UUIDs as upper-case text, dates as seconds
// since 2001. Decoding is strict and every key is required; unknown keys are
// ignored. A document that decodes may still be invalid: `validate()` is the
// gate.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Platform/Json.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Models.hpp"

namespace yelk {

/// A search the user saved for the browse sidebar.
struct SavedSearch {
    Uuid id;
    /// The name shown in the browse sidebar.
    std::string name;
    /// The search text, as typed.
    std::string query;
    /// The browse filter the search applies.
    LibraryFilter filter;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static SavedSearch fromJson(const json::Json& object);

    friend bool operator==(const SavedSearch&, const SavedSearch&) = default;
};

/// A note the user opened, and when.
struct RecentNote {
    /// The id of the note that was opened.
    Uuid id;
    Date openedAt;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static RecentNote fromJson(const json::Json& object);

    friend bool operator==(const RecentNote&, const RecentNote&) = default;
};

/// The selection to restore when a note opens again, in UTF-16 code units of
/// the note's Markdown.
struct NoteReadingPosition {
    std::int64_t offset = 0;
    std::int64_t length = 0;

    NoteReadingPosition() = default;
    /// Stores both values, each negative one raised to 0.
    NoteReadingPosition(std::int64_t offset, std::int64_t length);

    /// The position fitted into `text`: the offset at most the text's UTF-16
    /// length, the length at most what remains after the offset. Negative
    /// fields (only possible through decoding) are left as they are.
    TextRange clamped(const std::string& text) const;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field. Negative
    /// values are kept as stored, so such a document fails `validate()`.
    static NoteReadingPosition fromJson(const json::Json& object);

    friend bool operator==(const NoteReadingPosition&, const NoteReadingPosition&) = default;
};

/// The owner of a library's navigation document. For now it only names the
/// document's record type.
class LibraryWorkflow {
public:
    /// The content of "Workflow.json".
    struct Document {
        /// The message of every failed validation.
        static constexpr const char* invalidMessage = "invalid library navigation settings";

        /// Format of the document; only 1 is valid.
        std::int64_t version = 1;
        /// Saved searches, in stored order.
        std::vector<SavedSearch> searches;
        /// Notes opened recently, newest first.
        std::vector<RecentNote> recent;
        /// The reading position of each note, keyed by the note's id as UUID text.
        std::map<std::string, NoteReadingPosition> positions;

        /// Succeeds for a valid document; otherwise throws
        /// YelkError::invalidArchive("invalid library navigation settings").
        /// Valid: version 1; at most 100 searches, 100 recent notes and 1,000
        /// positions; unique search and recent ids; every search name not
        /// blank and at most 120 characters, every query at most 2,048; every
        /// position keyed by UUID text with no negative field.
        void validate() const;

        json::Json toJson() const;
        /// Throws json::DecodingError on a missing or mistyped field.
        static Document fromJson(const json::Json& object);

        friend bool operator==(const Document&, const Document&) = default;
    };
};

}  // namespace yelk
