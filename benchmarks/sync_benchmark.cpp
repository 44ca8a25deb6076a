// Sync end to end against its floor. Device A's library holds notes of 2 KB,
// queued; A sends them all, then device B, a new library on the same server,
// receives them all. Beside both, the floor: a third library saving the same
// notes itself, one save each, as a user's edits are saved. One run of each
// size and server reports, in seconds and megabytes:
//
// - floor_s, upload_s and download_s, and the ratios upload_x and download_x
//   of each direction to the floor;
// - floor_ms, upload_ms and download_ms: the cost of one note, which must
//   stay flat as the library and the queue grow (10,000 and 50,000 notes);
// - upload_MB and download_MB: the peak resident memory of the process
//   during each direction.
//
// A second benchmark sends and receives large attachments (30 of 20 MB, and
// three near the cloud's size limit) and reports the peak memory of each
// direction, which must stay bounded whatever the size.
//
// Libraries, server and download folders lie on disk (YELK_BENCHMARK_FOLDER,
// else the temporary folder), so every flush counts. Coordinators, engines
// and the embedded server run on one manual executor, so the figures are the
// work itself without thread hand-overs. The PostgreSQL figures need
// YELK_TEST_PG_URI, a role that may create databases (its password in a
// password file), as scripts/test.sh sets up; each run uses a database of its
// own, dropped afterwards.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tests/Store/Probe.hpp"
#include "BenchmarkWords.hpp"
#include "../tests/Support/PeakMemory.hpp"
#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Cloud/PostgresConnection.hpp"
#include "Platform/Cloud/PostgresServer.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;

constexpr std::size_t noteBytes = 2048;
constexpr const char* container = "cloud.app.yelk.sync-benchmark";

fs::path scratchParent() {
    const char* base = std::getenv("YELK_BENCHMARK_FOLDER");
    return base ? fs::path(base) : fs::temp_directory_path();
}

const char* postgresURI() {
    const char* uri = std::getenv("YELK_TEST_PG_URI");
    return uri && *uri ? uri : nullptr;
}

using benchmarks::words;

/// The notes every library of a run holds: 2 KB of text, a tag each.
std::vector<Note> makeNotes(std::int64_t count) {
    std::vector<Note> notes;
    notes.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        std::string heading = "# Note " + std::to_string(i) + "\n\n";
        std::string text = heading + words(i, noteBytes - heading.size() - 12) + "\n#bench/" + std::to_string(i % 7);
        Note note(Uuid::random(), text, Date{800000000});
        note.title = "Note " + std::to_string(i);
        note.tags = {"bench/" + std::to_string(i % 7)};
        notes.push_back(std::move(note));
    }
    return notes;
}

/// The server a run's devices share: the embedded server in the scratch
/// folder, or a database of its own on the PostgreSQL server.
class Server {
public:
    virtual ~Server() = default;
    virtual std::unique_ptr<cloud::CloudBackend> connect(const fs::path& downloads) = 0;
};

class EmbeddedServer final : public Server {
public:
    explicit EmbeddedServer(fs::path folder) : folder_(std::move(folder)) {}
    std::unique_ptr<cloud::CloudBackend> connect(const fs::path& downloads) override {
        cloud::EmbeddedServer::Options options;
        options.folder = folder_;
        options.downloads = downloads;
        return std::make_unique<cloud::EmbeddedServer>(std::move(options));
    }

private:
    fs::path folder_;
};

class PostgresServer final : public Server {
public:
    PostgresServer()
        : maintenance_(cloud::postgres::connectionSettings(postgresURI())),
          database_("yelk_sync_bench_" + crypto::hexString(crypto::randomData(8))) {
        maintenance_.execute("CREATE DATABASE " + database_);
    }
    ~PostgresServer() override { maintenance_.execute("DROP DATABASE " + database_ + " WITH (FORCE)"); }
    std::unique_ptr<cloud::CloudBackend> connect(const fs::path& downloads) override {
        cloud::PostgresServer::Options options;
        options.uri = postgresURI();
        options.overrides = {{"dbname", database_}};
        options.downloads = downloads;
        return std::make_unique<cloud::PostgresServer>(std::move(options));
    }

private:
    cloud::postgres::Connection maintenance_;
    std::string database_;
};

enum class Backend { embedded, postgres };

/// A scratch folder on disk with a server and an account, removed afterwards.
struct Run {
    explicit Run(Backend backend) : folder(files::makeStagingFolder(scratchParent(), "yelk-sync-benchmark-")) {
        cloud::DeviceAccount(folder / "Account.json").setAccount("bench@example.com");
        if (backend == Backend::embedded) {
            server = std::make_unique<EmbeddedServer>(folder / "server");
        } else {
            server = std::make_unique<PostgresServer>();
        }
    }
    ~Run() {
        server.reset();
        files::removeRecursively(folder);
    }

    cloud::CloudEnvironment environment(const std::string& device) {
        cloud::CloudEnvironment environment;
        environment.callbacks = executor;
        environment.work = executor;
        environment.account = std::make_shared<cloud::DeviceAccount>(folder / "Account.json");
        environment.connect = [this, downloads = folder / ("downloads-" + device)](const std::string&) {
            return server->connect(downloads);
        };
        return environment;
    }

    /// Starts a coordinator of `library` (which syncs both ways) and runs it
    /// until it settles; throws unless it ends up to date.
    void sync(NoteRepository& library, const std::string& device) {
        SyncCoordinator coordinator(library, container, environment(device));
        bool done = false;
        coordinator.start([&] { done = true; });
        executor->runUntilIdle();
        if (!done || coordinator.status().kind() != SyncCoordinator::Status::Kind::synced) {
            throw std::runtime_error("sync did not finish: " + coordinator.status().label());
        }
    }

    fs::path folder;
    std::unique_ptr<Server> server;
    std::shared_ptr<cloud::ManualExecutor> executor = std::make_shared<cloud::ManualExecutor>();
};

const char* unavailable(Backend backend) {
    return backend == Backend::postgres && !postgresURI() ? "YELK_TEST_PG_URI names no PostgreSQL server" : nullptr;
}

/// Seconds `work` takes, and the peak memory it reaches above what was resident before (MB).
std::pair<double, double> measure(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    auto growth = testing::peakMemoryGrowth(work);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, growth ? static_cast<double>(*growth) / 1e6 : -1};
}

void SyncNotes(benchmark::State& state, Backend backend) {
    if (auto reason = unavailable(backend)) return state.SkipWithError(reason);
    const std::int64_t count = state.range(0);
    const auto notes = makeNotes(count);
    for (auto _ : state) {
        Run run(backend);
        NoteRepository sender(run.folder / "library-a");
        for (std::size_t first = 0; first < notes.size(); first += 1000) {
            std::vector<Note> chunk(notes.begin() + static_cast<std::ptrdiff_t>(first),
                                    notes.begin() + static_cast<std::ptrdiff_t>(std::min(notes.size(), first + 1000)));
            NoteRepositoryProbe::writeAll(sender, chunk, true);
        }

        auto [floor, floorMB] = measure([&] {
            NoteRepository floorLibrary(run.folder / "library-floor");
            for (const auto& note : notes) floorLibrary.save(note, true);
        });
        auto [upload, uploadMB] = measure([&] { run.sync(sender, "a"); });
        NoteRepository receiver(run.folder / "library-b");
        auto [download, downloadMB] = measure([&] { run.sync(receiver, "b"); });
        if (receiver.allNotes(false).size() != static_cast<std::size_t>(count) || !sender.pendingChanges().empty()) {
            state.SkipWithError("not every note went across");
        }

        const double perNote = 1000.0 / static_cast<double>(count);
        state.counters["floor_s"] = floor;
        state.counters["upload_s"] = upload;
        state.counters["download_s"] = download;
        state.counters["upload_x"] = upload / floor;
        state.counters["download_x"] = download / floor;
        state.counters["floor_ms"] = floor * perNote;
        state.counters["upload_ms"] = upload * perNote;
        state.counters["download_ms"] = download * perNote;
        state.counters["upload_MB"] = uploadMB;
        state.counters["download_MB"] = downloadMB;
        (void)floorMB;
    }
}
BENCHMARK_CAPTURE(SyncNotes, Embedded, Backend::embedded)
    ->Arg(10'000)->Arg(50'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(SyncNotes, PostgreSQL, Backend::postgres)
    ->Arg(10'000)->Arg(50'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// A file of `size` zero bytes that takes no room on the disk.
fs::path sparseFile(const fs::path& folder, const std::string& name, std::uint64_t size) {
    auto path = folder / name;
    files::writeAtomically(path, Data{});
    fs::resize_file(path, size);
    return path;
}

/// Large attachments: state.range(0) files of state.range(1) MB each, sent
/// by one library and received by another; the peak memory of each direction.
void SyncLargeAttachments(benchmark::State& state, Backend backend) {
    if (auto reason = unavailable(backend)) return state.SkipWithError(reason);
    const auto count = state.range(0);
    const auto size = static_cast<std::uint64_t>(state.range(1)) * 1'000'000;
    for (auto _ : state) {
        Run run(backend);
        files::createFolders(run.folder / "picked");
        NoteRepository sender(run.folder / "library-a");
        for (std::int64_t i = 0; i < count; ++i) {
            Note note = sender.save(Note(Uuid::random(), "# Large " + std::to_string(i), Date{800000000}), true);
            auto file = sparseFile(run.folder / "picked", "large-" + std::to_string(i) + ".bin", size);
            AttachmentService(nullptr).insert(file, note.id, sender);
            files::removeItem(file);
        }
        auto [upload, uploadMB] = measure([&] { run.sync(sender, "a"); });
        NoteRepository receiver(run.folder / "library-b");
        auto [download, downloadMB] = measure([&] { run.sync(receiver, "b"); });
        if (receiver.attachments(std::nullopt).size() != static_cast<std::size_t>(count)) {
            state.SkipWithError("not every attachment went across");
        }
        state.counters["upload_s"] = upload;
        state.counters["download_s"] = download;
        state.counters["upload_MB"] = uploadMB;
        state.counters["download_MB"] = downloadMB;
    }
}
BENCHMARK_CAPTURE(SyncLargeAttachments, Embedded, Backend::embedded)
    ->Args({30, 20})->Args({3, 240})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(SyncLargeAttachments, PostgreSQL, Backend::postgres)
    ->Args({30, 20})->Args({3, 240})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// A file of `size` bytes that takes almost no room on the disk: a few
/// random bytes, so no two such files are alike, then zeros.
fs::path distinctSparseFile(const fs::path& folder, const std::string& name, std::uint64_t size) {
    auto path = folder / name;
    files::writeAtomically(path, crypto::randomData(16));
    fs::resize_file(path, size);
    return path;
}

/// Files of one note: one of state.range(0) MB and state.range(2) of
/// state.range(1) MB, added one after another to one note, then sent and
/// received. Each file added, sent or received records the note's earlier
/// files in its history; the peak memory of adding the last file
/// (add_MB), of sending (upload_MB) and of receiving (download_MB) must stay
/// bounded whatever the files' sizes.
void SyncFilesOfOneNote(benchmark::State& state) {
    const auto large = static_cast<std::uint64_t>(state.range(0)) * 1'000'000;
    const auto small = static_cast<std::uint64_t>(state.range(1)) * 1'000'000;
    const auto smallCount = state.range(2);
    for (auto _ : state) {
        Run run(Backend::embedded);
        files::createFolders(run.folder / "picked");
        NoteRepository sender(run.folder / "library-a");
        Note note = sender.save(Note(Uuid::random(), "# Files", Date{800000000}), true);
        auto add = [&](const std::string& name, std::uint64_t size) {
            auto file = distinctSparseFile(run.folder / "picked", name, size);
            AttachmentService(nullptr).insert(file, note.id, sender);
            files::removeItem(file);
        };
        add("large.bin", large);
        for (std::int64_t i = 0; i + 1 < smallCount; ++i) add("small-" + std::to_string(i) + ".bin", small);
        auto [addSeconds, addMB] = measure([&] { add("last.bin", small); });
        auto [upload, uploadMB] = measure([&] { run.sync(sender, "a"); });
        NoteRepository receiver(run.folder / "library-b");
        auto [download, downloadMB] = measure([&] { run.sync(receiver, "b"); });
        if (receiver.attachments(std::nullopt).size() != static_cast<std::size_t>(smallCount + 1)) {
            state.SkipWithError("not every attachment went across");
        }
        state.counters["add_s"] = addSeconds;
        state.counters["upload_s"] = upload;
        state.counters["download_s"] = download;
        state.counters["add_MB"] = addMB;
        state.counters["upload_MB"] = uploadMB;
        state.counters["download_MB"] = downloadMB;
    }
}
BENCHMARK(SyncFilesOfOneNote)->Args({240, 20, 4})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
