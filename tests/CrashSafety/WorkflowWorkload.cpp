// Writing "Workflow.json": saved searches at once, reading activity on flush.

#include <gtest/gtest.h>

#include "Platform/Json.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk::crash {

namespace {

/// Never runs what it is given: the steps flush by hand.
class HeldScheduler final : public WorkflowScheduler {
public:
    // A task that is never run, so cancelling it has nothing to stop.
    class HeldTask final : public Task {
    public:
        void cancel() override {}
    };
    // The delay and the work are both dropped, so anything the workflow only schedules reaches the
    // disk only when a step calls flush.
    std::shared_ptr<Task> schedule(double, std::function<void()>) override { return std::make_shared<HeldTask>(); }
};

// Each call makes a new LibraryWorkflow from the library folder, so every step and the observer
// start from what is on disk, not from an earlier step's memory.
std::shared_ptr<LibraryWorkflow> workflow(const std::filesystem::path& library) {
    return LibraryWorkflow::make(library, std::make_shared<HeldScheduler>());
}

/// Flushes, reporting a failed write as the app's message would.
void flush(LibraryWorkflow& workflow) {
    // flush reports a failed write through errorMessage, so the message is checked afterwards and
    // thrown to end the step with an error.
    workflow.flush();
    if (auto message = workflow.errorMessage()) throw std::runtime_error(*message);
}

SavedSearch search(int n, const std::string& name, const std::string& query) {
    // Search n gets id 200 + n and filters on tag topic/n. For example, search(2, ...) has
    // fixedId(202), the id the remove step removes.
    return SavedSearch{fixedId(200 + n), name, query, LibraryFilter::tag("topic/" + std::to_string(n))};
}

}  // namespace

Workload workflowDocument() {
    Workload workload;
    workload.name = "workflow document";
    workload.minimumEvents = 18;
    workload.ownItems = {LibraryWorkflow::fileName};
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 3);
        auto document = workflow(folder / "Library");
        document->saveSearch(search(1, "Meetings", "agenda"));
        document->saveSearch(search(2, "Reading", "book"));
    };
    // Saving, renaming and removing searches write at once and need no flush. The rename reuses
    // search 1's id, so it replaces "Meetings" rather than adding a search.
    workload.steps = {
        {"save a search", [](Session& s) { workflow(s.library())->saveSearch(search(3, "Plans", "next week")); }},
        {"note reading activity",
         [](Session& s) {
             auto document = workflow(s.library());
             document->opened(fixedId(1), s.clock()->now());
             document->rememberPosition(NoteReadingPosition(12, 4), fixedId(1));
             flush(*document);
         }},
        {"rename a search", [](Session& s) { workflow(s.library())->saveSearch(search(1, "Team meetings", "agenda")); }},
        {"remove a search", [](Session& s) { workflow(s.library())->removeSearch(fixedId(202)); }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        auto library = folder / "Library";
        auto document = workflow(library);
        // If the document does not load, that is a violation and no state line is added, since
        // there is nothing to record.
        if (auto message = document->errorMessage()) {
            observation.violations.push_back("\"Workflow.json\" does not load: " + *message);
            return;
        }
        // The whole loaded document becomes one state line, so any difference in it shows as one
        // changed line.
        observation.add("workflow|" + json::dump(document->document().toJson()));
    };
    return workload;
}

TEST(CrashSafety, WorkflowDocument) { expectCrashSafe(workflowDocument()); }

}  // namespace yelk::crash
