#include "YelkCore/Store/LostAttachmentRecords.hpp"

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view namedAssetScheme = "yelk-asset://";

/// The type's file name extension of an attachment named `name`, as a file
/// brought in under that name is named.
std::string extensionOfNamed(const std::string& name) {
    const fs::path path(name);
    const std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
    return platform::UniformType::forExtension(extension).extension.value_or("asset");
}

}  // namespace

std::vector<LostAttachmentRecords::Named> LostAttachmentRecords::named(const std::string& markdown) {
    std::vector<Named> out;
    if (markdown.find(namedAssetScheme) == std::string::npos) return out;
    const std::u16string units = text::utf16(markdown);
    for (const auto& token : MarkdownEngine::tokens(markdown)) {
        using Case = MarkdownToken::Kind::Case;
        const std::string& target = token.kind.text();
        if ((!token.kind.is(Case::link) && !token.kind.is(Case::image)) || !target.starts_with(namedAssetScheme)) continue;
        const auto id = Uuid::parse(std::string_view(target).substr(namedAssetScheme.size()));
        if (!id || std::any_of(out.begin(), out.end(), [&](const Named& a) { return a.id == *id; })) continue;
        // "![name](…)" or "[name](…)", with "\", "[" and "]" in the name escaped.
        const std::string whole = text::utf8(std::u16string_view(units).substr(
            static_cast<std::size_t>(token.range.location), static_cast<std::size_t>(token.range.length)));
        const std::size_t open = whole.find('[');
        const std::size_t close = whole.rfind("](");
        std::string name;
        for (std::size_t i = open + 1; open != std::string::npos && close != std::string::npos && i < close; ++i) {
            if (whole[i] == '\\' && i + 1 < close) ++i;
            name += whole[i];
        }
        out.push_back({*id, std::move(name)});
    }
    return out;
}

void LostAttachmentRecords::note(const Note& note) {
    if (note.isDeleted) return;
    if (note.isProtected()) {
        protectedNotes_.insert(note.id);
    } else {
        named_.emplace(note.id, named(note.markdown));
    }
}

void LostAttachmentRecords::record(const Attachment& attachment) {
    records_.insert(attachment.id);
    files_.insert(attachment.relativePath);
}

void LostAttachmentRecords::version(const NoteVersion& version) {
    for (const auto& kept : version.attachments) {
        versions_.emplace(kept.attachment.id, kept);
        versionedFiles_.insert(kept.attachment.relativePath);
        versionedDigests_.insert(kept.contentID);
    }
}

void LostAttachmentRecords::backedUp(const Attachment& attachment, const std::string& digest) {
    backedUp_.emplace(attachment.id, std::make_pair(attachment, digest));
}

std::set<Uuid> LostAttachmentRecords::unrecorded() const {
    std::set<Uuid> out;
    for (const auto& [noteID, attachments] : named_) {
        for (const auto& attachment : attachments) {
            if (!records_.count(attachment.id)) out.insert(attachment.id);
        }
    }
    return out;
}

std::vector<LostAttachmentRecords::Found> LostAttachmentRecords::find(const fs::path& folder,
                                                                      const fs::path* versionedOnly) const {
    // The files no record names, by name: those of `folder` first.
    std::map<std::string, fs::path> unnamed;
    const auto list = [&](const fs::path& in) {
        try {
            for (const auto& name : files::contents(in)) {
                const auto item = files::properties(in / name);
                if (!item || item->kind != files::Kind::regular || files_.count(name)) continue;
                unnamed.emplace(name, in);
            }
        } catch (const files::FileError&) {
            // A folder that cannot be listed offers no file.
        }
    };
    list(folder);
    if (versionedOnly) list(*versionedOnly);

    // A record kept whole (in a version, or a backup) goes to its own file,
    // where its note still names it and the file's digest is the one kept.
    std::vector<Found> found;
    std::set<Uuid> given;
    const auto take = [&](const Attachment& record, const std::string& digest) {
        if (records_.count(record.id) || given.count(record.id)) return;
        const bool isProtected = protectedNotes_.count(record.noteID) > 0;
        const auto note = named_.find(record.noteID);
        const bool named = note != named_.end() && std::any_of(note->second.begin(), note->second.end(),
                                                                [&](const Named& a) { return a.id == record.id; });
        if (record.isEncrypted != isProtected || (!isProtected && !named)) return;
        const auto file = unnamed.find(record.relativePath);
        if (file == unnamed.end()) return;
        try {
            if (crypto::hexString(crypto::sha256(file->second / file->first)) != digest) return;
        } catch (const std::exception&) {
            return;  // a file that cannot be read is no file at hand
        }
        found.push_back({record, file->second});
        given.insert(record.id);
        unnamed.erase(file);
    };
    for (const auto& [id, kept] : versions_) take(kept.attachment, kept.contentID);
    for (const auto& [id, kept] : backedUp_) take(kept.first, kept.second);

    // The rest, by type: the attachments named without a record that no
    // version holds, and the files of `folder` that neither a record nor a
    // version names.
    std::map<std::string, std::vector<std::pair<Uuid, const Named*>>> wanted;
    for (const auto& [noteID, attachments] : named_) {
        for (const auto& attachment : attachments) {
            if (records_.count(attachment.id) || versions_.count(attachment.id) || given.count(attachment.id)) continue;
            wanted[extensionOfNamed(attachment.name)].emplace_back(noteID, &attachment);
        }
    }
    const auto versioned = [&](const fs::path& file) {
        if (versionedFiles_.count(file.filename().string())) return true;
        try {
            return versionedDigests_.count(crypto::hexString(crypto::sha256(file))) > 0;
        } catch (const std::exception&) {
            return true;  // a file that cannot be read is offered to no note
        }
    };
    std::map<std::string, std::vector<std::string>> offered;
    for (const auto& [name, in] : unnamed) {
        const fs::path path(name);
        if (in != folder || !path.has_extension()) continue;
        const std::string extension = path.extension().string().substr(1);
        if (!wanted.count(extension) || versioned(in / name)) continue;
        offered[extension].push_back(name);
    }
    for (const auto& [extension, attachments] : wanted) {
        const auto candidates = offered.find(extension);
        if (attachments.size() != 1 || candidates == offered.end() || candidates->second.size() != 1) continue;
        const auto& [noteID, attachment] = attachments.front();
        const std::string& file = candidates->second.front();
        Attachment record(attachment->id, noteID, attachment->name.empty() ? file : attachment->name, file,
                          platform::UniformType::forExtension(extension).identifier);
        found.push_back({std::move(record), folder});
    }
    giveBackedUpText(found);
    return found;
}

void LostAttachmentRecords::giveBackedUpText(std::vector<Found>& found) const {
    // The text read from a picture or a PDF is no part of a version, nor of
    // a record paired by type: a backup's record of the same file (by its
    // digest) gives it back; the rest is read from the file again later.
    std::map<std::string, const std::string*> textOf;
    for (const auto& [id, kept] : backedUp_) {
        if (!kept.first.isEncrypted && !kept.first.extractedText.empty()) textOf.emplace(kept.second, &kept.first.extractedText);
    }
    if (textOf.empty()) return;
    for (auto& one : found) {
        if (one.record.isEncrypted || !one.record.extractedText.empty()) continue;
        try {
            const auto text = textOf.find(crypto::hexString(crypto::sha256(one.folder / one.record.relativePath)));
            if (text != textOf.end()) one.record.extractedText = *text->second;
        } catch (const std::exception&) {
            // A file that cannot be read has its text read again later, or none.
        }
    }
}

}  // namespace yelk
