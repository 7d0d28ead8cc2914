/*
 * Runs one device-discovery scan on a worker thread. The scan lists the interfaces, opens one
 * broadcast socket per usable IPv4 interface, sends the request to each interface's broadcast
 * address, then collects replies until none has arrived for QUIET_TIME. Replies that fit the
 * buffer go to the registry, and the registry's device lists are then handed to the callback
 * manager. KeptSockets ties the sockets to the scan, so every way out of ScanThread closes them.
 * Scan and Clear never leave two scans running, because Scan joins the previous thread before
 * starting another.
 */
#include "device_discovery.h"

#include <sys/socket.h>

#include <string_view>
#include <utility>

#include "callback_mgr.h"
#include "device_mgr.h"
#include "log_line.h"

namespace {

constexpr std::string_view REQUEST = "Hi";

// A broadcast socket of one interface and where its request goes.
struct Target {
    // Stays -1 only in a default Target; ScanThread adds a target only after its socket opened
    // with a non-negative descriptor.
    int socket = -1;
    std::uint32_t destination = 0;
};

// Closes every kept socket however the scan ends.
class KeptSockets {
public:
    // Keeps a reference, so the transport must outlive this object; in ScanThread it is the one
    // owned by DeviceDiscovery.
    explicit KeptSockets(DiscoveryTransport& transport) : _transport(transport) {}
    ~KeptSockets() { closeAll(); }
    KeptSockets(const KeptSockets&) = delete;
    KeptSockets& operator=(const KeptSockets&) = delete;

    // The sockets are also kept as a plain list because waitReadable takes exactly that; it is
    // built once rather than on every wait.
    void add(Target target) {
        _targets.push_back(target);
        _sockets.push_back(target.socket);
    }
    const std::vector<Target>& targets() const { return _targets; }
    const std::vector<int>& sockets() const { return _sockets; }
    // Empties both lists, so the destructor running after an explicit closeAll closes nothing a
    // second time.
    void closeAll() {
        for (const int socket : _sockets) {
            _transport.close(socket);
        }
        _targets.clear();
        _sockets.clear();
    }

private:
    DiscoveryTransport& _transport;
    std::vector<Target> _targets;
    std::vector<int> _sockets;
};

}  // namespace

std::uint32_t broadcastAddress(std::uint32_t address, std::uint32_t netmask) {
    return address | ~netmask;
}

std::vector<std::string> describeSystems(
    const std::vector<std::vector<DeviceInfoStruct>>& systems) {
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < systems.size(); ++index) {
        std::string line = "system " + std::to_string(index + 1) + ":";
        const char* separator = " ";
        for (const DeviceInfoStruct& device : systems[index]) {
            line += separator;
            line += device.name.empty() && device.ip.empty() ? std::string("(unknown)")
                                                             : device.name + " " + device.ip;
            separator = ", ";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

DeviceDiscovery::DeviceDiscovery(std::shared_ptr<DeviceMgr> registry)
    : DeviceDiscovery(std::move(registry), systemDiscoveryInterfaces(), udpDiscoveryTransport()) {}

DeviceDiscovery::DeviceDiscovery(std::shared_ptr<DeviceMgr> registry,
                                 std::shared_ptr<DiscoveryInterfaces> interfaces,
                                 std::shared_ptr<DiscoveryTransport> transport)
    : _registry(std::move(registry)),
      _interfaces(std::move(interfaces)),
      _transport(std::move(transport)) {}

// The thread captures `this`, so it must be joined before the members it uses go away.
DeviceDiscovery::~DeviceDiscovery() {
    Clear();
}

// Joining first matters: destroying a still-joinable std::thread calls std::terminate. A running
// scan therefore blocks this call until it ends.
void DeviceDiscovery::Scan() {
    Clear();
    _thread = std::make_shared<std::thread>([this] { ScanThread(); });
}

void DeviceDiscovery::Clear() {
    if (_thread) {
        if (_thread->joinable()) {
            _thread->join();
        }
        _thread.reset();
    }
}

void DeviceDiscovery::ScanThread() {
    // On this early return, and when no interface qualifies, no discovery callback is made at all.
    const auto interfaces = _interfaces->list();
    if (!interfaces) {
        errLine("Unable to get ifaddrs");
        return;
    }
    DiscoveryTransport& transport = *_transport;
    // Declared before the loop so that both early returns below still close whatever sockets were
    // opened.
    KeptSockets kept(transport);
    for (const DiscoveryInterface& entry : *interfaces) {
        if (!entry.hasAddress || entry.name == "lo" || entry.family != AF_INET) {
            continue;
        }
        const std::uint32_t destination = broadcastAddress(entry.address, entry.netmask);
        outLine("Using broadcast address: " + dottedAddress(destination));
        // Any negative descriptor is reported with this same message and the interface is skipped.
        const int socket = transport.openBroadcastSocket();
        if (socket < 0) {
            errLine("Setsockopt failed");
            continue;
        }
        kept.add(Target{socket, destination});
    }
    if (kept.targets().empty()) {
        errLine("No interfaces found");
        return;
    }

    // Requests go out only after every socket is open, so replies on all interfaces are awaited
    // together.
    for (const Target& target : kept.targets()) {
        transport.sendTo(target.socket, target.destination, DISCOVERY_PORT, REQUEST);
    }

    std::size_t responses = 0;
    auto lastReply = transport.now();
    auto now = lastReply;
    // Each reply restarts the quiet window. With no replies the scan lasts a little over 500 ms,
    // because the window is checked only after each wait of up to 100 ms.
    while (std::chrono::duration_cast<std::chrono::milliseconds>(now - lastReply) <= QUIET_TIME) {
        // An empty result (a timeout) just leads to another time check.
        const auto readable = transport.waitReadable(kept.sockets(), WAIT_TIME);
        if (readable) {
            for (const int socket : *readable) {
                const auto datagram = transport.receive(socket, REPLY_BUFFER_SIZE);
                if (!datagram) {
                    continue;  // nothing was read: no reply to count
                }
                outLine(dottedAddress(datagram->sender) + " responded with " +
                        std::to_string(datagram->size) + " bytes!");
                // Updated for every datagram read, even one too long to parse, so any reply
                // prolongs the scan.
                lastReply = transport.now();
                // A reply cut by the buffer cannot be a whole DeviceInfo: counted, not parsed.
                if (_registry && datagram->size <= REPLY_BUFFER_SIZE) {
                    _registry->parseDiscovery(datagram->bytes.data(),
                                              static_cast<std::int32_t>(datagram->bytes.size()));
                }
                ++responses;
            }
        }
        now = transport.now();
    }
    // The sockets are closed before the callback runs. The destructor then finds nothing left to
    // close.
    kept.closeAll();
    outLine("Got " + std::to_string(responses) + " responses");

    // Without a registry the callback receives an empty list.
    std::vector<std::vector<DeviceInfoStruct>> devices;
    if (_registry) {
        devices = _registry->getDeviceInfo();
    }
    CallbackMgr::GetInstance()->callbackDeviceDiscovery(devices);
}
