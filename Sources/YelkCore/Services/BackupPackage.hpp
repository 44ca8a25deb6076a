#pragma once
// The folder of a backup package as the package test sees it: the names of
// its entries, what each must be, the digest of its manifest kept beside it,
// and refusals that say in words what is wrong with a package that cannot be
// restored (missing, incomplete, damaged, unreadable, not a package at all).

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Files.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk::backup {

constexpr const char* manifestName = "manifest.json";
/// The SHA-256 of "manifest.json" as written, in the form sha256sum prints
/// and checks: 64 lower-case hexadecimal digits, two spaces, the file's name.
constexpr const char* manifestDigestName = "manifest.sha256";
constexpr const char* attachmentsName = "Attachments";
constexpr const char* historyAssetsName = "HistoryAssets";
/// Beside the manifest of a package that holds less than its library: what
/// it left out, in words. Readers of packages pass over it; the rotation of
/// automatic backups reads whether it is there.
constexpr const char* leftOutName = "Left out.txt";

/// Whether the package at `package` says it left part of its library out.
bool leftSomethingOut(const std::filesystem::path& package);

/// The refusal of a package whose manifest does not match the digest written with it.
constexpr const char* changedManifestMessage = "its notes were changed or damaged after it was written.";
/// The refusal of a package whose manifest cannot be read as the records of a library.
constexpr const char* unreadableManifestMessage = "it is damaged: the notes in “manifest.json” cannot be read.";

/// The kind of the item itself (a link not followed); nothing when it is
/// missing or its properties cannot be read.
std::optional<files::Kind> kindOf(const std::filesystem::path& item);

/// A refusal of the package (YelkError::invalidArchive) with `message`.
YelkError refuse(const std::string& message);

/// Refuses, in words, an item at `package` that cannot be a package: one
/// that is missing, a symbolic link or no folder, and a folder without a real
/// "manifest.json" file and "Attachments" folder.
void checkOutline(const std::filesystem::path& package);

/// Refuses the package when its item `relative` is not a real item of
/// `kind`: missing (incomplete), a symbolic link, or of another kind (damaged).
void requireItem(const std::filesystem::path& package, const std::filesystem::path& relative, files::Kind kind);

/// Rethrows `failure`, a failure to read the package's file `relative`, as
/// a refusal in words when the file is what is wrong (missing, a link, not
/// a regular file, over `maxBytes`, not readable); any other failure
/// (writing a copy of the file, say) is rethrown as it is.
[[noreturn]] void refuseUnreadable(const std::filesystem::path& package, const std::filesystem::path& relative,
                                   std::exception_ptr failure, std::uint64_t maxBytes = UINT64_MAX);

/// The manifest digest the package carries: nothing for a package written
/// before packages carried one; refuses a digest file that is not a real,
/// readable file holding a digest.
std::optional<std::string> recordedManifestDigest(const std::filesystem::path& package);

/// Writes the digest file of the manifest whose digest is `digest` into the
/// package being built in `staging` (a new file, flushed); returns its path.
std::filesystem::path writeManifestDigest(const std::filesystem::path& staging, const std::string& digest);

/// Deletes a package so that it is whole or gone: it first moves, in one
/// step, to a hidden name that is no package's (a backup staging folder's),
/// so a crash during the deletion leaves no half package among the backups.
/// Once moved it is no backup any more: failing to delete its files is no
/// failure, and what stays keeps the staging name that opening the library
/// clears. A package that cannot be moved (its folder takes no flush) is
/// deleted where it is; throws when that fails too.
void removePackage(const std::filesystem::path& package);

}  // namespace yelk::backup
