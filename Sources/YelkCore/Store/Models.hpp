#pragma once
// The plain value records the library engine passes around and stores, with
// their JSON. Every record is a value: copies are independent and may be used
// on any thread.
//
// JSON of every record: the field names as keys, UUIDs as upper-case text,
// dates as seconds since 2001 (a number), bytes as padded Base64, absent
// optional fields left out. Decoding is strict: a required key that is
// missing or has the wrong type fails the whole record; an optional key may
// be missing or null; unknown keys are ignored.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Json.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

/// The sealed content of a protected note.
struct EncryptionEnvelope {
    /// Format version; 1 for every envelope the engine makes.
    std::int64_t version = 1;
    /// Salt of the password-derived key.
    Data salt;
    /// Key-derivation iterations of this envelope.
    std::int64_t rounds = 0;
    /// The note key, sealed under the password-derived key.
    Data wrappedKey;
    /// The note's Markdown, sealed under the note key.
    Data body;

    /// Whether both envelopes seal under the same key: equal in everything but `body`.
    bool hasSameKey(const EncryptionEnvelope& other) const;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static EncryptionEnvelope fromJson(const json::Json& object);
    /// Decodes stored JSON bytes (the fast path, falling back to fromJson).
    static EncryptionEnvelope fromPayload(ByteView bytes);

    friend bool operator==(const EncryptionEnvelope&, const EncryptionEnvelope&) = default;
};

/// One note.
struct Note {
    Uuid id;
    std::string title;
    std::string markdown;
    std::vector<std::string> tags;
    Date createdAt;
    Date modifiedAt;
    bool isPinned = false;
    bool isArchived = false;
    bool isTrashed = false;
    bool isDeleted = false;
    std::int64_t revision = 0;
    std::optional<EncryptionEnvelope> encryption;
    std::optional<std::map<std::string, std::string>> assetAliases;

    Note() = default;
    /// A new unprotected note: title and tags derived from `markdown`, both
    /// times `createdAt`, no flag set, revision 0, no envelope, no aliases.
    Note(Uuid id, std::string markdown, Date createdAt);

    /// Whether the note is protected (its text is sealed in `encryption`).
    bool isProtected() const { return encryption.has_value(); }

    /// The one-line list preview: "Protected note" for a protected note,
    /// otherwise the plain text's non-empty lines (at every line end,
    /// MarkdownEngine::lines) joined by one space, cut to 160 characters.
    std::string excerpt() const;

    /// The number of white-space separated words of `markdown`.
    std::int64_t wordCount() const;

    /// `text` with every "yelk-asset://" + alias replaced by "yelk-asset://" +
    /// target of `assetAliases`. Each occurrence is replaced at most once, so
    /// chained aliases never rewrite a replacement again.
    std::string resolvedAssetReferences(const std::string& text) const;

    /// This note as two stored copies are compared: revision 0 and the
    /// modification time set to the creation time.
    Note comparable() const;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static Note fromJson(const json::Json& object);
    /// Decodes stored JSON bytes (the fast path, falling back to fromJson).
    static Note fromPayload(ByteView bytes);

    /// What a note's row keeps beside its stored record: the columns the
    /// store writes from the note, as far as they are known.
    struct RowColumns {
        std::optional<Uuid> id;
        std::string title;
        /// The modification time, in seconds since 1970.
        std::optional<double> modified;
        bool isPinned = false;
        bool isArchived = false;
        bool isTrashed = false;
        bool isDeleted = false;
        bool isProtected = false;
    };
    /// The note a stored record that does not decode still holds
    /// (json::salvageObject): its text with the damaged characters shown as
    /// U+FFFD, each other field as the record still gives it or else as
    /// `row` does (the creation time the modification time when neither
    /// gives it; revision 0). Nothing when its text cannot be read or is
    /// empty, when it is deleted, and for a protected note (its row says so, or the record
    /// holds an envelope) unless its envelope decodes whole: a protected
    /// note comes back sealed, never with text.
    static std::optional<Note> salvaged(ByteView payload, const RowColumns& row);

    friend bool operator==(const Note&, const Note&) = default;
};

/// One file attached to a note.
struct Attachment {
    Uuid id;
    Uuid noteID;
    /// File name shown to the user.
    std::string name;
    /// The stored file's name inside the library's "Attachments" folder.
    std::string relativePath;
    /// Uniform type identifier of the file.
    std::string contentType;
    /// Text recognised in the file, for search; empty while sealed.
    std::string extractedText;
    /// The stored file is sealed with the note's key.
    bool isEncrypted = false;
    std::optional<double> displayWidth;
    std::optional<std::vector<double>> crop;

    Attachment() = default;
    /// A new record: no extracted text, not sealed, no display width or crop.
    Attachment(Uuid id, Uuid noteID, std::string name, std::string relativePath, std::string contentType);

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static Attachment fromJson(const json::Json& object);
    /// Decodes stored JSON bytes (the fast path, falling back to fromJson).
    static Attachment fromPayload(ByteView bytes);

    friend bool operator==(const Attachment&, const Attachment&) = default;
};

/// The display preference of one tag.
struct TagPreference {
    Uuid id;
    /// The tag's full path without "#", such as work/meetings.
    std::string name;
    /// Name of a symbol image.
    std::string icon;
    bool isPinned = false;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static TagPreference fromJson(const json::Json& object);
    /// Decodes stored JSON bytes (the fast path, falling back to fromJson).
    static TagPreference fromPayload(ByteView bytes);

    friend bool operator==(const TagPreference&, const TagPreference&) = default;
};

/// Whether the tag path `path` covers `tag`: the tag itself or a tag below it
/// (`path` + "/" + ...). Exact and case-sensitive.
bool tagPathCovers(const std::string& path, const std::string& tag);

/// One resolved wiki link.
struct NoteLink {
    Uuid id;
    /// The note whose text holds the reference.
    Uuid sourceID;
    /// The note the reference opens.
    Uuid targetID;
    /// The reference's title text.
    std::string label;
    /// The reference's heading part, when it has one.
    std::optional<std::string> heading;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static NoteLink fromJson(const json::Json& object);
    /// Decodes stored JSON bytes (the fast path, falling back to fromJson).
    static NoteLink fromPayload(ByteView bytes);

    friend bool operator==(const NoteLink&, const NoteLink&) = default;
};

/// One entry of the outgoing sync queue.
struct PendingChange {
    /// "note-", "attachment-" or "tag-" followed by the item's id.
    std::string recordName;
    /// "Note", "Attachment" or "TagPreference".
    std::string kind;
    /// The revision the queued change carries.
    std::int64_t revision = 0;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static PendingChange fromJson(const json::Json& object);

    friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

/// The browse filter of note lists and saved searches.
class LibraryFilter {
public:
    /// The cases in declaration order.
    enum class Kind { all, untagged, tasks, archive, trash, tag };

    /// The whole library (the default).
    LibraryFilter() = default;
    static LibraryFilter all() { return LibraryFilter(Kind::all, {}); }
    static LibraryFilter untagged() { return LibraryFilter(Kind::untagged, {}); }
    static LibraryFilter tasks() { return LibraryFilter(Kind::tasks, {}); }
    static LibraryFilter archive() { return LibraryFilter(Kind::archive, {}); }
    static LibraryFilter trash() { return LibraryFilter(Kind::trash, {}); }
    /// The notes carrying the tag `path` or a tag below it.
    static LibraryFilter tag(std::string path) { return LibraryFilter(Kind::tag, std::move(path)); }

    Kind kind() const { return kind_; }
    /// The tag's full path; empty for every other case.
    const std::string& tagPath() const { return tag_; }

    /// Display title: "All Notes", "Untagged", "Tasks", "Archive", "Trash", or
    /// the last "/"-separated component of the tag path.
    std::string title() const;
    /// Name of the system symbol image of the case.
    std::string symbol() const;

    /// {"all":{}} ... {"tag":{"_0":path}}.
    json::Json toJson() const;
    /// Throws json::DecodingError unless the object holds exactly one known case.
    static LibraryFilter fromJson(const json::Json& value);

    friend bool operator==(const LibraryFilter&, const LibraryFilter&) = default;

private:
    LibraryFilter(Kind kind, std::string tag) : kind_(kind), tag_(std::move(tag)) {}

    Kind kind_ = Kind::all;
    std::string tag_;
};

/// Why a history version of a note was recorded; stored as its raw text.
enum class NoteHistoryReason { edit, organization, attachment, linkUpdate, protectionChange, beforeRestore };

/// The raw text of a reason ("edit", "organization", ...).
std::string rawValue(NoteHistoryReason reason);
/// The reason of a raw text; nothing for an unknown one.
std::optional<NoteHistoryReason> noteHistoryReason(const std::string& raw);

/// The compact JSON bytes of a record, as the store writes payloads.
template <class Record>
Data encodedRecord(const Record& record) {
    return json::dumpData(record.toJson());
}

/// The JSON array of `records`, each written by its `toJson()`.
template <class Record>
json::Json encodedList(const std::vector<Record>& records) {
    json::Json out = json::Json::array();
    for (const auto& record : records) out.push_back(record.toJson());
    return out;
}

/// The records of the JSON array `array`, each read by `Record::fromJson`.
template <class Record>
std::vector<Record> decodedList(const json::Json& array) {
    std::vector<Record> out;
    out.reserve(array.size());
    for (const auto& element : array) out.push_back(Record::fromJson(element));
    return out;
}

/// A record decoded from JSON bytes, strictly and with the nesting limit.
template <class Record>
Record decodedRecord(ByteView bytes) {
    if constexpr (requires { Record::fromPayload(bytes); }) {
        return Record::fromPayload(bytes);
    } else {
        return Record::fromJson(json::parse(bytes));
    }
}

}  // namespace yelk

template <>
struct std::hash<yelk::LibraryFilter> {
    std::size_t operator()(const yelk::LibraryFilter& filter) const noexcept {
        return std::hash<std::string>()(filter.tagPath()) * 7 + static_cast<std::size_t>(filter.kind());
    }
};
