#pragma once
// The manifest of a backup package as a stream: written a record at a time
// and read a record at a time, so that neither side holds the library, the
// manifest's text or its parsed tree in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk::backup {

/// Writes a manifest's text in order through an atomic file writer, hashing
/// it on the way, with room for values (the attachment digests) patched in
/// before it commits; or, made without a path, only hashes the text, to tell
/// whether it would equal a manifest written before. Throws
/// YelkError::unavailable with `tooLargeMessage` as soon as the text would
/// reach `limit` bytes.
class ManifestWriter {
public:
    ManifestWriter(const std::filesystem::path& path, std::uint64_t limit, std::string tooLargeMessage);
    ManifestWriter(std::uint64_t limit, std::string tooLargeMessage);

    /// Appends `text` as it is.
    void text(std::string_view text);
    /// Appends the compact JSON of `value`.
    void value(const json::Json& value);
    /// Appends "," before every item but the first of the list being written.
    void separator(bool& first);
    /// How many bytes the text holds so far.
    std::uint64_t size() const { return written_ + buffer_.size(); }
    /// Overwrites text already appended at `offset` with `text` of the same length.
    void patch(std::uint64_t offset, std::string_view text);
    /// Flushes the text to disk and puts the manifest in place.
    void commit();
    /// Made without a path: the SHA-256 of the text, as lower-case hexadecimal.
    std::string digest();
    /// Made with a path, after commit(): the SHA-256 of the file's bytes, hashed
    /// as they were written; nothing when a patch changed them since.
    std::optional<std::string> writtenDigest();

private:
    void flush();

    std::optional<files::AtomicFileWriter> file_;
    std::unique_ptr<crypto::Sha256> hash_;
    /// The hashing of the last piece handed to the file, when it may still run.
    std::future<void> hashing_;
    bool patched_ = false;
    std::uint64_t limit_;
    std::string tooLargeMessage_;
    std::uint64_t written_ = 0;
    std::string buffer_;
};

/// The snapshot's lists a pass over a manifest can take element by element,
/// each element as the bytes of its JSON text, which the handler decodes (a
/// text that is not valid JSON must throw json::DecodingError there). A list
/// without a handler is only checked to be valid JSON.
struct ManifestRecords {
    std::function<void(const Data&)> notes, attachments, tags, links, history, historyAssets;
};

/// The small parts of a manifest, read whole, and what the pass saw of the rest.
struct ManifestHeader {
    std::optional<json::Json> version;
    std::optional<json::Json> checksums;
    std::optional<json::Json> historyAssetIDs;
    std::optional<json::Json> snapshotVersion;
    std::optional<json::Json> workflow;
    bool hasSnapshot = false;
    /// The snapshot's list keys present with a value other than null.
    std::set<std::string> lists;
    /// The SHA-256 of the manifest's bytes, as lower-case hexadecimal.
    std::string digest;
};

/// Reads "manifest.json" in `package` once, giving every element of the
/// snapshot's lists to its handler in order. The file is opened as the
/// checked reads open it; refuses with "manifest is too large" when its size
/// or the bytes read reach `limit`. Malformed JSON, nesting deeper than
/// json::defaultMaxDepth, a manifest or snapshot that is not an object, a list
/// that is neither an array nor null and a missing required key throw
/// json::DecodingError.
ManifestHeader readManifest(const std::filesystem::path& package, std::uint64_t limit, const ManifestRecords& records);

}  // namespace yelk::backup
