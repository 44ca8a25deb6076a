#pragma once
// One post of the share program: gathers the compose text and the shared
// items, copies every file into a private temporary folder, and stages
// exactly one capture in the capture inbox of the App Group container. It
// never opens the library and never talks to the app.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ShareItem.hpp"

namespace yelk {

/// The share program's own refusals; `what()` is the sentence shown to the user.
class ShareError : public std::runtime_error {
public:
    enum class Kind { configuration, unsupported, textTooLarge, nothingToShare, containerUnusable };

    explicit ShareError(Kind kind);
    /// The App Group folder of a configured build cannot be used, for `reason`
    /// (AppGroup::unusableReason).
    static ShareError containerUnusable(const std::string& reason);
    Kind kind() const { return kind_; }
    /// The message of `kind`.
    static const char* message(Kind kind);

private:
    ShareError(Kind kind, const std::string& message);

    Kind kind_;
};

/// Where a post goes and what it may use; every part can be replaced in tests.
struct ShareSetup {
    /// The App Group identifier ("YelkAppGroup"); empty when not configured.
    std::string group;
    /// The container folder of a group; nothing when the system gives none.
    std::function<std::optional<std::filesystem::path>(const std::string& group)> container;
    /// The destination scope the app last published in a container ("Local" when none).
    std::function<std::string(const std::filesystem::path& container)> destinationScope;
    /// The folder the post's temporary folder is made in.
    std::filesystem::path temporaryDirectory;

    /// The setup of this program: the group compiled in (or given by YELK_INFO),
    /// the XDG App Group container, its shared preference, and the app's
    /// temporary folder ($XDG_RUNTIME_DIR/yelk).
    static ShareSetup standard();

    /// The scope stored under "captureDestinationScope" in the shared
    /// preferences of `container`; "Local" when the file or the text is
    /// missing or unreadable. Not checked here: the capture inbox refuses a
    /// scope that names no library.
    static std::string publishedScope(const std::filesystem::path& container);
};

class SharePost {
public:
    // Limits checked before the capture inbox checks its own again.
    static constexpr std::size_t maxItems = 20;
    static constexpr std::uint64_t maxTextBytes = 1'000'000;
    static constexpr std::uint64_t maxFileBytes = 100'000'000;
    static constexpr std::uint64_t maxTotalBytes = 250'000'000;

    /// The preference key the app publishes the destination scope under.
    static constexpr const char* destinationScopeKey = "captureDestinationScope";

    /// Stages `text` (the compose field's) and `items` as one capture. Throws
    /// ShareError, CaptureInbox::CaptureError or the platform's error; its
    /// temporary folder is gone when it returns or throws, and a failed post
    /// leaves no capture behind.
    static void run(const std::string& text, const std::vector<ShareItem>& items, const ShareSetup& setup);

    /// The texts joined as a capture holds them: those that are empty after
    /// trimming white space and line breaks left out, the others untrimmed and
    /// in order, separated by a blank line.
    static std::string joinedText(const std::vector<std::string>& texts);
};

}  // namespace yelk
