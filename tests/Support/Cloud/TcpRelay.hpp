#pragma once
// Forwards TCP connections made to an address of this machine that is no
// loopback one to a port on loopback: a server that listens on loopback only
// is then reached as if it ran on another machine.

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace yelk::cloud::testing {

class TcpRelay {
public:
    /// An IPv4 address of this machine outside 127.0.0.0/8, on an interface
    /// that is up; none when it has none.
    static std::optional<std::string> outsideAddress();

    /// Listens on `address` at a free port and forwards every connection to
    /// 127.0.0.1:`targetPort`. Throws std::runtime_error when it cannot listen.
    TcpRelay(const std::string& address, int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }

private:
    void run();

    int listener_ = -1;
    int targetPort_;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace yelk::cloud::testing
