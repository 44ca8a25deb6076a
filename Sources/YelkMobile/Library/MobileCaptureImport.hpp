#pragma once
// One run of the shared-item import: the captures of the share inbox that are
// addressed to one library become "#inbox" notes with the shared files as
// attachments. A capture leaves the inbox only after its note, its
// attachments and its completion marker are stored, so a run that stops
// anywhere is finished by the next one on the same note, never a second one.
// Plain engine work: it runs on any thread and knows no controller.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "YelkCore/Services/CaptureInbox.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

class MobileCaptureImport {
public:
    /// The points of one capture's import, in order, where a test may stop it.
    enum class Step { noteSaved, attachmentInserted, textSaved, markerWritten };

    /// What one run found and did.
    struct Outcome {
        /// The inbox could not be read; nothing else was done.
        std::optional<std::string> inspectionError;
        /// Damaged capture folders plus captures whose import failed.
        std::int64_t failed = 0;
        /// Captures left for a library of another scope.
        std::int64_t waiting = 0;
        /// The status line about the shared queue; nothing when all went well.
        std::optional<std::string> message;
        /// The attachments of the notes completed, for their searchable text.
        std::vector<Attachment> attachments;
    };

    /// The completion marker's metadata key of the capture `id`.
    static std::string markerKey(const Uuid& id);
    /// The text of a new note made from `capture` (its files referenced later).
    static std::string markdown(const CaptureInbox::Capture& capture);

    static constexpr const char* queuedPrefix = "Shared items remain queued. ";
    static constexpr const char* failedMessage =
        "Some shared items could not be imported and remain in the shared queue. Other items were still processed. "
        "Retry from Settings.";
    static constexpr const char* recoverySuffix =
        " shared item(s) need recovery. Their original files remain in the shared queue; other items were still "
        "imported.";

    /// Imports into `repository` (whose folder name is its scope) the
    /// captures of `inbox` for that scope, oldest first, dating new notes
    /// `now`. A damaged folder is counted as failed unless its capture is
    /// complete in this library (its removal stopped part-way): then it is
    /// removed. `onStep` runs after each step of a capture; what it throws fails
    /// that capture like a failure of the step itself. Never throws.
    static Outcome run(NoteRepository& repository, const CaptureInbox& inbox, Date now,
                       const std::function<void(Step)>& onStep = {});

private:
    /// Imports one capture (see the class comment); throws when a step fails.
    static void importCapture(NoteRepository& repository, const CaptureInbox& inbox, const CaptureInbox::Capture& capture,
                              Date now, const std::function<void(Step)>& onStep, Outcome& outcome);
};

}  // namespace yelk
