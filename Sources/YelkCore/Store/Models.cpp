/*
 * Converts the store's records to and from JSON: encryption envelopes, notes, attachments, tag
 * preferences, links, versions, pending changes, library filters and history reasons. Each decoder
 * is written once as a template over json::Reader and json::FastReader; the overloads in the first
 * unnamed namespace give both readers the same calls. Stored bytes go through fromPayloadBytes,
 * which tries the fast reader first and falls back to the canonical one. Note also derives text
 * from its markdown (excerpt, word count, resolved asset references) and can be salvaged field by
 * field from a damaged payload, with the row's columns filling gaps. Filters and history reasons
 * are looked up in fixed tables indexed by the enum value.
 */
#include "YelkCore/Store/Models.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "Platform/FastJson.hpp"
#include "Platform/JsonSalvage.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteHistory.hpp"

namespace yelk {

using json::Json;
using json::FastReader;
using json::Reader;

namespace {

// The prefix in note text that comes right before an attachment id; resolvedAssetReferences swaps
// the id that follows it.
constexpr std::string_view assetScheme = "yelk-asset://";
// Counted in characters, not bytes, by text::hasMoreCharactersThan and text::characterPrefix in
// Note::excerpt.
constexpr std::int64_t excerptLength = 160;

Json encodeStrings(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(v);
    return out;
}

// The decoders below are written once, as templates over the two readers:
// json::Reader (a parsed document, canonical) and json::FastReader (stored
// payloads, fast). These overloads give both the same shape.

std::vector<std::string> strings(const Reader& r, const std::string& key) {
    // Each element is decoded with its index in the error context, so a bad third tag is reported
    // as "tags[2]".
    const Json& array = r.array(key);
    std::vector<std::string> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        out.push_back(json::decodeString(array[i], key + "[" + std::to_string(i) + "]"));
    }
    return out;
}
// The fast reader has its own string-array accessor; this overload only gives it the canonical
// one's shape.
std::vector<std::string> strings(const FastReader& r, const std::string& key) { return r.strings(key); }

std::optional<std::vector<double>> optionalNumbers(const Reader& r, const std::string& key) {
    // An absent key gives nullopt, while an empty array gives an empty vector, so callers can tell
    // "no crop" from "crop with no values".
    const Json* array = r.optionalArray(key);
    if (!array) return std::nullopt;
    std::vector<double> out;
    for (std::size_t i = 0; i < array->size(); ++i) {
        out.push_back(json::decodeNumber((*array)[i], key + "[" + std::to_string(i) + "]"));
    }
    return out;
}
std::optional<std::vector<double>> optionalNumbers(const FastReader& r, const std::string& key) {
    return r.optionalNumbers(key);
}

// Every value of the object must be a string; one that is not throws with the context "<key> (an
// entry)".
std::optional<std::map<std::string, std::string>> optionalStringMap(const Reader& r, const std::string& key) {
    const Json* object = r.optionalObject(key);
    if (!object) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = object->begin(); it != object->end(); ++it) {
        // The entry's key is the record's own text: not told.
        out[it.key()] = json::decodeString(it.value(), key + " (an entry)");
    }
    return out;
}
std::optional<std::map<std::string, std::string>> optionalStringMap(const FastReader& r, const std::string& key) {
    return r.optionalStringMap(key);
}

std::optional<Reader> optionalObject(const Reader& r, const std::string& key) {
    const Json* object = r.optionalObject(key);
    if (!object) return std::nullopt;
    // The nested reader is named by the key, so its errors name the field they came from.
    return Reader(*object, key);
}
std::optional<FastReader> optionalObject(const FastReader& r, const std::string& key) {
    return r.optionalObject(key);
}

/// The nested object under `key`; `context` names it in the canonical errors.
Reader object(const Reader& r, const std::string& key, const char* context) { return Reader(r.objectValue(key), context); }
// The context is ignored here: only the canonical reader's errors carry it.
FastReader object(const FastReader& r, const std::string& key, const char*) { return r.object(key); }

/// The objects of the array under `key`, each decoded by `decode`.
template <class Element>
std::vector<Element> objects(const Reader& r, const std::string& key, const char* context,
                             Element (*decode)(const Reader&)) {
    const Json& array = r.array(key);
    std::vector<Element> out;
    out.reserve(array.size());
    // Each element gets its own Reader named by `context`, so an error names the element's type,
    // not the array key.
    for (const auto& element : array) out.push_back(decode(Reader(element, context)));
    return out;
}
template <class Element>
std::vector<Element> objects(const FastReader& r, const std::string& key, const char*,
                             Element (*decode)(const FastReader&)) {
    std::vector<Element> out;
    for (const auto& element : r.objects(key)) out.push_back(decode(element));
    return out;
}

/// Decodes stored bytes with `decode` over the fast reader; anything that
/// path refuses is decoded canonically, which gives the value or the error.
template <class Record>
Record fromPayloadBytes(ByteView bytes, const char* name, Record (*fast)(const FastReader&),
                        Record (*canonical)(const Reader&)) {
    if (auto record = json::readFast<Record>(bytes, fast)) return std::move(*record);
    // Reached only when readFast gave nothing; `name` becomes the root context of the canonical
    // errors, such as "Note".
    return canonical(Reader(json::parse(bytes), name));
}

/// A number for the JSON text; JSON has no form for NaN or infinity, so such
/// a value fails the encoding instead of turning into null.
double finite(double value, const char* field) {
    // The message names the field, e.g. a NaN createdAt throws "Note.createdAt is not a finite
    // number".
    if (!std::isfinite(value)) throw std::invalid_argument(std::string(field) + " is not a finite number");
    return value;
}

}  // namespace

// --- EncryptionEnvelope -------------------------------------------------------

bool EncryptionEnvelope::hasSameKey(const EncryptionEnvelope& other) const {
    // The body is left out: two envelopes from the same password and key material count as the
    // same key even when they seal different text.
    return version == other.version && salt == other.salt && rounds == other.rounds && wrappedKey == other.wrappedKey;
}

Json EncryptionEnvelope::toJson() const {
    // Binary fields go through json::encode; version and rounds are written as plain numbers.
    return Json{{"version", version},
                {"salt", json::encode(salt)},
                {"rounds", rounds},
                {"wrappedKey", json::encode(wrappedKey)},
                {"body", json::encode(body)}};
}

namespace {

template <class R>
EncryptionEnvelope decodeEnvelope(const R& r) {
    // Every field is read through a non-optional accessor, so an envelope lacking any of them does
    // not decode.
    EncryptionEnvelope e;
    e.version = r.integer("version");
    e.salt = r.data("salt");
    e.rounds = r.integer("rounds");
    e.wrappedKey = r.data("wrappedKey");
    e.body = r.data("body");
    return e;
}

}  // namespace

EncryptionEnvelope EncryptionEnvelope::fromJson(const Json& object) {
    // The canonical reader alone, for a document that is already parsed.
    return decodeEnvelope(Reader(object, "EncryptionEnvelope"));
}

EncryptionEnvelope EncryptionEnvelope::fromPayload(ByteView bytes) {
    return fromPayloadBytes<EncryptionEnvelope>(bytes, "EncryptionEnvelope", decodeEnvelope<FastReader>,
                                                decodeEnvelope<Reader>);
}

// --- Note ---------------------------------------------------------------------

Note::Note(Uuid id, std::string markdown, Date createdAt)
    : id(id),
      title(MarkdownEngine::title(markdown)),
      markdown(std::move(markdown)),
      tags(MarkdownEngine::tags(this->markdown)),
      createdAt(createdAt),
      modifiedAt(createdAt) {}

// A protected note's markdown is sealed, so it gets a fixed label. Otherwise the non-empty lines
// of the plain text are joined by single spaces, so "Title", "", "Body" gives "Title Body", and
// the result is cut to 160 characters.
std::string Note::excerpt() const {
    if (isProtected()) return "Protected note";
    std::string plain = MarkdownEngine::plainText(markdown);
    std::string joined;
    for (auto line : MarkdownEngine::lines(plain)) {
        if (line.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
        // Stops joining once the text is past the limit, so a long note is not joined whole just
        // to be cut.
        if (text::hasMoreCharactersThan(joined, excerptLength)) break;
    }
    return text::characterPrefix(joined, excerptLength);
}

// Counts each step from whitespace to non-whitespace over the raw markdown's code points, so
// markup counts too: "# Hello  world" gives 3.
std::int64_t Note::wordCount() const {
    std::int64_t count = 0;
    bool inWord = false;
    for (char32_t c : text::codePoints(markdown)) {
        bool space = text::isUnicodeWhiteSpace(c);
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

std::string Note::resolvedAssetReferences(const std::string& text) const {
    // Without aliases, or with an empty map, the text is returned as it is.
    if (!assetAliases || assetAliases->empty()) return text;
    // Longest alias first, so that of two aliases where one begins the other
    // the whole reference is replaced.
    std::vector<const std::pair<const std::string, std::string>*> entries;
    for (const auto& entry : *assetAliases) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](auto* a, auto* b) { return a->first.size() > b->first.size(); });

    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        // Only the id right after each scheme is checked; alias text elsewhere in the note is left
        // as it is.
        std::size_t found = text.find(assetScheme, position);
        if (found == std::string::npos) break;
        std::size_t idStart = found + assetScheme.size();
        // Copies everything up to and including the scheme, then tries the aliases at the id's
        // start.
        out.append(text, position, idStart - position);
        position = idStart;
        for (const auto* entry : entries) {
            if (text.compare(idStart, entry->first.size(), entry->first) == 0) {
                out += entry->second;
                // On a match the alias is skipped in the source. With no match, position stays at
                // the id, and the id is copied unchanged with the next chunk.
                position = idStart + entry->first.size();
                break;
            }
        }
    }
    // The tail after the last scheme, or the whole text when there is none.
    out.append(text, position, std::string::npos);
    return out;
}

// Clears the save bookkeeping, so that comparing two copies sees no difference from revision or
// modification time alone.
Note Note::comparable() const {
    Note copy = *this;
    copy.revision = 0;
    copy.modifiedAt = copy.createdAt;
    return copy;
}

Json Note::toJson() const {
    // Dates pass through finite, so a NaN or infinite date throws std::invalid_argument instead of
    // writing a null.
    Json out{{"id", json::encode(id)},
             {"title", title},
             {"markdown", markdown},
             {"tags", encodeStrings(tags)},
             {"createdAt", finite(createdAt.sinceReference, "Note.createdAt")},
             {"modifiedAt", finite(modifiedAt.sinceReference, "Note.modifiedAt")},
             {"isPinned", isPinned},
             {"isArchived", isArchived},
             {"isTrashed", isTrashed},
             {"isDeleted", isDeleted},
             {"revision", revision}};
    if (encryption) out["encryption"] = encryption->toJson();
    // Written only when present, so an absent alias map and an empty one stay distinct in the
    // JSON.
    if (assetAliases) {
        Json aliases = Json::object();
        for (const auto& [alias, target] : *assetAliases) aliases[alias] = target;
        out["assetAliases"] = std::move(aliases);
    }
    return out;
}

namespace {

template <class R>
Note decodeNote(const R& r) {
    // Title and tags are read as stored, not derived again from the markdown as the constructor
    // and salvaged do.
    Note n;
    n.id = r.uuid("id");
    n.title = r.string("title");
    n.markdown = r.string("markdown");
    n.tags = strings(r, "tags");
    n.createdAt = r.date("createdAt");
    n.modifiedAt = r.date("modifiedAt");
    n.isPinned = r.boolean("isPinned");
    n.isArchived = r.boolean("isArchived");
    n.isTrashed = r.boolean("isTrashed");
    n.isDeleted = r.boolean("isDeleted");
    n.revision = r.integer("revision");
    // Both optional: a missing "encryption" or "assetAliases" key leaves the field empty.
    if (auto envelope = optionalObject(r, "encryption")) n.encryption = decodeEnvelope(*envelope);
    n.assetAliases = optionalStringMap(r, "assetAliases");
    return n;
}

}  // namespace

Note Note::fromJson(const Json& object) { return decodeNote(Reader(object, "Note")); }

Note Note::fromPayload(ByteView bytes) {
    return fromPayloadBytes<Note>(bytes, "Note", decodeNote<FastReader>, decodeNote<Reader>);
}

std::optional<Note> Note::salvaged(ByteView payload, const RowColumns& row) {
    // The envelope's own keys are listed too, so a damaged payload can still give a nested
    // encryption object.
    static const std::vector<std::string_view> keys{"assetAliases", "createdAt", "encryption", "id",
                                                    "isArchived",   "isDeleted", "isPinned",   "isTrashed",
                                                    "markdown",     "modifiedAt", "revision",  "tags",
                                                    "title",
                                                    // The envelope's.
                                                    "version",      "salt",      "rounds",     "wrappedKey",
                                                    "body"};
    const Json object = json::salvageObject(payload, keys);
    const Reader r(object, "Note");
    // Each field as it reads, or nothing.
    const auto read = [](const auto& field) -> std::optional<decltype(field())> {
        try {
            return field();
        } catch (const json::DecodingError&) {
            return std::nullopt;
        }
    };
    // A note marked deleted in either the payload or its row is not salvaged.
    if (read([&] { return r.boolean("isDeleted"); }).value_or(false) || row.isDeleted) return std::nullopt;
    Note note;
    // A protected note must keep a readable envelope, or nothing is salvaged. Its markdown stays
    // empty; the title falls back to the row's sanitized title and the tags to none.
    if (row.isProtected || object.contains("encryption")) {
        const auto envelope = read([&] { return decodeEnvelope(Reader(r.objectValue("encryption"), "encryption")); });
        if (!envelope) return std::nullopt;
        note.encryption = *envelope;
        note.title = read([&] { return r.string("title"); }).value_or(text::sanitizedUtf8(row.title));
        note.tags = read([&] { return strings(r, "tags"); }).value_or(std::vector<std::string>{});
    } else {
        // An unprotected note needs non-empty markdown; its title and tags are then derived from
        // that markdown.
        const auto markdown = read([&] { return r.string("markdown"); });
        if (!markdown || markdown->empty()) return std::nullopt;
        note.markdown = *markdown;
        note.title = MarkdownEngine::title(note.markdown);
        note.tags = MarkdownEngine::tags(note.markdown);
    }
    // The row's id wins over the payload's; with neither, the note gets a default Uuid.
    note.id = row.id ? *row.id : read([&] { return r.uuid("id"); }).value_or(Uuid());
    const auto modified = read([&] { return r.date("modifiedAt"); });
    const auto created = read([&] { return r.date("createdAt"); });
    const bool rowModified = row.modified && std::isfinite(*row.modified);
    // Order: payload modifiedAt, then the row's finite Unix time, then payload createdAt, then
    // Date(). With no dates in the payload and row modified 1.7e9, both dates come from the row.
    note.modifiedAt = modified ? *modified : rowModified ? Date::fromUnix(*row.modified) : created.value_or(Date());
    note.createdAt = created.value_or(note.modifiedAt);
    // Flags prefer the payload and fall back to the row's columns; revision falls back to 0.
    note.isPinned = read([&] { return r.boolean("isPinned"); }).value_or(row.isPinned);
    note.isArchived = read([&] { return r.boolean("isArchived"); }).value_or(row.isArchived);
    note.isTrashed = read([&] { return r.boolean("isTrashed"); }).value_or(row.isTrashed);
    note.revision = read([&] { return r.integer("revision"); }).value_or(0);
    // An alias map that fails to decode becomes no aliases rather than dropping the note.
    note.assetAliases = read([&] { return optionalStringMap(r, "assetAliases"); }).value_or(std::nullopt);
    return note;
}

// --- Attachment ---------------------------------------------------------------

Attachment::Attachment(Uuid id, Uuid noteID, std::string name, std::string relativePath, std::string contentType)
    : id(id),
      noteID(noteID),
      name(std::move(name)),
      relativePath(std::move(relativePath)),
      contentType(std::move(contentType)) {}

Json Attachment::toJson() const {
    // extractedText and isEncrypted are always written; displayWidth and crop only when present,
    // each checked by finite.
    Json out{{"id", json::encode(id)},
             {"noteID", json::encode(noteID)},
             {"name", name},
             {"relativePath", relativePath},
             {"contentType", contentType},
             {"extractedText", extractedText},
             {"isEncrypted", isEncrypted}};
    if (displayWidth) out["displayWidth"] = finite(*displayWidth, "Attachment.displayWidth");
    if (crop) {
        Json values = Json::array();
        for (double v : *crop) values.push_back(finite(v, "Attachment.crop"));
        out["crop"] = std::move(values);
    }
    return out;
}

namespace {

template <class R>
Attachment decodeAttachment(const R& r) {
    Attachment a;
    a.id = r.uuid("id");
    a.noteID = r.uuid("noteID");
    a.name = r.string("name");
    a.relativePath = r.string("relativePath");
    a.contentType = r.string("contentType");
    a.extractedText = r.string("extractedText");
    a.isEncrypted = r.boolean("isEncrypted");
    // displayWidth and crop are optional: an absent key leaves them empty.
    a.displayWidth = r.optionalNumber("displayWidth");
    a.crop = optionalNumbers(r, "crop");
    return a;
}

}  // namespace

Attachment Attachment::fromJson(const Json& object) { return decodeAttachment(Reader(object, "Attachment")); }

Attachment Attachment::fromPayload(ByteView bytes) {
    return fromPayloadBytes<Attachment>(bytes, "Attachment", decodeAttachment<FastReader>, decodeAttachment<Reader>);
}

// --- TagPreference, NoteLink, PendingChange ------------------------------------

bool tagPathCovers(const std::string& path, const std::string& tag) {
    // True when `path` is `tag` itself or one of its ancestors at a "/" boundary: "work" covers
    // "work" and "work/a" but not "workshop".
    return tag.size() >= path.size() && tag.compare(0, path.size(), path) == 0 &&
           (tag.size() == path.size() || tag[path.size()] == '/');
}

Json TagPreference::toJson() const {
    return Json{{"id", json::encode(id)}, {"name", name}, {"icon", icon}, {"isPinned", isPinned}};
}

namespace {

template <class R>
TagPreference decodeTagPreference(const R& r) {
    // Brace order must follow TagPreference's field order: id, name, icon, isPinned.
    return TagPreference{r.uuid("id"), r.string("name"), r.string("icon"), r.boolean("isPinned")};
}

template <class R>
NoteLink decodeNoteLink(const R& r) {
    // Only the heading is optional; the ids and the label are required.
    return NoteLink{r.uuid("id"), r.uuid("sourceID"), r.uuid("targetID"), r.string("label"),
                    r.optionalString("heading")};
}

}  // namespace

TagPreference TagPreference::fromJson(const Json& object) {
    return decodeTagPreference(Reader(object, "TagPreference"));
}

TagPreference TagPreference::fromPayload(ByteView bytes) {
    return fromPayloadBytes<TagPreference>(bytes, "TagPreference", decodeTagPreference<FastReader>,
                                           decodeTagPreference<Reader>);
}

Json NoteLink::toJson() const {
    Json out{{"id", json::encode(id)},
             {"sourceID", json::encode(sourceID)},
             {"targetID", json::encode(targetID)},
             {"label", label}};
    // Omitted when absent, so decoding gives nullopt back.
    if (heading) out["heading"] = *heading;
    return out;
}

NoteLink NoteLink::fromJson(const Json& object) { return decodeNoteLink(Reader(object, "NoteLink")); }

NoteLink NoteLink::fromPayload(ByteView bytes) {
    return fromPayloadBytes<NoteLink>(bytes, "NoteLink", decodeNoteLink<FastReader>, decodeNoteLink<Reader>);
}

// --- NoteHistoryAttachment, NoteVersion ----------------------------------------
// Versions are most of a library's stored records, so they are decoded here
// over both readers like the records they hold.

namespace {

template <class R>
NoteHistoryAttachment decodeHistoryAttachment(const R& r) {
    // The nested "attachment" is decoded like a stored record; contentID is the digest that
    // LostAttachmentRecords compares with a file's SHA-256 hex.
    return NoteHistoryAttachment{decodeAttachment(object(r, "attachment", "Attachment")), r.string("contentID")};
}

template <class R>
NoteVersion decodeVersion(const R& r) {
    NoteVersion v;
    v.id = r.uuid("id");
    // The nested note is decoded by the same reader kind as the version around it.
    v.note = decodeNote(object(r, "note", "Note"));
    v.recordedAt = r.date("recordedAt");
    const std::string reason = r.string("reason");
    // The reason must be one of the names in reasonNames; any other is reported through r.fail.
    if (auto known = noteHistoryReason(reason)) {
        v.reason = *known;
    } else {
        r.fail("reason", "is not a history reason");
    }
    // Attachments and links are required arrays; encryptedLinks is optional data.
    v.attachments = objects(r, "attachments", "NoteHistoryAttachment", decodeHistoryAttachment<R>);
    v.links = objects(r, "links", "NoteLink", decodeNoteLink<R>);
    v.encryptedLinks = r.optionalData("encryptedLinks");
    return v;
}

}  // namespace

NoteHistoryAttachment NoteHistoryAttachment::fromJson(const Json& object) {
    return decodeHistoryAttachment(Reader(object, "NoteHistoryAttachment"));
}

NoteVersion NoteVersion::fromJson(const Json& object) { return decodeVersion(Reader(object, "NoteVersion")); }

NoteVersion NoteVersion::fromPayload(ByteView bytes) {
    return fromPayloadBytes<NoteVersion>(bytes, "NoteVersion", decodeVersion<FastReader>, decodeVersion<Reader>);
}

Json PendingChange::toJson() const {
    return Json{{"recordName", recordName}, {"kind", kind}, {"revision", revision}};
}

PendingChange PendingChange::fromJson(const Json& object) {
    // The canonical reader alone: pending changes have no fromPayload.
    Reader r(object, "PendingChange");
    return PendingChange{r.string("recordName"), r.string("kind"), r.integer("revision")};
}

// --- LibraryFilter ------------------------------------------------------------

namespace {

struct FilterCase {
    LibraryFilter::Kind kind;
    const char* name;
    const char* title;
    const char* symbol;
};

// filterCase indexes this table by the enum's value, so each row must sit at its Kind's position.
// The tag row's title is empty because title() shows the tag itself.
constexpr std::array<FilterCase, 6> filterCases{{
    {LibraryFilter::Kind::all, "all", "All Notes", "square.stack"},
    {LibraryFilter::Kind::untagged, "untagged", "Untagged", "tray"},
    {LibraryFilter::Kind::tasks, "tasks", "Tasks", "checkmark.circle"},
    {LibraryFilter::Kind::archive, "archive", "Archive", "archivebox"},
    {LibraryFilter::Kind::trash, "trash", "Trash", "trash"},
    {LibraryFilter::Kind::tag, "tag", "", "number"},
}};

const FilterCase& filterCase(LibraryFilter::Kind kind) { return filterCases[static_cast<std::size_t>(kind)]; }

}  // namespace

// A tag filter shows the tag's last path segment: "work/projects" gives "projects", and "inbox"
// (no slash) gives "inbox".
std::string LibraryFilter::title() const {
    if (kind_ != Kind::tag) return filterCase(kind_).title;
    auto slash = tag_.rfind('/');
    return slash == std::string::npos ? tag_ : tag_.substr(slash + 1);
}

std::string LibraryFilter::symbol() const { return filterCase(kind_).symbol; }

Json LibraryFilter::toJson() const {
    // A tag filter encodes its name as the case's value; the other cases encode just their name.
    if (kind_ == Kind::tag) return json::enumCaseWithValue("tag", tag_);
    return json::enumCase(filterCase(kind_).name);
}

// Expects an object with exactly one case key: none, or two such as {"all":…,"trash":…}, throws
// DecodingError.
LibraryFilter LibraryFilter::fromJson(const Json& value) {
    const std::string context = "LibraryFilter";
    if (!value.is_object()) throw json::DecodingError(context + ": expected an object with one case");
    const FilterCase* found = nullptr;
    for (const auto& candidate : filterCases) {
        if (!value.contains(candidate.name)) continue;
        if (found) throw json::DecodingError(context + ": expected exactly one case, found more");
        found = &candidate;
    }
    if (!found) throw json::DecodingError(context + ": expected one of the cases all, untagged, tasks, archive, trash, tag");
    Reader payload(value.at(found->name), context + "." + found->name);
    // For example {"tag":{"_0":"work/a"}} gives a tag filter for "work/a"; the other cases ignore
    // their payload's contents.
    if (found->kind == Kind::tag) return tag(payload.string("_0"));
    return LibraryFilter(found->kind, {});
}

// --- NoteHistoryReason --------------------------------------------------------

namespace {

// rawValue indexes this table by the enum's value, so the order must match NoteHistoryReason's.
constexpr std::array<std::pair<NoteHistoryReason, const char*>, 6> reasonNames{{
    {NoteHistoryReason::edit, "edit"},
    {NoteHistoryReason::organization, "organization"},
    {NoteHistoryReason::attachment, "attachment"},
    {NoteHistoryReason::linkUpdate, "linkUpdate"},
    {NoteHistoryReason::protectionChange, "protectionChange"},
    {NoteHistoryReason::beforeRestore, "beforeRestore"},
}};

}  // namespace

std::string rawValue(NoteHistoryReason reason) { return reasonNames[static_cast<std::size_t>(reason)].second; }

// A linear search of the six names; an unknown name gives nullopt, which decodeVersion reports as
// an error.
std::optional<NoteHistoryReason> noteHistoryReason(const std::string& raw) {
    for (const auto& [reason, name] : reasonNames) {
        if (raw == name) return reason;
    }
    return std::nullopt;
}

}  // namespace yelk
