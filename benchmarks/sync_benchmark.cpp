// One library's 1,000 notes, each with a 4 KB attachment, sent to the cloud
// and received by a second library on the same embedded server: the whole
// road (upload batches, payload files, fetch, conflict checks, attachment
// copies), beside the floor beneath it: the receiving library storing the
// same notes and attachments itself, without the cloud.
//
// Coordinators, engines and the server run on one manual executor, so the
// figure is the work itself without thread hand-overs. Libraries and server
// live in memory where there is a memory file system, so the figure is the
// work and not the disk's flush latency (thousands of fsyncs either way).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr int noteCount = 1'000;
constexpr std::size_t attachmentBytes = 4096;

/// A folder in memory where there is one.
fs::path memoryFolder() { return fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

/// A library folder and the files it attaches, removed afterwards.
struct Scratch {
    Scratch() : folder(files::makeStagingFolder(memoryFolder(), "yelk-sync-benchmark-")) {
        files::createFolders(folder / "files");
        std::string bytes(attachmentBytes, 'a');
        for (int i = 0; i < noteCount; ++i) {
            auto path = folder / "files" / ("photo-" + std::to_string(i) + ".jpeg");
            files::writeAtomically(path, bytes);
            attachments.push_back(path);
        }
        cloud::DeviceAccount(folder / "Account.json").setAccount("bench@example.com");
    }
    ~Scratch() { files::removeRecursively(folder); }

    /// Writes the notes and their attachments into `repository`, queued.
    void fill(NoteRepository& repository) const {
        AttachmentService service(nullptr);
        for (int i = 0; i < noteCount; ++i) {
            Note note = repository.save(
                Note(Uuid::random(), "Note " + std::to_string(i) + "\n\nSome text #bench", Date{800000000}), true);
            service.insert(attachments[i], note.id, repository);
        }
    }

    cloud::CloudEnvironment environment(const std::shared_ptr<cloud::ManualExecutor>& executor,
                                        const std::string& device) const {
        cloud::CloudEnvironment environment;
        environment.callbacks = executor;
        environment.work = executor;
        environment.account = std::make_shared<cloud::DeviceAccount>(folder / "Account.json");
        environment.connect = [server = folder / "server", downloads = folder / ("downloads-" + device)](
                                  const std::string&) -> std::unique_ptr<cloud::CloudBackend> {
            cloud::EmbeddedServer::Options options;
            options.folder = server;
            options.downloads = downloads;
            return std::make_unique<cloud::EmbeddedServer>(std::move(options));
        };
        return environment;
    }

    fs::path folder;
    std::vector<fs::path> attachments;
};

void startAndWait(SyncCoordinator& coordinator, cloud::ManualExecutor& executor) {
    bool done = false;
    coordinator.start([&] { done = true; });
    executor.runUntilIdle();
    if (!done || coordinator.status().kind() != SyncCoordinator::Status::Kind::synced) {
        throw std::runtime_error("sync did not finish: " + coordinator.status().label());
    }
}

void BM_SyncThousandNotesWithAttachments(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        auto executor = std::make_shared<cloud::ManualExecutor>();
        NoteRepository sender(scratch.folder / "library-a");
        NoteRepository receiver(scratch.folder / "library-b");
        scratch.fill(sender);
        SyncCoordinator upload(sender, "cloud.app.yelk.bench", scratch.environment(executor, "a"));
        SyncCoordinator download(receiver, "cloud.app.yelk.bench", scratch.environment(executor, "b"));
        state.ResumeTiming();

        startAndWait(upload, *executor);
        startAndWait(download, *executor);

        state.PauseTiming();
        if (receiver.allNotes(false).size() != noteCount || receiver.attachments(std::nullopt).size() != noteCount) {
            state.SkipWithError("not every note arrived");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * noteCount);
}
BENCHMARK(BM_SyncThousandNotesWithAttachments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/// The floor: the receiving library storing the same notes and attachments itself.
void BM_StoreThousandNotesWithAttachments(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        NoteRepository receiver(scratch.folder / "library-b");
        state.ResumeTiming();
        scratch.fill(receiver);
    }
    state.SetItemsProcessed(state.iterations() * noteCount);
}
BENCHMARK(BM_StoreThousandNotesWithAttachments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
