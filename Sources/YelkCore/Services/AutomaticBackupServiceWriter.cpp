// The automatic backups write the library's own backup packages.

#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk {

namespace {

class BackupPackageWriter final : public AutomaticBackupService::PackageWriter {
public:
    void write(NoteRepository& repository, const std::filesystem::path& destination) override {
        service_.backup(repository, destination);
    }
    void validate(const std::filesystem::path& package) override { service_.validateBackup(package); }

private:
    ImportExportService service_;
};

}  // namespace

std::unique_ptr<AutomaticBackupService::PackageWriter> AutomaticBackupService::defaultPackageWriter() {
    return std::make_unique<BackupPackageWriter>();
}

}  // namespace yelk
