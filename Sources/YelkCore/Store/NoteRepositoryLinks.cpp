// Wiki links: resolving a note's references to target notes, binding an
// ambiguous reference, rewriting references after a rename, re-resolving the
// notes a new or retitled note concerns, and the two link queries.

#include <algorithm>
#include <map>
#include <utility>

#include "Platform/StorageFailure.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

/// The tokenizer of the full-text table (its schema names the same).
constexpr const char* searchTokenizer = "unicode61 remove_diacritics 2";

/// The one live, untrashed note titled exactly `title` (archived, protected
/// and the asking note itself count); nothing when there is none or several.
std::optional<Uuid> uniquelyTitled(const std::string& title, Connection& db) {
    auto rows = db.rows("SELECT id FROM notes WHERE title=? AND deleted=0 AND trashed=0 LIMIT 2", args(title));
    if (rows.size() != 1) return std::nullopt;
    return Uuid::parse(rows.front().text("id"));
}

void insertLink(const NoteLink& link, Connection& db, const char* verb) {
    db.execute(std::string(verb) + " INTO links VALUES (?,?,?,?)",
               args(link.id.string(), link.sourceID.string(), link.targetID.string(), encodedRecord(link)));
}

/// The text of a reference: "[[" + title, "#" + heading when there is one, "]]".
std::string referenceText(const std::string& title, const std::optional<std::string>& heading) {
    return "[[" + title + (heading ? "#" + *heading : std::string()) + "]]";
}

/// `markdown` with every reference written exactly as `oldText` replaced by
/// `newText`, which names `newTitle`. Nothing when the result would not read
/// back as the same references with only those titles changed (a title that
/// holds "#", "]" or a line break, or that opens a code span, would change
/// what the user wrote and lose the link).
std::optional<std::string> rewrittenReferences(const std::string& markdown, const std::string& oldText,
                                               const std::string& newText, const std::string& newTitle) {
    auto references = MarkdownEngine::wikiReferences(markdown);
    std::u16string text = text::utf16(markdown);
    std::u16string oldUnits = text::utf16(oldText);
    std::u16string newUnits = text::utf16(newText);
    std::vector<WikiReference> expected;
    std::vector<TextRange> replaced;
    for (auto reference : references) {
        if (text::substring(text, reference.range) == oldUnits) {
            replaced.push_back(reference.range);
            reference.title = newTitle;
        }
        expected.push_back(std::move(reference));
    }
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        text.replace(static_cast<std::size_t>(it->location), static_cast<std::size_t>(it->length), newUnits);
    }
    std::string result = text::utf8(text);
    if (replaced.empty()) return result;

    auto readBack = MarkdownEngine::wikiReferences(result);
    auto sameReference = [](const WikiReference& a, const WikiReference& b) {
        return a.title == b.title && a.heading == b.heading;
    };
    if (!std::equal(readBack.begin(), readBack.end(), expected.begin(), expected.end(), sameReference)) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

// --- Resolving ------------------------------------------------------------------

void NoteRepository::resolveLinks(const Note& note, Connection& db) {
    resolveLinks(note, MarkdownEngine::wikiReferences(note.markdown), db);
}

void NoteRepository::resolveLinks(const Note& note, const std::vector<WikiReference>& references, Connection& db) {
    std::string source = note.id.string();
    // The first old link of each label and heading: a reference keeps the
    // link it had while its text stays the same, also when its title has
    // meanwhile become ambiguous. Looked up by key, so a note with many
    // references takes time in proportion to them.
    using Key = std::pair<std::string, std::optional<std::string>>;
    std::map<Key, NoteLink> kept;
    // Without references no old link is kept, and none needs reading.
    if (!references.empty()) {
        for (auto& link : decodableRecords<NoteLink>(db, "links", "SELECT rowid AS rowid,id,payload FROM links WHERE sourceID=?",
                                                         args(source))) {
            kept.try_emplace(Key{link.label, link.heading}, std::move(link));
        }
    }
    db.execute("DELETE FROM links WHERE sourceID=?", args(source));
    // Which note a title names cannot change while the references are
    // resolved, so each title is looked up once.
    std::map<std::string, std::optional<Uuid>> targets;
    for (const auto& reference : references) {
        NoteLink link{Uuid(), note.id, Uuid(), reference.title, reference.heading};
        if (auto found = kept.find(Key{reference.title, reference.heading}); found != kept.end()) {
            link.id = found->second.id;
            link.targetID = found->second.targetID;
        } else {
            auto target = targets.find(reference.title);
            if (target == targets.end()) {
                target = targets.emplace(reference.title, uniquelyTitled(reference.title, db)).first;
            }
            if (!target->second) continue;  // unresolved or ambiguous
            link.id = Uuid::random();
            link.targetID = *target->second;
        }
        insertLink(link, db, "INSERT OR REPLACE");
    }
}

std::vector<NoteLink> NoteRepository::readableLinks(Connection& db) const {
    std::vector<NoteLink> readable;
    const SnapshotRows rows(*this, db);
    // Read while the check that found the table damaged builds it again:
    // nothing more to tell.
    rows.readPastDamage(SnapshotRows::List::links, true);
    try {
        rows.payloads(SnapshotRows::List::links, [&](std::string_view payload) {
            try {
                readable.push_back(decodedRecord<NoteLink>(
                    ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())));
            } catch (const std::exception&) {
                // A row that does not decode is resolved again.
            }
        });
    } catch (const db::DatabaseError& error) {
        // What could not be read is resolved again.
        if (!platform::isDamagedDatabase(error)) throw;
    }
    return readable;
}

void NoteRepository::rebuildLinks(const std::vector<NoteLink>& readable, Connection& db) {
    // A protected note keeps none in the clear; a note that does not decode
    // is left out, as every list leaves it out.
    const auto notes =
        decodableRecords<Note>(db, "notes", "SELECT rowid AS rowid, id, title, payload FROM notes WHERE deleted = 0");
    std::set<Uuid> sources;
    for (const auto& note : notes) {
        if (!note.isProtected()) sources.insert(note.id);
    }
    for (const auto& link : readable) {
        if (sources.count(link.sourceID)) insertLink(link, db, "INSERT OR REPLACE");
    }
    for (const auto& note : notes) {
        if (!note.isProtected()) resolveLinks(note, db);
    }
}

void NoteRepository::resolveOtherNotes(const Note& saved, const std::optional<std::string>& oldTitle, Connection& db) {
    // Only references titled with the old or the new title can resolve
    // differently now: the save changed which notes carry those two titles
    // and nothing else. Such a reference is written "[[" + title, so the
    // notes to visit are those whose text holds that; the full-text index
    // narrows them down by the title's words, when it has any.
    std::vector<std::string> titles{saved.title};
    if (oldTitle && *oldTitle != saved.title) titles.push_back(*oldTitle);

    std::string phrases;
    bool indexFinds = true;
    std::string holdsReference;
    std::vector<db::Value> arguments{saved.id.string()};
    for (const auto& title : titles) {
        auto tokens = db.fullTextTokens(searchTokenizer, title);
        if (tokens.empty()) indexFinds = false;
        std::string phrase;
        for (const auto& token : tokens) phrase += (phrase.empty() ? "" : " ") + token;
        phrases += (phrases.empty() ? "\"" : " OR \"") + phrase + "\"";
        holdsReference += (holdsReference.empty() ? "" : " OR ") + std::string("instr(body, ?) > 0");
    }
    std::string within = "SELECT noteID FROM search WHERE ";
    if (indexFinds) {
        within += "search MATCH ? AND ";
        arguments.push_back(phrases);
    }
    within += "(" + holdsReference + ")";
    for (const auto& title : titles) arguments.emplace_back(std::in_place_type<std::string>, "[[" + title);

    auto candidates = decodableRecords<Note>(
        db, "notes",
        "SELECT rowid AS rowid,id,title,payload FROM notes WHERE protected=0 AND deleted=0 AND id<>? AND id IN (" +
            within + ")",
        arguments);
    for (const auto& candidate : candidates) resolveLinks(candidate, db);
}

// --- Rewriting references after a rename ------------------------------------------

void NoteRepository::updateLinkLabels(const Note& target, const std::string&, Connection& db, bool enqueue) {
    // The text to replace comes from each link's own label and heading, so a
    // reference bound under another label is rewritten too.
    auto links = decodableRecords<NoteLink>(db, "links", "SELECT rowid AS rowid,id,payload FROM links WHERE targetID=?",
                                            args(target.id.string()));
    for (auto& link : links) {
        auto source = fetchNote(link.sourceID, db);
        if (!source || source->isProtected() || source->id == target.id) continue;

        Note changed = *source;
        auto rewritten = rewrittenReferences(source->markdown, referenceText(link.label, link.heading),
                                             referenceText(target.title, link.heading), target.title);
        // When the new title cannot be written into the reference, text and
        // label stay as they are, so the reference keeps its link.
        if (rewritten) changed.markdown = std::move(*rewritten);
        changed.revision = raisedRevision(changed.revision);
        changed.modifiedAt = clock_->now();
        changed.title = MarkdownEngine::title(changed.markdown);
        changed.tags = MarkdownEngine::tags(changed.markdown);
        if (source->comparable() != changed.comparable()) {
            checkpoint("links.recordVersion");
            recordVersion(*source, NoteHistoryReason::linkUpdate, false, db);
        }
        write(changed, db, enqueue);

        if (!rewritten) continue;
        link.label = target.title;
        db.execute("UPDATE links SET payload=? WHERE id=?", args(encodedRecord(link), link.id.string()));
    }
}

// --- Binding and queries ------------------------------------------------------------

void NoteRepository::bindLink(const Uuid& sourceID, const Uuid& targetID, const std::string& label,
                              const std::optional<std::string>& heading) {
    NoteLink link{Uuid::random(), sourceID, targetID, label, heading};
    database_->write([&](Connection& db) {
        db.execute("DELETE FROM links WHERE sourceID=? AND json_extract(CAST(payload AS TEXT), '$.label')=?",
                   args(sourceID.string(), label));
        insertLink(link, db, "INSERT");
    });
}

std::vector<Note> NoteRepository::backlinks(const Uuid& id) const {
    return database_->read([&](Connection& db) {
        return decodableRecords<Note>(db, "notes",
                                      "SELECT DISTINCT n.rowid AS rowid,n.id,n.title,n.payload FROM notes n JOIN links l "
                                      "ON n.id=l.sourceID WHERE l.targetID=? AND n.deleted=0 AND n.trashed=0 AND "
                                      "n.protected=0",
                                      args(id.string()));
    });
}

std::vector<NoteLink> NoteRepository::links(const Uuid& id) const {
    return database_->read([&](Connection& db) {
        return decodableRecords<NoteLink>(db, "links", "SELECT rowid AS rowid,id,payload FROM links WHERE sourceID=?",
                                          args(id.string()));
    });
}

}  // namespace yelk
