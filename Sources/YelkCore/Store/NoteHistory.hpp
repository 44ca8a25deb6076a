#pragma once
// The records of note history: stored versions of a note with the content ids
// of their attachment files, the rows of a note's history list, kept history
// files, and the comparison of a version with the current note.
//
// A version's JSON is the payload of its noteHistory row; it follows the
// record conventions of Models.hpp (sorted keys, upper-case UUIDs, dates as
// seconds since 2001, Base64 bytes, absent optional fields left out).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Json.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {

/// The label the history browser shows for a version recorded for `reason`
/// ("Earlier edit", "Before organization change", ...).
std::string title(NoteHistoryReason reason);

/// An attachment as a version keeps it: the record as stored then and the
/// content id (lower-case hex SHA-256) of its file's stored bytes.
struct NoteHistoryAttachment {
    Attachment attachment;
    std::string contentID;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static NoteHistoryAttachment fromJson(const json::Json& object);

    friend bool operator==(const NoteHistoryAttachment&, const NoteHistoryAttachment&) = default;
};

/// One kept history file in record form: its content id and its stored bytes.
struct NoteHistoryAsset {
    std::string id;
    Data data;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static NoteHistoryAsset fromJson(const json::Json& object);

    friend bool operator==(const NoteHistoryAsset&, const NoteHistoryAsset&) = default;
};

/// One row of a note's history list; neither stored nor coded.
struct NoteVersionSummary {
    Uuid id;
    Uuid noteID;
    Date recordedAt;
    /// The modification time of the note as the version holds it.
    Date modifiedAt;
    std::string title;
    NoteHistoryReason reason = NoteHistoryReason::edit;
    bool isProtected = false;
    std::int64_t attachmentCount = 0;

    friend bool operator==(const NoteVersionSummary&, const NoteVersionSummary&) = default;
};

/// A stored version whose record does not decode (damaged where it is
/// stored): what its row and its note's row still tell.
struct UnreadableVersion {
    /// The row's id, as stored.
    std::string id;
    /// The title of the note the row names; nothing when that note cannot be read.
    std::optional<std::string> noteTitle;
    /// When the version was recorded, as its row says; nothing when that is no time.
    std::optional<Date> recordedAt;

    friend bool operator==(const UnreadableVersion&, const UnreadableVersion&) = default;
};

/// A note's history as the history browser lists it: the versions that can
/// be read, newest first, and how many stored versions of the note cannot.
struct NoteHistoryListing {
    std::vector<NoteVersionSummary> versions;
    std::int64_t unreadable = 0;
};

/// One stored version of a note.
struct NoteVersion {
    Uuid id;
    /// The note record exactly as it was stored when the version was recorded.
    Note note;
    Date recordedAt;
    NoteHistoryReason reason = NoteHistoryReason::edit;
    std::vector<NoteHistoryAttachment> attachments;
    /// The note's resolved wiki links at that time.
    std::vector<NoteLink> links;
    /// In versions of a protected note whose history was rewritten under its
    /// protection: the JSON of the link list sealed with the note key (`links`
    /// is then empty).
    std::optional<Data> encryptedLinks;

    NoteVersion() = default;
    /// A version without sealed links.
    NoteVersion(Uuid id, Note note, Date recordedAt, NoteHistoryReason reason,
                std::vector<NoteHistoryAttachment> attachments, std::vector<NoteLink> links);

    /// The version's row in a history list.
    NoteVersionSummary summary() const;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field, an unknown
    /// reason included.
    static NoteVersion fromJson(const json::Json& object);
    /// The same from stored JSON bytes, by the fast reader where it can.
    static NoteVersion fromPayload(ByteView bytes);

    friend bool operator==(const NoteVersion&, const NoteVersion&) = default;
};

/// A version's text beside the current note's, with the lines each has that
/// the other lacks; neither stored nor coded.
struct NoteVersionComparison {
    NoteVersionSummary version;
    std::string currentTitle;
    std::string historicalMarkdown;
    std::string currentMarkdown;
    /// Lines of the current text the version's text does not have, counted
    /// with their multiplicity and regardless of order.
    std::int64_t addedLines = 0;
    /// Lines of the version's text the current text does not have.
    std::int64_t removedLines = 0;

    /// Takes the four texts and counts the added and removed lines: lines end
    /// only at line feeds and compare as canonically equivalent text.
    NoteVersionComparison(NoteVersionSummary version, std::string currentTitle, std::string historicalMarkdown,
                          std::string currentMarkdown);

    /// Whether the two texts differ (canonically equivalent texts do not).
    bool hasChanges() const;
};

}  // namespace yelk
