#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_records.h"
#include "discovery_io.h"

class DeviceMgr;

// Finds chassis on the local IPv4 networks: broadcasts "Hi" to UDP port 7676 on every
// non-loopback IPv4 interface, records each named DeviceInfo reply in the registry until the
// networks have been quiet for half a second, then hands the registry's device lists to the
// callback manager. A scan runs on its own thread and only when Scan is called.
class DeviceDiscovery {
public:
    static constexpr std::uint16_t DISCOVERY_PORT = 7676;
    static constexpr std::size_t REPLY_BUFFER_SIZE = 2048;
    // The scan ends once this long has passed without a reply ...
    static constexpr std::chrono::milliseconds QUIET_TIME{500};
    // ... checked after each wait for replies of at most this long.
    static constexpr std::chrono::milliseconds WAIT_TIME{100};

    // The host's own interfaces and sockets. `registry` may be empty: replies are then only
    // counted.
    explicit DeviceDiscovery(std::shared_ptr<DeviceMgr> registry);
    DeviceDiscovery(std::shared_ptr<DeviceMgr> registry,
                    std::shared_ptr<DiscoveryInterfaces> interfaces,
                    std::shared_ptr<DiscoveryTransport> transport);
    ~DeviceDiscovery();
    DeviceDiscovery(const DeviceDiscovery&) = delete;
    DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

    // Waits for a previous scan to end, then starts a new one and returns at once.
    void Scan();
    // Waits for the scan, if one was started, and forgets it.
    void Clear();

private:
    void ScanThread();

    std::shared_ptr<std::thread> _thread;
    std::shared_ptr<DeviceMgr> _registry;
    std::shared_ptr<DiscoveryInterfaces> _interfaces;
    std::shared_ptr<DiscoveryTransport> _transport;
};

// The broadcast address of an interface: its address with every host bit set.
std::uint32_t broadcastAddress(std::uint32_t address, std::uint32_t netmask);

// One line per system: "system 1: NAME ADDRESS, NAME ADDRESS ..." (numbered from 1); a chassis
// slot of a system not seen yet reads "(unknown)".
std::vector<std::string> describeSystems(const std::vector<std::vector<DeviceInfoStruct>>& systems);
