/*
 * Lists the kinds of cloud server that backend-parametrized tests run against. Each kind has a
 * name and a factory taking a scratch folder and a clock. The embedded kind is always listed, and
 * the PostgreSQL kind comes with PostgresTestServer::unavailable as its check.
 */
#include "Support/Cloud/TestServers.hpp"

#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Support/Cloud/PostgresTestServer.hpp"

namespace yelk::cloud::testing {

namespace {

class EmbeddedTestServer final : public TestServer {
public:
    // A server backed by files in the scratch folder.
    EmbeddedTestServer(std::filesystem::path scratch, std::shared_ptr<Clock> clock)
        : scratch_(std::move(scratch)), clock_(std::move(clock)) {}

    std::unique_ptr<CloudBackend> connect(const std::string& deviceName) override {
        EmbeddedServer::Options options;
        // Every device shares this one folder, so all devices of a test see the same server data.
        // Each device gets its own downloads folder.
        options.folder = scratch_ / "server";
        options.downloads = scratch_ / ("downloads-" + deviceName);
        options.clock = clock_;
        // A short poll interval, so changes reach other devices quickly in tests.
        options.pollInterval = 0.05;
        return std::make_unique<EmbeddedServer>(std::move(options));
    }

    std::string containerIdentifier() const override { return "cloud.app.yelk.tests"; }

private:
    std::filesystem::path scratch_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace

// Gives a name and a factory only, with no availability check.
BackendKind embeddedBackend() {
    return {"Embedded", [](const std::filesystem::path& scratch, std::shared_ptr<Clock> clock) -> std::unique_ptr<TestServer> {
                return std::make_unique<EmbeddedTestServer>(scratch, std::move(clock));
            }};
}

std::vector<BackendKind> backendKinds() {
    return {
        embeddedBackend(),
        {"PostgreSQL",
         [](const std::filesystem::path& scratch, std::shared_ptr<Clock> clock) -> std::unique_ptr<TestServer> {
             return std::make_unique<PostgresTestServer>(scratch, std::move(clock));
         },
         &PostgresTestServer::unavailable},
    };
}

}  // namespace yelk::cloud::testing
