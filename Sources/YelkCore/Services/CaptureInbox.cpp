#include "YelkCore/Services/CaptureInbox.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

/// The longest file name the file system takes, in bytes.
constexpr std::size_t maxNameBytes = 255;

/// The name a shared file's copy gets inside the capture: its position
/// (counted from 1), "-" and the start of its own name, cut so that the whole
/// name fits the file system at a character boundary.
std::string copiedName(std::size_t position, const fs::path& source) {
    auto prefix = std::to_string(position) + "-";
    auto own = text::sanitizedUtf8(source.filename().string());
    auto kept = text::characterPrefix(own, CaptureInbox::keptNameCharacters, maxNameBytes - prefix.size());
    std::replace(kept.begin(), kept.end(), '/', '-');
    if (kept.empty()) kept = "Attachment";
    return prefix + kept;
}

/// Adds a file of `size` bytes to `total`, refusing either limit.
void addFileSize(std::uint64_t size, std::uint64_t& total) {
    total += size;
    if (size > CaptureInbox::maxFileBytes || total > CaptureInbox::maxTotalBytes)
        throw CaptureInbox::CaptureError::tooLarge();
}

/// Refuses anything but a regular file; links are never followed.
void requireRegularFile(const files::Properties& properties) {
    if (properties.kind != files::Kind::regular) throw CaptureInbox::CaptureError::invalid();
}

/// The limits a stored capture must keep besides its files.
bool withinLimits(const CaptureInbox::Capture& capture) {
    return capture.files.size() <= CaptureInbox::maxFiles && capture.text.size() <= CaptureInbox::maxTextBytes &&
           CaptureInbox::validScope(capture.destinationScope);
}

}  // namespace

CaptureInbox::CaptureError::CaptureError(Kind kind) : std::runtime_error(message(kind)), kind_(kind) {}

const char* CaptureInbox::CaptureError::message(Kind kind) {
    switch (kind) {
        case Kind::invalid: return "This shared item could not be read safely.";
        case Kind::tooLarge: return "Share files smaller than 100 MB each and 250 MB in total.";
        case Kind::tooManyFiles: return "Share up to 20 files at a time.";
    }
    return "";
}

CaptureInbox::CaptureInbox(fs::path root, std::shared_ptr<const Clock> clock)
    : root_(std::move(root)), clock_(std::move(clock)) {}

fs::path CaptureInbox::outbox() const { return root_ / outboxFolderName; }

fs::path CaptureInbox::folder(const Capture& capture) const { return outbox() / capture.id.string(); }

std::string CaptureInbox::copyName(const std::string& name) { return Uuid::random().string() + "-" + name; }

std::string CaptureInbox::sharedName(const std::string& stored) {
    std::string_view name(stored);
    const auto digits = name.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string_view::npos && name[digits] == '-') name.remove_prefix(digits + 1);
    constexpr std::size_t uuidLength = 36;
    if (name.size() > uuidLength + 1 && name[uuidLength] == '-' && Uuid::parse(name.substr(0, uuidLength)))
        name.remove_prefix(uuidLength + 1);
    return name.empty() ? stored : std::string(name);
}

bool CaptureInbox::validScope(const std::string& scope) {
    return scope == "Local" || regex::matchesWhole("^Account-[0-9a-f]{24}$", scope);
}

CaptureInbox::Capture CaptureInbox::stage(const std::string& text, const std::vector<fs::path>& files,
                                          const std::string& destinationScope) const {
    if (files.size() > maxFiles) throw CaptureError::tooManyFiles();
    // Text that is not UTF-8 could not be stored as it was given.
    if (text.size() > maxTextBytes || !text::isValidUtf8(text)) throw CaptureError::invalid();
    if (!validScope(destinationScope)) throw CaptureError::invalid();
    if (files.empty() && text::trimmingWhiteSpaceAndLineBreaks(text).empty()) throw CaptureError::invalid();

    auto stagingParent = root_ / stagingFolderName;
    files::createFolders(stagingParent);
    files::createFolders(outbox());

    Capture capture;
    capture.id = Uuid::random();
    // Named by an id of its own, so a half-built capture is never mistaken
    // for the finished one.
    // The capture's own folder means nothing to whoever shares: its failures
    // are told of the Inbox the item was going to.
    files::namingAs(folder(capture), "Inbox", [&] {
        files::buildFolderInPlace(folder(capture), stagingParent, "", [&](const fs::path& staging) {
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto properties = files::existingProperties(files[i]);
                requireRegularFile(properties);
                addFileSize(properties.size, total);
                auto name = copiedName(i + 1, files[i]);
                // Refused when the file was swapped (for a link, say) since it was checked.
                if (!files::copyCheckedFile(files[i], properties, staging / name)) throw CaptureError::invalid();
                capture.files.push_back(name);
            }
            capture.createdAt = clock_->now();
            capture.destinationScope = destinationScope;
            capture.text = text;
            files::writeAtomically(staging / recordFileName, encode(capture));
        });
    });
    return capture;
}

CaptureInbox::Inspection CaptureInbox::inspect() const {
    Inspection inspection;
    if (!files::itemExists(outbox())) return inspection;
    auto names = files::contents(outbox());
    if (names.size() > maxExaminedEntries) names.resize(maxExaminedEntries);
    for (const auto& name : names) {
        auto id = Uuid::parse(name);
        if (!id) continue;  // not ours; left alone
        try {
            inspection.captures.push_back(examine(name));
        } catch (const CaptureError& error) {
            inspection.issues.push_back({*id, error.what()});
        } catch (const files::FileError& error) {
            inspection.issues.push_back({*id, error.what()});
        } catch (const json::DecodingError& error) {
            inspection.issues.push_back({*id, error.what()});
        }
    }
    std::stable_sort(inspection.captures.begin(), inspection.captures.end(),
                     [](const Capture& a, const Capture& b) { return a.createdAt < b.createdAt; });
    return inspection;
}

// Checks the outbox folder `name` as untrusted input and returns its capture.
CaptureInbox::Capture CaptureInbox::examine(const std::string& name) const {
    auto path = outbox() / name;
    if (files::existingProperties(path).kind != files::Kind::folder) throw CaptureError::invalid();
    auto record = path / recordFileName;
    auto recordProperties = files::existingProperties(record);
    if (recordProperties.kind == files::Kind::symbolicLink || recordProperties.size >= recordSizeLimit)
        throw CaptureError::invalid();
    auto capture = decode(files::readChecked(record, recordSizeLimit - 1));
    if (capture.id.string() != name) throw CaptureError::invalid();
    if (!withinLimits(capture)) throw CaptureError::invalid();
    std::set<std::string> distinct(capture.files.begin(), capture.files.end());
    if (distinct.size() != capture.files.size()) throw CaptureError::invalid();
    fileURLs(capture);
    return capture;
}

std::vector<fs::path> CaptureInbox::fileURLs(const Capture& capture) const {
    auto base = folder(capture);
    std::vector<fs::path> paths;
    std::uint64_t total = 0;
    for (const auto& name : capture.files) {
        if (!files::isSingleFileName(name)) throw CaptureError::invalid();
        auto path = base / name;
        auto properties = files::existingProperties(path);
        requireRegularFile(properties);
        addFileSize(properties.size, total);
        paths.push_back(std::move(path));
    }
    return paths;
}

void CaptureInbox::complete(const Capture& capture) const {
    auto path = folder(capture);
    files::existingProperties(path);  // a folder already gone is an error too
    files::removeRecursively(path);
}

std::vector<CaptureInbox::Capture> CaptureInbox::pending() const {
    auto inspection = inspect();
    if (!inspection.issues.empty()) throw CaptureError::invalid();
    return std::move(inspection.captures);
}

Data CaptureInbox::encode(const Capture& capture) {
    json::Json record = {
        {"id", json::encode(capture.id)},
        {"createdAt", json::encode(capture.createdAt)},
        {"destinationScope", capture.destinationScope},
        {"text", capture.text},
        {"files", capture.files},
    };
    return json::dumpData(record);
}

CaptureInbox::Capture CaptureInbox::decode(const Data& bytes) {
    auto document = json::parse(bytes);
    json::Reader reader(document, "capture");
    Capture capture;
    capture.id = reader.uuid("id");
    capture.createdAt = reader.date("createdAt");
    capture.destinationScope = reader.string("destinationScope");
    capture.text = reader.string("text");
    const auto& names = reader.array("files");
    for (std::size_t i = 0; i < names.size(); ++i)
        capture.files.push_back(json::decodeString(names[i], "capture.files[" + std::to_string(i) + "]"));
    return capture;
}

}  // namespace yelk
