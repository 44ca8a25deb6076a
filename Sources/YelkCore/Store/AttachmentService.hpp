#pragma once
// Attachment files: bringing a file into a library (sealed when its note is
// protected), reading its bytes back, the searchable text in it, and the
// Markdown reference that puts it into a note's text.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Crypto.hpp"
#include "Platform/TextRecognition.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

class AttachmentService {
public:
    /// A service that recognises printed text with Tesseract.
    AttachmentService();
    /// A service that recognises printed text with `recognizer`.
    explicit AttachmentService(std::shared_ptr<platform::TextRecognizer> recognizer);

    /// Copies the file at `url` into the library's "Attachments" folder as a
    /// stream, sealed under `key` when the note `noteID` is protected, and
    /// saves its record with queuing on (then cleans retired files). Throws
    /// lockedNote for a protected note without a key (nothing written), and
    /// the save's error after deleting the copied file again when the save
    /// fails (invalidAttachment for a note that does not exist).
    Attachment insert(const std::filesystem::path& url, const Uuid& noteID, NoteRepository& repository,
                      const std::optional<SymmetricKey>& key = std::nullopt) const;
    /// The same, the attachment named `name` rather than after the file.
    Attachment insert(const std::filesystem::path& url, const std::filesystem::path& name, const Uuid& noteID,
                      NoteRepository& repository, const std::optional<SymmetricKey>& key = std::nullopt) const;
    /// The same for the file `relative` inside `folder` (an asset of a
    /// TextBundle), read the checked way: every step below `folder` is opened
    /// without following links, so nothing outside `folder` is read, even
    /// when a file is swapped for a link after the caller looked at it. A link,
    /// a missing file or anything but a regular file is invalidAttachment.
    Attachment insertBeneath(const std::filesystem::path& folder, const std::filesystem::path& relative,
                             const Uuid& noteID, NoteRepository& repository,
                             const std::optional<SymmetricKey>& key = std::nullopt) const;

    /// The searchable text of the attachment's file: a PDF's page texts, with
    /// pages without text recognised, or the text recognised in an image;
    /// empty for other files and for files that do not decode. A sealed
    /// attachment gives empty text without its file being read. Changes
    /// nothing in the store; a failed recognition throws.
    std::string extractText(const Attachment& attachment, const NoteRepository& repository) const;

    /// The attachment's plain bytes, its file read whole. A sealed file needs
    /// the note's key (none: lockedNote) and throws wrongPassword when it does
    /// not open with it.
    static Data data(const Attachment& attachment, const NoteRepository& repository,
                     const std::optional<SymmetricKey>& key = std::nullopt);

    /// The Markdown reference to the attachment: "![name](yelk-asset://ID)"
    /// for an image type, "[name](yelk-asset://ID)" otherwise, with "\", "["
    /// and "]" in the name escaped by a backslash. A name holding a NUL
    /// character is refused with invalidAttachment.
    static std::string markdown(const Attachment& attachment);

private:
    /// Inserts the file that `openSource` opens for reading, named `name`.
    Attachment insertOpened(const std::filesystem::path& name, const Uuid& noteID, NoteRepository& repository,
                            const std::optional<SymmetricKey>& key, const std::function<int()>& openSource) const;

    std::shared_ptr<platform::TextRecognizer> recognizer_;
};

}  // namespace yelk
