// The owner of "Workflow.json": loading, debounced and immediate writes, and
// the process-wide registry of one workflow per library folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

namespace {

/// Runs work on one thread of its own, in the order it falls due. The thread
/// starts with the first piece of work and is joined when the scheduler goes.
class ThreadedScheduler final : public WorkflowScheduler {
    struct Pending final : Task {
        std::function<void()> work;
        std::atomic<bool> cancelled{false};
        void cancel() override { cancelled = true; }
    };
    using Clock = std::chrono::steady_clock;

public:
    ~ThreadedScheduler() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    std::shared_ptr<Task> schedule(double seconds, std::function<void()> work) override {
        auto task = std::make_shared<Pending>();
        task->work = std::move(work);
        const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const auto due = Clock::now() + delay;
        {
            std::lock_guard lock(mutex_);
            queue_.emplace(due, task);
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
        return task;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto next = queue_.begin();
            if (Clock::now() < next->first) {
                // Woken early by new work or by the scheduler going: look again.
                wake_.wait_until(lock, next->first);
                continue;
            }
            auto task = std::move(next->second);
            queue_.erase(next);
            if (task->cancelled.exchange(true)) continue;
            lock.unlock();
            task->work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::shared_ptr<Pending>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

std::string LibraryWorkflow::folderKey(const std::filesystem::path& root) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(root, error);
    if (error) resolved = root.lexically_normal();
    auto key = resolved.string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::shared_ptr<WorkflowScheduler> WorkflowScheduler::threaded() { return std::make_shared<ThreadedScheduler>(); }

LibraryWorkflow::LibraryWorkflow(const std::filesystem::path& root, std::shared_ptr<WorkflowScheduler> scheduler)
    : root_(root),
      scheduler_(scheduler ? std::move(scheduler) : WorkflowScheduler::threaded()),
      observers_(std::make_shared<Observation::Observers>()) {}

LibraryWorkflow::~LibraryWorkflow() {
    {
        std::lock_guard lock(mutex_);
        if (saveTask_) saveTask_->cancel();
    }
    // Waits for a scheduled write that has started; later ones find the
    // workflow gone.
    std::lock_guard lock(presence_->mutex);
    presence_->present = false;
}

std::shared_ptr<LibraryWorkflow> LibraryWorkflow::make(const std::filesystem::path& root,
                                                       std::shared_ptr<WorkflowScheduler> scheduler) {
    auto workflow = std::make_shared<LibraryWorkflow>(root, std::move(scheduler));
    workflow->reload();
    return workflow;
}

std::shared_ptr<LibraryWorkflow> LibraryWorkflow::open(const std::filesystem::path& root,
                                                       std::shared_ptr<WorkflowScheduler> scheduler) {
    static std::mutex registryMutex;
    static std::map<std::string, std::shared_ptr<LibraryWorkflow>> openLibraries;
    std::lock_guard lock(registryMutex);
    auto key = folderKey(root);
    if (auto it = openLibraries.find(key); it != openLibraries.end()) return it->second;
    auto workflow = make(root, std::move(scheduler));
    openLibraries.emplace(key, workflow);
    return workflow;
}

LibraryWorkflow::Document LibraryWorkflow::document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

std::optional<std::string> LibraryWorkflow::errorMessage() const {
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

std::vector<SavedSearch> LibraryWorkflow::searches() const { return document().searches; }
std::vector<RecentNote> LibraryWorkflow::recent() const { return document().recent; }

// The observers of one workflow. Calls run under `mutex`, so a registration
// dropped on another thread waits for a call under way; one dropped from
// inside a call (the same thread) takes effect at once.
struct LibraryWorkflow::Observation::Observers {
    std::recursive_mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> calls;
};

LibraryWorkflow::Observation::Observation(std::shared_ptr<Observers> observers, std::uint64_t id)
    : observers_(observers), id_(id) {}

LibraryWorkflow::Observation::~Observation() {
    if (const auto observers = observers_.lock()) {
        std::lock_guard lock(observers->mutex);
        observers->calls.erase(id_);
    }
}

std::unique_ptr<LibraryWorkflow::Observation> LibraryWorkflow::observe(std::function<void()> observer) {
    std::lock_guard lock(observers_->mutex);
    const auto id = observers_->next++;
    observers_->calls.emplace(id, std::move(observer));
    return std::unique_ptr<Observation>(new Observation(observers_, id));
}

void LibraryWorkflow::changed() {
    std::lock_guard lock(observers_->mutex);
    std::vector<std::uint64_t> ids;
    for (const auto& entry : observers_->calls) ids.push_back(entry.first);
    for (const auto id : ids) {
        // A call may drop registrations, its own included.
        const auto found = observers_->calls.find(id);
        if (found == observers_->calls.end()) continue;
        const auto call = found->second;
        call();
    }
}

void LibraryWorkflow::reload() {
    std::lock_guard lock(mutex_);
    if (!files::itemExists(fileURL())) {
        document_ = Document{};
        unreadableFileOnDisk_ = false;
        changed();
        return;
    }
    try {
        // Never through a link, and never more than a document can hold.
        auto loaded = Document::fromJson(json::parse(files::readChecked(fileURL(), maximumFileBytes)));
        loaded.validate();
        document_ = std::move(loaded);
        errorMessage_.reset();
        unreadableFileOnDisk_ = false;
    } catch (const std::exception& error) {
        errorMessage_ = std::string(loadFailurePrefix) + error.what();
        unreadableFileOnDisk_ = true;
    }
    changed();
}

void LibraryWorkflow::saveSearch(const SavedSearch& search) {
    std::lock_guard lock(mutex_);
    SavedSearch stored = search;
    stored.name = text::trimmingWhiteSpaceAndLineBreaks(search.name);
    Document next = document_;
    auto it = std::find_if(next.searches.begin(), next.searches.end(), [&](const auto& s) { return s.id == stored.id; });
    if (it != next.searches.end()) {
        *it = stored;
    } else {
        next.searches.push_back(stored);
    }
    persist(next);
    document_ = std::move(next);
    changed();
}

void LibraryWorkflow::removeSearch(const Uuid& id) {
    std::lock_guard lock(mutex_);
    Document next = document_;
    std::erase_if(next.searches, [&](const auto& s) { return s.id == id; });
    persist(next);
    document_ = std::move(next);
    changed();
}

void LibraryWorkflow::opened(const Uuid& noteID, Date at) {
    std::lock_guard lock(mutex_);
    auto& recent = document_.recent;
    std::erase_if(recent, [&](const auto& r) { return r.id == noteID; });
    recent.insert(recent.begin(), RecentNote{noteID, at});
    if (recent.size() > 100) recent.resize(100);
    changed();
    scheduleSave();
}

std::optional<NoteReadingPosition> LibraryWorkflow::position(const Uuid& noteID) const {
    std::lock_guard lock(mutex_);
    auto it = document_.positions.find(noteID.string());
    if (it == document_.positions.end()) return std::nullopt;
    return it->second;
}

void LibraryWorkflow::rememberPosition(const NoteReadingPosition& position, const Uuid& noteID) {
    std::lock_guard lock(mutex_);
    const auto key = noteID.string();
    auto& positions = document_.positions;
    if (auto it = positions.find(key); it != positions.end() && it->second == position) return;
    positions[key] = position;
    if (positions.size() > 1000) {
        std::erase_if(positions, [&](const auto& entry) {
            if (entry.first == key) return false;
            return std::none_of(document_.recent.begin(), document_.recent.end(),
                                [&](const auto& r) { return r.id.string() == entry.first; });
        });
    }
    changed();
    scheduleSave();
}

void LibraryWorkflow::flush() {
    std::lock_guard lock(mutex_);
    if (saveTask_) saveTask_->cancel();
    saveTask_.reset();
    try {
        persist(document_);
        errorMessage_.reset();
    } catch (const std::exception& error) {
        errorMessage_ = error.what();
    }
    changed();
}

void LibraryWorkflow::scheduleSave() {
    if (saveTask_) saveTask_->cancel();
    // The work never owns the workflow, so the last handle's owner always
    // destroys it, and the destructor keeps the work from reaching it after.
    saveTask_ = scheduler_->schedule(saveDelay, [this, presence = presence_] {
        std::lock_guard lock(presence->mutex);
        if (!presence->present) return;
        // A library folder removed meanwhile (deleted or moved away with its
        // library) is not made again by a late write of what was opened.
        std::error_code error;
        if (!std::filesystem::is_directory(root_, error)) return;
        flush();
    });
}

void LibraryWorkflow::persist(const Document& document) {
    document.validate();
    // A library folder reached through a link is used as it is.
    std::error_code error;
    if (!std::filesystem::is_directory(root_, error)) files::createFolders(root_);
    auto bytes = json::dumpData(document.toJson());
    if (unreadableFileOnDisk_) {
        // Keep a file that failed to load: it may hold saved searches a newer
        // version wrote or that can be recovered by hand.
        if (files::itemExists(fileURL())) {
            files::moveItem(fileURL(), root_ / (std::string(fileName) + ".unreadable-" + Uuid::random().string()));
        }
        unreadableFileOnDisk_ = false;
    }
    files::writeAtomically(fileURL(), bytes);
}

}  // namespace yelk
