#include "Library/MobileCaptureImport.hpp"

#include <algorithm>

#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk {

std::string MobileCaptureImport::markerKey(const Uuid& id) { return "capture-complete-" + id.string(); }

std::string MobileCaptureImport::markdown(const CaptureInbox::Capture& capture) {
    return "# Shared to Yelk\n\n" + capture.text + "\n\n#inbox\n";
}

MobileCaptureImport::Outcome MobileCaptureImport::run(NoteRepository& repository, const CaptureInbox& inbox, Date now,
                                                      const std::function<void(Step)>& onStep) {
    Outcome outcome;
    CaptureInbox::Inspection inspection;
    try {
        inspection = inbox.inspect();
    } catch (const std::exception& error) {
        outcome.inspectionError = error.what();
        outcome.message = queuedPrefix + std::string(error.what());
        return outcome;
    }
    for (const auto& issue : inspection.issues) {
        // A capture whose note is complete here but whose folder was only
        // partly removed reads as damaged; what is left of it is removed.
        try {
            if (repository.metadata(markerKey(issue.id))) {
                CaptureInbox::Capture completed;
                completed.id = issue.id;
                inbox.complete(completed);
                continue;
            }
        } catch (const std::exception&) {
            // Counted below like any damaged folder; the next run tries again.
        }
        ++outcome.failed;
    }
    // The library's scope is its folder's name ("a/Local/" names "Local" too).
    const auto root = repository.root().lexically_normal();
    const std::string scope = (root.has_filename() ? root : root.parent_path()).filename().string();
    for (const auto& capture : inspection.captures) {
        if (capture.destinationScope != scope) {
            ++outcome.waiting;
            continue;
        }
        try {
            importCapture(repository, inbox, capture, now, onStep, outcome);
        } catch (const std::exception&) {
            // What the capture already stored stays; the next run finishes it.
            ++outcome.failed;
            outcome.message = failedMessage;
        }
    }
    if (outcome.failed > 0 && !outcome.message) {
        outcome.message = std::to_string(outcome.failed) + recoverySuffix;
    }
    return outcome;
}

void MobileCaptureImport::importCapture(NoteRepository& repository, const CaptureInbox& inbox,
                                        const CaptureInbox::Capture& capture, Date now,
                                        const std::function<void(Step)>& onStep, Outcome& outcome) {
    const auto step = [&](Step done) {
        if (onStep) onStep(done);
    };
    const std::string marker = markerKey(capture.id);
    if (repository.metadata(marker)) {
        inbox.complete(capture);
        return;
    }
    // The note carries the capture's id, so a run that stopped half-way
    // left a note this one finds and finishes.
    auto found = repository.note(capture.id);
    Note note = found ? *found : repository.save(Note(capture.id, markdown(capture), now), true);
    if (!found) step(Step::noteSaved);

    const auto urls = inbox.fileURLs(capture);
    auto attachments = repository.attachments(note.id);
    std::vector<Attachment> used;
    const AttachmentService service;
    for (const auto& url : urls) {
        // The note shows the name the user gave the file; the capture's own
        // name (an earlier version's attachment carries it) only keeps the
        // copies apart. A file already attached by an earlier run is taken
        // once, so that two files of one name stay two attachments.
        const std::string stored = url.filename().string();
        const std::string name = CaptureInbox::sharedName(stored);
        auto match = std::find_if(attachments.begin(), attachments.end(), [&](const Attachment& attachment) {
            const bool taken = std::any_of(used.begin(), used.end(),
                                           [&](const Attachment& other) { return other.id == attachment.id; });
            return !taken && (attachment.name == name || attachment.name == stored);
        });
        Attachment attachment;
        if (match != attachments.end()) {
            attachment = *match;
        } else {
            attachment = service.insert(url, name, note.id, repository);
            attachments.push_back(attachment);
            step(Step::attachmentInserted);
        }
        used.push_back(attachment);
        if (note.markdown.find("yelk-asset://" + attachment.id.string()) == std::string::npos) {
            note.markdown += "\n" + AttachmentService::markdown(attachment) + "\n";
        }
    }
    note = repository.save(note, true);
    step(Step::textSaved);
    repository.setMetadata(marker, Data{0x01});
    step(Step::markerWritten);
    inbox.complete(capture);
    outcome.attachments.insert(outcome.attachments.end(), used.begin(), used.end());
}

}  // namespace yelk
