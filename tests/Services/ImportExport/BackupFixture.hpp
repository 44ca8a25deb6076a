#pragma once
// A library holding every kind of record a backup package carries: notes (one
// protected, one deleted), attachment files (one sealed), a tag preference, a
// link, history versions with their kept files and a workflow document; and
// helpers to look into and damage packages.

#include <functional>
#include <map>
#include <string>

#include "ImportExportFixture.hpp"
#include "Platform/Json.hpp"

namespace yelk::testing {

class BackupTest : public ImportExportTest {
public:
    BackupTest();

    /// Fills the library (see above).
    void fillLibrary();
    /// A package of the library written at `name` inside the test folder.
    std::filesystem::path writePackage(const std::string& name = "Library.yelkbackup");
    /// The package's manifest, decoded.
    static json::Json manifestOf(const std::filesystem::path& package);
    /// Rewrites the package's manifest after `change`, as if written so (see rewriteManifest).
    static void editManifest(const std::filesystem::path& package, const std::function<void(json::Json&)>& change);
    /// Puts `text` in place of the package's manifest and its digest in the
    /// package's digest file, when it has one: a package written that way,
    /// which only the tests after the digest's can refuse.
    static void rewriteManifest(const std::filesystem::path& package, const std::string& text);
    /// SHA-256 of "Library.sqlite" and every file below "Attachments", by name,
    /// plus "Workflow.json": what must not change when a restore is refused.
    std::map<std::string, std::string> libraryFingerprint() const;
    /// Names in the library root that start with `prefix`.
    std::vector<std::string> rootItemsStartingWith(const std::string& prefix) const;

    Note alpha, beta, gone, secret;
    Attachment receipt, sealedScan;
    SymmetricKey secretKey;
};

/// The message of the YelkError `operation` throws (without the "This backup
/// cannot be restored: " before an archive's), "(none)" when it returns,
/// or "other: " + what() for any other exception.
std::string outcomeOf(const std::function<void()>& operation);

}  // namespace yelk::testing
