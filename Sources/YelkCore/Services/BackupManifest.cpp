#include "YelkCore/Services/BackupManifest.hpp"

#include <unistd.h>

#include <istream>
#include <streambuf>

#include "Platform/Crypto.hpp"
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
    : file_(path), limit_(limit), tooLargeMessage_(std::move(tooLargeMessage)) {}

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
    flush();
    file_.writeAt(offset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void ManifestWriter::commit() {
    flush();
    file_.commit();
}

void ManifestWriter::flush() {
    if (buffer_.empty()) return;
    file_.write(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size());
    written_ += buffer_.size();
    buffer_.clear();
}

// --- Reading ------------------------------------------------------------------------

namespace {

/// The bytes of an open file for the parser, a piece at a time: hashed as
/// they pass and refused once they reach the limit.
class FileBuffer final : public std::streambuf {
public:
    FileBuffer(int fd, const fs::path& shown, std::uint64_t limit) : fd_(fd), shown_(shown), limit_(limit) {}

    std::string digest() { return crypto::hexString(hash_.finish()); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t n;
        do {
            n = ::read(fd_.get(), buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw files::FileError("Couldn't read \"" + shown_.string() + "\".", errno);
        if (n == 0) return traits_type::eof();
        total_ += static_cast<std::uint64_t>(n);
        if (total_ >= limit_) throw tooLarge();
        hash_.update(reinterpret_cast<const std::uint8_t*>(buffer_), static_cast<std::size_t>(n));
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    files::Descriptor fd_;
    fs::path shown_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    crypto::Sha256 hash_;
    char buffer_[1 << 16];
};

/// Builds one JSON value from parser events.
class ValueBuilder {
public:
    /// Adds a scalar; true when it completes the value.
    bool scalar(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        place(std::move(value));
        return false;
    }
    void open(Json container) {
        if (stack_.empty()) {
            root_ = std::move(container);
            stack_.push_back(&root_);
        } else {
            stack_.push_back(place(std::move(container)));
        }
    }
    /// Closes the innermost container; true when it completes the value.
    bool close() {
        stack_.pop_back();
        return stack_.empty();
    }
    void key(std::string key) { key_ = std::move(key); }
    Json take() { return std::move(root_); }

private:
    Json* place(Json value) {
        Json& top = *stack_.back();
        if (top.is_object()) return &(top[key_] = std::move(value));
        top.push_back(std::move(value));
        return &top.back();
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
};

/// Follows the manifest's outline and hands each part to its destination.
class Outline final : public nlohmann::json_sax<Json> {
public:
    Outline(ManifestHeader& header, const ManifestRecords& records) : header_(header), records_(records) {}

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { throw json::DecodingError("The data isn't valid JSON."); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (capturing_) {
            builder_.key(std::move(key));
        } else if (skipping_ == 0) {
            key_ = std::move(key);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        throw json::DecodingError(std::string("The data isn't valid JSON: ") + error.what());
    }

private:
    /// Where the parser stands outside the values being built or skipped.
    enum class Place { start, manifest, snapshot, list, end };
    static constexpr const char* listKeys[] = {"attachments", "history", "historyAssets", "links", "notes", "tags"};

    bool scalar(Json value) {
        if (skipping_ > 0) return true;
        if (capturing_) {
            if (builder_.scalar(std::move(value))) deliver();
            return true;
        }
        switch (place_) {
            case Place::start: throw json::DecodingError("BackupManifest: expected an object");
            case Place::snapshot:
                if (isListKey(key_)) {
                    if (!value.is_null()) throw json::DecodingError("Snapshot." + key_ + ": expected an array");
                    return true;
                }
                break;
            case Place::list:
                if (!handler()) return true;
                break;
            default: break;
        }
        builder_.scalar(std::move(value));
        capturing_ = true;
        deliver();
        return true;
    }

    bool open(bool isObject) {
        if (++depth_ > json::defaultMaxDepth) throw json::DecodingError("The data is nested too deeply to read.");
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        if (capturing_) {
            builder_.open(isObject ? Json::object() : Json::array());
            return true;
        }
        switch (place_) {
            case Place::start:
                if (!isObject) throw json::DecodingError("BackupManifest: expected an object");
                place_ = Place::manifest;
                return true;
            case Place::manifest:
                if (key_ == "snapshot") {
                    if (!isObject) throw json::DecodingError("BackupManifest.snapshot: expected an object");
                    header_.hasSnapshot = true;
                    place_ = Place::snapshot;
                    return true;
                }
                break;
            case Place::snapshot:
                if (isListKey(key_)) {
                    if (isObject) throw json::DecodingError("Snapshot." + key_ + ": expected an array");
                    header_.lists.insert(key_);
                    list_ = key_;
                    place_ = Place::list;
                    return true;
                }
                break;
            case Place::list:
                if (!handler()) {
                    skipping_ = 1;
                    return true;
                }
                break;
            case Place::end: break;
        }
        if (!wanted()) {
            skipping_ = 1;
            return true;
        }
        builder_.open(isObject ? Json::object() : Json::array());
        capturing_ = true;
        return true;
    }

    bool close() {
        --depth_;
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        if (capturing_) {
            if (builder_.close()) deliver();
            return true;
        }
        switch (place_) {
            case Place::list: place_ = Place::snapshot; break;
            case Place::snapshot: place_ = Place::manifest; break;
            default: place_ = Place::end; break;
        }
        return true;
    }

    static bool isListKey(const std::string& key) {
        for (const char* list : listKeys) {
            if (key == list) return true;
        }
        return false;
    }

    const std::function<void(const Json&)>* handler() const {
        const std::function<void(const Json&)>* handlers[] = {&records_.attachments, &records_.history,
                                                              &records_.historyAssets, &records_.links,
                                                              &records_.notes, &records_.tags};
        for (std::size_t i = 0; i < std::size(listKeys); ++i) {
            if (list_ == listKeys[i]) return *handlers[i] ? handlers[i] : nullptr;
        }
        return nullptr;
    }

    /// Whether the value starting here is kept (else it is read past).
    bool wanted() const {
        if (place_ == Place::manifest) return key_ == "version" || key_ == "checksums" || key_ == "historyAssetIDs";
        if (place_ == Place::snapshot) return key_ == "version" || key_ == "workflow";
        return place_ == Place::list;
    }

    void deliver() {
        capturing_ = false;
        Json value = builder_.take();
        if (place_ == Place::list) {
            (*handler())(value);
        } else if (place_ == Place::manifest) {
            if (key_ == "version") header_.version = std::move(value);
            if (key_ == "checksums") header_.checksums = std::move(value);
            if (key_ == "historyAssetIDs") header_.historyAssetIDs = std::move(value);
        } else if (place_ == Place::snapshot) {
            if (key_ == "version") header_.snapshotVersion = std::move(value);
            if (key_ == "workflow" && !value.is_null()) header_.workflow = std::move(value);
        }
    }

    ManifestHeader& header_;
    const ManifestRecords& records_;
    Place place_ = Place::start;
    std::string key_;
    std::string list_;
    int depth_ = 0;
    int skipping_ = 0;
    bool capturing_ = false;
    ValueBuilder builder_;
};

}  // namespace

ManifestHeader readManifest(const fs::path& package, std::uint64_t limit, const ManifestRecords& records) {
    const fs::path url = package / "manifest.json";
    auto properties = files::existingProperties(url);  // a missing manifest is the platform's error
    if (properties.size >= limit) throw tooLarge();
    FileBuffer bytes(files::openCheckedBeneath(package, "manifest.json", limit), url, limit);
    std::istream stream(&bytes);
    ManifestHeader header;
    Outline outline(header, records);
    try {
        Json::sax_parse(stream, &outline);
    } catch (const Json::exception& error) {
        throw json::DecodingError(std::string("The data isn't valid JSON: ") + error.what());
    }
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
