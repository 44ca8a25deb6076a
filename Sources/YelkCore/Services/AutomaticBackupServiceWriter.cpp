// The automatic backups write the library's own backup packages.

#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk {

namespace {

/// Each package after the first shares the previous package's unchanged
/// attachment and history files instead of copying them, and reading a
/// package back reads nothing that has not changed since it was tested. What
/// it knows of the previous package is kept beside the state, so a run after
/// a new start spares the same work.
class BackupPackageWriter final : public AutomaticBackupService::PackageWriter {
public:
    ImportExportService::BackupReport write(NoteRepository& repository,
                                            const std::filesystem::path& destination) override {
        return service_.backup(repository, destination, memory_);
    }
    void validate(const std::filesystem::path& package) override {
        service_.checkBackup(package, &memory_);
    }
    std::shared_ptr<const json::Json> memory() const override {
        if (memory_.package.empty()) return nullptr;
        // Made again only when the files or their digests changed: a package
        // that shares every file of the previous one leaves them as they were.
        if (!json_ || !(madeFrom_.digests == memory_.digests && madeFrom_.files == memory_.files)) {
            json_ = std::make_shared<const json::Json>(memory_.toJson());
            madeFrom_ = memory_;
        }
        return json_;
    }
    void recall(const json::Json& kept, const std::filesystem::path& package) override {
        memory_ = ImportExportService::PackageMemory::recalled(kept, package);
    }

private:
    ImportExportService service_;
    ImportExportService::PackageMemory memory_;
    /// The memory as JSON, and the memory it was made from.
    mutable std::shared_ptr<const json::Json> json_;
    mutable ImportExportService::PackageMemory madeFrom_;
};

}  // namespace

std::unique_ptr<AutomaticBackupService::PackageWriter> AutomaticBackupService::defaultPackageWriter() {
    return std::make_unique<BackupPackageWriter>();
}

}  // namespace yelk
