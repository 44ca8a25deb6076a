/*
 * Builds the BackupTest fixture's library and the helpers the backup tests use on packages and on
 * the library. fillLibrary fills the store with one of each record kind and should run before
 * writePackage whenever a test needs more than an empty package. editManifest and
 * padManifest-style edits go through rewriteManifest, so the digest file stays in step with the
 * manifest and only the later checks can refuse the package. libraryFingerprint takes the
 * library's state before and after a refused restore, and outcomeOf turns a thrown error into a
 * string the tests compare.
 */
#include "BackupFixture.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk::testing {

namespace fs = std::filesystem;

BackupTest::BackupTest() : secretKey(crypto::SecretBytes(32, 0)) {
    // The package test's limits are tested on manifests of about 100,000,000
    // bytes; the service's own limit is far larger.
    service = ImportExportService(clock, 100'000'000);
}

void BackupTest::fillLibrary() {
    // The in-memory key store and the lowest round count EncryptionService defines keep protect
    // and the sealed attachment below off any real key store.
    EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
    AttachmentService attachments;
    fs::create_directories(folder.path() / "Picked");
    writeText(folder.path() / "Picked" / "receipt.txt", "receipt total fourty-two");
    writeText(folder.path() / "Picked" / "scan.txt", "secret scan words");

    // Beta is saved before Alpha, whose text links to it by the title Beta.
    beta = saved("# Beta\nThe plan #work");
    alpha = saved("# Alpha\nSee [[Beta]]");
    gone = saved("# Gone\nOld words");
    // Gone is first saved as a live note and then saved again with isDeleted set, so the library
    // holds a deleted note record.
    gone.isDeleted = true;
    gone = store.save(gone, true);

    // Versions with kept files: the attachment, then an edit past the grouping time.
    receipt = attachments.insert(folder.path() / "Picked" / "receipt.txt", alpha.id, store, std::nullopt);
    clock->advance(301);
    // The note is read back from the store so the edit starts from what is stored after the
    // attachment was inserted, not from the copy returned before it.
    alpha = *store.note(alpha.id);
    alpha.markdown = "# Alpha\nSee [[Beta]] and " + AttachmentService::markdown(receipt);
    alpha = store.save(alpha, true);
    // A second step past the grouping time makes this edit its own version rather than one merged
    // with the previous edit.
    clock->advance(301);
    alpha.markdown += "\nMore words.";
    alpha = store.save(alpha, true);

    auto protection = encryption.protect("# Secret\nHidden words", "a long password");
    // The note starts with empty Markdown; its text only reaches the store through
    // encryption.updating with the envelope attached.
    secret = Note(Uuid::random(), "", clock->now());
    secret.encryption = protection.envelope;
    secret = store.save(encryption.updating(secret, "# Secret\nHidden words", protection.key), true);
    secretKey = protection.key;
    // Inserting with the note's key makes this the sealed attachment, while the receipt above was
    // inserted with no key.
    sealedScan = attachments.insert(folder.path() / "Picked" / "scan.txt", secret.id, store, secretKey);

    store.saveTagPreference(TagPreference{Uuid::random(), "work", "briefcase", true}, true);

    LibraryWorkflow::Document workflow;
    workflow.searches = {SavedSearch{Uuid::random(), "Work", "plan", LibraryFilter::tag("work")}};
    workflow.recent = {RecentNote{alpha.id, clock->now()}};
    // The workflow document is written straight into the library root, where the snapshot and
    // libraryFingerprint look for "Workflow.json".
    files::writeAtomically(store.root() / "Workflow.json", json::dump(workflow.toJson()));
}

fs::path BackupTest::writePackage(const std::string& name) {
    fs::path package = folder.path() / name;
    service.backup(store, package);
    return package;
}

json::Json BackupTest::manifestOf(const fs::path& package) {
    return json::parse(files::readFile(package / "manifest.json"));
}

void BackupTest::editManifest(const fs::path& package, const std::function<void(json::Json&)>& change) {
    json::Json manifest = manifestOf(package);
    change(manifest);
    rewriteManifest(package, json::dump(manifest));
}

void BackupTest::rewriteManifest(const fs::path& package, const std::string& text) {
    files::writeAtomically(package / "manifest.json", text);
    // The digest file is rewritten only when it is already there, so a test that removed it keeps
    // a package without one; its line is the hex SHA-256 of the new text, two spaces and the file
    // name.
    if (files::itemExists(package / "manifest.sha256")) {
        files::writeAtomically(package / "manifest.sha256",
                               crypto::hexString(crypto::sha256(Data(text.begin(), text.end()))) + "  manifest.json\n");
    }
}

std::map<std::string, std::string> BackupTest::libraryFingerprint() const {
    std::map<std::string, std::string> out;
    auto add = [&](const fs::path& file, const std::string& name) {
        // A missing file maps to "(absent)" instead of throwing, so a file that appears or
        // disappears also changes the fingerprint.
        out[name] = files::itemExists(file) ? crypto::hexString(crypto::sha256(files::readFile(file))) : "(absent)";
    };
    add(store.root() / "Library.sqlite", "Library.sqlite");
    add(store.root() / "Workflow.json", "Workflow.json");
    for (const auto& name : files::contents(store.assetsURL())) add(store.assetsURL() / name, "Attachments/" + name);
    // Every root item gets a key with an empty value, so any item added to or removed from the
    // root, such as a leftover folder, makes the maps differ.
    for (const auto& name : files::contents(store.root())) out["root/" + name] = "";
    return out;
}

std::vector<std::string> BackupTest::rootItemsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& name : files::contents(store.root())) {
        // rfind from position 0 matches only at the start, so this keeps names that begin with
        // prefix.
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
}

std::string outcomeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const YelkError& error) {
        return error.detail();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "(none)";
}

}  // namespace yelk::testing
