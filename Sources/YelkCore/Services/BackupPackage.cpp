/*
 * Checks the folder of a backup package and refuses a bad one with a message in words. Every check
 * rests on kindOf, which reads an item's kind without following links. requireItem and
 * checkOutline compare those kinds with what a package needs. refuseUnreadable looks again at a
 * file whose read failed, to tell whether the package is at fault. recordedManifestDigest and
 * writeManifestDigest read and write the same one-line digest form, and removePackage renames a
 * package out of the way before deleting it.
 */
#include "YelkCore/Services/BackupPackage.hpp"

#include <system_error>

#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::backup {

namespace fs = std::filesystem;

namespace {

/// Far more than a digest file holds (about 80 bytes).
constexpr std::uint64_t maximumDigestFileBytes = 4096;
// A SHA-256 digest is 32 bytes, written as 64 hexadecimal characters.
constexpr std::size_t digestLength = 64;

// generic_string gives "/" separators, so a path reads the same in messages on every platform.
std::string quoted(const fs::path& relative) { return "“" + relative.generic_string() + "”"; }

const char* noun(files::Kind kind) { return kind == files::Kind::folder ? "folder" : "file"; }

}  // namespace

// Any exception counts as "nothing", so an item whose properties cannot be read is reported as
// missing.
std::optional<files::Kind> kindOf(const fs::path& item) {
    try {
        if (auto properties = files::properties(item)) return properties->kind;
    } catch (...) {
    }
    return std::nullopt;
}

YelkError refuse(const std::string& message) { return YelkError::invalidArchive(message); }

void requireItem(const fs::path& package, const fs::path& relative, files::Kind kind) {
    const auto found = kindOf(package / relative);
    if (!found) throw refuse("it is incomplete: the " + std::string(noun(kind)) + " " + quoted(relative) + " is missing.");
    if (*found == files::Kind::symbolicLink) throw refuse("symbolic links are not supported");
    if (*found != kind) throw refuse("it is damaged: " + quoted(relative) + " is not a " + noun(kind) + ".");
}

void checkOutline(const fs::path& package) {
    const auto self = kindOf(package);
    if (!self) throw refuse("it could not be found.");
    if (*self == files::Kind::symbolicLink) throw refuse("symbolic links are not supported");
    constexpr const char* notAPackage = "it is not a backup package.";
    if (*self != files::Kind::folder) throw refuse(notAPackage);
    // A folder holding neither entry is not a package at all; when only one is there, requireItem
    // reports the other as missing (incomplete).
    if (!kindOf(package / manifestName) && !kindOf(package / attachmentsName)) throw refuse(notAPackage);
    requireItem(package, manifestName, files::Kind::regular);
    requireItem(package, attachmentsName, files::Kind::folder);
}

bool leftSomethingOut(const fs::path& package) { return kindOf(package / leftOutName).has_value(); }

// Only a files::FileError is examined; any other exception leaves rethrow_exception uncaught and
// goes on as it was.
void refuseUnreadable(const fs::path& package, const fs::path& relative, std::exception_ptr failure,
                      std::uint64_t maxBytes) {
    try {
        std::rethrow_exception(failure);
    } catch (const files::FileError&) {
        // The checks run from the plainest fault to the subtlest: missing or the wrong kind, then
        // too large, then not openable.
        requireItem(package, relative, files::Kind::regular);
        if (auto properties = files::properties(package / relative); properties && properties->size > maxBytes) {
            throw refuse("it is damaged: " + quoted(relative) + " is too large.");
        }
        try {
            files::Descriptor opened(files::openCheckedBeneath(package, relative, maxBytes));
        } catch (const files::FileError& opening) {
            // An error code of zero adds no reason; otherwise its system message goes in
            // parentheses.
            const std::string reason =
                opening.code() ? " (" + std::generic_category().message(opening.code()) + ")" : std::string();
            throw refuse("it is not readable: " + quoted(relative) + " could not be opened" + reason + ".");
        }
        // This rethrows the FileError caught by the outer handler, not the error from opening.
        throw;  // the file is as it should be: the failure was not the package's
    }
}

std::optional<std::string> recordedManifestDigest(const fs::path& package) {
    if (!kindOf(package / manifestDigestName)) return std::nullopt;
    requireItem(package, manifestDigestName, files::Kind::regular);
    std::string text;
    try {
        const Data bytes = files::readCheckedBeneath(package, manifestDigestName, maximumDigestFileBytes);
        text.assign(bytes.begin(), bytes.end());
    } catch (...) {
        refuseUnreadable(package, manifestDigestName, std::current_exception(), maximumDigestFileBytes);
    }
    // "<digest>  manifest.json" (or " *manifest.json", as sha256sum also
    // writes), or the digest alone; a line break after it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // For "<64 hex>  manifest.json" the digest is the first 64 characters and named is "
    // manifest.json". Text shorter than 64 characters gives a short digest, which is refused.
    // Upper-case digits are refused too.
    const std::string digest = text.substr(0, digestLength);
    const std::string named = text.size() > digestLength ? text.substr(digestLength) : std::string();
    const bool isDigest = digest.size() == digestLength &&
                          digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!isDigest || !(named.empty() || named == std::string("  ") + manifestName ||
                       named == std::string(" *") + manifestName)) {
        throw refuse("it is damaged: " + quoted(manifestDigestName) + " does not hold a digest.");
    }
    return digest;
}

fs::path writeManifestDigest(const fs::path& staging, const std::string& digest) {
    const fs::path file = staging / manifestDigestName;
    // This is the form recordedManifestDigest accepts, with the line break it strips.
    const std::string text = digest + "  " + manifestName + "\n";
    files::writeNewFile(file, Data(text.begin(), text.end()));
    return file;
}

void removePackage(const fs::path& package) {
    // The hidden name sits in the same parent folder, so the move is a single rename, and the
    // random UUID keeps it from meeting another name.
    const fs::path hidden = package.parent_path() / (NoteRepository::backupStagingPrefix + Uuid::random().string());
    try {
        files::moveItem(package, hidden);
    } catch (const files::FileError&) {
        // A disk that takes no flush (a full one, say) still takes removals.
        files::removeRecursively(package);
        return;
    }
    try {
        // Only std::exception is caught here; anything else still propagates.
        files::removeRecursively(hidden);
    } catch (const std::exception&) {
        // No backup any more; what stays is cleared with the staging folders.
    }
}

}  // namespace yelk::backup
