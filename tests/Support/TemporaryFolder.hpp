#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>

namespace yelk::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    /// A folder in `parent` in place of the system's temporary folder.
    explicit TemporaryFolder(const std::filesystem::path& parent);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Writes `text` to `path` (creating or replacing it), for fixtures.
void writeText(const std::filesystem::path& path, const std::string& text);
/// Reads a whole file as text.
std::string readText(const std::filesystem::path& path);

}  // namespace yelk::testing
