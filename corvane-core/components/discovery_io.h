#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a device scan needs of the host: its interface list and datagram sockets. The scan
// reaches both through these interfaces, so it can be driven without any network.

// One entry of the host's interface list.
struct DiscoveryInterface {
    std::string name;
    bool hasAddress = false;
    int family = 0;             // AF_INET, AF_INET6, AF_PACKET ...
    std::uint32_t address = 0;  // IPv4 only, host byte order
    std::uint32_t netmask = 0;  // IPv4 only, host byte order
};

class DiscoveryInterfaces {
public:
    virtual ~DiscoveryInterfaces() = default;
    // The interfaces in the order the system lists them; nothing when the list is unavailable.
    virtual std::optional<std::vector<DiscoveryInterface>> list() = 0;
};

struct DiscoveryDatagram {
    std::vector<std::uint8_t> bytes;  // what fitted the receive buffer
    std::size_t size = 0;             // the datagram's real size; above bytes.size() if cut
    std::uint32_t sender = 0;         // IPv4, host byte order
};

class DiscoveryTransport {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~DiscoveryTransport() = default;
    // A datagram socket with broadcasting enabled, or -1 when either step fails (a socket
    // opened on the way is closed again).
    virtual int openBroadcastSocket() = 0;
    virtual void sendTo(int socket, std::uint32_t address, std::uint16_t port,
                        std::string_view payload) = 0;
    // Waits at most `timeout` until some of `sockets` can be read. The readable ones, in the
    // order given; nothing when the wait itself failed.
    virtual std::optional<std::vector<int>> waitReadable(const std::vector<int>& sockets,
                                                         std::chrono::milliseconds timeout) = 0;
    // One datagram, at most `capacity` bytes of it; nothing when the read failed.
    virtual std::optional<DiscoveryDatagram> receive(int socket, std::size_t capacity) = 0;
    virtual void close(int socket) = 0;
    virtual Clock::time_point now() { return Clock::now(); }
};

// The host's own interface list (getifaddrs) and UDP sockets.
std::shared_ptr<DiscoveryInterfaces> systemDiscoveryInterfaces();
std::shared_ptr<DiscoveryTransport> udpDiscoveryTransport();

// "a.b.c.d" of an IPv4 address in host byte order.
std::string dottedAddress(std::uint32_t address);
