#pragma once
// The library's navigation document ("Workflow.json"): saved searches, notes
// opened recently and the reading position of each note, with their JSON and
// the one validation every reader and writer of the document applies.
//
// JSON: the field names as keys, UUIDs as upper-case text, dates as seconds
// since 2001. Decoding is strict and every key is required; unknown keys are
// ignored. A document that decodes may still be invalid: `validate()` is the
// gate.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "Platform/Json.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {

/// A search the user saved for the browse sidebar.
struct SavedSearch {
    Uuid id;
    /// The name shown in the browse sidebar.
    std::string name;
    /// The search text, as typed.
    std::string query;
    /// The browse filter the search applies.
    LibraryFilter filter;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static SavedSearch fromJson(const json::Json& object);

    friend bool operator==(const SavedSearch&, const SavedSearch&) = default;
};

/// A note the user opened, and when.
struct RecentNote {
    /// The id of the note that was opened.
    Uuid id;
    Date openedAt;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field.
    static RecentNote fromJson(const json::Json& object);

    friend bool operator==(const RecentNote&, const RecentNote&) = default;
};

/// The selection to restore when a note opens again, in UTF-16 code units of
/// the note's Markdown.
struct NoteReadingPosition {
    std::int64_t offset = 0;
    std::int64_t length = 0;

    NoteReadingPosition() = default;
    /// Stores both values, each negative one raised to 0.
    NoteReadingPosition(std::int64_t offset, std::int64_t length);

    /// The position fitted into `text`: the offset at most the text's UTF-16
    /// length, the length at most what remains after the offset. Negative
    /// fields (only possible through decoding) are left as they are.
    TextRange clamped(const std::string& text) const;

    json::Json toJson() const;
    /// Throws json::DecodingError on a missing or mistyped field. Negative
    /// values are kept as stored, so such a document fails `validate()`.
    static NoteReadingPosition fromJson(const json::Json& object);

    friend bool operator==(const NoteReadingPosition&, const NoteReadingPosition&) = default;
};

/// Runs delayed work for the workflow document. The app gives it a timer on
/// its main thread; tests drive a manual one.
class WorkflowScheduler {
public:
    virtual ~WorkflowScheduler() = default;
    /// One pending piece of work; cancelling it keeps it from running.
    class Task {
    public:
        virtual ~Task() = default;
        virtual void cancel() = 0;
    };
    /// Runs `work` once, `seconds` from now, unless the returned task is cancelled first.
    virtual std::shared_ptr<Task> schedule(double seconds, std::function<void()> work) = 0;

    /// A scheduler that runs work on one thread of its own, in the order it
    /// falls due. Dropping it drops the work that has not started, waits for
    /// the work that runs and ends the thread.
    static std::shared_ptr<WorkflowScheduler> threaded();
};

/// The owner of one library folder's navigation document: it loads
/// "Workflow.json", keeps the document, writes reading activity 0.45 seconds
/// after the last change and saved searches at once. Every method may be
/// called from any thread; calls are serialized.
class LibraryWorkflow {
public:
    /// The content of "Workflow.json".
    struct Document {
        /// The message of every failed validation.
        static constexpr const char* invalidMessage = "invalid library navigation settings";

        /// Format of the document; only 1 is valid.
        std::int64_t version = 1;
        /// Saved searches, in stored order.
        std::vector<SavedSearch> searches;
        /// Notes opened recently, newest first.
        std::vector<RecentNote> recent;
        /// The reading position of each note, keyed by the note's id as UUID text.
        std::map<std::string, NoteReadingPosition> positions;

        /// Succeeds for a valid document; otherwise throws
        /// YelkError::invalidArchive("invalid library navigation settings").
        /// Valid: version 1; at most 100 searches, 100 recent notes and 1,000
        /// positions; unique search and recent ids; every search name not
        /// blank and at most 120 characters, every query at most 2,048; every
        /// position keyed by UUID text with no negative field.
        void validate() const;

        json::Json toJson() const;
        /// Throws json::DecodingError on a missing or mistyped field.
        static Document fromJson(const json::Json& object);

        friend bool operator==(const Document&, const Document&) = default;
    };

    /// The quiet period after reading activity before the document is written.
    static constexpr double saveDelay = 0.45;
    /// The file name inside the library folder.
    static constexpr const char* fileName = "Workflow.json";
    /// The largest file read as the document (far above what its limits
    /// let it grow to); a larger one, or a link, is not read.
    static constexpr std::uint64_t maximumFileBytes = 1'000'000;
    /// The prefix of the message of a failed load.
    static constexpr const char* loadFailurePrefix =
        "Yelk couldn’t load your saved searches and reading positions. ";

    /// The name a library folder goes by in this process's registries: its
    /// canonical path (links and "." and ".." resolved as far as the folder
    /// exists, no trailing "/"), the name the store uses for the same folder.
    static std::string folderKey(const std::filesystem::path& root);

    /// The one workflow of the library folder `root` in this process (paths
    /// that differ only by "." or ".." segments or a trailing "/" are one
    /// folder); created and loaded on first use, never released.
    static std::shared_ptr<LibraryWorkflow> open(const std::filesystem::path& root,
                                                 std::shared_ptr<WorkflowScheduler> scheduler = nullptr);

    /// A workflow of its own for `root` (not registered), loaded at once.
    static std::shared_ptr<LibraryWorkflow> make(const std::filesystem::path& root,
                                                 std::shared_ptr<WorkflowScheduler> scheduler = nullptr);

    const std::filesystem::path& root() const { return root_; }
    /// root + "Workflow.json".
    std::filesystem::path fileURL() const { return root_ / fileName; }

    /// The current document (a copy).
    Document document() const;
    /// The text of the last failed load or flush; empty after a successful one.
    std::optional<std::string> errorMessage() const;
    std::vector<SavedSearch> searches() const;
    std::vector<RecentNote> recent() const;

    /// One observer's registration; dropping it ends the calls, waiting for
    /// a call that runs on another thread.
    class Observation {
    public:
        ~Observation();
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

    private:
        friend class LibraryWorkflow;
        struct Observers;
        Observation(std::shared_ptr<Observers> observers, std::uint64_t id);
        std::weak_ptr<Observers> observers_;
        std::uint64_t id_;
    };
    /// Calls `observer` after every change of the document or the message,
    /// on the thread that made the change, for as long as the returned
    /// registration lives. Any number of observers may be registered.
    [[nodiscard]] std::unique_ptr<Observation> observe(std::function<void()> observer);

    /// Reads "Workflow.json" again. A missing file gives the empty document;
    /// a file that cannot be read, decoded or validated leaves the document
    /// as it is and sets the message; it is moved aside, never overwritten,
    /// before the next write.
    void reload();
    /// Inserts or replaces the saved search (its name trimmed) and writes the
    /// file at once. Throws, changing nothing, when the result is invalid or
    /// cannot be written.
    void saveSearch(const SavedSearch& search);
    /// Removes the saved search with `id` and writes the file at once; throws
    /// like `saveSearch`.
    void removeSearch(const Uuid& id);
    /// Moves the note to the front of the recent notes (at most 100) and
    /// schedules a write.
    void opened(const Uuid& noteID, Date at);
    /// The stored reading position of the note, if any.
    std::optional<NoteReadingPosition> position(const Uuid& noteID) const;
    /// Stores the note's reading position and schedules a write when it changed.
    void rememberPosition(const NoteReadingPosition& position, const Uuid& noteID);
    /// Cancels the pending write and writes the document now; a failure goes
    /// to the message.
    void flush();

    LibraryWorkflow(const std::filesystem::path& root, std::shared_ptr<WorkflowScheduler> scheduler);
    /// Drops the pending write (flush first to keep it) and waits for a
    /// scheduled write that is running; no scheduled work touches the
    /// workflow afterwards.
    ~LibraryWorkflow();
    LibraryWorkflow(const LibraryWorkflow&) = delete;
    LibraryWorkflow& operator=(const LibraryWorkflow&) = delete;

private:
    /// Whether the workflow still exists, for the work it scheduled: that
    /// work runs under `mutex` and only while `present`.
    struct Presence {
        std::mutex mutex;
        bool present = true;
    };

    void scheduleSave();
    void persist(const Document& document);
    void changed();

    std::filesystem::path root_;
    std::shared_ptr<WorkflowScheduler> scheduler_;
    mutable std::recursive_mutex mutex_;
    Document document_;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<WorkflowScheduler::Task> saveTask_;
    std::shared_ptr<Presence> presence_ = std::make_shared<Presence>();
    /// The file on disk failed to load: keep it aside before replacing it.
    bool unreadableFileOnDisk_ = false;
    std::shared_ptr<Observation::Observers> observers_;
};

}  // namespace yelk
