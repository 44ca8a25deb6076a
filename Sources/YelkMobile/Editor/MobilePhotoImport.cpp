/*
 * Stages a picked photo for attaching by reading its bytes and writing an owner-only copy under a
 * fresh UUID name into the private temporary folder. The copy's extension comes from sniffing the
 * image type of the bytes, and `discard` removes the copy afterwards without throwing.
 */
#include "Editor/MobilePhotoImport.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

// The type is detected from the content and not from the picked file's name. `fromRawData` wraps
// the bytes in place for the reader.
std::string MobilePhotoImport::extension(const Data& bytes) {
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (buffer.open(QIODevice::ReadOnly)) {
        const QByteArray format = QImageReader::imageFormat(&buffer);
        const auto type = platform::UniformType::forExtension(format.toStdString());
        // An unreadable, unknown or non-image format falls back to "jpg".
        if (!format.isEmpty() && type.isImage && type.extension) return *type.extension;
    }
    return "jpg";
}

std::filesystem::path MobilePhotoImport::stage(const std::filesystem::path& picked) {
    const Data bytes = files::readFile(picked);
    // An empty file holds no photo.
    if (bytes.empty()) throw YelkError::invalidAttachment();
    const std::filesystem::path copy =
        platform::AppFolders::privateTemporary() / (Uuid::random().string() + "." + extension(bytes));
    files::writeAtomically(copy, bytes, 0600);
    return copy;
}

void MobilePhotoImport::discard(const std::filesystem::path& copy) noexcept {
    std::error_code ignored;
    // The `error_code` overload of `remove` reports failure without throwing, which keeps
    // `noexcept` true.
    std::filesystem::remove(copy, ignored);
}

}  // namespace yelk
