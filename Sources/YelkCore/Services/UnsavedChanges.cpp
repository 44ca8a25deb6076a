#include "YelkCore/Services/UnsavedChanges.hpp"

#include <algorithm>
#include <regex>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/NoteCopy.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view keptAssetScheme = "yelk-asset://";
constexpr std::string_view keptDomain = "unsaved changes\n";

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
    static const std::regex pattern(R"(^.+ \(unsaved (\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2})(, \d+)?\)\.(md|json)$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(name.begin(), name.end(), match, pattern)) return std::nullopt;
    return KeptName{match[1].str(), match[3].str() == "json"};
}

std::string UnsavedChanges::titleSuffix(const KeptName& name) {
    std::string time = name.time;
    // The name writes the time with dots, as every file system takes them.
    std::replace(time.begin(), time.end(), '.', ':');
    return " (unsaved changes of " + time + ")";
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
        if (!note.isProtected() || !note.markdown.empty()) throw keptFileRefusal(name, "the file is damaged");
        // The note's files as they are sealed now; files of another sealing
        // cannot belong to this envelope.
        for (auto& attachment : repository.attachments(note.id)) {
            if (attachment.isEncrypted) attachments.push_back(std::move(attachment));
        }
    } else {
        std::string text(bytes.begin(), bytes.end());
        if (!text::isValidUtf8(text)) throw keptFileRefusal(name, "the file is damaged");
        note = Note(id, std::move(text), now);
        attachments = referencedPlainAttachments(note.markdown, repository);
    }
    // One commit for the note and its files: a stop before it leaves only the
    // file, after it the note too.
    BroughtBack back;
    repository.inOneTransaction(
        [&] { back.note = NoteCopy::save(note, id, titleSuffix(*kept), attachments, repository); });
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
