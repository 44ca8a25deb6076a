#include "YelkCore/Services/BackupManifest.hpp"

#include <unistd.h>

#include <cstring>

#include <simdjson.h>

#include "Platform/Crypto.hpp"
#include "Platform/Progress.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk::backup {

namespace fs = std::filesystem;
using json::Json;

namespace {

/// Text is handed to the file in pieces of about this size.
constexpr std::size_t flushSize = 1 << 20;

YelkError tooLarge() { return YelkError::invalidArchive("manifest is too large"); }

}  // namespace

// --- Writing ------------------------------------------------------------------------

ManifestWriter::ManifestWriter(const fs::path& path, std::uint64_t limit, std::string tooLargeMessage)
    : hash_(std::make_unique<crypto::Sha256>()), limit_(limit), tooLargeMessage_(std::move(tooLargeMessage)) {
    file_.emplace(path);
}

ManifestWriter::ManifestWriter(std::uint64_t limit, std::string tooLargeMessage)
    : hash_(std::make_unique<crypto::Sha256>()), limit_(limit), tooLargeMessage_(std::move(tooLargeMessage)) {}

void ManifestWriter::text(std::string_view text) {
    if (size() + text.size() >= limit_) throw YelkError::unavailable(tooLargeMessage_);
    buffer_.append(text);
    if (buffer_.size() >= flushSize) flush();
}

void ManifestWriter::value(const Json& value) { text(json::dump(value)); }

void ManifestWriter::separator(bool& first) {
    if (!first) text(",");
    first = false;
}

void ManifestWriter::patch(std::uint64_t offset, std::string_view text) {
    if (!file_) throw std::logic_error("A manifest that is only hashed cannot be patched.");
    flush();
    file_->writeAt(offset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    patched_ = true;
}

void ManifestWriter::commit() {
    if (!file_) throw std::logic_error("A manifest that is only hashed has no file to commit.");
    flush();
    file_->commit();
}

std::string ManifestWriter::digest() {
    if (file_) throw std::logic_error("Only a manifest made without a path gives its digest.");
    flush();
    if (hashing_.valid()) hashing_.get();
    return crypto::hexString(hash_->finish());
}

std::optional<std::string> ManifestWriter::writtenDigest() {
    if (!file_) throw std::logic_error("A manifest that is only hashed has no file.");
    if (patched_) return std::nullopt;
    flush();
    if (hashing_.valid()) hashing_.get();
    return crypto::hexString(hash_->finish());
}

void ManifestWriter::flush() {
    if (buffer_.empty()) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    if (file_) file_->write(bytes, buffer_.size());
    written_ += buffer_.size();
    // The piece is hashed on a helper while the next one is made; the
    // pieces reach the hash in order, one after another.
    if (hashing_.valid()) hashing_.get();
    hashing_ = std::async(std::launch::async,
                          [hash = hash_.get(), piece = std::move(buffer_)] {
                              hash->update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
                          });
    buffer_ = std::string();
    buffer_.reserve(flushSize + (flushSize >> 2));
}

// --- Reading ------------------------------------------------------------------------

namespace {

/// The bytes of an open file, a piece at a time: hashed as they pass and
/// refused once they reach the limit.
class FileBytes {
public:
    FileBytes(int fd, const fs::path& shown, std::uint64_t limit) : fd_(fd), shown_(shown), limit_(limit) {}

    /// The next byte without taking it, or -1 at the end.
    int peek() {
        if (next_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[next_]);
    }
    /// Takes the next byte, or -1 at the end.
    int get() {
        int c = peek();
        if (c >= 0) ++next_;
        return c;
    }
    /// Takes white space.
    void skipSpace() {
        for (int c; (c = peek()) == ' ' || c == '\t' || c == '\n' || c == '\r';) ++next_;
    }
    /// Appends to `raw` the rest of a string whose opening quote was taken,
    /// its closing quote included: a run of the buffer at a time, up to the
    /// closing quote (a byte after a backslash never closes it, and stays in
    /// the run). False when the bytes end first.
    bool takeString(Data& raw) {
        bool escaped = false;
        while (true) {
            if (next_ == end_ && !refill()) return false;
            const char* from = buffer_ + next_;
            const char* end = buffer_ + end_;
            const char* stop = from;
            if (escaped) {
                ++stop;  // the escaped byte of a backslash that ended the last run
                escaped = false;
            }
            while (stop < end && *stop != '"') {
                if (*stop++ == '\\') {
                    if (stop == end) {
                        escaped = true;
                        break;
                    }
                    ++stop;
                }
            }
            if (stop >= end) {
                raw.insert(raw.end(), from, end);
                next_ = end_;
                continue;
            }
            raw.insert(raw.end(), from, stop + 1);
            next_ = static_cast<std::size_t>(stop + 1 - buffer_);
            return true;
        }
    }
    std::string digest() { return crypto::hexString(hash_.finish()); }

private:
    bool refill() {
        ssize_t n;
        do {
            n = ::read(fd_.get(), buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw files::FileError("Couldn't read \"" + shown_.string() + "\".", errno);
        if (n == 0) return false;
        progress::read(static_cast<std::uint64_t>(n));
        total_ += static_cast<std::uint64_t>(n);
        if (total_ >= limit_) throw tooLarge();
        hash_.update(reinterpret_cast<const std::uint8_t*>(buffer_), static_cast<std::size_t>(n));
        next_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }

    files::Descriptor fd_;
    fs::path shown_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    crypto::Sha256 hash_;
    char buffer_[1 << 16];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

[[noreturn]] void malformed() { throw json::DecodingError("The data isn't valid JSON."); }

/// Whether `bytes` is one valid JSON text: simdjson for the ordinary sizes,
/// else (and to name the error) the canonical parser.
void validate(const Data& bytes) {
    constexpr std::size_t fastLimit = 1 << 20;
    if (bytes.size() <= fastLimit) {
        thread_local simdjson::dom::parser parser;
        thread_local std::vector<char> buffer;
        buffer.resize(bytes.size() + simdjson::SIMDJSON_PADDING);
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
        if (!parser.parse(buffer.data(), bytes.size(), false).error()) return;
    }
    (void)json::parse(bytes, json::defaultMaxDepth);
}

/// Reads the manifest's outline (its object, the snapshot's object and the
/// lists) itself and takes every value below it whole, as its bytes: list
/// elements go to their handlers, which decode them with the fast record
/// decoders; the few small values are parsed; every other value is still
/// checked to be valid JSON. Nesting is counted over the whole text.
class Outline {
public:
    Outline(FileBytes& bytes, ManifestHeader& header, const ManifestRecords& records)
        : bytes_(bytes), header_(header), records_(records) {}

    void read() {
        bytes_.skipSpace();
        if (bytes_.peek() != '{') throw json::DecodingError("BackupManifest: expected an object");
        bytes_.get();
        members(1, [&](const std::string& key) { manifestValue(key); });
        bytes_.skipSpace();
        if (bytes_.peek() >= 0) malformed();
    }

private:
    static constexpr const char* listKeys[] = {"attachments", "history", "historyAssets", "links", "notes", "tags"};

    /// The members of an object whose "{" was taken, at nesting `depth`.
    template <class Value>
    void members(int depth, Value&& value) {
        if (depth > json::defaultMaxDepth) throw json::DecodingError("The data is nested too deeply to read.");
        bytes_.skipSpace();
        if (bytes_.peek() == '}') {
            bytes_.get();
            return;
        }
        while (true) {
            bytes_.skipSpace();
            std::string key = readKey();
            bytes_.skipSpace();
            if (bytes_.get() != ':') malformed();
            bytes_.skipSpace();
            value(key);
            bytes_.skipSpace();
            int c = bytes_.get();
            if (c == '}') return;
            if (c != ',') malformed();
        }
    }

    std::string readKey() {
        Data raw;
        if (bytes_.peek() != '"') malformed();
        take(raw, 0);
        Json key = json::parse(raw);
        if (!key.is_string()) malformed();
        return key.get<std::string>();
    }

    void manifestValue(const std::string& key) {
        if (key == "snapshot") {
            if (bytes_.peek() == '{') {
                bytes_.get();
                header_.hasSnapshot = true;
                members(2, [&](const std::string& name) { snapshotValue(name); });
                return;
            }
            if (bytes_.peek() == '[') throw json::DecodingError("BackupManifest.snapshot: expected an object");
        }
        Data raw;
        take(raw, 1);
        if (key == "version") header_.version = json::parse(raw);
        else if (key == "checksums") header_.checksums = json::parse(raw);
        else if (key == "historyAssetIDs") header_.historyAssetIDs = json::parse(raw);
        else validate(raw);
    }

    void snapshotValue(const std::string& key) {
        if (isListKey(key)) {
            if (bytes_.peek() == '[') {
                bytes_.get();
                header_.lists.insert(key);
                list(key);
                return;
            }
            Data raw;
            take(raw, 2);
            if (json::parse(raw).is_null()) return;
            throw json::DecodingError("Snapshot." + key + ": expected an array");
        }
        Data raw;
        take(raw, 2);
        if (key == "version") {
            header_.snapshotVersion = json::parse(raw);
        } else if (key == "workflow") {
            Json workflow = json::parse(raw);
            if (!workflow.is_null()) header_.workflow = std::move(workflow);
        } else {
            validate(raw);
        }
    }

    /// The elements of a list whose "[" was taken.
    void list(const std::string& key) {
        if (3 > json::defaultMaxDepth) throw json::DecodingError("The data is nested too deeply to read.");
        const auto* handler = handlerOf(key);
        bytes_.skipSpace();
        if (bytes_.peek() == ']') {
            bytes_.get();
            return;
        }
        Data raw;
        while (true) {
            bytes_.skipSpace();
            raw.clear();
            take(raw, 3);
            if (handler) (*handler)(raw);
            else validate(raw);
            bytes_.skipSpace();
            int c = bytes_.get();
            if (c == ']') return;
            if (c != ',') malformed();
        }
    }

    /// Appends the bytes of the value starting here to `raw`, counting its
    /// nesting from `depth`; its grammar is left to whoever parses it.
    void take(Data& raw, int depth) {
        int c = bytes_.peek();
        bool container = c == '{' || c == '[';
        bool scalar = c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
        if (!container && !scalar) malformed();
        if (c == '"') {
            raw.push_back(static_cast<std::uint8_t>(bytes_.get()));
            string(raw);
            return;
        }
        if (!container) {
            while ((c = bytes_.peek()) >= 0 && c != ',' && c != ']' && c != '}' && c != ' ' && c != '\t' &&
                   c != '\n' && c != '\r') {
                raw.push_back(static_cast<std::uint8_t>(bytes_.get()));
            }
            return;
        }
        int open = 0;
        do {
            c = bytes_.get();
            if (c < 0) malformed();
            raw.push_back(static_cast<std::uint8_t>(c));
            if (c == '"') {
                string(raw);
            } else if (c == '{' || c == '[') {
                if (depth + ++open > json::defaultMaxDepth) {
                    throw json::DecodingError("The data is nested too deeply to read.");
                }
            } else if (c == '}' || c == ']') {
                --open;
            }
        } while (open > 0);
    }

    /// The rest of a string whose opening quote is in `raw`.
    void string(Data& raw) {
        if (!bytes_.takeString(raw)) malformed();
    }

    static bool isListKey(const std::string& key) {
        for (const char* list : listKeys) {
            if (key == list) return true;
        }
        return false;
    }

    const std::function<void(const Data&)>* handlerOf(const std::string& list) const {
        const std::function<void(const Data&)>* handlers[] = {&records_.attachments, &records_.history,
                                                              &records_.historyAssets, &records_.links,
                                                              &records_.notes, &records_.tags};
        for (std::size_t i = 0; i < std::size(listKeys); ++i) {
            if (list == listKeys[i]) return *handlers[i] ? handlers[i] : nullptr;
        }
        return nullptr;
    }

    FileBytes& bytes_;
    ManifestHeader& header_;
    const ManifestRecords& records_;
};

}  // namespace

ManifestHeader readManifest(const fs::path& package, std::uint64_t limit, const ManifestRecords& records) {
    const fs::path url = package / "manifest.json";
    auto properties = files::existingProperties(url);  // a missing manifest is the platform's error
    if (properties.size >= limit) throw tooLarge();
    FileBytes bytes(files::openCheckedBeneath(package, "manifest.json", limit), url, limit);
    ManifestHeader header;
    Outline(bytes, header, records).read();
    if (!header.version || !header.checksums || !header.hasSnapshot) {
        throw json::DecodingError("BackupManifest: a required key is missing");
    }
    for (const char* list : {"notes", "attachments", "tags", "links"}) {
        if (!header.lists.count(list)) throw json::DecodingError(std::string("Snapshot.") + list + " is missing");
    }
    if (!header.snapshotVersion) throw json::DecodingError("Snapshot.version is missing");
    header.digest = bytes.digest();
    return header;
}

}  // namespace yelk::backup
