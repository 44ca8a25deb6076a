#pragma once
// The servers test devices connect to, one kind per backend of the cloud
// layer: the embedded server in a scratch folder, and a PostgreSQL test
// database (when a server is configured).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Cloud/CloudBackend.hpp"

namespace yelk::cloud::testing {

/// A server that test devices connect to.
class TestServer {
public:
    virtual ~TestServer() = default;
    /// A new device's connection to the server.
    virtual std::unique_ptr<CloudBackend> connect(const std::string& deviceName) = 0;
    /// The container identifier that names this server, as the app is given one.
    virtual std::string containerIdentifier() const = 0;
};

/// One kind of backend the tests run against.
struct BackendKind {
    std::string name;
    std::function<std::unique_ptr<TestServer>(const std::filesystem::path& scratch, std::shared_ptr<Clock> clock)> make;
    /// Why this backend cannot be tested here (its tests are skipped); nothing when it can.
    std::function<std::optional<std::string>()> unavailable = [] { return std::nullopt; };
};

/// Every backend; a new backend adds itself here.
std::vector<BackendKind> backendKinds();
/// The embedded server, which every machine can test.
BackendKind embeddedBackend();
inline void PrintTo(const BackendKind& kind, std::ostream* out) { *out << kind.name; }
inline std::string backendName(const ::testing::TestParamInfo<BackendKind>& info) { return info.param.name; }

}  // namespace yelk::cloud::testing
