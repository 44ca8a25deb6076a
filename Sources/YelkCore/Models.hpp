#pragma once
// The plain value records the library engine passes around and stores.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Types.hpp"
#include "YelkCore/YelkError.hpp"

namespace yelk {

/// The sealed content of a protected note.
struct EncryptionEnvelope {
    std::int64_t version = 1;
    Data salt;
    std::int64_t rounds = 0;
    Data wrappedKey;
    Data body;

    friend bool operator==(const EncryptionEnvelope&, const EncryptionEnvelope&) = default;
};

/// One note.
struct Note {
    Uuid id;
    std::string title;
    std::string markdown;
    std::vector<std::string> tags;
    Date createdAt;
    Date modifiedAt;
    bool isPinned = false;
    bool isArchived = false;
    bool isTrashed = false;
    bool isDeleted = false;
    std::int64_t revision = 0;
    std::optional<EncryptionEnvelope> encryption;
    std::optional<std::map<std::string, std::string>> assetAliases;

    /// Whether the note is protected (its text is sealed in `encryption`).
    bool isProtected() const { return encryption.has_value(); }

    friend bool operator==(const Note&, const Note&) = default;
};

/// One file attached to a note.
struct Attachment {
    Uuid id;
    Uuid noteID;
    std::string name;
    std::string relativePath;
    std::string contentType;
    std::string extractedText;
    bool isEncrypted = false;
    std::optional<double> displayWidth;
    std::optional<std::vector<double>> crop;

    friend bool operator==(const Attachment&, const Attachment&) = default;
};

/// The display preference of one tag.
struct TagPreference {
    Uuid id;
    std::string name;
    std::string icon;
    bool isPinned = false;

    friend bool operator==(const TagPreference&, const TagPreference&) = default;
};

/// One resolved wiki link.
struct NoteLink {
    Uuid id;
    Uuid sourceID;
    Uuid targetID;
    std::string label;
    std::optional<std::string> heading;

    friend bool operator==(const NoteLink&, const NoteLink&) = default;
};

/// One entry of the outgoing sync queue.
struct PendingChange {
    std::string recordName;
    std::string kind;
    std::int64_t revision = 0;

    friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

}  // namespace yelk
