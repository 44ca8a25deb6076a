#pragma once
// The capture inbox: the hand-over folder between the share program, which
// stages what another app shares as one capture, and the app, which later
// takes the captures over as notes. Both sides treat everything in the folder
// as untrusted. Built into both programs, so it stands on the platform layer
// alone.
//
// Layout under `root`:
//   CaptureStaging/<random UUID>/   a capture being assembled (transient)
//   CaptureOutbox/<capture id>/     a finished capture: "capture.json" and the
//                                   copied files

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Types.hpp"

namespace yelk {

class CaptureInbox {
public:
    /// One shared item, stored as "capture.json" in its outbox folder.
    struct Capture {
        Uuid id;
        Date createdAt;
        std::string destinationScope;  // "Local" or "Account-" + 24 lower-case hex digits
        std::string text;              // as shared, not trimmed
        std::vector<std::string> files;  // names inside the capture folder, in the order given

        friend bool operator==(const Capture&, const Capture&) = default;
    };

    /// An outbox folder that cannot be used, with the reason.
    struct Issue {
        Uuid id;  // the folder's name read as a UUID
        std::string message;

        friend bool operator==(const Issue&, const Issue&) = default;
    };

    struct Inspection {
        std::vector<Capture> captures;  // oldest first
        std::vector<Issue> issues;      // in listing order
    };

    /// The inbox's own refusals; `what()` is the sentence shown to the user.
    class CaptureError : public std::runtime_error {
    public:
        enum class Kind { invalid, tooLarge, tooManyFiles };

        explicit CaptureError(Kind kind);
        static CaptureError invalid() { return CaptureError(Kind::invalid); }
        static CaptureError tooLarge() { return CaptureError(Kind::tooLarge); }
        static CaptureError tooManyFiles() { return CaptureError(Kind::tooManyFiles); }

        Kind kind() const { return kind_; }
        /// The message of `kind`.
        static const char* message(Kind kind);

        friend bool operator==(const CaptureError& a, const CaptureError& b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    // Limits of one capture.
    static constexpr std::size_t maxFiles = 20;
    static constexpr std::uint64_t maxTextBytes = 1'000'000;
    static constexpr std::uint64_t maxFileBytes = 100'000'000;
    static constexpr std::uint64_t maxTotalBytes = 250'000'000;
    /// "capture.json" must be smaller than this.
    static constexpr std::uint64_t recordSizeLimit = 1'100'000;
    /// Outbox entries one inspection looks at.
    static constexpr std::size_t maxExaminedEntries = 1000;
    /// Characters of a shared file's name kept in its copy's name.
    static constexpr std::int64_t keptNameCharacters = 150;

    static constexpr const char* stagingFolderName = "CaptureStaging";
    static constexpr const char* outboxFolderName = "CaptureOutbox";
    static constexpr const char* recordFileName = "capture.json";

    /// An inbox over `root`; touches no file. `clock` dates new captures.
    explicit CaptureInbox(std::filesystem::path root, std::shared_ptr<const Clock> clock = Clock::system());

    const std::filesystem::path& root() const { return root_; }

    /// Copies `files` (never moving them) and records `text` as a new capture
    /// meant for `destinationScope`, visible in the outbox only once complete.
    /// Throws CaptureError for a refused item and the platform's error for a
    /// file-system failure; a failure leaves no capture folder behind.
    Capture stage(const std::string& text, const std::vector<std::filesystem::path>& files,
                  const std::string& destinationScope) const;

    /// The valid captures of the outbox (oldest first) and one issue for each
    /// damaged capture folder among its first 1000 entries. Throws only when
    /// the outbox exists and cannot be listed.
    Inspection inspect() const;

    /// The paths of `capture`'s files, in the order of its `files`, after
    /// checking every name, kind and size again. Throws CaptureError or the
    /// platform's error.
    std::vector<std::filesystem::path> fileURLs(const Capture& capture) const;

    /// Removes `capture`'s outbox folder with everything in it; throws when
    /// that fails, also when the folder is already gone.
    void complete(const Capture& capture) const;

    /// The valid captures; throws CaptureError::invalid when any outbox folder
    /// is damaged.
    std::vector<Capture> pending() const;

    /// The name a copy of the shared file `name` gets before it is staged:
    /// a fresh upper-case UUID, "-" and `name`, so that two shared files of
    /// one name never meet.
    static std::string copyName(const std::string& name);
    /// The name the user gave the shared file that a capture's file named
    /// `stored` holds: `stored` without the position `stage` put in front
    /// ("1-") and without a copy's UUID prefix (`copyName`); `stored` itself
    /// when nothing would be left.
    static std::string sharedName(const std::string& stored);

    /// Whether `scope` names a library scope: "Local" or "Account-" followed by
    /// exactly 24 lower-case hexadecimal digits, and nothing else.
    static bool validScope(const std::string& scope);

    /// The bytes of "capture.json" for `capture`.
    static Data encode(const Capture& capture);
    /// Reads "capture.json" strictly: all five keys with their types. Throws
    /// json::DecodingError.
    static Capture decode(const Data& bytes);

private:
    std::filesystem::path outbox() const;
    std::filesystem::path folder(const Capture& capture) const;
    Capture examine(const std::string& name) const;

    std::filesystem::path root_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace yelk
