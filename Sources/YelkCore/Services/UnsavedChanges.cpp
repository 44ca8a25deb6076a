#include "YelkCore/Services/UnsavedChanges.hpp"

#include <algorithm>
#include <regex>
#include <unistd.h>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/NoteCopy.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view keptAssetScheme = "yelk-asset://";
constexpr std::string_view keptDomain = "unsaved changes\n";
/// Bytes of the path's digest a library's folder name keeps.
constexpr std::size_t libraryDigestBytes = 12;

/// The refusal of the kept file `name` for `reason`.
YelkError keptFileRefusal(const std::string& name, const std::string& reason) {
    return YelkError::unavailable("Couldn't bring back \"" + name + "\": " + reason + ".");
}

/// The unsealed attachments `markdown` references, each once, in order.
std::vector<Attachment> referencedPlainAttachments(const std::string& markdown, const NoteRepository& repository) {
    std::vector<Attachment> found;
    for (std::size_t at = markdown.find(keptAssetScheme); at != std::string::npos;
         at = markdown.find(keptAssetScheme, at + 1)) {
        const auto id = Uuid::parse(std::string_view(markdown).substr(at + keptAssetScheme.size(), 36));
        if (!id || std::any_of(found.begin(), found.end(), [&](const Attachment& a) { return a.id == *id; })) continue;
        if (auto attachment = repository.attachment(*id); attachment && !attachment->isEncrypted) {
            found.push_back(std::move(*attachment));
        }
    }
    return found;
}

}  // namespace

std::optional<UnsavedChanges::KeptName> UnsavedChanges::keptName(std::string_view name) {
    static const std::regex pattern(
        R"(^.+ \((unsaved|captured) (\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2})(, \d+)?\)\.(md|json)$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(name.begin(), name.end(), match, pattern)) return std::nullopt;
    const bool capture = match[1].str() == captureWord;
    const bool sealed = match[4].str() == "json";
    // A capture is a new note's Markdown, never a sealed record.
    if (capture && sealed) return std::nullopt;
    return KeptName{match[2].str(), sealed, capture};
}

std::string UnsavedChanges::titleSuffix(const KeptName& name) {
    std::string time = name.time;
    // The name writes the time with dots, as every file system takes them.
    std::replace(time.begin(), time.end(), '.', ':');
    return std::string(MarkdownEngine::keptDraftWords) + time + ")";
}

std::optional<std::string> UnsavedChanges::broughtBackText(const std::string& title, const std::string& markdown) {
    const auto words = MarkdownEngine::cameBackWords(title);
    if (!words) return std::nullopt;
    const std::string suffix = title.substr(*words);
    if (MarkdownEngine::title(markdown).ends_with(suffix)) return std::nullopt;
    return NoteCopy::titledText(markdown, suffix);
}

std::string UnsavedChanges::libraryFolderName(const fs::path& library) {
    fs::path path = library.lexically_normal();
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    const std::string text = path.string();
    Data digest = crypto::sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    digest.resize(libraryDigestBytes);
    return "Library-" + crypto::hexString(digest);
}

std::vector<fs::path> UnsavedChanges::found(const LibraryPlaces& places) {
    std::vector<fs::path> kept;
    const auto look = [&](const fs::path& folder) {
        try {
            for (const std::string& name : files::contents(folder)) {
                if (!keptName(name)) continue;
                const auto properties = files::properties(folder / name);
                if (properties && properties->kind == files::Kind::regular && properties->owner == ::geteuid()) {
                    kept.push_back(folder / name);
                }
            }
        } catch (const std::exception&) {
            // Unreadable: nothing known to be there.
        }
    };
    const std::string own = libraryFolderName(places.library);
    for (const fs::path& place : places.places) {
        for (const fs::path& folder : files::ownFolders(place)) {
            for (const fs::path& library : files::ownFolders(folder / own)) look(library);
            if (places.earlierToo) look(folder);
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

UnsavedChanges::BroughtBack UnsavedChanges::bringBack(const fs::path& file, NoteRepository& repository, Date now) {
    const std::string name = file.filename().string();
    const auto kept = keptName(name);
    if (!kept) throw keptFileRefusal(name, "it is not a file of unsaved changes");
    const Data bytes = files::readChecked(file, maximumFileBytes);
    // Named apart from the conflict copy the same record would make.
    Data named(bytes.size() + keptDomain.size());
    std::copy(keptDomain.begin(), keptDomain.end(), named.begin());
    std::copy(bytes.begin(), bytes.end(), named.begin() + static_cast<std::ptrdiff_t>(keptDomain.size()));
    const Uuid id = NoteCopy::idFrom(named);

    if (auto earlier = repository.note(id)) return {*earlier, true};
    Note note;
    std::vector<Attachment> attachments;
    if (kept->sealed) {
        try {
            note = Note::fromJson(json::parse(ByteView(bytes)));
        } catch (const std::exception&) {
            throw keptFileRefusal(name, "the file is damaged");
        }
        // Nothing but a password opens the envelope: only its form can be
        // checked, and one no build makes would never open.
        if (!note.isProtected() || !note.markdown.empty() || !EncryptionService::isWellFormed(*note.encryption)) {
            throw keptFileRefusal(name, "the file is damaged");
        }
        note.title = text::withoutControlCharacters(note.title);
        // The note's files as they are sealed now; files of another sealing
        // cannot belong to this envelope.
        for (auto& attachment : repository.attachments(note.id)) {
            if (attachment.isEncrypted) attachments.push_back(std::move(attachment));
        }
    } else {
        std::string text(bytes.begin(), bytes.end());
        if (!text::isValidUtf8(text)) throw keptFileRefusal(name, "the file is damaged");
        // A capture had no note before: its words are the note saving them makes.
        note = Note(id, kept->capture ? text : NoteCopy::titledText(text, titleSuffix(*kept)), now);
        attachments = referencedPlainAttachments(note.markdown, repository);
    }
    // One commit for the note and its files: a stop before it leaves only the
    // file, after it the note too.
    BroughtBack back;
    // A plain note's text carries its title already.
    const std::string suffix = kept->sealed ? titleSuffix(*kept) : std::string();
    repository.inOneTransaction(
        [&] { back.note = NoteCopy::save(note, id, suffix, attachments, repository, false); });
    return back;
}

void UnsavedChanges::remove(const fs::path& file) {
    files::removeItem(file);
    try {
        files::syncFolder(file.has_parent_path() ? file.parent_path() : fs::path("."));
    } catch (const files::FileError&) {
        // Removed all the same; see above.
    }
}

}  // namespace yelk
