/*
 * Runs a thread that answers "Hi" datagrams for the simulated chassis. open() binds one socket per
 * chassis address, stored in _replyFds by chassis index, plus one per distinct broadcast address;
 * each Listener lists the chassis that a request arriving there reaches. start() polls every
 * listener and an eventfd, and serve() replies through the reply socket of each reached chassis.
 * stop() signals the eventfd, joins the thread and only then closes the sockets, so the thread
 * never polls a closed descriptor.
 */
#include "discovery_responder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "log_line.h"

namespace chassis_sim {

namespace {

// Matched exactly: these two bytes, with nothing before or after them.
constexpr std::string_view REQUEST = "Hi";
// Room for any datagram a test throws at it; MSG_TRUNC still reports longer ones.
constexpr std::size_t RECEIVE_BUFFER = 4096;

std::string endpointText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The broadcast address of the network `address` sits on (its address with every host bit
// set), when its interface broadcasts at all; loopback does not.
std::optional<in_addr_t> broadcastOf(in_addr_t address) {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        return std::nullopt;
    }
    std::optional<in_addr_t> found;
    for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_BROADCAST) == 0) {
            continue;
        }
        const auto* own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        const in_addr_t broadcast = address | ~mask->sin_addr.s_addr;
        if (own->sin_addr.s_addr == address && broadcast != address) {
            found = broadcast;
            break;
        }
    }
    freeifaddrs(head);
    return found;
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(const SimConfig& config, Describe describe)
    : _config(config), _describe(std::move(describe)) {}

DiscoveryResponder::~DiscoveryResponder() {
    stop();
}

bool DiscoveryResponder::open(std::string* error) {
    // Stores the socket in `fd` even when setsockopt or bind fails, so the caller can still close
    // it.
    auto bound = [&](in_addr_t address, int& fd) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(_config.discoveryPort);
        local.sin_addr.s_addr = address;
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        if (!ok && error != nullptr) {
            *error = "cannot bind the discovery port " + endpointText(local) + ": " +
                     std::strerror(errno);
        }
        return ok;
    };
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Maps each broadcast address to its index in _listeners, so chassis on one network share one
    // broadcast socket.
    std::map<in_addr_t, std::size_t> listenerOfBroadcast;
    for (std::size_t index = 0; index < _config.addresses.size(); ++index) {
        in_addr address{};
        if (inet_pton(AF_INET, _config.addresses[index].c_str(), &address) != 1) {
            if (error != nullptr) {
                *error = "not an IPv4 address: " + _config.addresses[index];
            }
            closeAll();
            return false;
        }
        int fd = -1;
        const bool ok = bound(address.s_addr, fd);
        // The socket is recorded before the failure check so that closeAll() releases it. On
        // success each chassis has exactly one _replyFds entry, in index order, which serve()
        // relies on.
        if (fd >= 0) {
            _replyFds.push_back(fd);
            _listeners.push_back(Listener{fd, {index}});
        }
        if (!ok) {
            closeAll();
            return false;
        }
        const auto broadcast = broadcastOf(address.s_addr);
        if (!broadcast) {
            continue;
        }
        if (auto known = listenerOfBroadcast.find(*broadcast); known != listenerOfBroadcast.end()) {
            _listeners[known->second].chassis.push_back(index);
            continue;
        }
        const bool shared = bound(*broadcast, fd);
        if (fd >= 0) {
            listenerOfBroadcast[*broadcast] = _listeners.size();
            _listeners.push_back(Listener{fd, {index}});
        }
        if (!shared) {
            closeAll();
            return false;
        }
    }
    return _wakeFd >= 0;
}

void DiscoveryResponder::start() {
    if (!_listeners.empty() && !_thread.joinable()) {
        _thread = std::thread(&DiscoveryResponder::run, this);
    }
}

void DiscoveryResponder::stop() {
    if (_thread.joinable()) {
        // Any event on the eventfd makes run() return, so the join below finishes.
        const std::uint64_t one = 1;
        (void)!::write(_wakeFd, &one, sizeof one);
        _thread.join();
    }
    closeAll();
}

void DiscoveryResponder::closeAll() {
    for (const Listener& listener : _listeners) {
        ::close(listener.fd);  // the reply sockets are listeners too
    }
    _listeners.clear();
    _replyFds.clear();
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
        _wakeFd = -1;
    }
}

// watched[i] pairs with _listeners[i], and the eventfd comes last. The wake check runs before
// serving, so a stop request wins over pending datagrams.
void DiscoveryResponder::run() {
    std::vector<pollfd> watched;
    for (const Listener& listener : _listeners) {
        watched.push_back(pollfd{listener.fd, POLLIN, 0});
    }
    watched.push_back(pollfd{_wakeFd, POLLIN, 0});
    for (;;) {
        // There is no timeout. An interrupted poll is retried; any other error ends discovery with
        // a logged line.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            errLine("chassis-sim: discovery stopped: " + std::string(std::strerror(errno)));
            return;
        }
        if (watched.back().revents != 0) {
            return;
        }
        for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
            if ((watched[i].revents & POLLIN) != 0) {
                serve(_listeners[i]);
            }
        }
    }
}

void DiscoveryResponder::serve(const Listener& listener) {
    char buffer[RECEIVE_BUFFER];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // MSG_TRUNC returns the full length even when it exceeds the buffer: a 5000-byte datagram
    // gives size 5000, only 4096 bytes are compared, and the log reports 5000.
    const ssize_t size = ::recvfrom(listener.fd, buffer, sizeof buffer, MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (size < 0) {
        return;
    }
    if (std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(size),
                                                       sizeof buffer)) != REQUEST) {
        const std::size_t ignored = ++_ignored;
        if (_config.log) {
            outLine("discovery: ignored " + std::to_string(size) + " bytes from " +
                    endpointText(sender) + " (" + std::to_string(ignored) + " ignored)");
        }
        return;
    }
    // Counts requests, not replies: a broadcast reaching three chassis adds one here but sends
    // three replies.
    ++_answered;
    for (const std::size_t index : listener.chassis) {
        // Replies leave from each chassis' own address socket, not the receiving one, so a
        // broadcast request is answered from each unicast address. Send failures are ignored.
        const std::string reply = _describe(index);
        (void)::sendto(_replyFds[index], reply.data(), reply.size(), 0,
                       reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
        if (_config.log) {
            outLine("discovery: " + _config.addresses[index] + " answered " + endpointText(sender));
        }
    }
}

}  // namespace chassis_sim
