#include "YelkCore/Store/AttachmentService.hpp"

#include <cerrno>
#include <system_error>

#include "Platform/Files.hpp"
#include "Platform/TextExtraction.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;
using platform::UniformType;

namespace {

/// One recogniser for every service made without one, so its loaded engines
/// are reused.
std::shared_ptr<platform::TextRecognizer> sharedTesseract() {
    static auto recognizer = std::make_shared<platform::TesseractRecognizer>();
    return recognizer;
}

/// The file a picked path names, its links followed; the path itself when it
/// cannot be resolved (reading it then reports why).
fs::path resolvedSource(const fs::path& url) {
    std::error_code error;
    auto resolved = fs::canonical(url, error);
    return error ? url : resolved;
}

/// Copies or seals the open file `source` (named `shown` in errors) into the
/// new attachment file `destination`, as a stream; on failure nothing is left
/// at `destination`.
void writeAttachmentFile(int source, const fs::path& shown, const fs::path& destination, const SymmetricKey* key) {
    if (!key) {
        files::copyOpenFile(source, shown, destination);
        try {
            files::syncFolder(destination.parent_path());
        } catch (...) {
            files::removeItem(destination);
            throw;
        }
        return;
    }
    try {
        crypto::sealOpenFile(source, shown, destination, *key);
    } catch (const crypto::CryptoError& error) {
        // Reading the source fails as a file error would; sealing itself as
        // the encryption service reports it.
        if (error.step() == crypto::CryptoError::Step::file) throw;
        throw YelkError::unavailable("Encryption failed.");
    }
}

}  // namespace

AttachmentService::AttachmentService() : AttachmentService(sharedTesseract()) {}

AttachmentService::AttachmentService(std::shared_ptr<platform::TextRecognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

Attachment AttachmentService::insert(const fs::path& url, const Uuid& noteID, NoteRepository& repository,
                                     const std::optional<SymmetricKey>& key) const {
    return insert(url, url.filename(), noteID, repository, key);
}

Attachment AttachmentService::insert(const fs::path& url, const fs::path& name, const Uuid& noteID,
                                     NoteRepository& repository, const std::optional<SymmetricKey>& key) const {
    return insertOpened(name, noteID, repository, key,
                        [&] { return files::openChecked(resolvedSource(url), UINT64_MAX); });
}

Attachment AttachmentService::insertBeneath(const fs::path& folder, const fs::path& relative, const Uuid& noteID,
                                            NoteRepository& repository,
                                            const std::optional<SymmetricKey>& key) const {
    return insertOpened(relative.filename(), noteID, repository, key, [&] {
        try {
            return files::openCheckedBeneath(folder, relative, UINT64_MAX);
        } catch (const files::FileError& error) {
            // A refused item (a link, a folder, a device) or none at all: not
            // a file of the folder. Other failures are the platform's.
            if (error.code() == 0 || error.code() == ENOENT || error.code() == ENOTDIR) {
                throw YelkError::invalidAttachment();
            }
            throw;
        }
    });
}

Attachment AttachmentService::insertOpened(const fs::path& name, const Uuid& noteID, NoteRepository& repository,
                                           const std::optional<SymmetricKey>& key,
                                           const std::function<int()>& openSource) const {
    auto type = UniformType::forExtension(name.extension().string().substr(name.has_extension() ? 1 : 0));
    Attachment record(Uuid::random(), noteID, name.string(),
                      Uuid::random().string() + "." + type.extension.value_or("asset"), type.identifier);

    // A note that does not exist is refused by the save below, after which
    // the copied file is deleted again.
    auto note = repository.note(noteID);
    const SymmetricKey* sealingKey = nullptr;
    if (note && note->isProtected()) {
        if (!key) throw YelkError::lockedNote();
        sealingKey = &*key;
        record.isEncrypted = true;
        record.relativePath = Uuid::random().string() + ".sealed";
    }

    files::Descriptor source(openSource());
    NoteRepository::NewAttachmentFiles written(repository);
    auto file = written.add(record);
    writeAttachmentFile(source.get(), name, file, sealingKey);
    try {
        repository.saveAttachment(record, true);
    } catch (...) {
        try {
            files::removeItem(file);
        } catch (...) {
            // The save's failure is the one to report.
        }
        throw;
    }
    written.stored();
    return record;
}

std::string AttachmentService::extractText(const Attachment& attachment, const NoteRepository& repository) const {
    if (attachment.isEncrypted) return "";
    auto file = repository.assetURL(attachment);
    auto type = UniformType::forIdentifier(attachment.contentType).value_or(UniformType::data());
    if (!type.isPDF && !type.isImage) return "";
    Data bytes;
    try {
        bytes = files::readChecked(file, UINT64_MAX);
    } catch (const files::FileError&) {
        // A file that cannot be read opens neither as a PDF nor as an image.
        return "";
    }
    return platform::extractText(bytes, type, *recognizer_);
}

Data AttachmentService::data(const Attachment& attachment, const NoteRepository& repository,
                             const std::optional<SymmetricKey>& key) {
    auto file = repository.assetURL(attachment);
    if (attachment.isEncrypted && !key) throw YelkError::lockedNote();
    auto bytes = files::readChecked(file, UINT64_MAX);
    if (!attachment.isEncrypted) return bytes;
    try {
        return crypto::open(bytes, *key);
    } catch (const crypto::CryptoError&) {
        throw YelkError::wrongPassword();
    }
}

std::string AttachmentService::markdown(const Attachment& attachment) {
    if (attachment.name.find('\0') != std::string::npos) throw YelkError::invalidAttachment();
    auto type = UniformType::forIdentifier(attachment.contentType);
    std::string out = type && type->isImage ? "![" : "[";
    for (char c : attachment.name) {
        if (c == '\\' || c == '[' || c == ']') out += '\\';
        out += c;
    }
    out += "](yelk-asset://" + attachment.id.string() + ")";
    return out;
}

}  // namespace yelk
