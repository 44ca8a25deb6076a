#include "YelkCore/Services/ImportExportService.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view assetsPrefix = "assets/";
constexpr std::string_view assetScheme = "yelk-asset://";
/// The fixed "info.json" of an exported TextBundle.
constexpr std::string_view bundleInfo =
    R"({"version":2,"type":"net.daringfireball.markdown","creatorIdentifier":"app.yelk.mac"})";

/// A file name's extension without its dot, lower-cased.
std::string lowercasedExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return text::lowercased(extension);
}

/// The whole file as UTF-8 text, without a leading byte-order mark. With
/// `refuseLinks` a symbolic link (or anything but a regular file) is refused.
/// A file larger than the import limit is refused before it is read.
std::string readText(const fs::path& path, bool refuseLinks) {
    constexpr auto limit = ImportExportService::maximumImportedTextBytes;
    Data bytes = refuseLinks ? files::readChecked(path, limit) : files::readFile(path, limit);
    std::string text(bytes.begin(), bytes.end());
    if (!text::isValidUtf8(text)) {
        throw files::FileError("Couldn't read \"" + path.filename().string() + "\": it is not UTF-8 text.");
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

/// The place inside the bundle of the file an asset link names, after
/// checking that, as written, it lies in the bundle's "assets" folder. Throws
/// YelkError::invalidAttachment otherwise. That no link leads out of the
/// bundle is checked as the file is read (AttachmentService::insertBeneath).
fs::path assetPath(const std::string& destination) {
    // A link may name the file with its bytes percent-escaped.
    auto escaped = text::percentDecoded(destination);
    std::string decoded = escaped && text::isValidUtf8(*escaped) ? *escaped : destination;
    if (decoded.find('\0') != std::string::npos) throw YelkError::invalidAttachment();
    const fs::path relative = fs::path(decoded).lexically_normal();
    if (!relative.string().starts_with(assetsPrefix) || !relative.has_filename()) {
        throw YelkError::invalidAttachment();
    }
    return relative;
}

/// The extension of an attachment's name as it may stand in a file name:
/// letters, digits, "-", "_" and "+" only; nothing when the name has no
/// extension or its extension holds anything else.
std::optional<std::string> safeExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    for (char32_t c : text::codePoints(extension)) {
        if (!(text::isAlphanumeric(c) || c == '-' || c == '_' || c == '+')) return std::nullopt;
    }
    return extension;
}

/// Writes an exported file atomically. Exports are made to be shared, so
/// they get the permissions the process's umask leaves, not owner-only ones.
void writeExported(const fs::path& path, std::string_view bytes) {
    files::writeAtomically(path, bytes, files::sharedFileMode);
}
void writeExported(const fs::path& path, const Data& bytes) {
    files::writeAtomically(path, bytes, files::sharedFileMode);
}

/// Replaces every occurrence of `from` in `text` by `to`.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

ImportExportService::ImportExportService(std::shared_ptr<Clock> clock, std::uint64_t manifestLimit)
    : clock_(std::move(clock)), manifestLimit_(manifestLimit) {}

std::string ImportExportService::rawValue(Format format) {
    switch (format) {
        case Format::markdown: return "markdown";
        case Format::text: return "text";
        case Format::textBundle: return "textBundle";
        case Format::html: return "html";
        case Format::pdf: return "pdf";
    }
    return {};
}

std::optional<ImportExportService::Format> ImportExportService::format(std::string_view raw) {
    for (Format format : allCases) {
        if (rawValue(format) == raw) return format;
    }
    return std::nullopt;
}

// --- Import -------------------------------------------------------------------

Note ImportExportService::importFile(const fs::path& picked, NoteRepository& repository) const {
    const fs::path url = picked.has_filename() ? picked : picked.parent_path();
    const bool isBundle = lowercasedExtension(url) == "textbundle";
    const fs::path textFile = isBundle ? url / "text.md" : url;
    const std::string extension = lowercasedExtension(textFile);
    if (extension != "md" && extension != "markdown" && extension != "txt") {
        throw YelkError::unavailable(unsupportedFileMessage);
    }
    // A bundle comes from elsewhere whole: its text file must be a file of its own.
    std::string text = readText(textFile, isBundle);
    Note saved = repository.save(Note(Uuid::random(), std::move(text), clock_->now()), true);
    if (!isBundle) return saved;
    return importBundleAssets(saved, url, repository);
}

Note ImportExportService::importBundleAssets(const Note& saved, const fs::path& bundle,
                                             NoteRepository& repository) const {
    const AttachmentService attachments;
    auto tokens = MarkdownEngine::tokens(saved.markdown);
    std::u16string buffer = text::utf16(saved.markdown);
    // Tokens are handled from the last one, so each replacement leaves the
    // ranges of earlier tokens valid; a token overlapping a replaced one (a
    // link around an image) is skipped.
    std::int64_t replacedFrom = INT64_MAX;
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
        if (!token->kind.is(MarkdownToken::Kind::Case::link) && !token->kind.is(MarkdownToken::Kind::Case::image)) {
            continue;
        }
        const std::string& destination = token->kind.text();
        if (!destination.starts_with(assetsPrefix)) continue;
        if (token->range.end() > replacedFrom) continue;
        Attachment attachment = attachments.insertBeneath(bundle, assetPath(destination), saved.id, repository);
        buffer.replace(static_cast<std::size_t>(token->range.location), static_cast<std::size_t>(token->range.length),
                       text::utf16(AttachmentService::markdown(attachment)));
        replacedFrom = token->range.location;
    }
    Note converted = saved;
    converted.markdown = text::utf8(buffer);
    return repository.save(converted, true);
}

// --- Export -------------------------------------------------------------------

void ImportExportService::exportNote(const Note& note, Format format, const fs::path& destination,
                                     const NoteRepository& repository,
                                     const std::optional<std::string>& unlockedMarkdown,
                                     const std::optional<SymmetricKey>& key) const {
    std::string text;
    if (note.isProtected()) {
        if (!unlockedMarkdown || !key) throw YelkError::lockedNote();
        text = *unlockedMarkdown;
    } else {
        text = note.markdown;
    }
    switch (format) {
        case Format::markdown: writeExported(destination, text); return;
        case Format::text: writeExported(destination, MarkdownEngine::plainText(text)); return;
        case Format::html: writeExported(destination, html(text, note.title, &repository, key)); return;
        case Format::pdf: throw YelkError::unavailable(pdfExportMessage);
        case Format::textBundle: exportTextBundle(note, std::move(text), destination, repository, key); return;
    }
}

void ImportExportService::exportTextBundle(const Note& note, std::string text, const fs::path& destination,
                                           const NoteRepository& repository,
                                           const std::optional<SymmetricKey>& key) const {
    files::createParentFolders(destination, files::sharedFolderMode);
    auto build = [&](const fs::path& staging) {
        files::createFolders(staging / "assets", files::sharedFolderMode);
        for (const Attachment& attachment : repository.attachments(note.id)) {
            std::string fileName = attachment.id.string();
            if (auto extension = safeExtension(attachment.name)) fileName += "." + *extension;
            Data bytes = AttachmentService::data(attachment, repository, key);
            writeExported(staging / "assets" / fileName, bytes);
            replaceAll(text, std::string(assetScheme) + attachment.id.string(), std::string(assetsPrefix) + fileName);
        }
        writeExported(staging / "text.md", text);
        writeExported(staging / "info.json", bundleInfo);
    };
    files::buildFolderInPlace(destination, ".yelk-export-", build, files::sharedFolderMode);
}

}  // namespace yelk
