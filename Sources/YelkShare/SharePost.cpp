#include "SharePost.hpp"

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

using CaptureError = CaptureInbox::CaptureError;

/// Removes the post's temporary folder however the post ends.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const fs::path& parent) {
        files::createFolders(parent);
        path_ = files::makeStagingFolder(parent, "YelkShare-");
    }
    ~TemporaryFolder() {
        try {
            files::removeRecursively(path_);
        } catch (...) {
            // Nothing to report: the post's own outcome is what counts.
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// The path a shared item's copy gets in `folder` (see CaptureInbox::copyName).
fs::path copyPath(const fs::path& folder, const std::string& name) { return folder / CaptureInbox::copyName(name); }

std::string readText(const ShareItem& item) {
    if (item.truncated || item.value.size() > SharePost::maxTextBytes) throw ShareError(ShareError::Kind::textTooLarge);
    if (!text::isValidUtf8(item.value)) throw ShareError(ShareError::Kind::unsupported);
    return item.value;
}

/// A shared file: only a regular file (never a link or folder) within the
/// single-file limit, copied as it was checked.
fs::path copySharedFile(const fs::path& source, const fs::path& folder) {
    auto properties = files::existingProperties(source);
    if (properties.kind != files::Kind::regular) throw ShareError(ShareError::Kind::unsupported);
    if (properties.size > SharePost::maxFileBytes) throw CaptureError::tooLarge();
    auto copy = copyPath(folder, source.filename().string());
    if (!files::copyCheckedFile(source, properties, copy)) throw ShareError(ShareError::Kind::unsupported);
    return copy;
}

/// Bytes of a given type become a file named after the type's extension.
fs::path writeSharedData(const ShareItem& item, const fs::path& folder) {
    if (item.truncated || item.bytes.size() > SharePost::maxFileBytes) throw CaptureError::tooLarge();
    auto type = platform::UniformType::forMimeType(item.mimeType.substr(0, item.mimeType.find(';')));
    auto extension = type && type->extension ? "." + *type->extension : std::string();
    auto copy = copyPath(folder, "Shared" + extension);
    files::writeAtomically(copy, item.bytes);
    return copy;
}

void checkTotal(const std::vector<fs::path>& copies) {
    std::uint64_t total = 0;
    for (const auto& copy : copies) total += files::existingProperties(copy).size;
    if (total > SharePost::maxTotalBytes) throw CaptureError::tooLarge();
}

}  // namespace

ShareError::ShareError(Kind kind) : std::runtime_error(message(kind)), kind_(kind) {}

ShareError::ShareError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

ShareError ShareError::containerUnusable(const std::string& reason) {
    return {Kind::containerUnusable, "Save to Yelk can’t use its shared folder: " + reason +
                                         " Your shared content has not been saved."};
}

const char* ShareError::message(Kind kind) {
    switch (kind) {
        case Kind::configuration:
            return "Save to Yelk needs a build with its App Group (YELK_APP_GROUP) configured. Your shared content has not "
                   "been saved.";
        case Kind::unsupported:
            return "This item couldn\u2019t be read. Try sharing a text selection, link, image, PDF, or file.";
        case Kind::textTooLarge:
            return "This text is too long to save: shared text can hold at most 1,000,000 bytes (1 MB).";
        case Kind::nothingToShare: return "There is nothing to save: add a thought, some text, a link or a file.";
        case Kind::containerUnusable: return "Save to Yelk can’t use its shared folder.";
    }
    return "";
}

std::string SharePost::joinedText(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        if (text::trimmingWhiteSpaceAndLineBreaks(text).empty()) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += text;
    }
    return joined;
}

void SharePost::run(const std::string& text, const std::vector<ShareItem>& items, const ShareSetup& setup) {
    if (setup.group.empty() || setup.group.find("$(") != std::string::npos)
        throw ShareError(ShareError::Kind::configuration);
    auto container = setup.container(setup.group);
    if (!container) throw ShareError(ShareError::Kind::configuration);
    const auto scope = setup.destinationScope(*container);

    TemporaryFolder temporary(setup.temporaryDirectory);
    std::vector<std::string> texts{text};
    std::vector<fs::path> copies;
    // Counted before any item is read.
    if (items.size() > maxItems) throw CaptureError::tooManyFiles();
    for (const auto& item : items) {
        switch (item.kind) {
            case ShareItem::Kind::url: texts.push_back(item.value); break;
            case ShareItem::Kind::text: texts.push_back(readText(item)); break;
            case ShareItem::Kind::file: copies.push_back(copySharedFile(item.path, temporary.path())); break;
            case ShareItem::Kind::data: copies.push_back(writeSharedData(item, temporary.path())); break;
        }
        // Stops at the item that crosses the limit.
        checkTotal(copies);
    }

    // The inbox would refuse these two as well, but only as unreadable.
    const auto joined = joinedText(texts);
    if (joined.size() > CaptureInbox::maxTextBytes) throw ShareError(ShareError::Kind::textTooLarge);
    if (joined.empty() && copies.empty()) throw ShareError(ShareError::Kind::nothingToShare);

    // The inbox copies the files, so the temporary folder must outlive this.
    CaptureInbox inbox(*container);
    inbox.stage(joined, copies, scope);
    try {
        files::setMode(*container / CaptureInbox::outboxFolderName, 0700);
    } catch (const files::FileError&) {
        // Protecting the outbox is a courtesy; the capture is saved.
    }
}

}  // namespace yelk
