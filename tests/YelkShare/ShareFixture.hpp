#pragma once
// A share setup over a fresh folder: the App Group container, the scope the
// app published, the folder temporary copies are made in, and what a post
// left in each.

#include <sys/types.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Files.hpp"
#include "SharePost.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

namespace yelk {

/// Shows an item by its kind and content when an expectation fails.
inline void PrintTo(const ShareItem& item, std::ostream* out) {
    *out << "ShareItem(" << static_cast<int>(item.kind) << ", \"" << item.value << "\", " << item.path << ", "
         << item.bytes.size() << " bytes, \"" << item.mimeType << "\"" << (item.truncated ? ", truncated)" : ")");
}

}  // namespace yelk

namespace yelk::testing {

class ShareFixture {
public:
    ShareFixture() {
        files::createFolders(container());
        setup.group = "group.test";
        setup.container = [this](const std::string&) -> std::optional<std::filesystem::path> { return container(); };
        setup.destinationScope = [this](const std::filesystem::path&) { return scope; };
        setup.temporaryDirectory = folder / "tmp";
    }

    std::filesystem::path container() const { return folder / "container"; }
    std::filesystem::path outbox() const { return container() / CaptureInbox::outboxFolderName; }

    /// The finished captures in the outbox.
    std::vector<CaptureInbox::Capture> captures() const { return CaptureInbox(container()).inspect().captures; }
    /// Names left in a folder (none when it is absent).
    static std::vector<std::string> leftIn(const std::filesystem::path& path) {
        return files::itemExists(path) ? files::contents(path) : std::vector<std::string>{};
    }
    /// Whether a post left nothing behind: no temporary copy, no half-built capture.
    bool nothingLeftOver() const {
        return leftIn(setup.temporaryDirectory).empty() &&
               leftIn(container() / CaptureInbox::stagingFolderName).empty();
    }

    /// A sparse file of `size` bytes.
    std::filesystem::path sparseFile(const std::string& name, std::uint64_t size) const {
        auto path = folder / name;
        writeText(path, "");
        if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed");
        return path;
    }

    TemporaryFolder folder;
    ShareSetup setup;
    std::string scope = "Local";
};

/// The message of what `operation` throws; "" when it returns.
inline std::string messageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace yelk::testing
