// The automatic backups write the library's own backup packages.

#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk {

namespace {

/// Each package after the first shares the previous package's unchanged
/// attachment and history files instead of copying them, and reading a
/// package back reads nothing that has not changed since it was tested.
class BackupPackageWriter final : public AutomaticBackupService::PackageWriter {
public:
    void write(NoteRepository& repository, const std::filesystem::path& destination) override {
        service_.backup(repository, destination, memory_);
    }
    void validate(const std::filesystem::path& package) override {
        service_.checkBackup(package, &memory_);
    }

private:
    ImportExportService service_;
    ImportExportService::PackageMemory memory_;
};

}  // namespace

std::unique_ptr<AutomaticBackupService::PackageWriter> AutomaticBackupService::defaultPackageWriter() {
    return std::make_unique<BackupPackageWriter>();
}

}  // namespace yelk
