/*
 * Relays TCP between clients of a listening socket and new connections to a port on 127.0.0.1. The
 * constructor binds the listener at a kernel-chosen port, opens a stop pipe and then starts one
 * thread running run(). That thread polls the pipe, the listener and both sockets of every pair,
 * and copies whatever one side reads to the other. The destructor writes one byte to the pipe,
 * joins the thread and only then closes the descriptors the thread used.
 */
#include "Support/Cloud/TcpRelay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace yelk::cloud::testing {

namespace {

// Reads errno when it builds the message, so it must be called right after the failing system
// call.
[[noreturn]] void failWith(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A port of 0 asks the kernel for a free one when the address is bound.
sockaddr_in addressOf(const std::string& text, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) throw std::runtime_error("no IPv4 address: " + text);
    return address;
}

/// Writes all of `bytes` to `fd`; whether it could.
bool writeAll(int fd, const char* bytes, std::size_t count) {
    // Loops because write may take only part of the bytes. An interrupted write is retried, and a
    // write of zero bytes is treated as failure.
    while (count > 0) {
        auto n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> TcpRelay::outsideAddress() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::nullopt;
    std::optional<std::string> found;
    // Stops at the first address that qualifies.
    for (auto* entry = all; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((ntohl(v4.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &v4, text, sizeof text)) found = text;
    }
    ::freeifaddrs(all);
    return found;
}

TcpRelay::TcpRelay(const std::string& address, int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) failWith("socket");
    auto bound = addressOf(address, 0);
    // A backlog of 16 pending connections.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        failWith("listening on " + address);
    }
    socklen_t length = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        ::close(listener_);
        failWith("pipe");
    }
    // Started last, once the listener and both pipe ends exist, because run() polls them all.
    thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    char stop = 0;
    // Any byte wakes the thread's poll.
    writeAll(stop_[1], &stop, 1);
    // Joined before closing, so the thread never polls or reads a closed descriptor.
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
}

void TcpRelay::run() {
    // Pairs of sockets: a client's and the one to the target made for it.
    std::vector<std::pair<int, int>> pairs;
    auto closePair = [&](std::size_t i) {
        ::close(pairs[i].first);
        ::close(pairs[i].second);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (true) {
        // Rebuilt on every pass because pairs change. The layout is: index 0 is the stop pipe, 1
        // is the listener, and 2 + 2i and 3 + 2i are pair i's client and target.
        std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [client, target] : pairs) {
            watched.push_back({client, POLLIN, 0});
            watched.push_back({target, POLLIN, 0});
        }
        // A timeout of -1 waits until something is ready. Any error other than an interrupt ends
        // the relay.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the stop pipe ends the loop, including a hang-up.
        if (watched[0].revents) break;
        if (watched[1].revents & POLLIN) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                auto address = addressOf("127.0.0.1", targetPort_);
                // Connects to the target before the pair is added. This connect blocks the thread
                // until it succeeds or fails.
                if (target >= 0 && ::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    pairs.emplace_back(client, target);
                } else {
                    // The client is closed when the target cannot be reached, so it sees the
                    // connection end at once.
                    if (target >= 0) ::close(target);
                    ::close(client);
                }
            }
        }
        // The pairs poll watched, without one just accepted (it comes last);
        // from the last down, so closing one leaves the others' places.
        for (std::size_t i = (watched.size() - 2) / 2; i-- > 0;) {
            for (int side = 0; side < 2; ++side) {
                const auto& entry = watched[2 + 2 * i + static_cast<std::size_t>(side)];
                // revents also carries hang-ups and errors. The read below then returns 0 or -1,
                // and the pair is closed.
                if (!entry.revents) continue;
                int from = side == 0 ? pairs[i].first : pairs[i].second;
                int to = side == 0 ? pairs[i].second : pairs[i].first;
                char buffer[65536];
                auto n = ::read(from, buffer, sizeof buffer);
                // End of stream or a failed copy on either side closes both sockets, so a
                // half-closed connection is not kept.
                if (n <= 0 || !writeAll(to, buffer, static_cast<std::size_t>(n))) {
                    closePair(i);
                    // pairs[i] is gone after closePair, so the other side of that pair must not be
                    // read.
                    break;
                }
            }
        }
    }
    // Sockets still open when the loop ends are closed here, since no other code holds them.
    for (const auto& [client, target] : pairs) {
        ::close(client);
        ::close(target);
    }
}

}  // namespace yelk::cloud::testing
