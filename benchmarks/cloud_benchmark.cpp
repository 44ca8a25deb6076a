// Sending and fetching 10,000 records of 2 KB (a 2 KB payload asset each)
// through the sync engine, in records per second, on the embedded server and
// on a PostgreSQL server, beside the bare database work beneath the embedded
// one: writing 10,000 rows with 2 KB blobs in transactions of 100, and
// reading them back.
//
// The PostgreSQL figures need YELK_TEST_PG_URI: a server role that may
// create databases (its password in a password file), as scripts/test.sh
// sets up; each server is a database of its own, dropped afterwards.
//
// Engine and server run on one manual executor, so the figures are the
// engine's and the server's work without thread hand-overs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Cloud/PostgresServer.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Cloud/SyncEngine.hpp"
#include "Platform/Database.hpp"
#include "Platform/Files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace yelk;
using namespace yelk::cloud;

constexpr int recordCount = 10'000;
constexpr std::size_t payloadBytes = 2048;
const RecordZoneID zone{"YelkLibrary"};

/// A folder in memory where there is one, as the app's temporary folder is.
fs::path memoryFolder() { return fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

/// The payload files, written once for every benchmark of the run, and the
/// folder that fetched assets go to (in memory, as the app's temporary folder
/// in $XDG_RUNTIME_DIR is). Servers are made on disk.
struct Scratch {
    Scratch() {
        folder = files::makeStagingFolder(fs::temp_directory_path(), "yelk-cloud-benchmark-");
        memory = files::makeStagingFolder(memoryFolder(), "yelk-cloud-benchmark-");
        files::createFolders(memory / "payloads");
        files::createFolders(memory / "downloads");
        std::string payload(payloadBytes, 'p');
        for (int i = 0; i < recordCount; ++i) {
            auto path = memory / "payloads" / std::to_string(i);
            files::AtomicFileWriter writer(path);
            writer.write(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
            writer.commit();
            payloads.push_back(path);
        }
        auto account = folder / "Account.json";
        DeviceAccount(account).setAccount("bench@example.com");
        accountFile = account;
    }
    ~Scratch() {
        files::removeRecursively(folder);
        files::removeRecursively(memory);
    }

    fs::path folder;
    fs::path memory;
    fs::path accountFile;
    std::vector<fs::path> payloads;
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

/// Builds batches of 100 from the pending saves and counts what arrives.
class BenchDelegate final : public SyncEngineDelegate {
public:
    void handleEvent(const SyncEngine::Event& event, SyncEngine&) override {
        if (auto* fetched = std::get_if<SyncEngine::FetchedRecordZoneChanges>(&event)) {
            fetchedCount += fetched->modifications.size();
        }
        if (auto* sent = std::get_if<SyncEngine::SentRecordZoneChanges>(&event)) sentCount += sent->savedRecords.size();
    }
    std::optional<SyncEngine::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const SyncEngine::SendChangesContext&,
                                                                               SyncEngine& engine) override {
        SyncEngine::RecordZoneChangeBatch batch;
        for (const auto& change : engine.state().pendingRecordZoneChanges()) {
            auto index = std::stoi(change.recordID.recordName.substr(5));
            Record record("Note", change.recordID);
            record.set("title", "Note " + std::to_string(index));
            record.set("deleted", std::int64_t{0});
            record.set("payload", Asset(scratch().payloads[static_cast<std::size_t>(index)]));
            batch.recordsToSave.push_back(std::move(record));
            if (batch.recordsToSave.size() == 100) break;
        }
        return batch;
    }
    std::size_t fetchedCount = 0;
    std::size_t sentCount = 0;
};

/// A server the benchmark's devices connect to.
class BenchServer {
public:
    virtual ~BenchServer() = default;
    virtual std::unique_ptr<CloudBackend> connect() = 0;
};

/// The embedded server in a fresh folder.
class EmbeddedBenchServer final : public BenchServer {
public:
    EmbeddedBenchServer() : folder_(files::makeStagingFolder(scratch().folder, "server-")) {}
    ~EmbeddedBenchServer() override { files::removeRecursively(folder_); }
    std::unique_ptr<CloudBackend> connect() override {
        EmbeddedServer::Options options;
        options.folder = folder_ / "server";
        options.downloads = scratch().memory / "downloads";
        return std::make_unique<EmbeddedServer>(std::move(options));
    }

private:
    fs::path folder_;
};

/// A fresh database on the PostgreSQL server YELK_TEST_PG_URI names, used by
/// that role (which owns it, and so may create its tables).
class PostgresBenchServer final : public BenchServer {
public:
    static const char* uri() { return std::getenv("YELK_TEST_PG_URI"); }

    PostgresBenchServer()
        : maintenance_(postgres::connectionSettings(uri())),
          database_("yelk_bench_" + crypto::hexString(crypto::randomData(8))) {
        maintenance_.execute("CREATE DATABASE " + database_);
    }
    ~PostgresBenchServer() override { maintenance_.execute("DROP DATABASE " + database_ + " WITH (FORCE)"); }
    std::unique_ptr<CloudBackend> connect() override {
        PostgresServer::Options options;
        options.uri = uri();
        options.overrides = {{"dbname", database_}};
        options.downloads = scratch().memory / "downloads";
        return std::make_unique<PostgresServer>(std::move(options));
    }

private:
    postgres::Connection maintenance_;
    std::string database_;
};

enum class Backend { embedded, postgres };

std::unique_ptr<BenchServer> makeServer(Backend backend) {
    if (backend == Backend::embedded) return std::make_unique<EmbeddedBenchServer>();
    return std::make_unique<PostgresBenchServer>();
}

/// Why `backend` cannot be measured here; nothing when it can.
const char* unavailable(Backend backend) {
    if (backend == Backend::postgres && (!PostgresBenchServer::uri() || !*PostgresBenchServer::uri())) {
        return "YELK_TEST_PG_URI names no PostgreSQL server";
    }
    return nullptr;
}

/// One device on `server`.
struct Device {
    explicit Device(BenchServer& server) {
        CloudEnvironment environment;
        environment.callbacks = executor;
        environment.work = executor;
        environment.account = std::make_shared<DeviceAccount>(scratch().accountFile);
        environment.connect = [&server](const std::string&) { return server.connect(); };
        container = std::make_unique<Container>("cloud.app.yelk.benchmark", std::move(environment));
        engine = std::make_unique<SyncEngine>(
            SyncEngine::Configuration{container->privateCloudDatabase(), std::nullopt, &delegate, false, {}});
    }

    void run(const std::function<void(Done)>& operation) {
        std::exception_ptr failure;
        operation([&](std::exception_ptr error) { failure = error; });
        executor->runUntilIdle();
        if (failure) std::rethrow_exception(failure);
    }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::unique_ptr<Container> container;
    BenchDelegate delegate;
    std::unique_ptr<SyncEngine> engine;
};

void queueEverything(SyncEngine& engine) {
    std::vector<PendingRecordZoneChange> changes;
    for (int i = 0; i < recordCount; ++i) {
        changes.push_back(PendingRecordZoneChange::saveRecord(RecordID{"note-" + std::to_string(i), zone}));
    }
    engine.state().add({PendingDatabaseChange::saveZone(RecordZone{zone})});
    engine.state().add(changes);
}

void SendRecords(benchmark::State& state, Backend backend) {
    if (auto reason = unavailable(backend)) return state.SkipWithError(reason);
    for (auto _ : state) {
        state.PauseTiming();
        auto server = makeServer(backend);
        Device device(*server);
        queueEverything(*device.engine);
        state.ResumeTiming();
        device.run([&](Done done) { device.engine->sendChanges(std::move(done)); });
        if (device.delegate.sentCount != recordCount) state.SkipWithError("not every record was sent");
        state.PauseTiming();
        device.engine.reset();
        device.container.reset();
        server.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}
BENCHMARK_CAPTURE(SendRecords, Embedded, Backend::embedded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SendRecords, PostgreSQL, Backend::postgres)->Unit(benchmark::kMillisecond)->UseRealTime();

void FetchRecords(benchmark::State& state, Backend backend) {
    if (auto reason = unavailable(backend)) return state.SkipWithError(reason);
    auto server = makeServer(backend);
    {
        Device sender(*server);
        queueEverything(*sender.engine);
        sender.run([&](Done done) { sender.engine->sendChanges(std::move(done)); });
    }
    for (auto _ : state) {
        state.PauseTiming();
        Device device(*server);
        state.ResumeTiming();
        device.run([&](Done done) { device.engine->fetchChanges(std::move(done)); });
        if (device.delegate.fetchedCount != recordCount) state.SkipWithError("not every record was fetched");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}
BENCHMARK_CAPTURE(FetchRecords, Embedded, Backend::embedded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FetchRecords, PostgreSQL, Backend::postgres)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- The floor: the same rows and blobs through the database layer alone ---------

std::unique_ptr<db::Database> openFloor(const fs::path& folder) {
    files::createFolders(folder);
    return std::make_unique<db::Database>(
        folder / "Floor.sqlite",
        std::vector<db::Migration>{{"v1",
                                    [](db::Connection& c) {
                                        c.execute("CREATE TABLE records (name TEXT PRIMARY KEY, title TEXT, bytes BLOB)");
                                    }}},
        [](db::Connection& c) { c.execute("PRAGMA journal_mode = WAL"); });
}

void SendFloor(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = files::makeStagingFolder(scratch().folder, "floor-");
        auto database = openFloor(folder);
        state.ResumeTiming();
        for (int batch = 0; batch < recordCount / 100; ++batch) {
            database->write([&](db::Connection& c) {
                for (int i = batch * 100; i < (batch + 1) * 100; ++i) {
                    c.execute("INSERT INTO records (name, title, bytes) VALUES (?, ?, ?)",
                              db::args("note-" + std::to_string(i), "Note " + std::to_string(i),
                                       files::readFile(scratch().payloads[static_cast<std::size_t>(i)])));
                }
            });
        }
        state.PauseTiming();
        database.reset();
        files::removeRecursively(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}
BENCHMARK(SendFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void FetchFloor(benchmark::State& state) {
    auto folder = files::makeStagingFolder(scratch().folder, "floor-");
    auto database = openFloor(folder);
    Data blob(payloadBytes, 'p');
    database->write([&](db::Connection& c) {
        for (int i = 0; i < recordCount; ++i) {
            c.execute("INSERT INTO records (name, title, bytes) VALUES (?, ?, ?)",
                      db::args("note-" + std::to_string(i), "Note " + std::to_string(i), blob));
        }
    });
    for (auto _ : state) {
        std::size_t count = 0;
        database->read([&](db::Connection& c) {
            c.forEachRow("SELECT name, title, bytes FROM records ORDER BY rowid", {}, [&](const db::Row& row) {
                benchmark::DoNotOptimize(row.data("bytes"));
                ++count;
            });
        });
        if (count != recordCount) state.SkipWithError("not every row was read");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
    database.reset();
    files::removeRecursively(folder);
}
BENCHMARK(FetchFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
