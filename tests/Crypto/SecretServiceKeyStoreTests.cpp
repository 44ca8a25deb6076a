// The Secret Service key store against a real service: the tests start a
// private D-Bus daemon (without service activation, so nothing else starts
// on it) and gnome-keyring on it, with a throw-away home folder and a login
// keyring unlocked with a test password, and make it this process's session
// bus. They skip when the daemons are not installed. Every wait is bounded,
// and the daemons die with the test process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"
#include "Support/Errors.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/YelkError.hpp"

using namespace yelk;
using namespace std::chrono_literals;
using yelk::testing::errorOf;
using yelk::testing::TemporaryFolder;
using yelk::testing::writeText;

namespace {

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        auto end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        auto candidate = folders.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

/// A child process that is killed when the test ends (or the test process dies).
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    /// Starts `argv` with `environment`; `input` and `output` become its
    /// standard input and output (-1: /dev/null).
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int input,
               int output) {
        std::vector<char*> args, env;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        auto parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(input >= 0 ? input : null, 0);
            ::dup2(output >= 0 ? output : null, 1);
            ::dup2(null, 2);
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
    }

    /// Freezes or thaws the process.
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }

    /// Ends the process: politely, then after two seconds by force.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

/// Reads one line from `fd`, waiting at most `timeout`.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

/// Runs a shell command (bounded by `timeout` in the command itself) and returns its output.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

const std::string keyringPassword = "yelk-test-keyring";
const YelkError keychainFailure = YelkError::unavailable("Unable to unlock with the desktop key store. Use your note password.");

SecretServiceKeyStore::Options shortTimeouts() {
    return SecretServiceKeyStore::Options{std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};
}

/// Points this process's session bus somewhere before anything has opened it.
void useSessionBus(const std::string& address) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("SECRET_SERVICE_BUS_NAME");
}

/// A private session: a D-Bus daemon and gnome-keyring on it. The key store finds
/// it as this process's session bus, so the user's own keyring is never
/// touched.
class PrivateSession {
public:
    /// Starts the daemons, the keyring with an unlocked login keyring as its
    /// default collection or, without `loginKeyring`, with no keyring at all
    /// (as when a desktop session runs none and the service starts on
    /// demand); gives the reason when they cannot run here.
    std::optional<std::string> start(bool loginKeyring = true) {
        auto dbus = findProgram("dbus-daemon");
        auto keyring = findProgram("gnome-keyring-daemon");
        gdbus_ = findProgram("gdbus").value_or("");
        if (!dbus || !keyring || gdbus_.empty()) {
            return "dbus-daemon, gnome-keyring-daemon and gdbus are needed for the Secret Service tests "
                   "(scripts/setup.sh installs them)";
        }
        auto root = folder_.path();
        ::mkdir((root / "run").c_str(), 0700);
        ::mkdir((root / "home").c_str(), 0700);
        // No service activation: nothing but our keyring can appear on this bus.
        writeText(root / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      (root / "bus").string() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");

        int addressPipe[2];
        if (::pipe2(addressPipe, O_CLOEXEC) != 0) {
            failure_ = "no pipe for the bus address";
            return std::nullopt;
        }
        bus_.start({*dbus, "--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address=1"},
                   {"PATH=/usr/bin:/bin"}, -1, addressPipe[1]);
        ::close(addressPipe[1]);
        auto address = readLine(addressPipe[0], 5s);
        ::close(addressPipe[0]);
        if (!address || address->empty()) {
            failure_ = "the private D-Bus daemon did not start";
            return std::nullopt;
        }
        address_ = *address;

        const std::vector<std::string> environment{
            "PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "home/data").string(),
            "XDG_CONFIG_HOME=" + (root / "home/config").string(), "XDG_CACHE_HOME=" + (root / "home/cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_};
        if (loginKeyring) {
            int passwordPipe[2];
            if (::pipe2(passwordPipe, O_CLOEXEC) != 0) {
                failure_ = "no pipe for the keyring password";
                return std::nullopt;
            }
            keyring_.start({*keyring, "--foreground", "--components=secrets", "--unlock"}, environment,
                           passwordPipe[0], -1);
            ::close(passwordPipe[0]);
            auto written = ::write(passwordPipe[1], keyringPassword.data(), keyringPassword.size());
            ::close(passwordPipe[1]);
            if (written != static_cast<ssize_t>(keyringPassword.size())) {
                failure_ = "the keyring password could not be handed over";
                return std::nullopt;
            }
        } else {
            keyring_.start({*keyring, "--foreground", "--components=secrets"}, environment, -1, -1);
        }

        useSessionBus(address_);
        // Wait until the service answers: a missing item, not a missing service.
        SecretServiceKeyStore store(shortTimeouts());
        auto deadline = std::chrono::steady_clock::now() + 15s;
        std::string lastAnswer = "no answer";
        while (true) {
            try {
                store.read("app.yelk.probe", "probe", "");
            } catch (const KeyStore::Failure& failure) {
                if (failure.reason() == KeyStore::Failure::Reason::notFound) break;
                lastAnswer = std::string(failure.what()) + " (" + std::to_string(failure.status()) + ")";
            }
            if (std::chrono::steady_clock::now() > deadline) {
                failure_ = "gnome-keyring did not come up on the private bus: " + lastAnswer;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    void stop() {
        keyring_.stop();
        bus_.stop();
    }

    /// Freezes (SIGSTOP) or thaws (SIGCONT) the keyring daemon.
    void signalKeyring(int number) { keyring_.signal(number); }

    /// Why the session could not be started, if it could not.
    const std::string& failure() const { return failure_; }

    /// Calls a method of the Secret Service with gdbus and returns its printed reply.
    std::string call(const std::string& method, const std::string& arguments) const {
        return run("timeout 10 " + gdbus_ + " call --address '" + address_ +
                   "' --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
                   "org.freedesktop.Secret.Service." +
                   method + " " + arguments + " 2>&1");
    }

    /// The number of items (locked or not) with the service and account of a note key.
    int itemCount(const Uuid& noteID) const {
        auto reply = call("SearchItems", "\"{'service': 'app.yelk.note-key', 'account': '" + noteID.string() + "'}\"");
        int count = 0;
        for (auto at = reply.find("/org/freedesktop/secrets/collection/"); at != std::string::npos;
             at = reply.find("/org/freedesktop/secrets/collection/", at + 1)) {
            ++count;
        }
        return count;
    }

private:
    TemporaryFolder folder_;
    Child bus_;
    Child keyring_;
    std::string address_;
    std::string gdbus_;
    std::string failure_;
};

/// Each test has a session of its own, so a locked or frozen keyring never
/// reaches the next test. CTest runs every test in a process of its own, which
/// matters: GLib keeps the process's session-bus connection while anything
/// still refers to it, so a later session in the same process (as with
/// --gtest_repeat) can be handed the closed connection of an earlier one and
/// never come up ("The Secret Service cannot be reached. (18)", G_IO_ERROR_CLOSED).
class SecretServiceKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<PrivateSession>();
        if (auto reason = session->start()) GTEST_SKIP() << *reason;
        ASSERT_EQ(session->failure(), "");
    }
    void TearDown() override { session->stop(); }

    std::unique_ptr<PrivateSession> session;
    std::shared_ptr<SecretServiceKeyStore> store_ = std::make_shared<SecretServiceKeyStore>(shortTimeouts());
};

TEST(SecretServiceKeyStore, WithoutAServiceRememberingIsUnavailableAndReadingFails) {
    // Runs before the private session exists: the process's session bus is
    // pointed at nothing.
    TemporaryFolder folder;
    useSessionBus("unix:path=" + (folder / "no-bus").string());
    auto store = std::make_shared<SecretServiceKeyStore>(shortTimeouts());
    EncryptionService service(store, EncryptionService::minimumRounds);
    auto noteID = Uuid::random();
    EXPECT_EQ(errorOf([&] { service.rememberKey(SymmetricKey::random(), noteID); }),
              YelkError::unavailable(EncryptionService::noKeyStoreMessage));
    EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }),
              keychainFailure);
    service.forgetKey(noteID);
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{}) << "a key fell back to a file";
}

TEST(SecretServiceKeyStore, AServiceWithoutAKeyringHasNowhereToRememberAKey) {
    PrivateSession session;
    if (auto reason = session.start(false)) GTEST_SKIP() << *reason;
    ASSERT_EQ(session.failure(), "");
    EncryptionService service(std::make_shared<SecretServiceKeyStore>(shortTimeouts()), EncryptionService::minimumRounds);
    auto noteID = Uuid::random();
    EXPECT_EQ(errorOf([&] { service.rememberKey(SymmetricKey::random(), noteID); }),
              YelkError::unavailable("This desktop has no key store to remember passwords in. Use the note\u2019s "
                                     "password to unlock it next time."));
    EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }), keychainFailure);
    session.stop();
}

TEST_F(SecretServiceKeyStoreTest, RemembersReadsAndForgetsANoteKey) {
    EncryptionService service(store_, EncryptionService::minimumRounds);
    auto noteID = Uuid::random();
    auto key = SymmetricKey::random();
    service.rememberKey(key, noteID);
    EXPECT_EQ(session->itemCount(noteID), 1);
    EXPECT_TRUE(service.rememberedKey(noteID) == key);

    service.forgetKey(noteID);
    EXPECT_EQ(session->itemCount(noteID), 0);
    EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }),
              keychainFailure);
}

TEST_F(SecretServiceKeyStoreTest, RememberingTwiceLeavesOneItemAndForgettingTheUnknownIsSilent) {
    EncryptionService service(store_, EncryptionService::minimumRounds);
    auto noteID = Uuid::random();
    auto other = Uuid::random();
    service.forgetKey(noteID);
    service.rememberKey(SymmetricKey::random(), other);
    service.rememberKey(SymmetricKey::random(), noteID);
    auto second = SymmetricKey::random();
    service.rememberKey(second, noteID);
    EXPECT_EQ(session->itemCount(noteID), 1);
    EXPECT_EQ(session->itemCount(other), 1);
    EXPECT_TRUE(service.rememberedKey(noteID) == second);
}

TEST_F(SecretServiceKeyStoreTest, AnUnansweredUnlockPromptGivesTheKeychainMessage) {
    EncryptionService service(store_, EncryptionService::minimumRounds);
    auto noteID = Uuid::random();
    service.rememberKey(SymmetricKey::random(), noteID);
    // Locked, the item needs the service's prompt, which nobody can answer on
    // this bus: it is dismissed or runs out of time.
    auto locked = session->call("Lock", "\"['/org/freedesktop/secrets/collection/login']\"");
    ASSERT_NE(locked.find("'/org/freedesktop/secrets/collection/login'"), std::string::npos) << locked;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }),
              keychainFailure);
    // Storing into the locked collection needs the same prompt.
    EXPECT_EQ(errorOf([&] { service.rememberKey(SymmetricKey::random(), Uuid::random()); }),
              YelkError::unavailable("The unlock key could not be stored in the desktop key store (2)."));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the prompts were not cut short";
}


TEST_F(SecretServiceKeyStoreTest, AServiceThatStopsAnsweringTimesOut) {
    auto noteID = Uuid::random();
    EncryptionService(store_, EncryptionService::minimumRounds).rememberKey(SymmetricKey::random(), noteID);
    auto impatient = std::make_shared<SecretServiceKeyStore>(
        SecretServiceKeyStore::Options{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    EncryptionService service(impatient, EncryptionService::minimumRounds);
    session->signalKeyring(SIGSTOP);
    struct Thaw {
        PrivateSession& session;
        ~Thaw() { session.signalKeyring(SIGCONT); }
    } thaw{*session};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }),
              keychainFailure);
    auto refused = errorOf([&] { service.rememberKey(SymmetricKey::random(), noteID); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), YelkError::Kind::unavailable);
    service.forgetKey(noteID);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
