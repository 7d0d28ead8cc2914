#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chassis_simulator.h"

namespace chassis_sim {

// Answers device scans for every simulated chassis: the datagram "Hi" on the discovery port
// gets one serialized DeviceInfo from each chassis it reached, sent from that chassis' own
// address. Linux hands a broadcast datagram only to sockets bound to the wildcard or to the
// broadcast address itself, so besides a socket on each chassis address (unicast requests, and
// the replies) there is one socket per broadcast address of the chassis' networks; loopback
// has none. Every socket allows others on the same address, so simulators and other
// responders can share a network. Any other datagram is ignored, counted and logged.
class DiscoveryResponder {
public:
    // The serialized DeviceInfo of chassis `index`.
    using Describe = std::function<std::string(std::size_t index)>;

    DiscoveryResponder(const SimConfig& config, Describe describe);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds every socket. On failure returns false with the reason in `error`; nothing stays open.
    bool open(std::string* error);
    void start();
    // Ends the thread and closes every socket. Idempotent.
    void stop();

    std::size_t answered() const { return _answered.load(); }  // requests, not replies
    std::size_t ignored() const { return _ignored.load(); }

private:
    struct Listener {
        int fd = -1;
        std::vector<std::size_t> chassis;  // the chassis a request here reaches
    };
    void run();
    void serve(const Listener& listener);
    void closeAll();

    SimConfig _config;
    Describe _describe;
    std::vector<int> _replyFds;  // per chassis: the socket on its own address
    std::vector<Listener> _listeners;
    int _wakeFd = -1;
    std::thread _thread;
    std::atomic<std::size_t> _answered{0};
    std::atomic<std::size_t> _ignored{0};
};

}  // namespace chassis_sim
