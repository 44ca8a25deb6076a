#include <stdexcept>

#include "YelkCore/AutomaticBackupService.hpp"

namespace yelk {

namespace {

/// Stands in for the backup package writer until the library can write
/// packages itself: every run fails with a clear message.
class UnavailablePackageWriter final : public AutomaticBackupService::PackageWriter {
public:
    void write(NoteRepository&, const std::filesystem::path&) override {
        throw std::runtime_error("Backup packages cannot be written by this build.");
    }
    void validate(const std::filesystem::path&) override {
        throw std::runtime_error("Backup packages cannot be read by this build.");
    }
};

}  // namespace

std::unique_ptr<AutomaticBackupService::PackageWriter> AutomaticBackupService::defaultPackageWriter() {
    return std::make_unique<UnavailablePackageWriter>();
}

}  // namespace yelk
