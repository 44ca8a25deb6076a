#include "Platform/DatabaseHeader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Files.hpp"

namespace yelk::db {

namespace {

constexpr char magic[] = "SQLite format 3";  // with its closing zero, the header's first 16 bytes
constexpr off_t writeVersionOffset = 18;

bool written(std::uint8_t version) { return version == 1 || version == 2; }

}  // namespace

std::optional<FormatVersions> unwrittenFormatVersions(const std::filesystem::path& path) {
    files::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    std::uint8_t header[20] = {};
    if (::pread(file.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return std::nullopt;
    if (std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
    const FormatVersions found{header[writeVersionOffset], header[writeVersionOffset + 1]};
    if (found.write == found.read && written(found.write)) return std::nullopt;
    return found;
}

FormatVersions writtenFormatVersions(FormatVersions found) {
    const std::uint8_t mode = written(found.read) ? found.read : written(found.write) ? found.write : 2;
    return {mode, mode};
}

void writeFormatVersions(const std::filesystem::path& path, FormatVersions versions) {
    files::Descriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) throw files::FileError::of("Couldn't write", path, errno);
    const std::uint8_t bytes[2] = {versions.write, versions.read};
    if (::pwrite(file.get(), bytes, sizeof bytes, writeVersionOffset) != static_cast<ssize_t>(sizeof bytes)) {
        throw files::FileError::of("Couldn't write", path, errno);
    }
    if (::fsync(file.get()) != 0) throw files::FileError::of("Couldn't write", path, errno);
}

}  // namespace yelk::db
