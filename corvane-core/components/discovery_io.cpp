/*
 * Supplies the real host side of device discovery behind the abstract interfaces. SystemInterfaces
 * copies the getifaddrs list, and UdpTransport opens broadcast UDP sockets, sends, polls and reads
 * datagrams through POSIX calls. IPv4 addresses cross the boundary in host byte order and are
 * converted with htonl or ntohl only at the system calls. dottedAddress formats such an address
 * for display.
 */
#include "discovery_io.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The cast assumes an AF_INET address; list calls it only for entries whose address family is
// AF_INET.
std::uint32_t hostOrder(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

class SystemInterfaces : public DiscoveryInterfaces {
public:
    // Every entry is kept, including those without an address or not IPv4, whose address and
    // netmask stay 0. Names are copied into strings before freeifaddrs releases the list.
    std::optional<std::vector<DiscoveryInterface>> list() override {
        ifaddrs* head = nullptr;
        if (getifaddrs(&head) != 0) {
            return std::nullopt;
        }
        std::vector<DiscoveryInterface> interfaces;
        for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
            DiscoveryInterface item;
            item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
            item.hasAddress = entry->ifa_addr != nullptr;
            if (item.hasAddress) {
                item.family = entry->ifa_addr->sa_family;
                if (item.family == AF_INET) {
                    item.address = hostOrder(entry->ifa_addr);
                    // Without a netmask the interface is its own network.
                    item.netmask =
                        entry->ifa_netmask != nullptr ? hostOrder(entry->ifa_netmask) : 0xffffffffu;
                }
            }
            interfaces.push_back(std::move(item));
        }
        freeifaddrs(head);
        return interfaces;
    }
};

class UdpTransport : public DiscoveryTransport {
public:
    // SOCK_CLOEXEC keeps the descriptor from leaking into a child started with exec.
    int openBroadcastSocket() override {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The sendto result is discarded, so a failed send is silent.
    void sendTo(int socket, std::uint32_t address, std::uint16_t port,
                std::string_view payload) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        (void)::sendto(socket, payload.data(), payload.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // poll rather than select: select cannot watch a descriptor above FD_SETSIZE.
    std::optional<std::vector<int>> waitReadable(const std::vector<int>& sockets,
                                                 std::chrono::milliseconds timeout) override {
        // There is one pollfd per socket, in the given order, so the result keeps that order.
        // POLLERR counts as readable so that a pending socket error surfaces in receive.
        std::vector<pollfd> watched;
        watched.reserve(sockets.size());
        for (const int fd : sockets) {
            watched.push_back(pollfd{fd, POLLIN, 0});
        }
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(timeout.count()));
        if (ready < 0) {
            return std::nullopt;
        }
        std::vector<int> readable;
        for (const pollfd& entry : watched) {
            if ((entry.revents & (POLLIN | POLLERR)) != 0) {
                readable.push_back(entry.fd);
            }
        }
        return readable;
    }

    // MSG_DONTWAIT returns nothing instead of blocking when a socket reported readable has no
    // datagram. With a capacity of 512 and a 700-byte datagram, size is 700 and bytes holds 512.
    // The sender is 0 for a non-IPv4 source.
    std::optional<DiscoveryDatagram> receive(int socket, std::size_t capacity) override {
        DiscoveryDatagram datagram;
        datagram.bytes.resize(capacity);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the result is the datagram's real length even when the buffer cut it.
        const ssize_t size =
            ::recvfrom(socket, datagram.bytes.data(), capacity, MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size < 0) {
            return std::nullopt;
        }
        datagram.size = static_cast<std::size_t>(size);
        datagram.bytes.resize(std::min(datagram.size, capacity));
        datagram.sender = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
        return datagram;
    }

    void close(int socket) override { ::close(socket); }
};

}  // namespace

std::shared_ptr<DiscoveryInterfaces> systemDiscoveryInterfaces() {
    return std::make_shared<SystemInterfaces>();
}

std::shared_ptr<DiscoveryTransport> udpDiscoveryTransport() {
    return std::make_shared<UdpTransport>();
}

std::string dottedAddress(std::uint32_t address) {
    return std::to_string((address >> 24) & 0xffu) + "." + std::to_string((address >> 16) & 0xffu) +
           "." + std::to_string((address >> 8) & 0xffu) + "." + std::to_string(address & 0xffu);
}
